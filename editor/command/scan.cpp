/*
 * Turns a command line into tokens by editing it in place: what a macro, a braced expression or
 * the user's answer yields is written over the text that asked for it, and i_scan is set back so
 * that the loop in xget_token reads the result as if it had been typed. xget_token picks its
 * action from a table lookup on the next character and leaves words, numbers and strings to
 * scan_name, scan_number and scan_string, which put their results in the shared sc. The tables
 * must be built before anything is scanned, which reset_scan does, and set_command_line then
 * supplies the text. Since a substitution can move the rest of the line, positions behind it are
 * stale afterwards and scanning resumes from i_scan + 1.
 */
#include "editor/command/scan.h"

#include <cctype>
#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/expr.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/util.h"

namespace editor {

// The one scanner state, shared by all functions here. i_scan is the last character consumed,
// i0_scan the first character of the current token, and i_eol the index of the terminating zero,
// so the next unread character is at i_scan + 1.
ScanState sc;

namespace {

// Bits that say where a character may stand in a name. They are separate from the class in cls,
// which holds one value per character and drives the switch in xget_token.
enum : uint32_t {
  B_LET = 1, B_DIG = 2, B_DUH = 4, B_PATH = 8, B_TILDE = 16, B_MSTART = 32, B_MCHAR = 64,
  B_QSTAR = 128, B_BLANK = 256, B_DOT = 512
};
constexpr uint32_t B_DEFAULT = B_LET | B_DIG | B_DUH;

// What scan_state puts aside for a nested scan. The name, keyword and number results are not among
// the fields, so those of the nested scan can still be read after the pop.
struct Frame {
  int i_scan, i0_scan, i_eol, command_token, token_number, token_class;
  bool push_back, labels_allowed, first_command_of_line, view_off;
  char line[100];
};
std::vector<Frame> frames;

// The string last read by scan_string, as it stands in the line.
int str_begin = 0, str_end = 0;

// The cast keeps a char with a negative value from indexing in front of the table.
inline uint8_t cls(int c) { return sc.cls[static_cast<unsigned char>(c)]; }
inline uint32_t bits(int c) { return sc.bits[static_cast<unsigned char>(c)]; }

bool keyword_first(int c) { return bits(c) & B_LET; }
// Digits are not in the set, so a keyword ends where a number begins: AB12 is the word AB followed
// by the number 12.
bool keyword_next(int c) { return bits(c) & (B_LET | B_DUH); }

// Writes two zeros because the scanner looks one character ahead, for instance at the character
// after a percent sign. Changes of length go through here so that i_eol and the terminator stay in
// step.
void set_eol(int n) {
  sc.i_eol = n;
  sc.cmd_line[n] = 0;
  sc.cmd_line[n + 1] = 0;
}

[[noreturn]] void scan_trap(int c) {
  crash("Trap 1 in xget_token()  chr=0x%x", c & 0xff);
}

// Reads a word with the keyword sets from i0_scan (the re-read of a possible
// label that was no label).
int reread_keyword() {
  // i0_scan still marks the start of the word, so the wider label read can be undone. AB12 read as
  // a label becomes AB, i_scan is set on the B, and 12 is left for the next token.
  int p = sc.i0_scan;
  int n = 0;
  while (keyword_next(sc.cmd_line[p]) && n < kMaxName) sc.name_text[n++] = static_cast<char>(std::toupper(sc.cmd_line[p++]));
  sc.name_text[n] = 0;
  sc.name_len = n;
  sc.i_scan = p - 1;
  return n;
}

// A description that begins with ~ does not cause a prompt when the argument is merely absent; an
// explicit % in the line can still ask with it.
bool is_prompt_description(const char* d) { return d && d[0] && d[0] != '~'; }

}  // namespace

void build_char_tables() {
  for (int c = 0; c < 256; ++c) {
    // A character not named below keeps class 1, which xget_token refuses inside the line. The
    // terminating zero has this class too, and there it means the end of the line.
    uint8_t k = 1;
    uint32_t b = 0;
    if (c >= 'A' && c <= 'Z') k = 3, b |= B_LET | B_MSTART | B_MCHAR;
    if (c >= 'a' && c <= 'z') k = 3, b |= B_LET | B_MSTART | B_MCHAR;
    if (c >= '0' && c <= '9') k = 4, b |= B_DIG | B_MCHAR;
    switch (c) {
      case '\t': case '\n': case ' ': case '&': case '(': case ')': case ',': case '=':
      case '[': case ']': k = 0; break;
      case '/': k = 2; b |= B_PATH; break;
      case '<': case '>': case '?': case '^': case '{': case '|': case '}': k = 2; break;
      case '+': case '-': k = 5; break;
      case '.': k = 6; b |= B_PATH | B_MSTART | B_MCHAR | B_DOT; break;
      case '!': case ';': k = 7; break;
      case '%': k = 8; b |= B_MSTART; break;
      case '"': case '\'': case '`': case '~': k = 9; break;
      case '@': k = 11; b |= B_PATH; break;
      case '#': k = 12; b |= B_DUH | B_MCHAR; break;
      case '$': case '_': k = 12; b |= B_DUH | B_MSTART | B_MCHAR; break;
      case '\\': k = 13; b |= B_PATH; break;
      case '*': k = 14; b |= B_QSTAR; break;
      case ':': k = 15; b |= B_PATH; break;
      default: break;
    }
    if (c == '-') b |= B_PATH;
    if (c == '~') b |= B_TILDE;
    if (c == '?') b |= B_QSTAR;
    if (c == '^') b |= B_MSTART;
    if (c == ' ') b |= B_BLANK;
    if (c >= 128) k = 1, b = 0;  // outside the language
    sc.cls[c] = k;
    sc.bits[c] = b;
  }
}

void reset_scan() {
  sc.cmd_line[0] = sc.cmd_line[1] = 0;
  // One before the first character, because xget_token increments i_scan before it reads.
  sc.i_scan = -1;
  sc.i0_scan = 0;
  sc.i_eol = 0;
  sc.push_back = false;
  sc.token_class = 0;
  sc.token_number = -1;
  sc.name_text[0] = 0;
  sc.name_len = 0;
  sc.keyword_text[0] = 0;
  sc.int_value = 0;
  sc.real_value = 0;
  sc.negative = false;
  sc.quote_used = '"';
  sc.labels_allowed = false;
  sc.first_command_of_line = false;
  sc.definition_mode = false;
  sc.command_token = 0;
  sc.command_keyword[0] = 0;
  sc.command_start = 0;
  frames.clear();
  build_char_tables();
}

void count_substitution() {
  // The first 10000 substitutions pass and the next one raises the error. set_command_line starts
  // the count again for each line.
  if (++sc.substitutions > kMaxSubstitutions)
    error("Macro substitution loop -- more than %d substitutions in one command line", kMaxSubstitutions);
}

void set_command_line(const char* text, int length) {
  sc.substitutions = 0;
  // The line can hold kMaxLine + 1 characters here and still has room for the two zeros of
  // set_eol, as the buffer has kMaxLine + 8 places. Longer text is cut without an error.
  if (length > kMaxLine + 1) length = kMaxLine + 1;
  std::memcpy(sc.cmd_line, text, static_cast<size_t>(length));
  set_eol(length);
  sc.i_scan = -1;
  sc.i0_scan = 0;
  sc.push_back = false;
}

// Both % and ^ count as a start, which is how %%NAME and %^NAME are recognised by looking only at
// the character after the first percent sign.
bool is_macro_start(int c) { return bits(c) & B_MSTART; }
bool is_macro_char(int c) { return bits(c) & B_MCHAR; }

// Applies to the first character only; name_next_ok judges the rest and is often wider. A file
// name may contain ~ but not begin with it, so /A~B passes and ~A does not, and a macro name may
// contain digits but not begin with one.
bool name_first_ok(int type, int c) {
  uint32_t b = bits(c);
  switch (type) {
    case kFileName: return b & (B_DEFAULT | B_PATH);
    case kCifLayerName: case kKeywordName: case kLabelName: return b & B_LET;
    case kLayerNameType: case kPropertyName: case kColorNameType: case 22:
      return b & (B_LET | B_DUH);
    case kMacroName: case kListName: case kItemName: case kShellName:
      return (b & B_LET) || c == '$' || c == '_' || c == '.';
    case kMacroPattern: return (b & (B_DEFAULT | B_QSTAR)) || c == '.';
    default: return b & B_DEFAULT;
  }
}

bool name_next_ok(int type, int c) {
  uint32_t b = bits(c);
  switch (type) {
    case kFileName: return b & (B_DEFAULT | B_PATH | B_TILDE);
    case kCifLayerName: return b & (B_LET | B_DIG);
    case kKeywordName: return b & B_LET;
    case kMacroName: case kListName: case kItemName: case kShellName:
      return b & (B_DEFAULT | B_DOT);
    case kMacroPattern: return (b & (B_DEFAULT | B_QSTAR | B_TILDE)) || c == '.';
    default: return b & B_DEFAULT;
  }
}

// Expects i_scan and i0_scan both on the first character, since comparing p with i0_scan is what
// selects the first-character test. A type of 0 or less selects the keyword sets. Returns the
// length with i_scan on the last character of the word, or 0 with i_scan just before it when the
// first character does not fit.
int scan_name(int type) {
  int n = 0;
  int p = sc.i_scan;
  for (;;) {
    int c = static_cast<unsigned char>(sc.cmd_line[p]);
    bool ok = type > 0 ? (p == sc.i0_scan ? name_first_ok(type, c) : name_next_ok(type, c))
                       : (p == sc.i0_scan ? keyword_first(c) : keyword_next(c));
    if (type == kLabelName && p != sc.i0_scan) ok = bits(c) & B_DEFAULT;
    if (!ok && c == '%' && p != sc.i0_scan && is_macro_start(sc.cmd_line[p + 1])) {
      // A macro inside a word is substituted in place and the word goes on.
      int save = sc.i0_scan;
      // With X standing for CD, AB%X becomes ABCD in the line. substitute_macro leaves i_scan on
      // the B, so p points at the C and the value is read as part of the same word. i0_scan must
      // still be the start of the word, or the next character would get the first-character test.
      sc.i_scan = p;
      substitute_macro(0);
      sc.i0_scan = save;
      p = sc.i_scan + 1;
      continue;
    }
    if (!ok) break;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    // A longer word is still consumed to its end, but each further character overwrites the last
    // slot, so name_text never grows beyond kMaxName characters.
    if (n < kMaxName)
      sc.name_text[n++] = static_cast<char>(c);
    else
      sc.name_text[kMaxName - 1] = static_cast<char>(c);
    ++p;
  }
  sc.name_text[n] = 0;
  sc.name_len = n;
  sc.i_scan = p - 1;
  return n;
}

// Reads a number at t without moving i_scan; the caller advances by out_length. The results in sc
// are written only at the end, so a quiet failure leaves the previous values in place. Blanks may
// follow the sign: "- 5" gives -5 with length 3.
int scan_number(const char* t, int* out_length, bool quiet) {
  // Every fault: 0 in quiet mode, else the command error.
  auto fail = [quiet](const char* message) -> int {
    if (quiet) return 0;
    error("%s", message);
  };
  const char* p = t;
  bool neg = false;
  if (*p == '+' || *p == '-') {
    neg = *p == '-';
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
  }
  int64_t iv = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    // Tested before the multiplication, so the largest value that can pass is 200000000 * 10 + 9 =
    // 2000000009, which fits in 32 bits. The exponent loop below uses the same bound.
    if (iv > 200000000) return fail("Error evaluating numerical input");
    iv = iv * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  double rv = static_cast<double>(iv);
  bool real = false;
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    while (*p >= '0' && *p <= '9') {
      // Only a nonzero decimal makes the number real: 5.0 is returned as the integer 5, while 2.5
      // is real and leaves the truncated 2 in int_value.
      if (*p != '0') real = true;
      rv += (*p - '0') * scale;
      scale *= 0.1;
      ++p;
      ++digits;
    }
  }
  // Counts digits on both sides of the point, so .5 and 5. are numbers but a lone point or sign is
  // not.
  if (digits == 0) return fail("Expected number");
  if (*p == 'E' || *p == 'e') {
    ++p;
    bool eneg = false;
    if (*p == '+' || *p == '-') eneg = *p++ == '-';
    int e = 0, ed = 0;
    while (*p >= '0' && *p <= '9') {
      // Limits e to at most 1009, so neither e nor the loops that run e times can grow without
      // bound.
      if (e > 100) return fail("Error evaluating numerical input");
      e = e * 10 + (*p - '0');
      ++p;
      ++ed;
    }
    if (ed == 0) return fail("Expected exponent");
    if (!eneg) {
      for (int k = 0; k < e; ++k) {
        rv *= 10;
        // Checked after each step, so rv is still small enough for the conversion to int64_t that
        // follows.
        if (rv > 2000000009.0) return fail("Error evaluating numerical input");
      }
    } else {
      for (int k = 0; k < e; ++k) rv /= 10;
    }
    iv = static_cast<int64_t>(rv);
    // The type is decided again after scaling: 1E3 stays the integer 1000, and 15E-1 becomes the
    // real 1.5. A number already marked real stays so, hence 2.5E1 is a real 25.
    if (static_cast<double>(iv) != rv) real = true;
  }
  if (neg) {
    rv = -rv;
    iv = -iv;
  }
  sc.real_value = rv;
  sc.int_value = static_cast<int32_t>(iv);
  sc.negative = neg;
  if (out_length) *out_length = static_cast<int>(p - t);
  return real ? kReal : kInteger;
}

