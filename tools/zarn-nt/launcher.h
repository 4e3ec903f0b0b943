// The legacy-name launcher: delivered as zarn-nt and under the other old
// names of the suite's programs (links made by the build); each name finds
// the program that now carries the new name and runs it with the same
// arguments.
#pragma once

int legacy_launcher_main(int argc, char** argv);
