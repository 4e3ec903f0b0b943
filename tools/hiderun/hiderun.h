// HIDERUN: starts a program with its parameters, waits for it and ends with
// its exit code (used in scripts to run the editor without a window).
#pragma once

int hiderun_main(int argc, char** argv);