// Writes text over the characters from i0_scan to i_scan and sets i_scan just before the result,
// so the next read starts there. A length of 0 means that text is zero-terminated and is measured.
// The size is checked before anything moves, so an error leaves the line as it was.
void replace_scanned_text(const char* text, int length) {
  if (length == 0) length = static_cast<int>(std::strlen(text));
  char* L = sc.cmd_line;
  if (sc.i_scan >= sc.i_eol - 1) {
    // When the token lies at the end of the line itself, the text is appended after a blank so
    // that it does not run into the last word: MOVE with the answer 5 becomes "MOVE 5".
    bool blank = sc.i0_scan >= sc.i_eol;
    int start = sc.i0_scan;
    if (start > sc.i_eol) start = sc.i_eol;
    int n = start + (blank ? 1 : 0) + length;
    if (n > kMaxLine) error("Expanded command line more than %d characters long", kMaxLine);
    int at = start;
    if (blank) L[at++] = ' ';
    std::memmove(L + at, text, static_cast<size_t>(length));
    set_eol(n);
    sc.i_scan = start - 1;
    return;
  }
  char last = L[sc.i_scan];
  // A lone ! or ; was scanned because an argument is missing in front of it, so it must survive.
  // It is written again behind the text: MOVE;X with the answer 5 becomes "MOVE 5;X", two
  // characters more than the text itself needs. last is fetched beforehand because the move can
  // overwrite it.
  bool mark = (last == '!' || last == ';') && sc.i0_scan == sc.i_scan;
  int tail = sc.i_eol - (sc.i_scan + 1);
  int ins = length + (mark ? 2 : 0);
  int n = sc.i0_scan + ins + tail;
  if (n > kMaxLine) error("Expanded command line more than %d characters long", kMaxLine);
  std::memmove(L + sc.i0_scan + ins, L + sc.i_scan + 1, static_cast<size_t>(tail));
  int at = sc.i0_scan;
  if (mark) L[at++] = ' ';
  std::memmove(L + at, text, static_cast<size_t>(length));
  if (mark) L[at + length] = last;
  set_eol(n);
  sc.i_scan = sc.i0_scan - 1;
}

