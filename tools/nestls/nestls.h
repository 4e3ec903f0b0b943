// NESTLS: prints the nesting tree of a cell.
#pragma once

int nestls_main(int argc, char** argv);
