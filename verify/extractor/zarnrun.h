// ZARN the program: its main and command line, the run driver and close-up,
// the netlist writer, subcircuit cells and device pins, the device output and
// the run state they share.
#pragma once

namespace extractor {

// The program entry: argv[1..] are the command line.  Returns the exit code.
int zarn_main(int argc, char** argv);

}  // namespace extractor
