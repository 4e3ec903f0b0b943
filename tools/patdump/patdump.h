// PATDUMP: turns a stipple file (.STI) back into a pattern source (.DAT).
#pragma once

int patdump_main(int argc, char** argv);