// position must lie within 0 to i_eol. i_scan and i0_scan keep their values, so if they lie at or
// behind position they refer to other characters afterwards.
void insert_into_command_line(int position, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  if (sc.i_eol + len > kMaxLine) error("Expanded command line more than %d characters long", kMaxLine);
  std::memmove(sc.cmd_line + position + len, sc.cmd_line + position,
               static_cast<size_t>(sc.i_eol - position));
  std::memcpy(sc.cmd_line + position, text, static_cast<size_t>(len));
  set_eol(sc.i_eol + len);
}

// Expects i_scan on the percent sign and replaces the whole reference with the macro's value. On
// return i_scan is just before the value, so the caller reads it again and references inside the
// value are substituted in turn. i0_scan is put back for the caller; depth is above 0 only while a
// reference inside another macro's name is resolved.
void substitute_macro(int depth) {
  count_substitution();
  int saved_i0 = sc.i0_scan;
  int pct = sc.i_scan;
  // replace_scanned_text overwrites from i0_scan, so this has to be the percent sign while the
  // name is read, also after a nested call.
  sc.i0_scan = pct;
  int p = pct + 1;
  if (sc.cmd_line[p] == '%' || sc.cmd_line[p] == '^') ++p;
  char name[64];
  int n = 0;
  int total = 0;
  for (;;) {
    int c = static_cast<unsigned char>(sc.cmd_line[p]);
    if (is_macro_char(c)) {
      if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
      // The name stops growing at 49 characters while total goes on counting, so the buffer cannot
      // overflow and the length test below still sees the true length.
      if (n < 49) name[n++] = static_cast<char>(c);
      ++total;
      ++p;
    } else if (c == '%' && is_macro_start(sc.cmd_line[p + 1])) {
      // A reference inside the name is resolved first and its value becomes part of the name. With
      // B standing for 1, %A%B turns into %A1 in the line, and the loop goes on at the 1.
      sc.i_scan = p;
      substitute_macro(depth + 1);
      sc.i0_scan = pct;
      p = sc.i_scan + 1;
    } else if (c == '{') {
      sc.i_scan = p;
      evaluate_braced_expression("");
      sc.i0_scan = pct;
      p = sc.i_scan + 1;
    } else {
      break;
    }
  }
  name[n] = 0;
  sc.i_scan = p - 1;
  if (total == 0) error("Expected macro name starting with _, $, a letter, or a digit");
  if (total > 48) error("Macro name more than %d characters long", 48);
  std::string_view value = macro_value_for_scan(name);
  // A ^ right after the name ends it and is removed with it, so text can follow directly: with A
  // standing for X, %A^B becomes XB. An inner reference leaves the ^ alone, because it belongs to
  // the outermost name.
  if (depth == 0 && sc.cmd_line[p] == '^') sc.i_scan = p;
  // The value may live in a buffer that the next call reuses: copy it first.
  std::string v(value);
  replace_scanned_text(v.c_str(), static_cast<int>(v.size()));
  if (v.empty()) {
    // An empty value: the reference simply disappears.
    int from = sc.i0_scan, to = sc.i_scan;
    (void)from;
    (void)to;
  }
  sc.i0_scan = saved_i0;
  // Once a macro has been substituted, a word followed by a colon is no longer accepted as a
  // label.
  sc.labels_allowed = false;
}

