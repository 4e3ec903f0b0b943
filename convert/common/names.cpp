/*
 * Writes structure names so that separators and unprintable bytes can stand in a text line, and
 * reads them back. The escaper, the decoder and the help lines state one set of rules, so a change
 * to one has to be made in the other two. No state is kept between calls; the decoder moves the
 * caller's position along.
 */
#include "convert/common/names.h"

#include <cstdio>

namespace convert {

const char* const kEscapeHelp[] = {
    "! ESCAPE SEQUENCES IN STRUCTURE NAMES",
    "!   \\  (backslash blank)  a blank        \\!  an exclamation mark",
    "!   \\,                    a comma        \\\\  a backslash",
    "!   \\nnn                  the character with the octal code nnn (1-377)",
};
// Counted here because the header declares the array without a bound, where sizeof cannot be used.
const size_t kEscapeHelpLines = sizeof kEscapeHelp / sizeof kEscapeHelp[0];

std::string help_block(const char* const* lines, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (lines[i]) {
      out += std::string(lines[i]) + "\n";
    } else {
      out += help_block(kEscapeHelp, kEscapeHelpLines);
    }
  }
  return out;
}

std::string escape_structure_name(std::string_view name) {
  std::string out;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '!' || c == ',' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c > 32 && c < 127) {
      out += ch;
    } else {
      char b[8];
      // Three digits every time, since the decoder takes up to three: byte 1 before a '7' gives
      // \0017, while \17 would read back as byte 15.
      std::snprintf(b, sizeof b, "\\%03o", unsigned(c));
      out += b;
    }
  }
  return out;
}

NameDecode decode_escaped_name(std::string_view text, size_t& pos, bool commas_separate) {
  NameDecode d;
  auto separator = [&](char c) { return c == ' ' || c == '\t' || (commas_separate && c == ','); };
  while (pos < text.size() && !separator(text[pos])) {
    char c = text[pos++];
    if (c != '\\') {
      d.name += c;
      continue;
    }
    if (pos >= text.size()) break;
    char n = text[pos];
    if (n >= '0' && n <= '7') {
      unsigned v = 0;
      for (int k = 0; k < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++k)
        v = v * 8 + unsigned(text[pos++] - '0');
      // The digits are already consumed and add nothing to the name; reading goes on to its end
      // and the first error stands. \777 is 511, more than a byte holds.
      if (v == 0 || v > 255) {
        if (!d.error) d.error = "Invalid escape sequence";
        continue;
      }
      d.name += char(v);
    } else if (n == '\\' || n == ' ' || n == ',' || n == '!') {
      d.name += n;
      ++pos;
    }
    // Any other character after a backslash is read as an ordinary one.
  }
  return d;
}

}  // namespace convert
