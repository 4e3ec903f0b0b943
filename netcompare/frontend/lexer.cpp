/*
 * Turns the text of netlist, control, equivalence and option files into statements, tokens and
 * numbers. A table gives each of the 256 characters a set of class bits, and one of the setters
 * must fill it before reading starts, because the same table decides which lines are kept, where
 * tokens end and what is a comment. Physical lines are read one ahead and joined with their
 * continuations into a current line, which the token readers then walk with a shared cursor. The
 * include stack saves and restores that state around nested files. Everything works on a single
 * global state, so one input is read at a time.
 */
#include "netcompare/frontend/lexer.h"

#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/netdb.h"

namespace zov {

namespace {
LexState* g_lex = new LexState;

void base_classes() {
  uint16_t* c = g_lex->cls;
  std::memset(c, 0, sizeof g_lex->cls);
  for (int ch = 'A'; ch <= 'Z'; ++ch) c[ch] = CC_NAME | CC_UPPER;
  for (int ch = 'a'; ch <= 'z'; ++ch) c[ch] = CC_NAME | CC_LOWER;
  for (int ch = '0'; ch <= '9'; ++ch) c[ch] = CC_NAME | CC_DIGIT;
  // Set by hand because mark() stops at the NUL that ends its list.
  c[0] |= CC_SEP;
}

// Bits are added, never removed, so one character can hold several classes: in CDL '/' is both a
// blank and a name character.
void mark(const char* chars, uint16_t bits) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chars); *p; ++p)
    g_lex->cls[*p] |= bits;
}

void mark_letters_both(const char* letters, uint16_t bits) {
  for (const char* p = letters; *p; ++p) {
    g_lex->cls[static_cast<unsigned char>(*p)] |= bits;
    g_lex->cls[std::tolower(static_cast<unsigned char>(*p))] |= bits;
  }
}

void spice_common(const char* blanks, const char* names, const char* line_start,
                  const char* comments, const char* seps, const char* assign, char opener,
                  char closer) {
  base_classes();
  mark(blanks, CC_BLANK);
  mark("\n\r", CC_EOL);
  mark(names, CC_NAME);
  mark_letters_both("EGIMPS", CC_DOTCMD);
  mark_letters_both(line_start, CC_LINESTART);
  mark(".", CC_DOT);
  mark("+", CC_CONT);
  mark(comments, CC_COMMENT);
  mark(seps, CC_SEP);
  mark(assign, CC_ASSIGN);
  // CDL and HSPICE pass the apostrophe for both, which gives it CC_OPEN and CC_CLOSE together.
  // Code that tracks depth must therefore test for a close first when already inside.
  g_lex->cls[static_cast<unsigned char>(opener)] |= CC_OPEN;
  g_lex->cls[static_cast<unsigned char>(closer)] |= CC_CLOSE;
}

bool is_blank(char c) { return g_lex->cls[static_cast<unsigned char>(c)] & CC_BLANK; }
uint16_t cls_of(char c) { return g_lex->cls[static_cast<unsigned char>(c)]; }

void check_long(const std::string& buf) {
  if (buf.size() > kMaxToken) abort_line_with_message("Long token");
}

// Looks only at CC_BLANK, so a character that is also a name character is skipped in front of a
// token but kept within one. In CDL "A / B" gives the tokens A and B, while "A/B" is a single
// token.
void skip_blanks() {
  LexState& L = *g_lex;
  const char* const text = L.line.data();
  const size_t size = L.line.size();
  size_t i = L.cur;
  while (i < size && (L.cls[static_cast<unsigned char>(text[i])] & CC_BLANK)) ++i;
  L.cur = i;
}

