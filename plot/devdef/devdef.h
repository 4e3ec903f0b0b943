// The plotter definition compiler DEVDEF: its entry for the thin main and
// for tests.
#pragma once

// Runs the dialogue for DEVDEF [name]; returns the exit code (0 after the
// file is written, 10 after an error or Ctrl+C).
int devdef_main(int argc, char** argv);
