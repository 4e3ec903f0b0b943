/*
 * Handles the dialogue of the small tools: typed answers, flag values, error stops and wrapped
 * messages. Stops are made by throwing platform::ProgramExit(10) after the text is flushed, so
 * destructors run on the way out if the exception is caught. One ConsoleState, reached through
 * console(), holds the usage text for usage_exit and the line position of print_wrapped, which
 * lets several calls build one message. A program must therefore store its usage text before it
 * parses flags.
 */
#include "tools/common/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/program.h"
#include "tools/common/fileutil.h"

namespace tools {

ConsoleState& console() {
  static ConsoleState state;
  return state;
}

void reset_console() { console() = ConsoleState{}; }

std::string vformat(const char* fmt, va_list ap) {
  va_list aq;
  // The measuring pass uses up the argument list it is given, so it works on a copy and leaves ap
  // for the second pass.
  va_copy(aq, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, aq);
  va_end(aq);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  // The extra one is room for the terminating zero, which falls on the string's own. A formatting
  // error gives n < 0 and an empty result.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
  return s;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void end_of_input_exit(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

std::string read_answer(size_t max_chars, const char* eof_text) {
  // Prompts end without a newline and could otherwise stay in the buffer while the program waits.
  std::fflush(stdout);
  std::fflush(stderr);
  auto line = platform::read_line();
  if (!line) end_of_input_exit(eof_text);
  if (line->size() > max_chars) line->resize(max_chars);
  return *line;
}

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The result is built in a separate string, so src may be a view of dst itself. Blanks inside the
// name stay: "my lib\top" in quotes becomes my lib/top.
size_t clean_file_name(std::string& dst, std::string_view src) {
  size_t i = 0;
  while (i < src.size() && (is_white(src[i]) || src[i] == '"')) ++i;
  std::string out;
  for (; i < src.size(); ++i) {
    char c = src[i];
    if (c == '"') continue;
    out += c == '\\' ? '/' : c;
  }
  while (!out.empty() && is_white(out.back())) out.pop_back();
  dst = out;
  return dst.size();
}

std::string force_extension(std::string_view src, std::string_view ext) {
  std::string s;
  clean_file_name(s, src);
  return replace_extension(s, ext);
}

std::string default_extension(std::string_view src, std::string_view ext) {
  std::string s;
  clean_file_name(s, src);
  return add_default_extension(s, ext);
}

FILE* prompt_open_file(const char* prompt, std::string& chosen, const char* ext, bool force,
                       const char* mode) {
  // The leading '-' is a mark for this function only and is removed before the mode reaches
  // open_file.
  bool optional = mode[0] == '-';
  if (optional) ++mode;
  for (;;) {
    std::fputs(prompt, stdout);
    std::string line = read_answer(kMaxFileName);
    std::string name;
    if (clean_file_name(name, line) == 0) {
      if (optional) return nullptr;
      std::fputs("   User input required\n   Try again or type ^C to exit\n\n\a", stdout);
      continue;
    }
    name = force ? replace_extension(name, ext) : add_default_extension(name, ext);
    // The answer was cut to 259 characters, but the extension can take it past that: 257 plus
    // ".CEL" makes 261.
    if (name.size() > kMaxFileName) {
      std::printf("   File name (including extension) is more than %d characters long\n", int(kMaxFileName));
      std::fputs("   Try again or type ^C to exit\n\n\a", stdout);
      continue;
    }
    errno = 0;
    FILE* f = open_file(name, mode);
    if (!f) {
      std::printf("   Could not open file: %s\n   System reports: %s\n", name.c_str(), std::strerror(errno));
      std::fputs("   Try again or type ^C to exit\n\n\a", stdout);
      continue;
    }
    chosen = name;
    return f;
  }
}

bool directory_exists(std::string_view path) {
  std::string p(path);
  // The root "/" keeps its only character, and a path ending in "//" is left as it is.
  if (p.size() > 1 && p.back() == '/' && p[p.size() - 2] != '/') p.pop_back();
  return platform::is_directory(p);
}

long parse_flag_value(const std::string& word, size_t& pos, long minimum, long maximum, long dflt) {
  char letter = pos > 0 ? word[pos - 1] : '?';
  // A value ends at the end of the word or at the next '/', which is what allows several flags in
  // one word.
  auto at_end = [&](size_t i) { return i >= word.size() || word[i] == '/'; };
  if (at_end(pos)) {
    // A default outside the range is how a caller makes the value compulsory; with 1 to 100 and a
    // default of 0, a bare flag stops here.
    if (minimum <= dflt && dflt <= maximum) return dflt;
    usage_exit("Error in /%c:nn flag -- :nn missing", letter);
  }
  char c = word[pos];
  // The separator is optional: "-p20", "-p:20" and "-p=20" all give 20.
  if (c == ':' || c == '=' || (c >= '0' && c <= '9')) {
    if (c == ':' || c == '=') ++pos;
    if (pos >= word.size() || word[pos] < '0' || word[pos] > '9')
      usage_exit(console().nn_missing.c_str(), letter);
    long v = 0;
    while (pos < word.size() && word[pos] >= '0' && word[pos] <= '9') {
      v = v * 10 + (word[pos] - '0');
      // Testing after each digit stops a long number early. With a maximum of 99, v never gets
      // beyond 999.
      if (v > maximum) usage_exit("Error in /%c:nn flag -- nn out of range [%ld:%ld]", letter, minimum, maximum);
      ++pos;
    }
    // The minimum can be tested only after the last digit: with a minimum of 10, the '1' of "15"
    // is too small on its own.
    if (v < minimum) usage_exit("Error in /%c:nn flag -- nn out of range [%ld:%ld]", letter, minimum, maximum);
    if (!at_end(pos)) usage_exit("Invalid character '%c' ':' in /%c:nn flag", word[pos], letter);
    return v;
  }
  usage_exit("Missing ':' in /%c:nn flag", letter);
}

void usage_exit(const char* fmt, ...) {
  bool with_usage = fmt[0] == '^';
  if (with_usage) ++fmt;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  std::fputs(msg.c_str(), stderr);
  std::fflush(stderr);
  if (with_usage) {
    std::fputs(console().usage.c_str(), stdout);
    std::fflush(stdout);
  }
  throw platform::ProgramExit(10);
}

namespace {

constexpr int kWidth = 79;
// This byte does not count as a break in print_wrapped and is written as a blank by put_both, so
// it holds two words together on one line.
constexpr unsigned char kHardSpace = 0xDE;

void put_both(FILE* a, FILE* b, const char* p, size_t n) {
  std::string s(p, n);
  for (char& c : s)
    if (static_cast<unsigned char>(c) == kHardSpace) c = ' ';
  if (a) std::fwrite(s.data(), 1, s.size(), a);
  if (b) std::fwrite(s.data(), 1, s.size(), b);
}

}  // namespace

void print_wrapped(FILE* first, FILE* second, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string buf = vformat(fmt, ap);
  va_end(ap);
  ConsoleState& st = console();
  const char* t = buf.c_str();
  if (!st.open) {
    int n = 0;
    while (t[n] == '^') ++n;
    t += n;
    st.indent = n;
    st.room = kWidth;
    st.lines = 0;
    st.open = true;
    st.line_left_open = false;
  }
  auto new_line = [&]() {
    put_both(first, second, "\n", 1);
    ++st.lines;
    st.room = kWidth - st.indent;
    if (st.indent > 0) {
      std::string pad(size_t(st.indent), ' ');
      put_both(first, second, pad.data(), pad.size());
    }
  };
  const char* line = t;
  const char* last_break = nullptr;
  bool had_break = false;
  // The loop also stops at the terminating zero, so that the last word is measured like the
  // others.
  for (const char* p = t;; ++p) {
    char c = *p;
    if (c != ' ' && c != '\n' && c != '\0') continue;
    for (;;) {
      int len = int(p - line);
      if (len <= st.room) break;
      // The first word of this call does not fit behind the text an earlier call left on the line.
      // It moves to a new line whole, and clearing the mark makes this happen once.
      if (st.line_left_open && !had_break) {
        new_line();
        st.line_left_open = false;
        continue;
      }
      if (!last_break) break;  // a word longer than a line stands alone
      // The line is written up to the last blank that fitted. The word behind it is then measured
      // again by the same loop, now with the room of a fresh line.
      put_both(first, second, line, size_t(last_break - line));
      new_line();
      line = last_break + 1;
      while (*line == ' ' && line < p) ++line;
      last_break = nullptr;
      st.line_left_open = false;
    }
    // A newline ends the message: the rest of the text is written as it stands, and the next call
    // starts afresh with its own indent.
    if (c == '\n') {
      put_both(first, second, line, std::strlen(line));
      st.open = false;
      st.line_left_open = false;
      return;
    }
    if (c == '\0') {
      put_both(first, second, line, size_t(p - line));
      // The line stays open with less room: after 20 characters on a fresh first line, the next
      // call has 59 left.
      st.room -= int(p - line);
      st.line_left_open = true;
      return;
    }
    last_break = p;
    had_break = true;
  }
}

CommandWords split_command_line(int argc, char** argv, std::string_view flag_letters) {
  CommandWords w;
  auto is_flag_letter = [&](char c) {
    // Setting bit 0x20 on both sides makes letters match in either case.
    for (char f : flag_letters)
      if ((c | 0x20) == (f | 0x20)) return true;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // The help that a Linux user asks for first is the tool's /h.
    if (word == "--help" && is_flag_letter('h')) {
      w.flags.push_back({'h', "-h", 2});
      continue;
    }
    // Any letter behind '-' is accepted, which leaves unknown flags for the caller to refuse. With
    // '/' the test is strict: "/p:100" is a flag if 'p' is listed, but "/pub" and "/p/x" are
    // names. A lone "-" is a name as well.
    if (word.size() >= 2 && word[0] == '-') {
      w.flags.push_back({word[1], word, 2});
    } else if (word.size() >= 2 && word[0] == '/' && is_flag_letter(word[1]) &&
               word.find('/', 1) == std::string::npos &&
               (word.size() == 2 || word[2] == ':' || word[2] == '=')) {
      w.flags.push_back({word[1], word, 2});
    } else {
      w.names.push_back(word);
    }
  }
  return w;
}

}  // namespace tools