// Leaves buf empty at the end of the line. tok_start and tok_end mark the token's place in the
// line.
void read_token(std::string& buf, bool upper) {
  LexState& L = *g_lex;
  buf.clear();
  skip_blanks();
  L.tok_start = L.cur;
  auto put = [&](char c) {
    buf += upper ? upper_ascii(c) : c;
  };
  // Copies a bracketed expression whole, blanks and brackets included, up to the matching closer
  // or, if there is none, to the end of the line. "{A+{B}}" takes the depth through 1, 2, 1 and 0.
  auto copy_expression = [&]() {
    int depth = 0;
    while (L.cur < L.line.size()) {
      char c = L.line[L.cur];
      uint16_t k = cls_of(c);
      put(c);
      ++L.cur;
      // The close is tested first and only inside: the first apostrophe of 'L*2' finds depth 0 and
      // opens, the second finds depth 1 and closes.
      if (depth > 0 && (k & CC_CLOSE)) {
        if (--depth == 0) break;
      } else if (k & CC_OPEN) {
        ++depth;
      }
    }
  };
  // Tested ahead of the name run because in CDL the apostrophe is a name character as well; there
  // it opens an expression only at the start of a token.
  if (L.cur < L.line.size() && (cls_of(L.line[L.cur]) & CC_OPEN)) {
    copy_expression();
  } else {
    // The run of name characters, walked with the line, the place and the
    // classes held here and gathered (in capitals) in a local array, then
    // put in buf at once: a byte at a time, each step would check buf's
    // room again.  A run too long for the array (a token too long to be
    // read) is copied from the line.
    const char* const text = L.line.data();
    const size_t size = L.line.size();
    const uint16_t* const cls = L.cls;
    const size_t from = L.cur;
    char run[kMaxToken + 1];
    size_t i = from, n = 0;
    if (upper) {
      for (; i < size && (cls[static_cast<unsigned char>(text[i])] & CC_NAME); ++i, ++n)
        if (n < sizeof run) run[n] = upper_ascii(text[i]);
    } else {
      for (; i < size && (cls[static_cast<unsigned char>(text[i])] & CC_NAME); ++i, ++n)
        if (n < sizeof run) run[n] = text[i];
    }
    if (n <= sizeof run) {
      buf.assign(run, n);
    } else {
      buf.assign(text + from, n);
      if (upper)
        for (char& c : buf) c = upper_ascii(c);
    }
    L.cur = i;
    if (L.cur < L.line.size()) {
      uint16_t k = cls_of(L.line[L.cur]);
      // A name run may end at a blank, a line end or an opener, which carries the token on.
      // Anything else, such as '=' while it is not a blank, aborts the line with the token
      // position narrowed to that one character.
      if (!(k & (CC_BLANK | CC_EOL))) {
        if (k & CC_OPEN) {
          copy_expression();
        } else {
          L.tok_start = L.cur;
          L.tok_end = L.cur + 1;
          abort_line_with_message("Invalid character");
        }
      }
    }
  }
  L.tok_end = L.cur;
  check_long(buf);
}

// Stops at blanks alone, with no regard for brackets or name characters, so it takes text that
// read_token would refuse. A character that is both blank and name ends a word, though not a
// token.
void read_word(std::string& buf, bool upper) {
  LexState& L = *g_lex;
  buf.clear();
  skip_blanks();
  L.tok_start = L.cur;
  while (L.cur < L.line.size() && !is_blank(L.line[L.cur])) {
    char c = L.line[L.cur++];
    buf += upper ? upper_ascii(c) : c;
  }
  L.tok_end = L.cur;
  check_long(buf);
}
}  // namespace

LexState& lex() { return *g_lex; }

// Closes the files of the suspended levels as well as the current one; references from lex() are
// no longer valid afterwards.
void reset_lexer() {
  for (InputLevel& l : g_lex->stack)
    if (l.fp) std::fclose(l.fp);
  if (g_lex->fp) std::fclose(g_lex->fp);
  delete g_lex;
  g_lex = new LexState;
}

