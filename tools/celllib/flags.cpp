#include "tools/celllib/flags.h"

namespace tools::celllib {

namespace {

bool is_letter_of(char c, std::string_view letters) {
  for (char f : letters)
    if ((c | 0x20) == (f | 0x20)) return true;
  return false;
}

// "/x", "/x:nn", "/x=nn" or "/xnn" with x one of the letters, and no second '/'.
bool exact_slash_flag(const std::string& w, std::string_view letters) {
  if (w.size() < 2 || w[0] != '/' || !is_letter_of(w[1], letters)) return false;
  if (w.find('/', 1) != std::string::npos) return false;
  if (w.size() == 2) return true;
  char c = w[2];
  return c == ':' || c == '=' || (c >= '0' && c <= '9');
}

}  // namespace

CommandWords scan_words(int argc, char** argv, std::string_view flag_letters) {
  CommandWords out;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    if (w.size() >= 2 && w[0] == '-') {
      size_t at = 0;
      while (at < w.size()) {
        // at is an introducer ('-' first, then '/'); the letter follows.
        size_t letter = at + 1;
        if (letter >= w.size()) break;
        out.flags.push_back({w[letter], w, letter + 1});
        size_t next = w.find('/', letter + 1);
        if (next == std::string::npos) break;
        at = next;
      }
    } else if (exact_slash_flag(w, flag_letters)) {
      out.flags.push_back({w[1], w, 2});
    } else {
      out.positional.push_back(w);
    }
  }
  return out;
}

}  // namespace tools::celllib
