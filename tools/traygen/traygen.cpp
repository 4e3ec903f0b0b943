// TRAYGEN: compiles a menu source into the binary menu file of the editor's
// menu box.  A source defines numbered menus of rows; each row shows a short
// display text and runs an editor command and moves to another menu, or
// stands for a range of entries that the editor fills from a list (layers,
// cells, files, plot settings).  The source is checked line by line, errors
// are shown with the offending token marked, and the menu file is written
// (through the menu-file codec) only when no error was found.
#include "tools/traygen/traygen.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/menufile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"
#include "tools/common/outdir.h"

namespace {

namespace mf = formats::menufile;

constexpr double kVersion = 4.03;
constexpr int kMaxIncludeDepth = 4;
constexpr int kMaxIncludeFiles = 200;
// A quoted string may hold 100 characters; a longer one is reported and cut to 48, so that
// compiling can go on with a short text.
constexpr int kMaxString = 100;
constexpr int kCutString = 48;
constexpr int kDefaultMaxRow = 27;

// ---- tables --------------------------------------------------------------------------------------

const char* const kPredefined[15] = {nullptr,       "top_nosel_angles", "top_sel_angles", "top_nosel_45",
                                     "top_sel_45",  "view@",            "more_1",         "more_2",
                                     "more_3",      "more_4",           "top",            "top_angles",
                                     "top_sel",     "top_45",           "top_nosel"};

// Top-level menus that each alias menu (10-14) defines.
const std::vector<int> kAliasTargets[5] = {{1, 2, 3, 4}, {1, 2}, {2, 4}, {3, 4}, {1, 3}};

// The low four bits of the code give the kind of list and the higher bits a variant of it: LAY0
// (0x11), LAY1 (0x31), LAY#0 (0x01) and LAY#1 (0x21) are all kind 1.
struct ListType {
  const char* name;
  uint8_t code;
};
const ListType kListTypes[] = {
    {"LAY0", 0x11}, {"LAY1", 0x31}, {"LAY#0", 0x01}, {"LAY#1", 0x21}, {"CELL0", 0x02},    {"CELLS", 0x12},
    {"N", 0x04},    {"RES", 0x05},  {"FILES", 0x06}, {"PLOT", 0x07},  {"PSIZE", 0x08},    {"CMD", 0x03},
    {"PAT", 0x09},  {"RES1", 0x45}, {"N1", 0x44},    {"ED_CELLS", 0x22}, {"CLR", 0x0A},   {"DRC", 0x0B},
};
// These repeat codes from kListTypes for the tests that need one exact variant rather than a kind;
// a code changed in the table must be changed here too.
constexpr uint8_t kListLay0 = 0x11, kListLayNum0 = 0x01, kListFiles = 0x06, kListPlot = 0x07, kListPat = 0x09;

// The predefined menus "view@" and "view@factor", read before the source.
const char* const kBuiltinLines[] = {
    "#BEGIN view@ 11",
    "* 1 1 \"RULER\" \"ruler\" RET",
    "* 4 1 \"IN %\" \"view in \" view@factor",
    "* 5 1 \"   1.5\" \"view in 1.5\" RET",
    "* 6 1 \"   2.0\" \"view in 2.0\" RET",
    "* 7 1 \"OUT %\" \"view out \" view@factor",
    "* 8 1 \"   1.5\" \"view out 1.5\" RET",
    "* 9 1 \"   2.0\" \"view out 2.0\" RET",
    "* 10 1 \"HOME\" \"view home;\" RET",
    "* 11 1 \"BOX\" \"view box\" RET",
    "* 12 1 \"LAST\" \"view last\" RET",
    "* 13 1 \"ALL\" \"view all\" RET",
    "* 14 1 \"CENTER\" \"view center\" RET",
    "#END",
    "#BEGIN view@factor 4",
    "* 2 1 \" 1.1\" \"1.1\" RET",
    "* 3 1 \" 1.25\" \"1.25\" RET",
    "* 4 1 \" 1.5\" \"1.5\" RET",
    "* 5 1 \" 2.0\" \"2.0\" RET",
    "* 6 1 \" 2.5\" \"2.5\" RET",
    "* 7 1 \" 3.0\" \"3.0\" RET",
    "* 8 1 \" 4.0\" \"4.0\" RET",
    "* 9 1 \" 5.0\" \"5.0\" RET",
    "* 10 1 \"10.0\" \"10.0\" RET",
    "* 12 1 \" MAX\" \"10000\" RET",
    "#END",
};

// ---- state ---------------------------------------------------------------------------------------

struct Menu {
  std::string name;
  bool defined = false;
  // Set when another menu names this one as a destination or when it is opened with #UNUSED. It
  // drives the hazard and warning messages after compilation.
  bool used = false;
  int line = 0;
  int file = -1;  // source that defined it (0 the main source)
  // The index entry of the alias is copied into the top-level menu after compilation, because the
  // alias's width is not known until its body is closed.
  int alias = 0;  // the alias menu that defined a top-level menu
  mf::IndexEntry entry{0, 0, 0, 0, 0};
};

// An input held wholly in memory with its read position. Since `next` counts the lines already
// taken, it is also the 1-based number of the current line.
struct Source {
  std::string name;  // as shown in messages
  std::vector<std::string> lines;
  size_t next = 0;
  int file_no = 0;   // 0 main source, 1.. include files, -1 built-in lines
};

struct State {
  // Indexed by menu number: 1 to 14 are the predefined names, and 15 upward are handed out in the
  // order in which names are first met. RET and STK also have slots, but menu_number does not find
  // them by searching.
  Menu menus[256];
  int highest = 14;
  int max_row = kDefaultMaxRow;
  bool opt_mnu = false, opt_men = false, opt_old = false, opt_notop = false;
  bool seen_menu_line = false;
  // Starts with one filler byte, so the first menu begins at offset 1. Offset 0 is thereby left to
  // entries of menus that were not defined.
  std::vector<uint8_t> image{0};
  int errors = 0;
  // The position of the latest error and how many errors that line has had. File -2 matches no
  // source, as the built-in lines use -1, so the first error starts a new count.
  int err_file = -2, err_line = -1, err_count = 0;
  int menus_processed = 0;
  int rows = 0;
  std::vector<Source> sources;           // innermost last
  std::vector<std::string> include_paths;
  std::string main_name;
  bool builtins = false;
  bool endall = false;
  // The line being compiled.
  std::string line;
  int line_no = 0;
  int file_no = 0;
  std::string file_name;
  // Makes next_line deliver the current line once more; line, line_no, file_no and file_name are
  // left as they are for that.
  bool pushed_back = false;
};

// Points to the State local to traygen_main, so the functions below may be called only while that
// function is running.
State* g = nullptr;

// ---- errors --------------------------------------------------------------------------------------

struct LevelStop {
  // How much an error abandons. Level 0 throws nothing; 2 gives up the row and is caught in
  // menu_body; 1 gives up the line or the whole menu and is caught in compile_all, as is 3, which
  // ends compilation. Level 4 does not use this type but leaves the program with code 10.
  int level;
};

struct Mark {
  int start = -1;  // -1: no line to show
  int end = -1;
};

void report(int level, Mark m, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Prints and counts an error, then leaves by an exception according to the level. With level 0 it
// returns, so callers passing a variable level need a fallback value behind the call.
void report(int level, Mark m, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = tools::vformat(fmt, ap);
  va_end(ap);
  State& s = *g;
  if (s.err_file == s.file_no && s.err_line == s.line_no) {
    ++s.err_count;
  } else {
    s.err_file = s.file_no;
    s.err_line = s.line_no;
    s.err_count = 1;
  }
  // From the third error on one line, messages are neither shown nor counted, which keeps one bad
  // token from causing a flood. The level below still takes effect.
  if (s.err_count <= 2) {
    ++s.errors;
    std::string prefix = s.file_no > 0 ? tools::format("Error at line %d of %s:", s.line_no, s.file_name.c_str())
                                       : tools::format("Error at line %d:", s.line_no);
    // The message stays on one line when it fits 79 columns: at most 76 characters of text, two
    // blanks and the full stop.
    if (prefix.size() + msg.size() < 77) std::printf("%s  %s.\n", prefix.c_str(), msg.c_str());
    else std::printf("%s\n   %s.\n", prefix.c_str(), msg.c_str());
    if (m.start >= 0) {
      // Both ends are clipped to the line, as substr throws for a start beyond it. A mark on 99 in
      // `* 3 99 "A"` prints `* 3 <<99>> "A"`; an empty mark prints `<<>>` at the place.
      size_t a = size_t(m.start), b = size_t(m.end < m.start ? m.start : m.end);
      if (a > s.line.size()) a = s.line.size();
      if (b > s.line.size()) b = s.line.size();
      std::printf("%s<<%s>>%s\n", s.line.substr(0, a).c_str(), s.line.substr(a, b - a).c_str(),
                  s.line.substr(b).c_str());
    }
    std::printf("\n");
  }
  if (level == 4) {
    std::fflush(stdout);
    throw platform::ProgramExit(10);
  }
  if (level > 0) throw LevelStop{level};
}

// ---- tokens --------------------------------------------------------------------------------------

enum class Tok { kEnd, kName, kNumber, kString, kColon, kEquals, kPlus, kMinus, kOther };

// A token with its place in the line; `end` is one past its last character, so it is also where
// the next token is looked for.
struct Token {
  Tok kind = Tok::kEnd;
  int start = 0, end = 0;
  std::string text;      // name or string contents
  int value = 0;         // number (signed, saturated)
  // Set for a lone '-' and for -0, both of which stand for the highest row. The value of -0 alone
  // could not tell it from a plain 0.
  bool max_row = false;  // '-' alone or -0
  Mark mark() const { return {start, end}; }
};

// Where a wrong token stands it is marked; at the end of the line the point
// where a token was expected.
Mark expected_at(const Token& t) { return t.kind == Tok::kEnd ? Mark{t.start, t.start} : t.mark(); }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\f' || c == ',' || c == '\r' || c == '\n'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits one line into tokens on demand. At the end of the line or at a '!' comment it keeps
// returning kEnd without moving on, so asking again is harmless.
class Lexer {
 public:
  Lexer(const std::string& line, size_t pos) : s_(line), pos_(pos) {}

  // String errors are reported here and not in peek, so a string that is first peeked at and then
  // taken gives its messages once.
  Token next() {
    Token t = peek_at(pos_);
    pos_ = size_t(t.end);
    report_string_errors(t);
    return t;
  }
  Token peek() const { return peek_at(pos_); }
  size_t pos() const { return pos_; }

 private:
  void report_string_errors(const Token& t) {
    if (t.kind != Tok::kString) return;
    if (unpaired_) report(0, t.mark(), "Unpaired quote in string");
    if (unprintable_) report(0, t.mark(), "Unprintable character in quoted string");
    if (too_long_) report(0, t.mark(), "Quoted string more than %d characters long", kMaxString);
  }

  Token peek_at(size_t p) const {
    // The string flags describe the token scanned last; they are mutable because peek is const yet
    // goes through this function too.
    unpaired_ = unprintable_ = too_long_ = false;
    while (p < s_.size() && is_separator(s_[p])) ++p;
    Token t;
    t.start = t.end = int(p);
    // A '!' begins a comment only where a token could start; inside quotes it is an ordinary
    // character.
    if (p >= s_.size() || s_[p] == '!') {
      t.kind = Tok::kEnd;
      return t;
    }
    char c = s_[p];
    if (is_letter(c)) {
      size_t q = p;
      // '@' counts as a name character only while the built-in lines are read. A source therefore
      // cannot name or redefine "view@" and "view@factor".
      while (q < s_.size() && (is_letter(s_[q]) || is_digit(s_[q]) || s_[q] == '_' || s_[q] == '$' || s_[q] == '#' ||
                               (g->builtins && s_[q] == '@')))
        ++q;
      t.kind = Tok::kName;
      t.text = s_.substr(p, q - p);
      t.end = int(q);
      return t;
    }
    if (is_digit(c) || c == '+' || c == '-') {
      size_t q = p;
      bool neg = c == '-';
      if (c == '+' || c == '-') ++q;
      // A sign without a digit behind it is a token of its own: a justification code before
      // display text, or '-' for the highest row.
      if (q >= s_.size() || !is_digit(s_[q])) {
        t.kind = c == '+' ? Tok::kPlus : c == '-' ? Tok::kMinus : Tok::kOther;
        t.max_row = c == '-';
        t.end = int(p + 1);
        return t;
      }
      long v = 0;
      while (q < s_.size() && is_digit(s_[q])) {
        v = v * 10 + (s_[q] - '0');
        // Capping after each digit keeps a long run of digits from overflowing: the largest
        // intermediate value is 32767 * 10 + 9 = 327679. The capped value still fails the range
        // checks.
        if (v > 32767) v = 32767;
        ++q;
      }
      t.kind = Tok::kNumber;
      t.value = neg ? -int(v) : int(v);
      t.max_row = neg && v == 0;
      t.end = int(q);
      return t;
    }
    if (c == '"' || c == '\'') {
      size_t q = p + 1;
      std::string text;
      // Only the quote character that opened the string closes it, so "don't" is one string.
      while (q < s_.size() && s_[q] != c) {
        char ch = s_[q];
        // A tab becomes a blank; other control characters stay in the text but are reported.
        if (ch == '\t') ch = ' ';
        else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) unprintable_ = true;
        text += ch;
        ++q;
      }
      // Without a closing quote the string takes the rest of the line, and `end` is the end of the
      // line.
      if (q >= s_.size()) unpaired_ = true;
      else ++q;
      if (int(text.size()) > kMaxString) {
        too_long_ = true;
        text.resize(kCutString);
      }
      t.kind = Tok::kString;
      t.text = text;
      t.end = int(q);
      return t;
    }
    t.kind = c == ':' ? Tok::kColon : c == '=' ? Tok::kEquals : Tok::kOther;
    t.end = int(p + 1);
    return t;
  }

  // Refers to the caller's string. next_line replaces State::line, so a lexer over that line must
  // not be used after the next line has been read.
  const std::string& s_;
  size_t pos_;
  mutable bool unpaired_ = false, unprintable_ = false, too_long_ = false;
};

// Names of menus, options, keywords and list types compare without regard to
// case; menu names under $OLD compare exactly.
bool same_word(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool same_menu_name(const std::string& a, const std::string& b) {
  return g->opt_old ? a == b : same_word(a, b.c_str());
}

// An integer field: a number in [lo, hi]; a value out of range is replaced by
// the middle of the range after the error.
int integer_field(Lexer& lx, int level, const char* field, int lo, int hi, bool row_number) {
  // With row_number set, '-' and -0 give the highest row before any range check.
  Token t = lx.next();
  if (row_number && t.kind == Tok::kMinus) return g->max_row;
  if (t.kind != Tok::kNumber) report(level, expected_at(t), "Expected integer (%s)", field);
  // Reached when the level is 0 and report returned. The wrong token has been used up, and the
  // middle of the range stands in: 13 for an initial row in [-1:27].
  if (t.kind != Tok::kNumber) return (lo + hi) / 2;
  if (row_number && t.max_row) return g->max_row;
  if (t.value < lo || t.value > hi) {
    report(level, t.mark(), "Integer (%s) out of range [%d:%d]", field, lo, hi);
    return (lo + hi) / 2;
  }
  return t.value;
}

// A row number: -max..max, negative values counting back from the maximum.
int row_number(Lexer& lx) {
  int v = integer_field(lx, 2, "row number", -g->max_row, g->max_row, true);
  // With a highest row of 27, -1 gives 26 and -27 gives 0; '-' and -0 have already become 27.
  return v < 0 ? g->max_row + v : v;
}

// ---- the menu table ------------------------------------------------------------------------------

// The number of a menu name, given the next free number when new; RET and STK
// stand outside the table.
int menu_number(const Token& t, int level) {
  // A first mention is enough to create a menu, so a row may refer to a menu defined further down.
  // RET and STK are recognised in any case, even under $OLD, where "Top" and "top" are two menus.
  State& s = *g;
  if (same_word(t.text, "RET")) return mf::kReturnMenu;
  if (same_word(t.text, "STK")) return mf::kStackMenu;
  if (t.text.size() > mf::kMaxNameLength)
    report(level, t.mark(), "Menu name is more than %d characters long", int(mf::kMaxNameLength));
  for (int i = 1; i <= s.highest; ++i)
    if (same_menu_name(t.text, s.menus[i].name)) return i;
  // Level 4 ends the program here, so the increment below cannot run past the limit.
  if (s.highest >= mf::kMaxMenus) report(4, t.mark(), "More than %d menus", mf::kMaxMenus);
  s.menus[++s.highest].name = t.text;
  return s.highest;
}

// A menu named as a destination; naming a menu other than the current one
// marks it used.
int menu_reference(Lexer& lx, int current) {
  Token t = lx.next();
  if (t.kind != Tok::kName) report(2, expected_at(t), "Expected menu name");
  int n = menu_number(t, 2);
  // A menu that is named only in its own rows stays unused and gets the warning at the end.
  // Numbers from 254 up are not marked.
  if (n != current && n < 254) g->menus[n].used = true;
  return n;
}

const char* defined_where(const Menu& m) {
  // The text is static so that the returned pointer outlives the call; the next call overwrites
  // it, so one message can use the result of one call.
  static std::string text;
  // The file is named only when it differs from the one being read, which the error prefix already
  // shows. Include files are numbered from 1, hence the -1 into include_paths.
  if (m.file == g->file_no || m.file < 0) text = tools::format("on line %d", m.line);
  else text = tools::format("on line %d of %s", m.line, m.file == 0 ? g->main_name.c_str() : g->include_paths[size_t(m.file - 1)].c_str());
  return text.c_str();
}

// ---- lines ---------------------------------------------------------------------------------------

std::vector<std::string> split_lines(const std::string& text) {
  // A final newline does not add an empty line, and an empty text gives no lines. The '\r' of DOS
  // line ends is dropped.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// The next line of the innermost open source; false at the end of the input.
bool next_line() {
  State& s = *g;
  if (s.pushed_back) {
    s.pushed_back = false;
    return true;
  }
  // When a source runs out, reading goes on in the one that included it. After #ENDALL nothing
  // more is read, whatever is still open.
  while (!s.sources.empty() && !s.endall) {
    Source& src = s.sources.back();
    if (src.next < src.lines.size()) {
      s.line = src.lines[src.next++];
      s.line_no = int(src.next);
      s.file_no = src.file_no;
      s.file_name = src.name;
      return true;
    }
    // After the built-in menus '@' is no name character any more.
    if (src.file_no < 0) s.builtins = false;
    // Pops before the loop looks again; src refers to the popped element and must not be used
    // after this.
    s.sources.pop_back();
  }
  return false;
}

// Returns the length of the line when it is blank, which callers test before indexing.
size_t first_char(const std::string& l) {
  size_t p = 0;
  while (p < l.size() && (l[p] == ' ' || l[p] == '\t' || l[p] == '\f')) ++p;
  return p;
}

void expect_end(Lexer& lx, int level, const char* what = "Expected end of command") {
  Token t = lx.next();
  if (t.kind != Tok::kEnd) report(level, t.mark(), "%s", what);
}

// ---- options -------------------------------------------------------------------------------------

void option_line(size_t p) {
  State& s = *g;
  Lexer lx(s.line, p + 1);
  // The mark covers the '$' itself. An #INCLUDE line already counts as a menu line, so options
  // must stand in the main source ahead of it. The built-in menus do not count.
  if (s.seen_menu_line) report(1, {int(p), int(p) + 1}, "Line out of order -- $-lines must precede menus");
  Token t = lx.next();
  if (t.kind != Tok::kName) report(1, expected_at(t), "Invalid $-option");
  const std::string& o = t.text;
  if (same_word(o, "VGA")) s.max_row = 27;
  else if (same_word(o, "SUPER")) s.max_row = 34;
  else if (same_word(o, "R1024A")) s.max_row = 45;
  else if (same_word(o, "R1280A")) s.max_row = 61;
  else if (same_word(o, "ROWS")) {
    Token eq = lx.next();
    if (eq.kind != Tok::kEquals) report(4, expected_at(eq), "Expected equals sign (=)");
    // Level 4: a wrong row count ends the program at once, since every later row number would be
    // checked against it.
    s.max_row = integer_field(lx, 4, "maximum valid row number", 27, 100, false);
  } else if (same_word(o, "MNU")) {
    // Incompatible options are reported at level 0 and still set, so further conflicts also show;
    // the counted error prevents any output.
    if (s.opt_men) report(0, t.mark(), "Incompatible options: $MEN and $MNU");
    if (s.opt_old) report(0, t.mark(), "Incompatible options: $OLD and $MNU");
    s.opt_mnu = true;
  } else if (same_word(o, "MEN")) {
    if (s.opt_mnu) report(0, t.mark(), "Incompatible options: $MEN and $MNU");
    s.opt_men = true;
  } else if (same_word(o, "OLD")) {
    if (s.opt_mnu) report(0, t.mark(), "Incompatible options: $OLD and $MNU");
    if (s.opt_notop) report(0, t.mark(), "Incompatible options: $OLD and $NO_TOP");
    s.opt_old = true;
  } else if (same_word(o, "NOTOP") || same_word(o, "NO_TOP")) {
    if (s.opt_old) report(0, t.mark(), "Incompatible options: $OLD and $NO_TOP");
    s.opt_notop = true;
  } else {
    report(1, t.mark(), "Invalid $-option");
  }
  expect_end(lx, 1);
}

// ---- menus ---------------------------------------------------------------------------------------

struct OpenMenu {
  // The menu being compiled. Its row map and width are needed only until the menu is closed; the
  // rest goes into State::menus.
  int number = 0;
  uint8_t list = 0;      // list type code
  int kind() const { return list & 0x0F; }
  int width = 0;
  // Indexed by row number. It is per menu, so the same row may be used in different menus.
  bool rows_used[256] = {};
};

// Ends the rows with the end mark and stores the width, which is known only now. The minimum is 8
// for cell lists and 6 for other menus, so a menu whose longest text is 4 characters gets 6.
void close_menu(OpenMenu& m) {
  State& s = *g;
  s.image.insert(s.image.end(), mf::kEndMark, mf::kEndMark + 4);
  int min_width = m.kind() == 2 ? 8 : 6;
  s.menus[m.number].entry.width = uint8_t(m.width < min_width ? min_width : m.width);
}

// Checks one row completely before anything is appended to the image or marked in rows_used. An
// error on the way throws out of here and leaves both untouched.
void compile_row(OpenMenu& m, size_t p) {
  State& s = *g;
  mf::Row row;
  char kind = s.line[p];
  // The start character sets a default colour that a letter directly behind it replaces: "+3" is
  // green, "+r3" red. The lexer starts behind both, so this '+' or '-' is not read as the sign of
  // the row number.
  row.colour = kind == '+' ? 'g' : kind == '-' ? 'r' : 'w';
  size_t q = p + 1;
  if (q < s.line.size() && is_letter(s.line[q])) {
    char c = s.line[q];
    if (std::strchr("grybcmw", c)) row.colour = c;
    else if (std::strchr("GRWY", c)) row.colour = char(c + 32);
    else report(2, {int(q), int(q) + 1}, "Expected color code (g, r, y, b, c, m or w) or row number");
    ++q;
  }
  Lexer lx(s.line, q);
  Token first_tok = lx.peek();
  row.first = uint8_t(row_number(lx));
  bool range = false;
  row.last = row.first;
  if (lx.peek().kind == Tok::kColon) {
    Token colon = lx.next();
    // A colon makes the line a range even when both rows are equal, as in 5:5, and a range needs a
    // list type on the menu.
    if (m.list == 0)
      report(2, colon.mark(), "':' implies a list menu row but no list type was given on #menu line");
    range = true;
    Token last_tok = lx.peek();
    int last = row_number(lx);
    if (last < row.first)
      report(2, last_tok.mark(), "Integer (computed row number) out of range [%d:%d]", row.first, s.max_row);
    row.last = uint8_t(last);
  }
  // first_tok is marked even when a later row of the range clashes, so the message gives the
  // number of that row.
  for (int r = row.first; r <= row.last; ++r) {
    if (m.rows_used[r]) report(2, first_tok.mark(), "Row %d doubly defined", r);
  }
  Token act = lx.peek();
  int action = integer_field(lx, 2, "action_code", 0, 11, false);
  // The low bits are enough where every variant of a list behaves alike; the tests on m.list below
  // need one exact code or ask whether there is a list at all.
  int lk = m.kind();
  if (action == 4 && lk != 2 && lk != 3 && lk != 11)
    report(2, act.mark(), "Action code %d only applies to CELL0, CELLS, CMD and DRC list menus", action);
  if (action >= 6 && action <= 9 && lk != 1)
    report(2, act.mark(), "Action code %d only applies to LAY0, LAY1, LAY#0, and LAY#1 list menus", action);
  if (action == 5 && m.list == 0) report(2, act.mark(), "Action code %d only applies to list menus", action);
  if (action == 11 && lk != 2 && lk != 3)
    report(2, act.mark(), "Action code %d only applies to CELL0, CELLS, and CMD list menus", action);
  row.action = uint8_t(action);
  // Only ranges of number (N), RES and PAT lists carry start:step, with an optional count behind a
  // second colon. A missing count leaves the default of the Row.
  if (range && (lk == 4 || lk == 5 || m.list == kListPat)) {
    row.start = uint8_t(integer_field(lx, 2, "Initial value", 0, 255, false));
    Token c = lx.next();
    if (c.kind != Tok::kColon)
      report(2, expected_at(c), "Expected ':' separating initial list value and step value");
    row.step = uint8_t(integer_field(lx, 2, "Initial value", 0, 255, false));
    if (lx.peek().kind == Tok::kColon) {
      lx.next();
      row.count = integer_field(lx, 2, "Number of list entries", 1, 255, false);
    }
  }
  auto trimmed = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  // A single row needs display text. A range has none, as the list fills it; only FILES and PLOT
  // ranges take a string here, the search name.
  if (!range) {
    Token t = lx.next();
    if (t.kind == Tok::kPlus || t.kind == Tok::kMinus) {
      row.justify_plus = t.kind == Tok::kPlus;
      t = lx.next();
      if (t.kind != Tok::kString) report(2, expected_at(t), "Expected \"display text\" in quotes (\" or ')");
    } else if (t.kind != Tok::kString) {
      report(2, expected_at(t),
             "Expected justification code (+ or -) or \"display text\" in quotes (\" or ')");
    }
    // Trailing blanks go before the checks, so a text of blanks counts as empty and padding adds
    // nothing to the length or the menu width.
    row.text = trimmed(t.text);
    if (row.text.empty()) report(2, t.mark(), "Display text string cannot be empty or blank");
    if (int(row.text.size()) > mf::kMaxDisplayText)
      report(2, t.mark(), "Display text is more than %d characters long", mf::kMaxDisplayText);
    row.has_text = true;
  } else if (m.list == kListFiles || m.list == kListPlot) {
    Token t = lx.next();
    if (t.kind != Tok::kString) report(2, expected_at(t), "Expected \"search name\" in quotes (\" or ')");
    row.text = trimmed(t.text);
    if (row.text.empty()) report(2, t.mark(), "Search name cannot be empty or blank");
    row.has_text = true;
  }
  // Actions 1 and 9 are the two that carry command text and a destination menu; for the others the
  // line must end here.
  if (action == 1 || action == 9) {
    Token t = lx.next();
    if (t.kind != Tok::kString) report(2, expected_at(t), "Expected \"command text\" in quotes (\" or ')");
    if (int(t.text.size()) > mf::kMaxCommandText)
      report(2, t.mark(), "Command text more than %d characters long", mf::kMaxCommandText);
    row.command = t.text;
    row.next = uint8_t(menu_reference(lx, m.number));
    // Without a ':' part the alternate destination is the same as the normal one.
    row.alt_next = row.next;
    Token n = lx.peek();
    if (n.kind == Tok::kColon) {
      lx.next();
      // The exact codes are compared, so LAY1 and LAY#1 do not take an alternate destination
      // although they are of the same kind as LAY0.
      if (!(range && (m.list == kListLay0 || m.list == kListLayNum0 || m.list == kListPlot)))
        report(2, n.mark(),
               "':' used in improper context -- Alternate destination\nmenu can only be used with 'L0', 'L#0' or "
               "'P' lists");
      row.alt_next = uint8_t(menu_reference(lx, m.number));
      expect_end(lx, 2, "Expected end of line");
    } else if (n.kind == Tok::kName) {
      // A second name without a colon is the stack menu; a row can have this or an alternate
      // destination, not both.
      row.push = uint8_t(menu_reference(lx, m.number));
      expect_end(lx, 2);
    } else if (n.kind != Tok::kEnd) {
      report(2, n.mark(), "Expected stack-menu name or end of command");
    }
  } else {
    expect_end(lx, 2);
  }
  // Marked last, so that the rows of a rejected line stay free and a later line for them is not
  // called a double definition.
  for (int r = row.first; r <= row.last; ++r) m.rows_used[r] = true;
  if (!range && int(row.text.size()) > m.width) m.width = int(row.text.size());
  formats::ByteWriter w;
  mf::encode_row(row, range, w);
  s.image.insert(s.image.end(), w.data().begin(), w.data().end());
  ++s.rows;
  // Level 3 passes through menu_body and begin_menu up to compile_all, which stops reading; the
  // error count keeps the long image from being written.
  if (s.image.size() >= mf::kImageLimit) report(3, {}, "Menu too long");
}

// The keyword of a '#' line (upper case), and the lexer behind it.
std::string keyword(Lexer& lx, Token& t) {
  t = lx.next();
  // A token that is no name gives the empty keyword, which matches none of the keywords and so
  // ends in the caller's error branch.
  if (t.kind != Tok::kName) return "";
  std::string k = t.text;
  tools::to_upper_case(k);
  return k;
}

void include_line(Lexer& lx, const Token& kw);

// Reads a menu's body up to its #END.
void menu_body(OpenMenu& m) {
  State& s = *g;
  for (;;) {
    if (!next_line()) {
      // Level 1 throws, so the code below does not run on a stale line.
      report(1, {}, "Unexpected end of file -- No #END-line for menu '%s'", s.menus[m.number].name.c_str());
    }
    size_t p = first_char(s.line);
    if (p >= s.line.size()) continue;
    char c = s.line[p];
    if (c == '!') continue;
    if (c == '*' || c == '+' || c == '-') {
      try {
        compile_row(m, p);
      } catch (const LevelStop& e) {
        // Level 2 costs this row alone; 1 and 3 must pass, since they end the menu or the
        // compilation.
        if (e.level != 2) throw;
      }
      continue;
    }
    // A '$' line abandons the menu. The rest of its rows are then read by outer_line, which
    // reports them as out of order.
    if (c == '$') report(1, {int(p), int(p) + 1}, "Line out of order -- $-lines must precede menus");
    if (c == '#') {
      Lexer lx(s.line, p + 1);
      Token t;
      std::string k = keyword(lx, t);
      if (k == "END") {
        close_menu(m);
        ++s.menus_processed;
        try {
          expect_end(lx, 0);
        } catch (const LevelStop&) {
        }
        return;
      }
      // An #INCLUDE inside a menu is reported and skipped, and the menu stays open; any other
      // keyword is taken as a sign that #END was forgotten.
      if (k == "INCLUDE") {
        try {
          report(2, t.mark(), "'#INCLUDE' appears inside menu %s", s.menus[m.number].name.c_str());
        } catch (const LevelStop&) {
        }
        continue;
      }
      report(0, t.mark(), "Expected '#END' of menu '%s'", s.menus[m.number].name.c_str());
      // The menu is closed as if #END had stood here, so a following #BEGIN is still compiled and
      // its errors are found in the same run.
      close_menu(m);
      s.pushed_back = true;  // read the line again, outside the menu
      return;
    }
    try {
      report(2, {int(p), int(p) + 1}, "All non-blank lines must start with a $, #, *, +, - or !");
    } catch (const LevelStop&) {
    }
  }
}

void begin_menu(Lexer& lx, bool unused) {
  State& s = *g;
  Token nt = lx.next();
  if (nt.kind != Tok::kName) report(1, expected_at(nt), "Expected menu name -- must start with letter");
  if (same_word(nt.text, "RET") || same_word(nt.text, "STK"))
    report(1, nt.mark(), "'%s' is a reserved menu name", nt.text.c_str());
  int n = menu_number(nt, 1);
  if (s.opt_notop && ((n >= 1 && n <= 4) || (n >= 10 && n <= 14)))
    report(1, nt.mark(), "Cannot define top level menus when $NO_TOP option is set");
  OpenMenu m;
  m.number = n;
  // -1 means no initial row, while '-' or -0 means the highest one. Errors are of level 0, so the
  // menu is opened and its rows are checked even when this field is wrong.
  int initial = integer_field(lx, 0, "Initial row number", -1, s.max_row, true);
  Token lt = lx.next();
  if (lt.kind == Tok::kName) {
    bool found = false;
    for (const ListType& l : kListTypes)
      if (same_word(lt.text, l.name)) {
        m.list = l.code;
        found = true;
      }
    if (!found) report(1, lt.mark(), "Expected list type code or end of line");
    expect_end(lx, 1);
  } else if (lt.kind != Tok::kEnd) {
    report(1, lt.mark(), "Expected list type code or end of line");
  }
  Menu& menu = s.menus[n];
  // A second definition is reported but still compiled, so errors in its rows show too.
  if (menu.defined) report(0, nt.mark(), "Menu '%s' already defined %s", menu.name.c_str(), defined_where(menu));
  menu.defined = true;
  menu.line = s.line_no;
  menu.file = s.file_no;
  // #UNUSED counts the menu as used, which suppresses the warning that nothing refers to it.
  if (unused) menu.used = true;
  if (n >= 10 && n <= 14) {
    // For example "top_sel" (12) defines menus 2 and 4. A target that already has a definition
    // keeps it, and the error is reported once for each such target.
    for (int t : kAliasTargets[n - 10]) {
      Menu& top = s.menus[t];
      if (top.defined) {
        report(0, nt.mark(), "Menu '%s' already defined %s", top.name.c_str(), defined_where(top));
        continue;
      }
      top.defined = true;
      top.alias = n;
      top.line = s.line_no;
      top.file = s.file_no;
    }
  }
  // The offset is taken before any row is appended, so it points to the menu's first row. The
  // width stays 0 until close_menu fills it in.
  menu.entry = mf::IndexEntry{uint16_t(s.image.size()), m.list,
                              uint8_t(initial < 0 ? mf::kNoInitialRow : initial), 0, 0};
  try {
    menu_body(m);
  } catch (const LevelStop& e) {
    // Level 1 leaves the body without reaching #END, so the menu gets its end mark and width here
    // before the exception goes on to compile_all.
    if (e.level == 1) close_menu(m);
    throw;
  }
}

void include_line(Lexer& lx, const Token& kw) {
  State& s = *g;
  // The main source is one of the open sources, so with 1 to 4 open another may be added: four
  // levels of include files below the main source. This also stops a file that includes itself.
  if (s.sources.size() > size_t(kMaxIncludeDepth))
    report(1, kw.mark(), "Include files nested more than %d deep", kMaxIncludeDepth);
  // The file name: in double quotes, or bare up to white space.
  size_t p = lx.pos();
  while (p < s.line.size() && (s.line[p] == ' ' || s.line[p] == '\t' || s.line[p] == '\f')) ++p;
  size_t start = p;
  std::string name;
  if (p < s.line.size() && s.line[p] == '"') {
    size_t close = s.line.find('"', p + 1);
    if (close == std::string::npos) {
      report(1, {int(p), int(s.line.size())}, "Unpaired or improperly used quote in file name");
    }
    name = s.line.substr(p + 1, close - p - 1);
    p = close + 1;
  } else {
    // A bare name runs up to white space, so a '!' or ',' directly behind it belongs to the name,
    // unlike elsewhere on a line.
    while (p < s.line.size() && s.line[p] != ' ' && s.line[p] != '\t' && s.line[p] != '\f') {
      if (s.line[p] == '"') report(1, {int(start), int(p) + 1}, "Unpaired or improperly used quote in file name");
      name += s.line[p++];
    }
  }
  Mark nm{int(start), int(p)};
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) report(1, nm, "Unprintable character in file name");
  if (name.empty()) report(1, {int(start), int(start)}, "Expected file name");
  if (name.size() > tools::kMaxFileName)
    report(1, nm, "File name more than %d characters long", int(tools::kMaxFileName));
  // Scanning resumes behind the file name, which was read without the lexer because names may hold
  // characters that are no tokens.
  Lexer rest(s.line, p);
  expect_end(rest, 1);
  name = platform::normalize_separators(name);
  FILE* f = tools::open_file(name, "r");
  if (!f) report(1, nm, "Could not open include file %s", name.c_str());
  std::string text;
  if (!tools::read_and_close(f, text)) report(1, nm, "Could not open include file %s", name.c_str());
  std::string full = platform::absolute_path(platform::resolve_existing(name).value_or(name));
  int number = 0;
  // Files are told apart by absolute path, so one included twice keeps its number and does not
  // count twice towards the limit.
  for (size_t i = 0; i < s.include_paths.size(); ++i)
    if (s.include_paths[i] == full) number = int(i) + 1;
  if (number == 0) {
    if (int(s.include_paths.size()) >= kMaxIncludeFiles)
      report(1, nm, "More than %d #INCLUDE files", kMaxIncludeFiles);
    s.include_paths.push_back(full);
    number = int(s.include_paths.size());
  }
  // The new source goes on top, so its lines are the next to be read; the including source
  // continues behind the #INCLUDE line afterwards.
  s.sources.push_back(Source{name, split_lines(text), 0, number});
}

// One line outside any menu.
void outer_line() {
  State& s = *g;
  size_t p = first_char(s.line);
  if (p >= s.line.size()) return;
  char c = s.line[p];
  if (c == '!') return;
  if (c == '$') {
    option_line(p);
    return;
  }
  if (c == '#') {
    // The built-in lines have file number -1 and are passed over here; otherwise their #BEGIN
    // would make every $-option of the source too late.
    if (s.file_no >= 0) s.seen_menu_line = true;
    Lexer lx(s.line, p + 1);
    Token t;
    std::string k = keyword(lx, t);
    if (k == "BEGIN" || k == "UNUSED") begin_menu(lx, k == "UNUSED");
    else if (k == "INCLUDE") include_line(lx, t);
    else if (k == "ENDALL") s.endall = true;
    else if (k == "END")
      report(1, t.mark(), "Line out of order -- #END-line not associated with #BEGIN or #UNUSED line");
    else report(1, t.mark(), "Expected 'BEGIN', 'UNUSED' or 'INCLUDE' keyword");
    return;
  }
  if (c == '*' || c == '+' || c == '-') report(1, {int(p), int(p) + 1}, "Line out of order -- Expected #BEGIN menu");
  report(1, {int(p), int(p) + 1}, "All non-blank lines must start with a $, #, *, +, - or !");
}

void compile_all() {
  // The inner try resumes with the next line after a level 1 error, while the outer one ends the
  // loop for level 3.
  try {
    while (next_line()) {
      try {
        outer_line();
      } catch (const LevelStop& e) {
        if (e.level != 1) throw;
      }
    }
  } catch (const LevelStop& e) {
    if (e.level != 3) throw;  // "Menu too long": compilation stops, the final checks run
  }
}

const char* kUsageText = "";

}  // namespace

int traygen_main(int argc, char** argv) {
  State state;
  g = &state;
  State& s = state;
  tools::reset_console();
  tools::console().usage = kUsageText;
  std::printf("TRAYGEN version %.2f\n", kVersion);

  // Starts at 1 because kPredefined[0] is null, which must not be assigned to a std::string.
  for (int i = 1; i < 15; ++i) s.menus[i].name = kPredefined[i];
  s.menus[mf::kReturnMenu].name = "RET";
  s.menus[mf::kStackMenu].name = "STK";

  std::string source;
  FILE* in = nullptr;
  if (argc > 1) {
    source = tools::force_extension(argv[1], "");
    if (source.size() > 255) {
      std::printf("Command line error: Source file name is more than %d characters long\n", int(tools::kMaxFileName));
      return 10;
    }
    source += ".DAT";
    errno = 0;
    in = tools::open_file(source, "r");
    if (!in) {
      // Saved at once, as printf may change errno before strerror is called.
      int err = errno;
      std::printf("Could not open file %s.\n", source.c_str());
      std::printf("System reports: %s\n", std::strerror(err));
      return 10;
    }
  } else {
    in = tools::prompt_open_file("Enter input file name: ", source, ".DAT", true, "r");
  }
  std::string text;
  if (!tools::read_and_close(in, text)) {
    int err = errno;
    std::printf("Could not open file %s.\n", source.c_str());
    std::printf("System reports: %s\n", std::strerror(err));
    return 10;
  }
  s.main_name = source;

  // The built-in lines first, then the source; the sources are a stack, so
  // the source goes below the built-in lines.
  s.sources.push_back(Source{source, split_lines(text), 0, 0});
  // Compiled before any option is read, so the built-in rows are checked against the default
  // highest row of 27.
  Source builtin{"", {}, 0, -1};
  for (const char* l : kBuiltinLines) builtin.lines.push_back(l);
  s.sources.push_back(builtin);
  s.builtins = true;
  compile_all();

  // Final checks.
  if (!s.opt_notop) {
    // The four top-level menus must exist unless $NO_TOP is set. One defined through an alias
    // takes over its finished entry here, so both share the same rows in the image.
    for (int t = 1; t <= 4; ++t) {
      Menu& m = s.menus[t];
      if (!m.defined) {
        std::printf("Error: The top level menu '%s' was not defined.\n", m.name.c_str());
        ++s.errors;
      } else if (m.alias) {
        m.entry = s.menus[m.alias].entry;
      }
    }
  }
  // A missing destination is no error: it is not counted, the file is still written, and the entry
  // keeps offset 0. Menus 1 to 4 were dealt with above.
  for (int i = 5; i <= s.highest; ++i)
    if (s.menus[i].used && !s.menus[i].defined)
      std::printf("Hazard: Menu '%s' was used but not defined.\n", s.menus[i].name.c_str());
  if (!s.opt_notop)
    for (int i = 15; i <= s.highest; ++i)
      if (s.menus[i].defined && !s.menus[i].used)
        std::printf("Warning: Menu '%s' was defined but never used.\n", s.menus[i].name.c_str());

  mf::MenuFile file;
  file.header.version = s.opt_old ? 7 : 8;
  file.header.max_row = uint8_t(s.max_row);
  file.header.notop = s.opt_notop ? 1 : 0;
  file.image = s.image;
  // The position in the index is the menu number that the rows refer to, so entry 0 and undefined
  // menus must be written too. Under $OLD the names are left out.
  for (int i = 0; i <= s.highest; ++i) {
    file.index.push_back(s.menus[i].entry);
    if (!s.opt_old) file.names.push_back(i == 0 ? "UNNAMED" : s.menus[i].name);
  }
  size_t total = file.image.size() + file.index.size() * mf::kIndexEntrySize;
  if (total > 0xFFFF) {
    // The header holds the sizes in 16 bits: a bigger file could not be read back.
    std::printf("Error: The menus and their index take %zu bytes; a menu file holds at most 65535.\n", total);
    ++s.errors;
  }
  if (s.errors > 0) {
    // Nothing is written when the source has errors.
    std::printf("%d errors in %s\n", s.errors, source.c_str());
    return 10;
  }

  tools::OutputDirectory where = tools::find_output_directory();
  // The directory of the source is dropped, since the file goes to the output directory; $MNU
  // selects the extension .MNU and anything else gives .MEN.
  std::string out_name = platform::replace_extension(platform::file_name_of(source), s.opt_mnu ? "MNU" : "MEN");
  std::string out_path = tools::output_path(where, out_name);
  std::vector<uint8_t> bytes = mf::encode_menu_file(file);
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!tools::write_output(out_path, data, {"Could not open file %s.\n", "Error writing to file %s\n"})) return 10;

  std::printf("Statistics (%s):\n", source.c_str());
  // The two built-in menus are taken off the count; both end in #END and so have been counted.
  if (s.menus_processed - 2 == 1) std::printf("   1 menu processed.\n");
  else std::printf("   %d menus processed.\n", s.menus_processed - 2);
  std::printf("   %d menu rows processed.\n", s.rows);
  std::printf("   Total menu size is %d bytes.\n\n", int(total));
  tools::report_output_directory(where);
  std::printf("Output written to: %s\n", out_path.c_str());
  // This is advice alone; the file has already been written and the exit code stays 0.
  if (s.opt_notop && !out_name.empty() && out_name[0] != '_') {
    std::string stem = platform::stem_of(out_name);
    std::printf(
        "\nWARNING: The $NO_TOP option was specified but menu name does not\n   start with an _underscore.  We "
        "suggest changing the name to\n   _%s so that it will not appear in (and clutter up) the menu for\n   menu "
        "selection.\n",
        stem.c_str());
  }
  return 0;
}
