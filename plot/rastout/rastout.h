// The plot renderer RASTOUT: its entry for the thin main and for tests.
#pragma once

// Renders a plot vector file; returns the exit code (0 after a finished
// plot, 10 after any error, after /h and at the end of input at a prompt).
int rastout_main(int argc, char** argv);

namespace rastout {
// Puts every module's state back as at program start.
void reset_rastout();
}  // namespace rastout
