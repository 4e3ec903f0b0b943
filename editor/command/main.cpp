#include "editor/command/mcad.h"
#include "platform/program.h"

int main(int argc, char** argv) { return platform::run_entry(editor::tavo32_main, argc, argv); }
