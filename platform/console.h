// The console: whether standard input is a terminal, and single keys read raw
// from it.  When standard input is not a terminal nothing here waits: there
// are no keys to read, and line reads return what the input holds.
#pragma once

#include <optional>
#include <string>

namespace platform {

constexpr int kNoKey = -1;

bool stdin_is_terminal();
bool stdout_is_terminal();

// One byte read from the terminal in raw mode (no echo, no line buffering),
// waiting at most timeout_ms (-1: without limit).  kNoKey when standard input
// is not a terminal, on timeout, or at end of input.  The terminal's own mode
// is back in place when this returns.
int read_key(int timeout_ms = -1);

// A key if one is waiting, else kNoKey; never waits.
int poll_key();

// One line from standard input without its line end ('\n', and a '\r' before
// it); nullopt at end of input.
std::optional<std::string> read_line();

// Puts the terminal back as it was found; called on every exit path (normal
// exit and the ending signals) once raw mode has been used.
void restore_terminal();

}  // namespace platform
