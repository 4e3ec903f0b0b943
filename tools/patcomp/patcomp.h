// PATCOMP: compiles a pattern source (.DAT) into the stipple file (.STI).
#pragma once

int patcomp_main(int argc, char** argv);
