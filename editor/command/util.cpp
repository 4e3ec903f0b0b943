/*
 * Shared helpers that tidy names and paths and turn numbers, coordinates and printf-style
 * arguments into text. The file queries normalize separators before they ask the platform layer or
 * stat. The unit formatters read the global util state: set_units fills div and decimals together,
 * and format_coord and format_box build on format_units, so a new divisor shows in them at once.
 * convert_case and normalize_name rewrite their argument in place.
 */
#include "editor/command/util.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace editor {

UtilState util;
void reset_util() { util = UtilState{}; }

void set_units(int32_t div) {
  // The floor of 1 keeps format_units from dividing by zero. Below, a div of 8 divides 1000 and
  // gets 3 decimals, while 3 divides none of the powers tried and gets 4, so its fractions are cut
  // off.
  util.div = div < 1 ? 1 : div;
  if (util.div == 1)
    util.decimals = 0;
  else if (10 % util.div == 0)
    util.decimals = 1;
  else if (100 % util.div == 0)
    util.decimals = 2;
  else if (1000 % util.div == 0)
    util.decimals = 3;
  else
    util.decimals = 4;
}

static std::string fs_name(std::string_view path) {
  std::string p = platform::normalize_separators(path);
  return p;
}

bool is_regular_file(std::string_view path) { return platform::is_regular_file(fs_name(path)); }

bool path_exists(std::string_view path) {
  return platform::exists(strip_trailing_slashes(fs_name(path)));
}

unsigned path_mode(std::string_view path) {
  struct stat st;
  if (::stat(strip_trailing_slashes(fs_name(path)).c_str(), &st) != 0) return 0;
  return st.st_mode;
}

std::string strip_trailing_slashes(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return p;
}

std::string append_slash(std::string_view path) {
  std::string p(path);
  if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
  return p;
}

bool is_device_name(std::string_view name) { return platform::is_device_name(name); }

std::string replace_extension(std::string_view name, std::string_view ext) {
  std::string n(name);
  size_t slash = n.find_last_of("/\\:");
  size_t dot = n.rfind('.');
  // A dot before the last separator belongs to a directory, so "a.b/c" with "d" becomes "a.b/c.d"
  // and not "a.d". An empty ext just removes the old extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) n.resize(dot);
  if (!ext.empty() && ext[0] != '.') n += '.';
  n += ext;
  return n;
}

std::string add_default_extension(std::string_view name, std::string_view ext, bool* added) {
  std::string n(name);
  size_t last = n.find_last_of(".:/\\");
  bool add = last == std::string::npos || n[last] != '.';
  if (add) {
    if (!ext.empty() && ext[0] != '.') n += '.';
    n += ext;
  }
  if (added) *added = add;
  return n;
}

int convert_case(std::string& text) {
  for (char& c : text) {
    if (util.file_name_case == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (util.file_name_case == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return static_cast<int>(text.size());
}

int normalize_name(char* text) {
  char* s = text;
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  char* d = text;
  // d never gets ahead of s, so the text can be rewritten in place and never grows.
  for (; *s; ++s) {
    char c = *s;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    *d++ = c;
  }
  while (d > text && d[-1] == ' ') --d;
  *d = 0;
  return static_cast<int>(d - text);
}

int normalize_name(std::string& text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  int n = normalize_name(buf.data());
  text.assign(buf.data(), n);
  return n;
}

std::string make_full_path(std::string_view path, std::string_view directory) {
  std::string p = platform::normalize_separators(path);
  if (!platform::is_absolute(p)) p = platform::join_path(platform::normalize_separators(directory), p);
  return platform::absolute_path(p);
}

std::string shorten_for_display(std::string_view text) {
  // A cut text has 21 + 7 + 21 = 49 characters, so anything over 50 gets shorter and the two
  // pieces cannot overlap.
  if (text.size() <= 50) return std::string(text);
  std::string s(text.substr(0, 21));
  s += "... ...";
  s += text.substr(text.size() - 21);
  return s;
}

int format_units(int64_t a, int64_t b, char* out) {
  int64_t d = a - b;
  char* p = out;
  // The sign is written apart because the whole part may be 0: with div 1000, -500 must give
  // "-0.5".
  if (d < 0) {
    *p++ = '-';
    d = -d;
  }
  int64_t whole = d / util.div;
  int64_t rest = d % util.div;
  p += std::sprintf(p, "%lld", static_cast<long long>(whole));
  if (util.decimals > 0) {
    *p++ = '.';
    // At least one digit, at most the decimals shown, stopping when the rest
    // is zero.
    for (int i = 0; i < util.decimals; ++i) {
      // Long division, one digit a turn: with div 1000 a rest of 250 gives 2, then 5, and stops.
      // Digits past the last decimal are cut off, not rounded.
      rest *= 10;
      *p++ = static_cast<char>('0' + rest / util.div);
      rest %= util.div;
      if (rest == 0) break;
    }
  }
  *p = 0;
  return static_cast<int>(p - out);
}

std::string format_units(int64_t v) {
  char buf[64];
  format_units(v, 0, buf);
  return buf;
}

std::string format_coord(int32_t x, int32_t y) {
  // Widened before negating, since the smallest int32_t has no positive counterpart in 32 bits.
  std::string sy = format_units(-static_cast<int64_t>(y));
  std::string s(1, '(');
  s += format_units(x);
  s += sy[0] == '-' ? "," : ", ";
  s += sy;
  s += ')';
  return s;
}

std::string format_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return format_coord(x0, y0) + " " + format_coord(x1, y1);
}

std::string int_text(int64_t v) { return std::to_string(v); }

char choose_quote(std::string_view text) {
  for (char q : {'"', '\'', '~', '`'})
    if (text.find(q) == std::string_view::npos) return q;
  return 0;
}

std::string replace_hash_chars(std::string_view format, char c) {
  std::string s(format);
  for (char& ch : s)
    if (ch == '#') ch = c;
  return s;
}

int64_t greatest_common_divisor(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  // With b zero the answer is 1 whatever a is, so the result is never 0.
  if (b == 0) return 1;
  while (b) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring pass uses up ap, so the writing pass needs its own copy, taken beforehand.
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n));
    std::vsnprintf(s.data(), static_cast<size_t>(n) + 1, fmt, ap2);
  }
  va_end(ap2);
  return s;
}

std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    // A last line without an end still counts, while an end that closes the text adds no empty
    // line: "a\n\nb\n" gives a, an empty line and b.
    if (eol == std::string_view::npos) eol = text.size();
    std::string line(text.substr(at, eol - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    at = eol + 1;
  }
  return out;
}

}  // namespace editor