namespace {

// Walks the string [begin, end) substituting macros; end moves with the line.
void rescan_string(bool raw, int begin, int& end) {
  int p = begin;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(sc.cmd_line[p]);
    if (c == '%') {
      char nx = sc.cmd_line[p + 1];
      // While a definition is read, %% is kept as it stands, so that reference is not substituted
      // now.
      if (raw && sc.definition_mode && nx == '%') {
        p += 2;
        continue;
      }
      // %- stands for a plain percent sign: the minus is removed from the line and the scan steps
      // over the % so that it is not taken for a reference.
      if (nx == '-') {
        std::memmove(sc.cmd_line + p + 1, sc.cmd_line + p + 2,
                     static_cast<size_t>(sc.i_eol - (p + 2)));
        set_eol(sc.i_eol - 1);
        --end;
        ++p;
        continue;
      }
      if (is_macro_start(nx)) {
        int old = sc.i_eol;
        sc.i_scan = p;
        int save0 = sc.i0_scan;
        substitute_macro(0);
        sc.i0_scan = save0;
        // The string's end moves by the change in line length. If a reference of 2 characters
        // yields 5, end grows by 3; p then returns to the start of the value to resolve references
        // in it.
        end += sc.i_eol - old;
        p = sc.i_scan + 1;
        continue;
      }
      ++p;
      continue;
    }
    // The first pass in scan_string saw only the text before substitution, so characters brought
    // in by macro values are tested here.
    if (c < 32 || c == 127) error("Illegal character in string");
    ++p;
  }
}

}  // namespace