void set_cdl_char_classes() {
  spice_common("\t\r ,/", "!#$%'()*+-./:;<>[]_", "BCDJLMQRTX", "$*", "\t\r ,=", "=", '\'', '\'');
}
void set_pspice_char_classes() {
  // Here ':' is the assignment character, so count_line_fields ends the positional fields at ':'
  // rather than at '='.
  spice_common("\t\r ,", "$%*+-./_", "BCDJLMQRTX", "*", "\t\r ,:", ":", '{', '}');
}
void set_hspice_char_classes() {
  spice_common("\t\r ,", "!#$%()*+-./:;<>[]_", "BCDJLMQRTX", "$*", "\t\r ,=", "=", '\'', '\'');
}
void set_spice_char_classes() {
  // Alone among the four netlist formats in treating '<' and '>' as blanks and in letting a
  // statement start with Z.
  spice_common("\t\r ,<>", "$%*+-./[]_", "BCDJLMQRTXZ", "*", "\t\r ,=", "=", '{', '}');
}

// Each number other than 1 to 3 gets the SPICE classes, 0 included, whereas dialect() reads 0 as
// CDL; parse_layout_netlist therefore makes this call only for a nonzero setting.
void set_char_classes_for_format(int format) {
  switch (format) {
    case 1: set_cdl_char_classes(); break;
    case 2: set_pspice_char_classes(); break;
    case 3: set_hspice_char_classes(); break;
    default: set_spice_char_classes(); break;
  }
}

// Gives no character CC_CONT, CC_DOT or CC_OPEN, so control lines are never joined and quotes do
// not group text.
void set_control_char_classes() {
  base_classes();
  // The apostrophe separates tokens of the control file like the double quote.
  mark("\t\r \"(),='", CC_BLANK);
  mark("\n\r", CC_EOL);
  mark("!#$%&*+-./:;<>?@[\\]^_{|}~", CC_NAME);
  for (int ch = 0; ch < 256; ++ch)
    if (std::isalnum(ch)) g_lex->cls[ch] |= CC_LINESTART;
  mark("*", CC_COMMENT);
  mark("\t ,", CC_SEP);
}

void set_equivalence_char_classes() {
  base_classes();
  mark("\t\r ,/=", CC_BLANK);
  mark("\n\r", CC_EOL);
  mark("!#$%'()*+-./:;<>[]_", CC_NAME);
  for (int ch = 0; ch < 256; ++ch)
    if (std::isalnum(ch)) g_lex->cls[ch] |= CC_LINESTART;
  mark("!#$%'()+-/:;<>[]_", CC_LINESTART);
  mark(".", CC_DOT);
  // '+' may start a line in these files, so '&' marks a continuation instead. No letter gets
  // CC_DOTCMD, which makes read_source_line pass over lines that begin with a dot.
  mark("&", CC_CONT);
  mark("*", CC_COMMENT);
  mark("\t\r ,=", CC_SEP);
}

void set_option_char_classes() {
  base_classes();
  mark("\t\r ,=", CC_BLANK);
  mark("\n\r", CC_EOL);
  mark("!#%()*+-./:;<>@[\\]_", CC_NAME);
  for (int ch = 0; ch < 256; ++ch)
    if (std::isalnum(ch)) g_lex->cls[ch] |= CC_LINESTART;
  mark("!#%()+-/:;<>@[\\]_", CC_LINESTART);
  mark(".", CC_DOT);
  mark("&", CC_CONT);
  mark("$*", CC_COMMENT);
  mark("\t\r ,=", CC_SEP);
}

// Copies the whole table, so any class change made during the object's life is undone when it goes
// out of scope, by return or by exception.
ClassSave::ClassSave() { std::memcpy(saved, g_lex->cls, sizeof saved); }
ClassSave::~ClassSave() { std::memcpy(g_lex->cls, saved, sizeof saved); }

// ---------------------------------------------------------------- lines

