/*
 * Program entry: passes the command line to gdsin_main through platform::run_entry.
 */
#include "convert/gdsin/gdsin.h"
#include "platform/program.h"

int main(int argc, char** argv) { return platform::run_entry(gdsin_main, argc, argv); }