// With a quote, i_scan must be on the opening quote; with 0 it must be just before the first
// character, and the string then runs to the end of the line or, when raw, to ! or ;. Returns the
// full length. name_text keeps at most kMaxName characters, while str_begin and str_end mark the
// whole string in the line.
int scan_string(char quote, bool raw) {
  int begin = sc.i_scan + 1;
  int p = begin;
  bool percent = false;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(sc.cmd_line[p]);
    if (quote && c == static_cast<unsigned char>(quote)) break;
    if (!quote) {
      if (raw && (c == '!' || c == ';')) break;
      if (p >= sc.i_eol) break;
      // Braces are evaluated only in unquoted strings; between quotes they are ordinary
      // characters.
      if (c == '{') {
        sc.i_scan = p;
        int save0 = sc.i0_scan;
        evaluate_braced_expression("");
        sc.i0_scan = save0;
        p = sc.i_scan + 1;
        continue;
      }
    }
    if (c < 32 || c == 127 || c >= 128) {
      // The terminating zero lands in this test as a control character, which is how a string
      // without its closing quote is found.
      if (p >= sc.i_eol) {
        sc.i_scan = p;
        error("Missing quote");
      }
      sc.i_scan = p;
      error("Illegal character in string");
    }
    if (c == '%') percent = true;
    ++p;
  }
  int end = p;
  // Macros are substituted only after the end has been found, so a quote character inside a
  // macro's value cannot end the string early.
  if (percent) rescan_string(raw, begin, end);
  int len = end - begin;
  int keep = len < kMaxName ? len : kMaxName;
  std::memcpy(sc.name_text, sc.cmd_line + begin, static_cast<size_t>(keep));
  sc.name_text[keep] = 0;
  sc.name_len = keep;
  str_begin = begin;
  str_end = end;
  // The closing quote is consumed, but the ! or ; behind an unquoted string stays unread and can
  // still end the command.
  sc.i_scan = quote ? end : end - 1;
  // Chosen from the substituted text, because a macro may have brought in the quote that was
  // typed. The string can only be written back if one of the four quotes does not occur in it.
  char q = choose_quote(std::string_view(sc.cmd_line + begin, static_cast<size_t>(len)));
  if (!q) error("String contains all 4 legal quotes (\"'`~)");
  sc.quote_used = q;
  if (!raw && len > 512) error("String more than %d characters long", 512);
  return len;
}

// Asks the user and puts the answer into the line in place of the current token. The caller scans
// it from there, so an unquoted answer such as "10 20" supplies two tokens. Leading marks in the
// description steer this: ~ is skipped, * permits an empty answer, and ^ makes the rest the
// complete prompt without "Enter".
void prompt_for_argument(int mode, const char* description) {
  const char* d = description ? description : "";
  if (*d == '~') ++d;
  bool allow_empty = false;
  if (*d == '*') {
    allow_empty = true;
    ++d;
  }
  if (!*d) error("%% used in improper context");
  std::string prompt = *d == '^' ? std::string(d + 1) : strprintf("Enter %s: ", d);
  char buf[kMaxLine + 2];
  std::string answer;
  if (mode == kText || mode == kTextPrompt || mode == kTextMulti) {
    int n = read_user_line(buf, 513, prompt.c_str());
    if (n > 0) {
      // Text answers are put in quotes so that blanks, ; and ! in them are read as part of one
      // string.
      char q = choose_quote(std::string_view(buf, static_cast<size_t>(n)));
      if (!q) error("String contains all 4 legal quotes (\"'`~)");
      answer.assign(1, q);
      answer.append(buf, static_cast<size_t>(n));
      answer += q;
    }
  } else {
    int n = read_user_line(buf, kMaxLine + 1, prompt.c_str());
    answer.assign(buf, static_cast<size_t>(n));
  }
  if (answer.empty()) {
    // An empty answer needs a visible token, or the scanner would meet the same gap and ask again.
    // It becomes * where an empty answer is permitted in the modes up to 0, and an empty quoted
    // string in the others.
    if (mode <= 0) {
      if (!allow_empty) error("Expected user input");
      answer.assign(1, '*');
    } else {
      answer.assign(2, '"');
    }
  }
  replace_scanned_text(answer.c_str(), static_cast<int>(answer.size()));
}

int read_user_line(char* buffer, int size, const char* prompt) {
  if (console.crt_mode != 1) SetCrtMode(1);
  return request_data(buffer, size, "%s", prompt);
}

namespace {

// The "$" text line in command position.
int text_line() {
  char next = sc.cmd_line[sc.i_scan + 1];
  // With the journal off, only $- and $$ lines have an effect. Any other is passed over before its
  // macros and braces are evaluated.
  if (journal.off && next != '-' && next != '$') {
    sc.i_scan = sc.i_eol;
    sc.i0_scan = sc.i_eol;
    return kTextLine;
  }
  clear_error_shown();
  int start = sc.i_scan;
  for (int p = start + 1; p < sc.i_eol;) {
    char c = sc.cmd_line[p];
    if (c == '%' && is_macro_start(sc.cmd_line[p + 1])) {
      sc.i_scan = p;
      substitute_macro(0);
      p = sc.i_scan + 1;
    } else if (c == '{') {
      sc.i_scan = p;
      evaluate_braced_expression("");
      p = sc.i_scan + 1;
    } else {
      ++p;
    }
  }
  // Copied after the loop because substitutions can change i_eol; start lies in front of all of
  // them and remains valid.
  std::string line(sc.cmd_line + start, static_cast<size_t>(sc.i_eol - start));
  if (next == '-') {
    clear_message_area();
    print(kNormalColor, line);
  } else {
    bool was_off = journal.off;
    // Switched on for the two entries so that a $$ line is written even when the journal is off,
    // then put back as it was.
    journal.off = false;
    journal_append("~%s", line.c_str());
    journal_append("~");
    journal.off = was_off;
  }
  sc.i_scan = sc.i_eol;
  sc.i0_scan = sc.i_eol;
  return kTextLine;
}

}  // namespace