int read_source_line(std::string& buffer) {
  LexState& L = *g_lex;
  // Set once a statement that is not read has been passed, so that its continuations go with it.
  // Without it, the "+ B" after a dropped statement would be joined to the last statement that was
  // kept.
  bool skipped = false;
  for (;;) {
    if (!L.fp) return kEndOfFile;
    // One physical line, gathered in a plain array (it may hold NUL bytes).
    char text[kMaxPhysicalLine];
    size_t length = 0;
    int ch;
    bool any = false;
    FILE* const fp = L.fp;
    auto too_long = [&L]() {
      // The message names the line being read, not the last statement's.
      L.line_number = ++L.phys;
      fatal_error("Line length is more than %d bytes.", 4096);
    };
    for (;;) {
#ifdef __GLIBC__
      // What the stream holds already is taken up to the newline at once;
      // getc_unlocked() takes a byte at a time from the same place and
      // fills it again when it is used up.
      if (fp->_IO_read_ptr < fp->_IO_read_end) {
        any = true;
        const char* from = fp->_IO_read_ptr;
        const size_t held = size_t(fp->_IO_read_end - from);
        const char* newline = static_cast<const char*>(std::memchr(from, '\n', held));
        const size_t take = newline ? size_t(newline - from) : held;
        if (length + take >= kMaxPhysicalLine) too_long();
        std::memcpy(text + length, from, take);
        length += take;
        fp->_IO_read_ptr += take;
        if (newline) {
          ++fp->_IO_read_ptr;
          break;
        }
        // What the stream held had no newline. The next round finds it used up and falls to
        // getc_unlocked, which refills it.
        continue;
      }
#endif
      if ((ch = getc_unlocked(fp)) == EOF) break;
      any = true;
      if (ch == '\n') break;
      text[length++] = char(ch);
      if (length + 1 > kMaxPhysicalLine) too_long();
    }
    // Tells the true end of the file from a last line without a newline, which is still returned.
    if (!any) return kEndOfFile;
    buffer.assign(text, length);
    ++L.phys;
    while (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
    // A blank that is also a name character ends the indent, so in CDL a leading '/' counts as the
    // first character of the line.
    size_t i = 0;
    while (i < buffer.size() && (cls_of(buffer[i]) & CC_BLANK) && !(cls_of(buffer[i]) & CC_NAME))
      ++i;
    if (i >= buffer.size()) continue;  // blank line
    uint16_t k = cls_of(buffer[i]);
    char next = i + 1 < buffer.size() ? buffer[i + 1] : '\0';
    if (k & CC_COMMENT) {
      // A comment character followed by a dot begins a star command such as *.LAYMODEL, not a
      // comment.
      if (next == '.' ) return static_cast<unsigned char>(buffer[i]);
      // Lets a star command run over several lines: "*.LAYMODEL N1 NMOS" followed by "*+ L=1"
      // becomes one statement. Both marks are blanked so that they do not turn up as a token.
      if ((cls_of(next) & CC_CONT) && next != '\0' && !skipped) {
        buffer[i] = ' ';
        buffer[i + 1] = ' ';
        return kContinuation;
      }
      continue;  // a comment
    }
    if (k & CC_DOT) {
      if (cls_of(next) & CC_DOTCMD) return static_cast<unsigned char>(buffer[i]);
      skipped = true;
      continue;
    }
    if (k & CC_CONT) {
      if (skipped) continue;  // the continuation of a statement we do not read
      // In the netlist formats '+' is a name character too, and left in place it would be read as
      // part of a token.
      buffer[i] = ' ';
      return kContinuation;
    }
    if (k & CC_LINESTART) return static_cast<unsigned char>(buffer[i]);
    skipped = true;
  }
}

void reset_token_positions() {
  LexState& L = *g_lex;
  L.cur = L.tok_start = L.tok_end = 0;
  // The whole line counts as positional fields until count_line_fields finds an assignment.
  L.fields_end = L.line.size();
}

// Whether a statement is complete shows only in the line after it, so one physical line is held in
// look between calls. That line was sorted with the classes in force when it was read. The
// returned pointer is to the lexer's own line, which the next call overwrites.
const std::string* read_joined_line() {
  LexState& L = *g_lex;
  if (!L.fp) return nullptr;
  if (L.fresh) {
    L.fresh = false;
    L.look_result = read_source_line(L.look);
  }
  if (L.look_result == kEndOfFile) {
    L.line.clear();
    return nullptr;
  }
  // The line read ahead becomes the current one, and its room the next
  // look-ahead's: nothing is copied (what the look-ahead held before is
  // written over, or, at the end of the input, never read).
  L.line.swap(L.look);
  // Must come before the loop: phys is now the number of the statement's first line, and reading
  // ahead moves it on.
  L.line_number = L.phys;
  for (;;) {
    L.look_result = read_source_line(L.look);
    if (L.look_result != kContinuation) break;
    // Keeps the last token of one line from fusing with the first of the next.
    L.line += ' ';
    L.line += L.look;
  }
  reset_token_positions();
  return &L.line;
}

// Lets text that did not come from the file be split into tokens; the look-ahead is not touched.
void set_current_line(const std::string& text) {
  g_lex->line = text;
  reset_token_positions();
}

void next_token(std::string& buf) { read_token(buf, true); }
void next_token_as_is(std::string& buf) { read_token(buf, false); }
void next_word(std::string& buf) { read_word(buf, true); }
void next_word_as_is(std::string& buf) { read_word(buf, false); }

void next_file_name(std::string& buf) {
  ClassSave save;
  g_lex->cls[static_cast<unsigned char>('"')] |= CC_BLANK;
  g_lex->cls[static_cast<unsigned char>('\'')] |= CC_BLANK;
  // In CDL '/' is a blank, and "/lib/a.cdl" would otherwise be read as just "lib". The ClassSave
  // above puts the class back on return.
  if (db().format[db().current] == 1) g_lex->cls[static_cast<unsigned char>('/')] &= uint16_t(~CC_BLANK);
  read_word(buf, false);
}

void next_file_name_required(std::string& buf) {
  next_file_name(buf);
  if (buf.empty()) abort_line_with_message("File name not given.");
}

// Looks past blanks without moving the cursor, so it can be called between tokens at will.
bool at_line_end() {
  const LexState& L = *g_lex;
  const char* const s = L.line.data();
  const size_t size = L.line.size();
  size_t i = L.cur;
  while (i < size && (L.cls[static_cast<unsigned char>(s[i])] & CC_BLANK)) ++i;
  return i >= size;
}

namespace {
// A character that ends a field: a separator, or a blank that is not also
// a name character.
inline bool field_sep(uint16_t k) { return (k & CC_SEP) || (k & (CC_BLANK | CC_NAME)) == CC_BLANK; }
}  // namespace

// The line, its size and the classes are held here rather than reached
// through the lexer for every character.
int count_line_fields() {
  LexState& L = *g_lex;
  const char* const s = L.line.data();
  const size_t size = L.line.size();
  const uint16_t* const cls = L.cls;
  auto k_at = [s, cls](size_t i) { return cls[static_cast<unsigned char>(s[i])]; };
  size_t i = 0;
  int n = 0;
  // Where the positional fields stop. In CDL "M1 D G S B NCH W=2 L=1" gives a count of 6 and sets
  // this to 15, the place of the W.
  size_t fields_end = size;
  for (;;) {
    uint16_t k = 0;
    while (i < size && ((k = k_at(i)) & (CC_SEP | CC_BLANK)) && !(k & CC_ASSIGN)) ++i;
    if (i >= size) break;
    if (k & CC_ASSIGN) {
      fields_end = i;
      break;
    }
    // A '/' standing alone in CDL was skipped above as a blank, so "X1 A B / INV" counts 4 fields,
    // the number of tokens next_token would give.
    size_t start = i;
    int depth = 0;
    while (i < size) {
      k = k_at(i);
      // A character that neither ends a field nor opens or closes a
      // bracket goes on alike inside brackets and out.
      if (!(k & (CC_SEP | CC_BLANK | CC_OPEN | CC_CLOSE))) {
        ++i;
        continue;
      }
      if (depth > 0) {
        if (k & CC_CLOSE) --depth;
        else if (k & CC_OPEN) ++depth;
        ++i;
        continue;
      }
      // An opener that is also a name character, such as the CDL apostrophe, does not start a
      // bracket here.
      if ((k & CC_OPEN) && !(k & CC_NAME)) {
        ++depth;
        ++i;
        continue;
      }
      if (field_sep(k)) break;
      ++i;
    }
    size_t j = i;
    // Looks past the separators after the field, so "W = 2" is recognised like "W=2": W is then a
    // parameter name, is not counted, and the positional fields end before it.
    bool assigned = false;
    while (j < size && field_sep(k = k_at(j))) {
      if (k & CC_ASSIGN) {
        assigned = true;
        break;
      }
      ++j;
    }
    if (assigned) {
      fields_end = start;
      break;
    }
    ++n;
  }
  L.fields_end = fields_end;
  // Rewinds the line, so counting in the middle of a statement loses the place.
  L.cur = 0;
  L.tok_start = L.tok_end = 0;
  return n;
}

// Splits by the same rule as read_word, so the count matches what next_word will return. It
// rewinds the line too.
int count_line_words() {
  LexState& L = *g_lex;
  int n = 0;
  size_t i = 0;
  while (i < L.line.size()) {
    while (i < L.line.size() && is_blank(L.line[i])) ++i;
    if (i >= L.line.size()) break;
    ++n;
    while (i < L.line.size() && !is_blank(L.line[i])) ++i;
  }
  L.cur = 0;
  L.tok_start = L.tok_end = 0;
  return n;
}

// ---------------------------------------------------------------- numbers

namespace {
// 10 to an integer power, as pow() gives it: the powers a netlist's numbers
// use come from a table of pow()'s own results, made on first use.
double power_of_ten(int exponent) {
  constexpr int kLow = -64, kHigh = 64;
  static const std::array<double, kHigh - kLow + 1> table = [] {
    std::array<double, kHigh - kLow + 1> t{};
    volatile double ten = 10.0;  // pow() at run time, as for any other power
    for (int e = kLow; e <= kHigh; ++e) t[size_t(e - kLow)] = std::pow(ten, e);
    return t;
  }();
  if (exponent < kLow || exponent > kHigh) return std::pow(10.0, exponent);
  // The table starts at -64, so an exponent of -15 is found at index 49.
  return table[size_t(exponent - kLow)];
}
}  // namespace

// Gathers the written exponent and the unit letter into one power of ten and scales once: "1E3K"
// has exponent 3 + 3 and gives 1e6. Letters after the unit are ignored, so "10PF" gives 1e-11.
double parse_number(const std::string& text, bool integer_mode) {
  size_t i = 0;
  const size_t n = text.size();
  auto up = [&](size_t k) {
    return k < n ? upper_ascii(text[k]) : '\0';
  };
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  double value = 0;
  bool digits = false;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    digits = true;
  }
  if (i < n && text[i] == '.') {
    ++i;
    long double weight = 0.1L;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
      value += double(weight * (text[i++] - '0'));
      weight /= 10;
      digits = true;
    }
    if (i < n && text[i] == '.') abort_line_with_message("Error evaluating numeric token.");
  }
  // A digit on either side of the point is enough: ".5" and "5." pass, while "." alone aborts.
  if (!digits) abort_line_with_message("Error evaluating numeric token.");
  // Returns before any exponent or unit is looked at, so "3K" gives 3 in this mode.
  if (integer_mode) return neg ? -value : value;
  int exponent = 0;
  if (up(i) == 'E' && i + 1 <= n) {
    size_t j = i + 1;
    bool eneg = false;
    if (j < n && (text[j] == '+' || text[j] == '-')) eneg = text[j++] == '-';
    if (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) {
      int e = 0;
      while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) {
        // Keeps e from overflowing an int; a value stopped here is still well beyond the limit of
        // 308 tested below.
        if (e < 100000) e = e * 10 + (text[j] - '0');
        ++j;
      }
      exponent = eneg ? -e : e;
      i = j;
    } else {
      abort_line_with_message("Error evaluating numeric token.");
    }
  }
  char c = up(i);
  bool hspice = lex().format == 3;
  if (c == '.') abort_line_with_message("Error evaluating numeric token5.");
  if (std::isalpha(static_cast<unsigned char>(c))) {
    switch (c) {
      case 'F':
        // "1FT" is 0.305 in HSPICE and 1e-15 in the other formats, where the T is ignored.
        if (hspice && up(i + 1) == 'T')
          value *= 0.305;
        else
          exponent -= 15;
        break;
      case 'G': exponent += 9; break;
      case 'K': exponent += 3; break;
      case 'M':
        // The longer units must be tried before plain M: "2MEG" is 2e6, "2MIL" is 50.8e-6 and "2M"
        // is 2e-3. HSPICE takes MI without the L.
        if (up(i + 1) == 'E' && up(i + 2) == 'G')
          exponent += 6;
        else if (up(i + 1) == 'I' && (hspice || up(i + 2) == 'L')) {
          value *= 25.4;
          exponent -= 6;
        } else
          exponent -= 3;
        break;
      case 'N': exponent -= 9; break;
      case 'P': exponent -= 12; break;
      case 'T': exponent += 12; break;
      case 'U': exponent -= 6; break;
      default: abort_line_with_message("Error evaluating numeric token.");
    }
  }
  if (exponent > 308) abort_line_with_message("Exponent is too large. Overflow occured.");
  // At exponent 308 a value above about 1.797 would exceed the largest double.
  if (exponent == 308 && value > DBL_MAX / 1e308)
    abort_line_with_message("Numeric is too large. Overflow occured.");
  if (exponent != 0) value *= power_of_ten(exponent);
  return neg ? -value : value;
}

