/*
 * Puts the terminal into raw mode for the length of one key read and back again. The first switch
 * saves the settings in g_term and registers the restore for exit and the ending signals. Line
 * reads go through stdio and leave the mode alone.
 */
#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

struct TermState {
  bool saved = false;
  bool raw = false;
  struct termios original {};
};
TermState g_term;

// Raising the signal again under its default action lets the process still end by that signal, as
// its parent expects.
void restore_on_signal(int sig) {
  restore_terminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void save_terminal() {
  if (g_term.saved) return;
  if (::tcgetattr(0, &g_term.original) != 0) return;
  g_term.saved = true;
  std::atexit(restore_terminal);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // A signal that is ignored or already handled keeps its setting, as SIGHUP does under nohup.
    if (old.sa_handler == SIG_DFL) std::signal(sig, restore_on_signal);
  }
}

bool enter_raw() {
  save_terminal();
  if (!g_term.saved) return false;
  struct termios t = g_term.original;
  // With ISIG off, Ctrl-C arrives as byte 3 and raises no SIGINT.
  t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
  t.c_iflag &= ~tcflag_t(IXON | ICRNL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &t) != 0) return false;
  g_term.raw = true;
  return true;
}

int wait_readable(int timeout_ms) {
  struct pollfd p {0, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(0) == 1; }
bool stdout_is_terminal() { return ::isatty(1) == 1; }

void restore_terminal() {
  if (g_term.saved && g_term.raw) {
    ::tcsetattr(0, TCSANOW, &g_term.original);
    g_term.raw = false;
  }
}

int read_key(int timeout_ms) {
  if (!stdin_is_terminal()) return kNoKey;
  if (!enter_raw()) return kNoKey;
  int key = kNoKey;
  if (wait_readable(timeout_ms) > 0) {
    unsigned char c;
    if (::read(0, &c, 1) == 1) key = c;
  }
  restore_terminal();
  return key;
}

int poll_key() { return read_key(0); }

std::optional<std::string> read_line() {
  std::string line;
  int c;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    line += char(c);
  }
  // An empty line is not end of input: its '\n' has set any.
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