// Each pass of the loop looks at one character. Substitutions, prompts and skipped characters end
// in continue, so a token is returned only from finished text. The class is returned and also kept
// in sc.token_class; token_number stays -1 unless a table lookup or a special character sets it.
int xget_token(const KeywordTable& table, int mode, const char* description) {
  const bool cmdpos = mode == kCommand || mode == kSkipping || mode == kLabelSearch;
  const bool skipping = mode == kSkipping || mode == kLabelSearch;
  const bool namemode = mode >= 1 && mode <= 24;
  if (sc.push_back) {
    sc.push_back = false;
    // A pushed-back token is read again from its first character, so the same text can be scanned
    // in another mode.
    sc.i_scan = sc.i0_scan - 1;
  }
  sc.token_number = -1;
  sc.keyword_text[0] = 0;
  bool keyword_sets = false;
  for (;;) {
    int p = ++sc.i_scan;
    // One step beyond the terminator is normal after the line has been used up and is taken back.
    // A larger step means that i_scan was set wrongly.
    if (p > sc.i_eol) {
      if (p > sc.i_eol + 1) scan_trap(0);
      sc.i_scan = sc.i_eol;
      p = sc.i_eol;
    }
    int c = static_cast<unsigned char>(sc.cmd_line[p]);
    sc.i0_scan = p;
    // Where a label may stand, the word is first read with the wider label characters, so that L1:
    // is seen as one name.
    bool label_sets = !namemode && cmdpos && sc.labels_allowed && !keyword_sets;
    bool starts = namemode ? name_first_ok(mode, c) : keyword_first(c);
    if (starts) {
      if (namemode)
        scan_name(mode);
      else
        scan_name(label_sets ? kLabelName : 0);
      if (cmdpos) {
        int j = sc.i_scan + 1;
        while (sc.cmd_line[j] == ' ' || sc.cmd_line[j] == '\t') ++j;
        if (sc.cmd_line[j] == ':') {
          // In a command file, a label that starts at files.first_join or later is refused even
          // when labels are allowed.
          if (!sc.labels_allowed || (reading_command_file() && sc.i0_scan >= files.first_join))
            error("Label '%s:' used improperly", sc.name_text);
          define_label(sc.name_text);
          sc.i_scan = j;
          if (mode == kLabelSearch) return sc.token_class = kLabel;
          // The word behind the label is the command, so it is read with the keyword characters at
          // once.
          keyword_sets = true;
          continue;
        }
        int tok = search_list(sc.name_len, sc.name_text, table, sc.keyword_text, kAmbiguousError);
        // No colon followed and the table does not know the word, so digits may have been taken in
        // that belong to the next token.
        if (tok == 0 && label_sets) {
          reread_keyword();
          tok = search_list(sc.name_len, sc.name_text, table, sc.keyword_text, kAmbiguousError);
        }
        sc.token_number = tok;
        // A word that is not in the table is returned as kWord too; the caller has to look at
        // token_number.
        return sc.token_class = kWord;
      }
      char nx = sc.cmd_line[sc.i_scan + 1];
      // The second test covers function names that end in a digit, as in F2(, because the keyword
      // characters stop before the digit.
      if (nx == '(' || (nx >= '0' && nx <= '9' && sc.cmd_line[sc.i_scan + 2] == '(')) {
        sc.i_scan = sc.i0_scan;  // the function name starts the expression
        evaluate_function_expression();
        continue;
      }
      // The two excepted name types accept words from the table and therefore go on to the lookup.
      if (namemode && mode != kSizeName && mode != kKeywordName) return sc.token_class = kName;
      sc.token_number = search_list(sc.name_len, sc.name_text, table, sc.keyword_text, kAmbiguousError);
      return sc.token_class = kWord;
    }
    switch (cls(c)) {
      case 0:
        continue;
      case 1:
        if (p < sc.i_eol) error("Illegal character in command string");
        if (is_prompt_description(description)) {
          prompt_for_argument(mode, description);
          continue;
        }
        // i0_scan stays on the end, so the next call reads it again and returns kEnd once more. A
        // handler can thus ask for further optional arguments without running past the line.
        sc.push_back = true;
        return sc.token_class = kEnd;
      case 2:
        if (c == '{') {
          evaluate_braced_expression("");
          continue;
        }
        if (c == '}') {
          // A closing brace counts as a command of its own, but only in command position while a
          // block is open.
          if (cmdpos && block_open()) {
            sc.token_number = 78;
            std::strcpy(sc.keyword_text, "}");
            return sc.token_class = kWord;
          }
          error("Block nesting error -- unpaired }");
        }
        error("Character used in improper context -- possible missing \" or {");
      case 4:
      case 5:
        // Only the sign is wanted here: -5 gives kMinus and leaves 5, while a plain 5 gives kPlus
        // and leaves the whole number unread.
        if (mode == kSign) {
          if (c == '-') return sc.token_class = kMinus;
          if (c != '+') sc.i_scan = p - 1;  // the digit stays unread
          return sc.token_class = kPlus;
        }
        [[fallthrough]];
      case 6: {
        int len = 0;
        int k = scan_number(sc.cmd_line + p, &len, false);
        sc.i_scan = p + len - 1;
        return sc.token_class = k;
      }
      case 7:
        if (is_prompt_description(description)) {
          prompt_for_argument(mode, description);
          continue;
        }
        if (c == '!') {
          // Everything behind ! is a comment, so the scan moves to the end of the line, past any ;
          // in the comment.
          sc.i_scan = sc.i_eol;
          sc.i0_scan = sc.i_eol;
        } else if (sc.command_token == 6) {
          // After @, a ";" with nothing but ";", separators or a comment
          // behind it ends the line.
          int j = p + 1;
          while (sc.cmd_line[j] && (cls(sc.cmd_line[j]) == 0 || sc.cmd_line[j] == ';')) ++j;
          if (!sc.cmd_line[j] || sc.cmd_line[j] == '!') {
            sc.i_scan = sc.i_eol;
            sc.i0_scan = sc.i_eol;
          }
        }
        sc.push_back = true;
        return sc.token_class = kEnd;
      case 8:
        // Skipped commands must not have side effects, so the reference is reported as an unknown
        // word instead of being substituted.
        if (skipping) {
          sc.token_number = -1;
          return sc.token_class = kWord;
        }
        if (is_macro_start(sc.cmd_line[p + 1])) {
          substitute_macro(0);
          continue;
        }
        if (sc.cmd_line[p + 1] == '-') {
          std::memmove(sc.cmd_line + p + 1, sc.cmd_line + p + 2,
                       static_cast<size_t>(sc.i_eol - (p + 2)));
          set_eol(sc.i_eol - 1);
        }
        // A bare % asks for a prompt explicitly, so unlike at the end of the line a description
        // starting with ~ is accepted here.
        if (!description || !*description) error("%% used in improper context");
        prompt_for_argument(mode, description);
        continue;
      case 9: {
        scan_string(static_cast<char>(c), mode == kText);
        // An empty quoted name has no character to test and is returned with length 0. The class
        // stays kString, so callers can tell it from a bare name.
        if (namemode) {
          // A quoted name: trimmed, upper-cased and checked like a bare one.
          char* s = sc.name_text;
          int n = sc.name_len;
          while (n > 0 && s[n - 1] == ' ') --n;
          int b = 0;
          while (b < n && (s[b] == ' ' || s[b] == '\t')) ++b;
          std::memmove(s, s + b, static_cast<size_t>(n - b));
          n -= b;
          s[n] = 0;
          for (int k = 0; k < n; ++k) {
            if (s[k] >= 'a' && s[k] <= 'z') s[k] = static_cast<char>(s[k] - 'a' + 'A');
            bool ok = k == 0 ? name_first_ok(mode, s[k]) : name_next_ok(mode, s[k]);
            // Quotes are the way to write a file name with blanks in it or with a ~ in front.
            if (mode == kFileName && (s[k] == ' ' || s[k] == '~')) ok = true;
            if (!ok) {
              if (k == 0) error("Invalid initial character ('%c') in name", s[k]);
              error("Invalid character ('%c') in name", s[k]);
            }
          }
          sc.name_len = n;
        }
        return sc.token_class = kString;
      }
      case 11:
        if (cmdpos) {
          sc.token_number = 6;
          std::strcpy(sc.keyword_text, "@");
          return sc.token_class = kWord;
        }
        error("@ used in improper context");
      case 12:
        if (c == '#' && (cmdpos || mode == kHashAllowed)) {
          sc.token_number = 63;
          std::strcpy(sc.keyword_text, "#");
          return sc.token_class = kWord;
        }
        if (c == '$' && cmdpos) {
          if (skipping) {
            sc.token_number = -1;
            return sc.token_class = kWord;
          }
          return sc.token_class = text_line();
        }
        error("Character used in improper context");
      case 13:
        error("Improper character -- can only appear in strings and file names");
      case 14:
        // In command position *: is a label with an empty name, and a * without a colon is passed
        // over like a separator. Elsewhere it is an argument and returned as kStar.
        if (cmdpos) {
          int j = p + 1;
          while (sc.cmd_line[j] == ' ' || sc.cmd_line[j] == '\t') ++j;
          if (sc.cmd_line[j] == ':') {
            if (!sc.labels_allowed || (reading_command_file() && p >= files.first_join))
              error("Label '*:' used improperly");
            define_label("");
            sc.i_scan = j;
            if (mode == kLabelSearch) {
              sc.name_text[0] = 0;
              sc.name_len = 0;
              return sc.token_class = kLabel;
            }
            keyword_sets = true;
          }
          continue;
        }
        sc.name_text[0] = 0;
        sc.name_len = 0;
        return sc.token_class = kStar;
      case 15:
        return sc.token_class = kColon;
      // Letters are accepted as a first character by the keyword set and by every name type, so
      // they are handled before the switch and reaching this case is an internal error.
      case 3:
        crash("Program trap LETTER in get_token()\n");
      default:
        continue;
    }
  }
}