// ---------------------------------------------------------------- include stack

int include_depth() { return int(g_lex->stack.size()); }

// The lexer owns f from here, and end_input_file closes it. Nothing is read yet, so the classes
// need only be in place by the first read_joined_line.
void begin_input_file(FILE* f, const std::string& name) {
  LexState& L = *g_lex;
  L.fp = f;
  L.file_name = name;
  L.fresh = true;
  L.phys = 0;
  L.stack.clear();
}

void push_input_file(const std::string& name) {
  LexState& L = *g_lex;
  if (L.stack.size() >= 10) fatal_error("Too many nested include statements.");
  if (name.empty()) fatal_error("No file name to include.");
  FILE* f = open_input_file(name);
  InputLevel lvl;
  lvl.file_name = L.file_name;
  lvl.fp = L.fp;
  lvl.line = L.line;
  // The line after the include statement has already been taken from the outer file and exists
  // only here, so it would be lost if it were not saved.
  lvl.look = L.look;
  lvl.look_result = L.look_result;
  lvl.fresh = L.fresh;
  lvl.phys = L.phys;
  lvl.line_number = L.line_number;
  L.stack.push_back(std::move(lvl));
  L.fp = f;
  L.file_name = name;
  L.line_number = 0;
  L.phys = 0;
  L.fresh = true;
}

void end_input_file() {
  LexState& L = *g_lex;
  if (L.fp) std::fclose(L.fp);
  // Cleared so that later reads report the end of input and reset_lexer does not close the file
  // twice.
  L.fp = nullptr;
  if (!L.stack.empty()) {
    InputLevel lvl = std::move(L.stack.back());
    L.stack.pop_back();
    L.file_name = lvl.file_name;
    L.fp = lvl.fp;
    // The outer file resumes with its own look-ahead line and line numbers, as they stood when the
    // include was met.
    L.line = lvl.line;
    L.look = lvl.look;
    L.look_result = lvl.look_result;
    L.fresh = lvl.fresh;
    L.phys = lvl.phys;
    L.line_number = lvl.line_number;
    return;
  }
  // Reached only for the outermost file. A subckt still open, or any error counted so far, stops
  // the run at this point rather than at the line that caused it.
  if (db().current_subckt) fatal_error("Unexpected .END before .ENDS");
  L.line_number = 0;
  L.phys = 0;
  if (msg().errors > 0)
    fatal_error("^There are %d warning(s) and %d error(s).\nCannot run ZOV.", msg().warnings,
                msg().errors);
}

}  // namespace zov