namespace {

// Skips separators (all of them, or only blanks and tabs) and a macro written
// with "%%" before its name outside definition mode; the next character,
// not consumed.
int peek(bool all_separators) {
  for (;;) {
    for (;;) {
      char c = sc.cmd_line[sc.i_scan + 1];
      bool skip = all_separators ? cls(c) == 0 && sc.i_scan + 1 < sc.i_eol : (c == ' ' || c == '\t');
      if (!skip) break;
      ++sc.i_scan;
    }
    int p = sc.i_scan + 1;
    // The reference is replaced before the answer is given, so the caller sees the first character
    // of the value and not the percent sign. A reference with a single % is left for the next real
    // read.
    if (sc.cmd_line[p] == '%' && sc.cmd_line[p + 1] == '%' && !sc.definition_mode &&
        is_macro_start(sc.cmd_line[p + 2])) {
      sc.i_scan = p;
      int save = sc.i0_scan;
      substitute_macro(0);
      sc.i0_scan = save;
      continue;
    }
    return static_cast<unsigned char>(sc.cmd_line[p]);
  }
}

}  // namespace

int peek_char() { return peek(true); }

int peek_nonblank() { return peek(false); }

void skip_rest_of_command() {
  // The end was already read, so it is pushed back for the next call; scanning on would run into
  // the following command.
  if (sc.token_class == kEnd) {
    sc.push_back = true;
    return;
  }
  int p = sc.i_scan + 1;
  while (p < sc.i_eol) {
    char c = sc.cmd_line[p];
    if (c == ';' || c == '!') break;
    // Quoted text is jumped over as a whole, so the ; in "x;y" does not end the command.
    if (cls(c) == 9) {
      int q = p + 1;
      while (q < sc.i_eol && sc.cmd_line[q] != c) ++q;
      if (q >= sc.i_eol) {
        sc.i0_scan = p;
        sc.i_scan = p;
        error("Unpaired quote (%c)", c);
      }
      p = q + 1;
      continue;
    }
    ++p;
  }
  // The ; or ! stays unread, and the next xget_token meets it and returns kEnd.
  sc.i_scan = p - 1;
}

std::string get_string_arg(const char* description) {
  for (;;) {
    while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
    int p = sc.i_scan + 1;
    unsigned char c = static_cast<unsigned char>(sc.cmd_line[p]);
    sc.i0_scan = p;
    bool at_end = p >= sc.i_eol || c == '!' || c == ';';
    if (!at_end && cls(c) == 1) {
      sc.i_scan = p;
      error("Illegal character in command string");
    }
    // A % followed by a separator, the end of the line, ! or ; cannot begin a reference and is
    // taken as a request to prompt.
    bool lone_pct = c == '%' && (cls(sc.cmd_line[p + 1]) == 0 || cls(sc.cmd_line[p + 1]) == 1 ||
                                 sc.cmd_line[p + 1] == '!' || sc.cmd_line[p + 1] == ';');
    if (lone_pct || (at_end && is_prompt_description(description))) {
      sc.i_scan = p;
      prompt_for_argument(kText, description);
      // The answer now stands in the line in quotes, an empty one as a pair of quotes, so the next
      // pass finds a string and does not ask twice.
      continue;
    }
    std::string result;
    if (cls(c) == 9) {
      sc.i_scan = p;
      scan_string(static_cast<char>(c), true);
      // Taken from the line and not from name_text, which is cut off at kMaxName characters.
      result.assign(sc.cmd_line + str_begin, static_cast<size_t>(str_end - str_begin));
    } else {
      sc.i_scan = p - 1;
      scan_string(0, true);
      // Blanks before the terminator are not part of an unquoted string, while those inside quotes
      // are kept.
      int e = str_end;
      while (e > str_begin && (sc.cmd_line[e - 1] == ' ' || sc.cmd_line[e - 1] == '\t')) --e;
      result.assign(sc.cmd_line + str_begin, static_cast<size_t>(e - str_begin));
      char q = choose_quote(result);
      if (!q) error("Expanded macro string contains all 4 legal quotes (\"'`~)");
      sc.quote_used = result.empty() ? '"' : q;
    }
    sc.token_class = kString;
    // Drops the minus of a %- that is still there after rescan_string: %-- is first reduced to %-
    // in the line and then to % here.
    if (!sc.definition_mode) {
      std::string out;
      out.reserve(result.size());
      for (size_t i = 0; i < result.size(); ++i) {
        out += result[i];
        if (result[i] == '%' && i + 1 < result.size() && result[i + 1] == '-') ++i;
      }
      result.swap(out);
    }
    return result;
  }
}

// Text that is not empty opens a nested scan; null or empty text closes the latest one, so calls
// must come in pairs and in reverse order. mode is ignored.
void scan_state(const char* text, int start, int mode) {
  (void)mode;
  if (text && *text) {
    Frame f{};
    f.i_scan = sc.i_scan;
    f.i0_scan = sc.i0_scan;
    f.i_eol = sc.i_eol;
    f.command_token = sc.command_token;
    f.token_number = sc.token_number;
    f.token_class = sc.token_class;
    f.push_back = sc.push_back;
    f.labels_allowed = sc.labels_allowed;
    f.first_command_of_line = sc.first_command_of_line;
    f.view_off = console.view_off;
    std::memcpy(f.line, sc.cmd_line, sizeof f.line);
    frames.push_back(f);
    int n = static_cast<int>(std::strlen(text));
    // Nested text that is too long is cut to kMaxLine without an error. The substitution count is
    // not restarted, so the nested scan uses up the same allowance as the line around it.
    if (n > kMaxLine) n = kMaxLine;
    std::memcpy(sc.cmd_line, text, static_cast<size_t>(n));
    set_eol(n);
    // Scanning begins at start + 1, since xget_token increments first, so -1 makes it begin with
    // the first character.
    sc.i0_scan = sc.i_scan = start;
    sc.push_back = false;
    if (console.view_off) xset_view_off(0);
    return;
  }
  // A closing call with nothing saved does nothing.
  if (frames.empty()) return;
  Frame f = frames.back();
  frames.pop_back();
  std::memcpy(sc.cmd_line, f.line, sizeof f.line);
  sc.i_scan = f.i_scan;
  sc.i0_scan = f.i0_scan;
  sc.i_eol = f.i_eol;
  sc.cmd_line[sc.i_eol] = 0;
  sc.cmd_line[sc.i_eol + 1] = 0;
  sc.command_token = f.command_token;
  sc.token_number = f.token_number;
  sc.token_class = f.token_class;
  sc.push_back = f.push_back;
  sc.labels_allowed = f.labels_allowed;
  sc.first_command_of_line = f.first_command_of_line;
  // Called only on a difference, because the nested scan may have changed the setting or left it
  // as it was.
  if (f.view_off != console.view_off) xset_view_off(f.view_off ? 1 : 0);
}

int scan_depth() { return static_cast<int>(frames.size()); }

}  // namespace editor
