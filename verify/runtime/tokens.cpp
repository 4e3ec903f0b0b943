/*
 * Splits lines of text, read from files or handed in directly, into classified tokens and gives
 * parsers typed getters that stop the run with a marked error when the input does not fit.
 * init_tokens must come before the first get_token; a line then comes from open_token_file or
 * set_token_line. get_token serves backed-up tokens first, then calls scan_token on the current
 * line and classify on the result. get_token_across_lines adds the reading of further lines and
 * the return from nested include files. The getters build on these two, and they share one reader
 * object with its scan position, delimiter set and short token history.
 */
#include "verify/runtime/tokens.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "verify/runtime/textread.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/textwrit.h"

namespace runtime {

namespace {

constexpr int kHistory = 6;
constexpr int kMaxLevels = 10;
constexpr int kLineLength = 256;  // lines of at most 255 characters
const char kBaseSkip[] = {' ', '\t', 26, '\n', '\r', 0};

// The member initializers are also the reset state, because reset_tokens rebuilds the object in
// place. A new field therefore needs an initializer here.
struct TokenReader {
  int initialized = 0;
  std::string delimiters = "()[]{},=;/:";
  CharClass delim;
  std::string saved_delimiters;
  bool pushed = false;
  std::string id_chars;
  CharClass id_class;
  std::vector<std::string> keywords;
  // The keys are views into the strings of keywords, so that vector must not grow or change while
  // the index holds entries.
  std::unordered_map<std::string_view, int> keyword_index;
  int capitalize = 0;
  char continuation = 0;
  char follower = 0;
  CharClass skip;
  char comment = 0;
  char line[kLineLength + 2] = {};
  int scan = 0;
  int length = 0;
  int line_number = 0;
  // Newest token first, stored after classification, so a replayed token keeps its type even if
  // the delimiters have changed since.
  token_record history[kHistory] = {};
  // Number of tokens given back and not yet read again; the next one to replay is history[backed -
  // 1].
  int backed = 0;
  int trace = 0;
  int error_stream = 0;
  int streams[kMaxLevels + 1] = {};
  // Index of the innermost open file in streams, or -1 when no file is open.
  int level = -1;
  int ended_lines[kMaxLevels + 1] = {};
  int log_copy = 0;
  int skip_count = 0;
  std::string skip_target;
  bool file_opened = false;
  char check_places[10][81] = {};
  int check_index = -1;
};
TokenReader g;

// Ends the caller's argument list on every way out of the scope, including an exception thrown by
// an error report.
struct VaGuard {
  va_list& ap;
  ~VaGuard() { va_end(ap); }
};

// A getter's message: formatted only when it is needed (an error or a trace).
class Message {
 public:
  // Takes its own copy of the argument list, since the text may be formatted later or not at all.
  Message(const char* format, va_list ap) : format_(format) { va_copy(ap_, ap); }
  ~Message() { va_end(ap_); }
  const char* text() {
    if (!done_) {
      va_list c;
      // Formatting uses up a list, so it works on a second copy and leaves ap_ valid for the
      // destructor.
      va_copy(c, ap_);
      Formatted f(format_ ? format_ : "", c);
      va_end(c);
      text_.assign(f.view());
      done_ = true;
    }
    return text_.c_str();
  }

 private:
  const char* format_;
  va_list ap_;
  std::string text_;
  bool done_ = false;
};

// Has to expand inside the variadic function itself, because va_start needs its last named
// parameter. The fixed names ap_ and guard_ allow one use per scope. The message is destroyed
// before the guard ends the original list.
#define RT_MESSAGE(var, fmt) \
  va_list ap_;               \
  va_start(ap_, fmt);        \
  VaGuard guard_{ap_};       \
  Message var(fmt, ap_)

// Starts from the base set each time, so new extra characters replace earlier extras instead of
// adding to them.
void reset_skip(const char* extra) {
  std::string s = kBaseSkip;
  if (extra) s += extra;
  g.skip.set(s.c_str());
}

// The form must hold exactly one %s for the text. Callers format their message only when tracing
// is on, which keeps the normal path cheap.
void trace_getter(const char* form, const char* text) {
  if (g.trace) print_log_and_console_if(g.trace >= 2, form, text);
}

// The record a getter reports when it found no token.
token_record no_token() {
  // After a failed get_token the scan position equals the line length, which as a 1-based column
  // is the last character of the line. A report then marks the place where the token was missed.
  token_record t;
  clear_token(&t);
  t.first_column = g.scan;
  return t;
}

// The message goes through "%s" so that a percent sign in it, perhaps from input text, is not
// taken as a format.
[[noreturn]] void error_at(const token_record& t, const char* message) {
  report_token_error(&t, "%s", message);
}

[[noreturn]] void error_none(const char* message) {
  token_record t = no_token();
  report_token_error(&t, "%s", message);
}

// The columns a report marks: the token's text, or from its first to its last
// column (a quoted token with its quotes); one column for a missing token.
int marked_columns(const token_record& t) {
  // Example: 'ab' with its quotes starting in column 3 has text length 2, first column 3 and last
  // column 6, so 4 columns are marked.
  int columns = int(std::strlen(t.text));
  if (t.last_column >= t.first_column && t.first_column > 0 &&
      t.last_column - t.first_column + 1 > columns)
    columns = t.last_column - t.first_column + 1;
  if (columns == 0 && t.first_column > 0) columns = 1;
  return columns;
}

std::string char_expected(char c) { return std::string(1, c) + " expected."; }

// Compares in a normal form: lower case becomes upper case and underscores inside the word are
// dropped, while a leading or trailing one stays. So end_if is looked up as ENDIF. The table
// entries are not normalized, so they must already be in that form to match. Without a match the
// token is left as it was.
void keyword_lookup(token_record* t) {
  char norm[kTokenText + 1];
  int n = int(std::strlen(t->text));
  int w = 0;
  for (int i = 0; i < n; ++i) {
    char c = t->text[i];
    if (c == '_' && i != 0 && i != n - 1) continue;
    norm[w++] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  auto it = g.keyword_index.find(std::string_view(norm, size_t(w)));
  if (it != g.keyword_index.end()) {
    t->type = KEY_WORD;
    t->value = it->second;
  }
}

// An empty identifier character set turns identifiers off altogether. Otherwise the first
// character must be a letter or in the set, and digits may follow. With "_" in the set, A_1 passes
// and 1A does not.
bool is_identifier(const char* text) {
  if (g.id_chars.empty() || !*text) return false;
  auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  unsigned char first = (unsigned char)text[0];
  if (!letter(first) && !g.id_class.has(first)) return false;
  for (const char* p = text; *p; ++p) {
    unsigned char c = (unsigned char)*p;
    if (!letter(c) && !digit(c) && !g.id_class.has(c)) return false;
  }
  return true;
}

// The order of the tests decides the type. Quoted text is settled first, so '12' is a string and a
// quoted key word is not a key word. Integers come before reals because a real parser could accept
// them too, and key words come before identifiers because they usually have the same shape.
void classify(token_record* t) {
  if (t->type == DELIMITER) return;
  if (t->quote) {
    t->type = ASTRING;
    return;
  }
  int32_t iv;
  double rv;
  if (parse_token_integer(t->text, &iv)) {
    t->type = INTEGER;
    t->value = iv;
    // Also filled for integers, so that number_token and must_number_token can read real_value for
    // both types.
    t->real_value = iv;
    return;
  }
  if (parse_real(t->text, &rv)) {
    t->type = NUMBER;
    t->real_value = rv;
    return;
  }
  keyword_lookup(t);
  if (t->type == KEY_WORD) return;
  t->type = is_identifier(t->text) ? IDENTIFIER : UNDETERMINED;
}

// Cuts the text to 255 characters and starts scanning at its beginning. Tokens already backed up
// stay pending and are returned before those of the new line.
void set_current_line(const char* text, int line_number) {
  std::snprintf(g.line, sizeof g.line, "%.*s", kLineLength - 1, text);
  g.length = int(std::strlen(g.line));
  g.scan = 0;
  g.line_number = line_number;
}

// Makes the new file both the source of lines and the stream on which errors are shown. The
// current line is left alone.
void open_level(const char* file_name, int level) {
  int s = open_token_text_read(file_name, kLineLength, 1, 0);
  if (g.log_copy) set_text_read_log(s, 1);
  g.streams[level] = s;
  g.level = level;
  g.error_stream = s;
}

}  // namespace

// ---- Scanner ------------------------------------------------------------------------------

const char* token_type_name(int type) {
  // Indexed by the numeric token type, so the order here must follow the values of the type
  // constants.
  static const char* names[10] = {"NO_SYMBOL", "DELIMITER",    "IDENTIFIER", "KEY_WORD",
                                  "ASTRING",   "UNDETERMINED", "TOO_LONG",   "UNCLOSED_QUOTE",
                                  "NUMBER",    "INTEGER"};
  return (type >= 0 && type <= 9) ? names[type] : "ILLEGAL VALUE";
}

// Clearing by bytes, like the memmove of the history, requires token_record to stay a plain,
// trivially copyable struct.
void clear_token(token_record* token) { std::memset(token, 0, sizeof *token); }

// Stores for each character its 1-based position in the string, or 0 if it is absent. Running
// backwards lets the first of two duplicates win: for "(,(" the bracket gets 1 and the comma 2.
// Positions above 255 are held at 255 to fit the byte.
void CharClass::set(const char* chars) {
  std::memset(pos, 0, sizeof pos);
  int n = chars ? int(std::strlen(chars)) : 0;
  for (int i = n - 1; i >= 0; --i) pos[(unsigned char)chars[i]] = uint8_t(i + 1 > 255 ? 255 : i + 1);
  // The terminator is never a member, so loops that skip members stop at the end of the line.
  pos[0] = 0;
}

// Returns 1 with a token and sets next to the index where scanning goes on, or returns 0 if only
// skip characters remain or the stop character comes first. Bad tokens also return 1, with type
// TOO_LONG or UNCLOSED_QUOTE, so the caller must check the type. Other words are left
// unclassified.
int scan_token(const char* line, int start, int line_number, const CharClass& skip,
               const CharClass& delimiters, int capitalize, char stop, token_record* t,
               int* next) {
  clear_token(t);
  int p = start;
  if (line[p] == 0) {
    *next = p;
    return 0;
  }
  while (line[p] && skip.has((unsigned char)line[p])) ++p;
  if (line[p] == 0 || (stop && line[p] == stop)) {
    *next = p;
    return 0;
  }
  t->line = line_number;
  t->first_column = t->last_column = p + 1;
  // The backslash is passed over and the scan goes on at the quote, while first_column still
  // points at the backslash.
  if (line[p] == '\\' && line[p + 1] == '"') ++p;
  unsigned char c = (unsigned char)line[p];
  // Tested before quotes, so a quote character placed in the delimiter set comes back as a
  // delimiter and opens no string.
  if (delimiters.has(c)) {
    t->type = DELIMITER;
    t->value = delimiters.pos[c];
    t->text[0] = char(c);
    *next = p + 1;
    if (capitalize && c >= 'a' && c <= 'z') t->text[0] = char(c - 32);
    return 1;
  }
  if (c == '\'' || c == '"') {
    t->quote = char(c);
    ++p;
  }
  int n = 0;
  for (;;) {
    char ch = line[p];
    if (ch == 0) {
      if (t->quote) t->type = UNCLOSED_QUOTE;
      break;
    }
    if (!t->quote) {
      // A skip character that ends the token is consumed, whereas a delimiter or the stop
      // character is left to be seen by the next scan.
      if (skip.has((unsigned char)ch)) {
        ++p;
        break;
      }
      if (delimiters.has((unsigned char)ch) || (stop && ch == stop)) break;
    } else if (ch == t->quote) {
      // Example: 'it''s' gives it's. The first quote of the pair is stepped over and the second is
      // stored below.
      if (line[p + 1] == t->quote) {
        ++p;  // a doubled quote stands for one
      } else {
        t->last_column = p + 1;
        ++p;
        break;
      }
    }
    // Checked only when one more character is about to be stored, so a token of exactly kTokenText
    // characters is still accepted and leaves room for the terminator.
    if (n == kTokenText) {
      ++p;  // consumed, not taken
      t->type = TOO_LONG;
      break;
    }
    t->text[n++] = line[p];
    t->last_column = p + 1;
    ++p;
  }
  t->text[n] = 0;
  // Applies to quoted text as well, and only to the letters a to z.
  if (capitalize)
    for (int i = 0; i < n; ++i)
      if (t->text[i] >= 'a' && t->text[i] <= 'z') t->text[i] = char(t->text[i] - 32);
  *next = p;
  return 1;
}

// Accepts blanks around the number, a sign, and '_' or ',' between digits, so 1,234 gives 1234.
// Returns 0 for blank text, other characters or a value outside 32 bits, and then leaves out
// untouched.
int parse_token_integer(const char* text, int32_t* out) {
  const char* p = text;
  while (*p == ' ') ++p;
  const char* e = p + std::strlen(p);
  while (e > p && e[-1] == ' ') --e;
  if (p == e) return 0;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  int64_t v = 0;
  for (; p < e; ++p) {
    if (*p == '_' || *p == ',') continue;
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    // The limit is one above the largest positive value so that -2147483648 can pass; plain
    // 2147483648 is turned down after the sign is applied. Stopping here also keeps the 64-bit sum
    // from overflowing on long digit strings.
    if (v > 2147483648LL) return 0;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return 0;
  if (out) *out = int32_t(v);
  return 1;
}

// ---- Set-up ---------------------------------------------------------------------------------

void init_tokens(const char* delimiters, const char* identifier_chars, int capitalize,
                 int keyword_count, const char* const* keywords, char continuation_follower,
                 char continuation_char) {
  // A null pointer selects the default delimiters, while an empty string means no delimiters at
  // all.
  std::string d = delimiters ? delimiters : "()[]{},=;/:";
  if (d.size() > 80) abort_run("Attempt to read tokens with more than 80 delimiters.");
  std::string id = identifier_chars ? identifier_chars : "";
  if (id.size() > 20) abort_run("Attempt to read tokens with more than 20 identifier characters.");
  g.delimiters = d;
  g.delim.set(d.c_str());
  g.saved_delimiters.clear();
  g.pushed = false;
  g.id_chars = id;
  g.id_class.set(id.c_str());
  g.capitalize = capitalize;
  g.keyword_index.clear();
  g.keywords.clear();
  // Every key word is stored before the first is indexed, because growing the vector could move
  // the strings that the index points into.
  for (int k = 0; k < keyword_count; ++k) g.keywords.emplace_back(keywords && keywords[k] ? keywords[k] : "");
  // An empty entry keeps its number but cannot be matched. For duplicates emplace keeps the first,
  // so the lowest number wins.
  for (int k = 0; k < keyword_count; ++k)
    if (!g.keywords[size_t(k)].empty()) g.keyword_index.emplace(g.keywords[size_t(k)], k);
  g.follower = continuation_follower;
  g.continuation = continuation_char;
  // Drops any extra skip characters, so set_skip_characters has to be called after this function.
  reset_skip("");
  g.initialized = 1;
  g.line_number = 0;
  g.scan = 0;
}

void set_token_capitalize(int flag) { g.capitalize = flag; }
void set_token_trace(int level) { g.trace = level; }

void set_skip_characters(const char* chars) {
  if (chars && std::strlen(chars) > 74)
    abort_run("Attempt to set too many characters to skip %s\n", chars);
  reset_skip(chars);
}

// Only one set can be saved, so each push needs a pop_delimiters before the next. A null set
// leaves no delimiters.
void push_delimiters(const char* set) {
  if (g.pushed) abort_run("Attempt to double-push delimiter with %s\n", set);
  if (set && std::strlen(set) > 80)
    abort_run("Attempt to push delimiters with more than 80 replacements %s.", set);
  g.saved_delimiters = g.delimiters;
  g.pushed = true;
  g.delimiters = set ? set : "";
  g.delim.set(g.delimiters.c_str());
}

// The remaining delimiters close up, which changes the value that scan_token reports for them:
// taking ',' out of "(),=" moves '=' from 4 to 3.
void push_delimiters_without(const char* chars) {
  std::string s;
  for (char c : g.delimiters)
    if (!std::strchr(chars ? chars : "", c)) s += c;
  push_delimiters(s.c_str());
}

// New characters go at the end and known ones are not repeated, so the existing delimiters keep
// their positions.
void push_delimiters_with(const char* chars) {
  std::string s = g.delimiters;
  for (const char* p = chars ? chars : ""; *p; ++p)
    if (s.find(*p) == std::string::npos) s += *p;
  push_delimiters(s.c_str());
}

// Does nothing without an earlier push, so cleanup code may call it unconditionally.
void pop_delimiters() {
  if (!g.pushed) return;
  g.delimiters = g.saved_delimiters;
  g.delim.set(g.delimiters.c_str());
  g.saved_delimiters.clear();
  g.pushed = false;
}

void print_token_settings() {
  print_log("delimiters=\"%s\"\n", g.delimiters.c_str());
  print_log("identifier characters=\"%s\"\n", g.id_chars.c_str());
  print_log("capitalize=%d\n", g.capitalize);
  print_log("%d key words:\n", int(g.keywords.size()));
  for (size_t k = 0; k < g.keywords.size(); ++k) print_log("  %d: %s\n", int(k), g.keywords[k].c_str());
}

// An unknown number gives an empty string. The pointer stays usable only until init_tokens or
// reset_tokens replaces the table.
const char* get_keyword_text(int number) {
  if (number < 0 || number >= int(g.keywords.size())) return "";
  return g.keywords[size_t(number)].c_str();
}

// ---- Files and lines -------------------------------------------------------------------------

int read_token_line(int stream, char* line, int* line_number) {
  // Loops until a line is worth returning. Counted skips come first, then the search for the skip
  // target, then the comment cut and the blank test. Skipped lines are only logged.
  for (;;) {
    if (!read_text_line(stream, line)) return 0;
    if (g.skip_count > 0) {
      g.skip_count -= 1;
      print_log("Skipping:%s\n", line);
      continue;
    }
    // The line is trimmed in a copy so that the log shows it unchanged. The line that matches ends
    // the skipping but is itself dropped.
    if (!g.skip_target.empty()) {
      char copy[kLineLength + 2];
      std::snprintf(copy, sizeof copy, "%s", line);
      trim_blanks(copy, 1, 0, 0, 1);
      if (g.skip_target != copy) {
        print_log("Skiping:%s\n", line);
      } else {
        print_log("End skip:%s\n", line);
        g.skip_target.clear();
      }
      continue;
    }
    // The cut is made on the raw line, before any quoting is recognized.
    if (g.comment) {
      char* c = std::strchr(line, g.comment);
      if (c) *c = 0;
    }
    int n = int(std::strlen(line));
    while (n > 0 && line[n - 1] == ' ') line[--n] = 0;
    // Only blanks were stripped, so a line of tabs is still returned; it yields no token and
    // get_token_across_lines moves on.
    if (n == 0) continue;
    if (line_number) *line_number = get_lines_read(stream);
    return 1;
  }
}

// Loads the first line at once, so get_token works directly after it. The skip settings are
// cleared here, so set_skip_lines and set_skip_target take effect only when called after opening,
// from the second line on. The comment character must be set before that first read.
void open_token_file(const char* file_name, char comment, int log_copy) {
  close_token_files();
  g.log_copy = log_copy;
  g.skip_count = 0;
  g.skip_target.clear();
  g.comment = comment;
  g.backed = 0;
  open_level(file_name, 0);
  g.file_opened = true;
  char line[kLineLength + 2];
  int number = 0;
  if (!read_token_line(g.streams[0], line, &number)) abort_run("Input file %s is empty.", file_name);
  set_current_line(line, number);
}

// Reads no line yet: what is left of the current line is still scanned first, and the next line
// fetched comes from the included file. Levels run from 0 to 10, so level 10 is the last that fits
// the arrays.
void include_token_file(const char* file_name) {
  if (g.level >= kMaxLevels)
    report_text_read_error(g.streams[g.level], 0, 0, "INCLUDEs nested too deep.");
  open_level(file_name, g.level + 1);
}

// A line number of 0 or below continues from the previous one. The start index is held between 0
// and the line length, so scanning cannot begin past the terminator.
void set_token_line(const char* text, int start, int line_number) {
  set_current_line(text ? text : "", line_number > 0 ? line_number : g.line_number + 1);
  g.scan = start < 0 ? 0 : (start > g.length ? g.length : start);
}

void skip_rest_of_line() { g.scan = g.length; }

void take_token_line(char* buffer, int size) {
  copy_token_line(buffer, size);
  g.scan = g.length;
}

// Copies the whole line from its first column, however far scanning has gone, and cuts it to size
// - 1 characters.
void copy_token_line(char* buffer, int size) {
  if (size <= 0) return;
  std::snprintf(buffer, size_t(size), "%s", g.line);
}

// Scanning is moved to the end of the line so that the next read across lines goes to the stream
// instead of going on here.
void back_up_token_line() {
  g.scan = g.length;
  if (g.level >= 0) back_up_text_line(g.streams[g.level]);
}

void set_skip_lines(int count) { g.skip_count = count; }

// The target is kept as given apart from the cut to 80 characters, while read_token_line trims the
// line it compares, so outer blanks in the target can prevent a match. Null or empty text ends the
// search.
void set_skip_target(const char* text) {
  g.skip_target.assign(text ? text : "");
  if (g.skip_target.size() > 80) g.skip_target.resize(80);
}

int get_token_stream() { return g.level >= 0 ? g.streams[g.level] : 0; }

int get_token_line_number() { return g.level >= 0 ? get_lines_read(g.streams[g.level]) : 0; }

// Still gives an answer after the input has ended, from the count saved when the outermost file
// ran out.
int get_token_file_line() {
  if (!g.file_opened) return 0;
  if (g.level < 0) return g.ended_lines[0];
  return get_lines_read(g.streams[g.level]);
}

// Holds only until a file level is opened, ends or is closed, since each of these sets the error
// stream again.
void set_token_error_stream(int stream) { g.error_stream = stream; }
int get_token_error_stream() { return g.error_stream; }

// Closes from the innermost include outwards, and is harmless when nothing is open.
void close_token_files() {
  for (int l = g.level; l >= 0; --l) close_text_read(g.streams[l]);
  g.level = -1;
  g.error_stream = 0;
}

// ---- Tokens --------------------------------------------------------------------------------

int get_token(token_record* t) {
  if (!g.initialized) abort_run("Attempt to read token without initialization");
  if (g.backed > 0) {
    // With two tokens backed up, history[1], the older one, is returned first and then history[0].
    // The history is not shifted, so a replayed token can be backed up again.
    const token_record& h = g.history[g.backed - 1];
    // An empty record means that more tokens were backed up than have been read.
    if (h.type == NO_SYMBOL) abort_run("Internal error 1 in get_token.");
    *t = h;
    g.backed -= 1;
    if (g.trace) print_token("Retuning backed up token.", g.trace >= 2, run.log_stream, t);
    return 1;
  }
  int next = g.scan;
  if (g.scan >= g.length ||
      !scan_token(g.line, g.scan, g.line_number, g.skip, g.delim, g.capitalize, 0, t, &next)) {
    // Parking at the end makes further calls fail too, and gives no_token its column.
    g.scan = g.length;
    clear_token(t);
    return 0;
  }
  g.scan = next;
  if (t->type == TOO_LONG) error_at(*t, "String is too long.");
  if (t->type == UNCLOSED_QUOTE) error_at(*t, "Unclosed quote.");
  // An unquoted continuation character joins the next line only if nothing but skip or follower
  // characters comes after it. Elsewhere in a line it is an ordinary token. The joining character
  // never enters the history, so it cannot be backed up.
  if (g.continuation && !t->quote && t->text[0] == g.continuation && t->text[1] == 0) {
    bool rest_blank = true;
    for (int p = g.scan; p < g.length; ++p) {
      unsigned char c = (unsigned char)g.line[p];
      if (c != (unsigned char)g.follower && !g.skip.has(c)) {
        rest_blank = false;
        break;
      }
    }
    if (rest_blank) {
      g.scan = g.length;
      return get_token_across_lines(t);
    }
  }
  classify(t);
  std::memmove(&g.history[1], &g.history[0], sizeof(token_record) * (kHistory - 1));
  g.history[0] = *t;
  if (g.trace) print_token("Returning", g.trace >= 2, run.log_stream, t);
  return 1;
}

// Alternates between scanning the current line and loading another. When a file ends it is closed
// and reading resumes in the file that included it. Returns 0 only when the outermost file is used
// up or no file is open.
int get_token_across_lines(token_record* t) {
  for (;;) {
    if (get_token(t)) return 1;
    if (g.level < 0) return 0;
    char line[kLineLength + 2];
    int number = 0;
    if (read_token_line(g.streams[g.level], line, &number)) {
      set_current_line(line, number);
      continue;
    }
    // Has to be saved before the close, because get_token_file_line needs it afterwards.
    g.ended_lines[g.level] = get_lines_read(g.streams[g.level]);
    close_text_read(g.streams[g.level]);
    g.level -= 1;
    g.error_stream = g.level >= 0 ? g.streams[g.level] : 0;
    // A skip target must be found in the file where the search is running; it is not carried over
    // into the including file.
    if (!g.skip_target.empty())
      abort_run("Unexpected end of file--%s NOT FOUND", g.skip_target.c_str());
    if (g.level < 0) {
      clear_token(t);
      return 0;
    }
  }
}

int get_token_by_mode(token_record* t, int across) {
  return across ? get_token_across_lines(t) : get_token(t);
}

// Only counts; the token itself is already in the history. Call it only after a successful get,
// since otherwise an older token would be replayed.
void back_up_token() {
  if (g.backed >= kHistory) abort_run("Attempt to back up more than %d tokens.", kHistory);
  g.backed += 1;
  if (g.trace)
    print_log_and_console_if(g.trace >= 2, "Token backed up (total %d backed up)\n", g.backed);
}

// Moves the scan position over skip characters, which loses nothing because scan_token would pass
// them anyway. A continuation character at the end still counts as a token.
int more_tokens_on_line() {
  if (g.backed > 0) return 1;
  while (g.scan < g.length && g.skip.has((unsigned char)g.line[g.scan])) ++g.scan;
  return g.scan < g.length ? 1 : 0;
}

// ---- Typed getters ---------------------------------------------------------------------------

void must_get(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("must get %s\n", g.trace ? m.text() : "");
  if (!get_token(t)) error_none(m.text());
}

void string_token(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("string_token %s\n", g.trace ? m.text() : "");
  if (!get_token(t)) error_none(m.text());
}

int32_t int_token(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("int token %s\n", g.trace ? m.text() : "");
  if (!get_token(t)) error_none(m.text());
  if (t->type != INTEGER) error_at(*t, m.text());
  return t->value;
}

// A missing token is a normal 0, but a token of another type is an error and is not backed up.
int get_int_token(token_record* t, int32_t* out, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("get_int_token %s\n", g.trace ? m.text() : "");
  if (!get_token(t)) return 0;
  if (t->type != INTEGER) error_at(*t, m.text());
  if (out) *out = t->value;
  return 1;
}

namespace {
// Reads one token with ',' taken out of the delimiter set, so that a
// thousands-separated integer is one token.
int get_token_without_comma(token_record* t) {
  // Only the lookup class changes while g.delimiters stays complete. The class is restored on the
  // exception path as well, or commas would stop separating tokens after an error. A token that
  // was backed up earlier comes back as it was first split.
  std::string keep = g.delimiters;
  std::string without;
  for (char c : keep)
    if (c != ',') without += c;
  g.delim.set(without.c_str());
  int r;
  try {
    r = get_token(t);
  } catch (...) {
    g.delim.set(keep.c_str());
    throw;
  }
  g.delim.set(keep.c_str());
  return r;
}
}  // namespace

int32_t int_token_comma(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("int_token_comma %s\n", g.trace ? m.text() : "");
  if (!get_token_without_comma(t)) error_none(m.text());
  if (t->type != INTEGER) error_at(*t, m.text());
  return t->value;
}

int get_int_token_comma(token_record* t, int32_t* out, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("get_int_token_comma %s\n", g.trace ? m.text() : "");
  if (!get_token_without_comma(t)) return 0;
  if (t->type != INTEGER) error_at(*t, m.text());
  if (out) *out = t->value;
  return 1;
}

double number_token(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("number_token %s\n", g.trace ? m.text() : "");
  if (!get_token(t)) error_none(m.text());
  if (t->type != INTEGER && t->type != NUMBER) error_at(*t, m.text());
  return t->real_value;
}

int32_t must_integer(token_record* out, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("must_integer %s\n", g.trace ? m.text() : "");
  // Read into a local record, so the caller's record changes only on success and may be null.
  token_record t;
  if (!get_token(&t)) error_none(m.text());
  if (t.type != INTEGER) error_at(t, m.text());
  if (out) *out = t;
  return t.value;
}

double must_number_token(token_record* out, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("must_number_token %s\n", g.trace ? m.text() : "");
  token_record t;
  if (!get_token(&t)) error_none(m.text());
  if (t.type != INTEGER && t.type != NUMBER) error_at(t, m.text());
  if (out) *out = t;
  return t.real_value;
}

void identifier_token(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("identifier_token %s\n", g.trace ? m.text() : "");
  if (!get_token(t)) error_none(m.text());
  if (t->type == IDENTIFIER) return;
  if (t->type == KEY_WORD)
    error_at(*t, "This is a reserved key word and cannot be used as an identifier.");
  std::string msg = std::string("Not a valid identifier--\n") + m.text();
  error_at(*t, msg.c_str());
}

int optional_identifier(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("optional_identifier %s\n", g.trace ? m.text() : "");
  if (!get_token(t)) return 0;
  if (t->type == IDENTIFIER) return 1;
  // An empty message makes the identifier truly optional, and the other token is given back. With
  // a message, only a missing token returns 0 and a wrong one is an error.
  if (!m.text()[0]) {
    back_up_token();
    return 0;
  }
  if (t->type == KEY_WORD)
    error_at(*t, "This is a reserved key word and cannot be used as an identifier.");
  std::string msg = std::string("Not a valid identifier--") + m.text() + "\n";
  error_at(*t, msg.c_str());
}

namespace {
// The type is checked too, so a quoted "(" does not pass for a delimiter.
bool is_delim(const token_record& t, char c) { return t.type == DELIMITER && t.text[0] == c; }
}  // namespace

void delim_token(char c) {
  std::string expected = char_expected(c);
  trace_getter("delim_token %s\n", expected.c_str());
  token_record t;
  if (!get_token(&t)) error_none(expected.c_str());
  if (!is_delim(t, c)) report_token_error(&t, "%c expected", c);
}

void delim_token_across_lines(char c) {
  token_record t;
  // At the end of the input there is no line left to mark, so the run is stopped directly without
  // a column.
  if (!get_token_across_lines(&t)) abort_run("%s", char_expected(c).c_str());
  if (!is_delim(t, c)) report_token_error(&t, "%c expected", c);
}

void delim_token1(char c, const char* format, ...) {
  RT_MESSAGE(m, format);
  trace_getter("delim_token1 %s\n", g.trace ? m.text() : "");
  token_record t;
  bool got = get_token(&t);
  if (got && is_delim(t, c)) return;
  std::string msg = m.text()[0] ? std::string(m.text()) : char_expected(c);
  if (!got) error_none(msg.c_str());
  error_at(t, msg.c_str());
}

// On a mismatch the token is given back for the next getter. At the end of the line nothing was
// read, so nothing may be backed up; the other optional getters follow the same rule.
int optional_delimiter(char c) {
  if (g.trace) print_log_and_console_if(g.trace >= 2, "Optional delimiter %c\n", c);
  token_record t;
  if (!get_token(&t)) return 0;
  if (is_delim(t, c)) return 1;
  back_up_token();
  return 0;
}

int optional_integer(token_record* out) {
  if (g.trace) print_log_and_console_if(g.trace >= 2, "Optional integer\n");
  token_record t;
  if (!get_token(&t)) return 0;
  if (t.type == INTEGER) {
    if (out) *out = t;
    return 1;
  }
  back_up_token();
  return 0;
}

int optional_number(token_record* out) {
  if (g.trace) print_log_and_console_if(g.trace >= 2, "Optional number\n");
  token_record t;
  if (!get_token(&t)) return 0;
  if (t.type == INTEGER || t.type == NUMBER) {
    if (out) *out = t;
    return 1;
  }
  back_up_token();
  return 0;
}

int optional_string(const char* text, token_record* out) {
  if (g.trace) print_log_and_console_if(g.trace >= 2, "Optional string %s\n", text);
  token_record t;
  if (!get_token(&t)) return 0;
  // Ignores case and does not look at the type, so a quoted string with the same text matches too.
  if (equal_nocase(t.text, text)) {
    if (out) *out = t;
    return 1;
  }
  back_up_token();
  return 0;
}

int optional_delimiters(const char* set) {
  if (g.trace) print_log_and_console_if(g.trace >= 2, "Optional delimiters %s\n", set);
  token_record t;
  if (!get_token(&t)) return 0;
  // The test for an empty text is needed because strchr would find the terminator of the set. The
  // result is the 1-based position: for set ",;" a semicolon gives 2.
  if (t.type == DELIMITER && t.text[0] && std::strchr(set, t.text[0]))
    return int(std::strchr(set, t.text[0]) - set) + 1;
  back_up_token();
  return 0;
}

char must_delimiters(token_record* out, const char* set) {
  std::string expected;
  for (const char* p = set; *p; ++p) {
    if (p != set) expected += " or ";
    expected += *p;
  }
  expected += " expected.";
  trace_getter("must delimiters %s\n", expected.c_str());
  token_record t;
  if (!get_token(&t)) error_none(expected.c_str());
  if (t.type != DELIMITER || !t.text[0] || !std::strchr(set, t.text[0]))
    error_at(t, expected.c_str());
  if (out) *out = t;
  return t.text[0];
}

int delim_set_token(const char* set) {
  // An empty set asks for nothing, so no token is read.
  if (!set || !*set) return 0;
  if (!set[1]) {
    delim_token(set[0]);
    return 1;
  }
  std::string expected;
  for (const char* p = set; *p; ++p) {
    if (p != set) expected += " or ";
    expected += '"';
    expected += *p;
    expected += '"';
  }
  expected += " expected.";
  trace_getter("delim_set_token %s\n", expected.c_str());
  token_record t;
  if (!get_token(&t)) error_none(expected.c_str());
  if (t.type != DELIMITER || !t.text[0] || !std::strchr(set, t.text[0]))
    error_at(t, expected.c_str());
  return int(std::strchr(set, t.text[0]) - set) + 1;
}

void keyword_token(int number) {
  const char* kw = get_keyword_text(number);
  if (g.trace) print_log_and_console_if(g.trace >= 2, "keyword_token %d(%s)\n", number, kw);
  token_record t;
  if (!get_token(&t)) {
    token_record n = no_token();
    report_token_error(&n, "\"%s\" expected\n", kw);
  }
  // Compares the key word number, so any spelling that keyword_lookup accepts will do.
  if (t.type != KEY_WORD || t.value != number) report_token_error(&t, "\"%s\" expected\n", kw);
}

void expect_end_of_line(const char* allowed) {
  token_record t;
  while (get_token(&t)) {
    // A remaining token is tolerated only if each of its characters is in allowed; null tolerates
    // none.
    for (const char* p = t.text; *p; ++p)
      if (!allowed || !std::strchr(allowed, *p)) error_at(t, "End of line expected.");
  }
}

void must_get_across_lines(token_record* t, const char* format, ...) {
  RT_MESSAGE(m, format);
  if (!get_token_across_lines(t)) abort_run("%s", m.text());
}

void must_get_by_mode(token_record* t, int across, const char* format, ...) {
  RT_MESSAGE(m, format);
  if (across) {
    if (!get_token_across_lines(t)) abort_run("%s", m.text());
    return;
  }
  if (!get_token(t)) error_none(m.text());
}

int get_token_checked(token_record* t, int across, int must, const char* format, ...) {
  RT_MESSAGE(m, format);
  // When the token is not required, a plain 0 reports its absence. Past this point the function
  // returns only with a token.
  if (!must) return get_token_by_mode(t, across);
  if (across) {
    if (!get_token_across_lines(t)) abort_run("%s", m.text());
    return 1;
  }
  if (!get_token(t)) error_none(m.text());
  return 1;
}

// ---- Reports -------------------------------------------------------------------------------

void report_token_error(const token_record* t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  int columns = marked_columns(*t);
  // A stream of 0 means there is no file line to show, as when the text came from set_token_line
  // alone; the column and text printed below then have to do.
  if (g.error_stream) report_text_read_error(g.error_stream, t->first_column, columns, "%s", f.c_str());
  print_log_and_console("Error in column %d <%s>\n", t->first_column, t->text);
  abort_run("%s", f.c_str());
}

void report_token_warning(const token_record* t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  int columns = marked_columns(*t);
  if (g.error_stream) {
    report_text_read_warning(g.error_stream, t->first_column, columns, "%s", f.c_str());
    return;
  }
  print_log_and_console("*****WARNING**** In  column %d <%s>\n", t->first_column, t->text);
  if (f.size()) print_log_and_console("%s", f.c_str());
}

void report_token_file_error(int first_column, int columns, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  // Uses the file being read now, not the stream chosen by set_token_error_stream.
  report_text_read_error(get_token_stream(), first_column, columns, "%s", f.c_str());
}

// ---- Diagnostics ----------------------------------------------------------------------------

void print_token(const char* heading, int console, int stream, const token_record* t) {
  int echo = console ? 1 : -1;
  write_text_stream_echo(echo, stream, "%s at line %d, column %d:\n", heading, t->line,
                         t->first_column);
  write_text_stream_echo(echo, stream, "Type %d:", t->type);
  write_text_stream_echo(echo, stream, "%s\n", token_type_name(t->type));
  // The meaning of value depends on the type: a table index for a key word, the number itself for
  // an integer, a set position for a delimiter.
  if (t->type == KEY_WORD) write_text_stream_echo(echo, stream, "%s\n", get_keyword_text(t->value));
  write_text_stream_echo(echo, stream, "name=\"%s\"\n", t->text);
  if (t->type == KEY_WORD) write_text_stream_echo(echo, stream, "Key %ld\n", long(t->value));
  if (t->type == NUMBER) write_text_stream_echo(echo, stream, "Value=%lg\n", t->real_value);
  if (t->type == INTEGER) write_text_stream_echo(echo, stream, "Value=%ld\n", long(t->value));
}

// Looks for key words that have become empty and stops the run at the first one, after listing the
// places where the table last passed. An entry given to init_tokens as null or empty stops it as
// well.
void check_keyword_table(const char* where) {
  bool debug = get_debug_stream() != 0;
  if (debug) debug_print(0, "-*-*-*-%s:\n", where);
  for (size_t k = 0; k < g.keywords.size(); ++k) {
    if (debug) debug_print(0, "keywords[%d]=\"%s\"\n", int(k), g.keywords[k].c_str());
    if (g.keywords[k].empty()) {
      print_log_and_console("Was O.K. at:\n");
      for (int i = 0; i < 10; ++i) {
        // Walks the ring from the newest place back; adding 10 keeps the index from going
        // negative. With check_index 2 the order is 2, 1, 0, 9 and so on.
        int at = (g.check_index - i + 10) % 10;
        if (g.check_places[at][0]) print_log_and_console("    %s\n", g.check_places[at]);
      }
      abort_run("Key word %d missing at %s, call %d", int(k), where, g.check_index + 1);
    }
  }
  if (debug) debug_print(0, "O.K. at %s\n", where);
  g.check_index = (g.check_index + 1) % 10;
  std::snprintf(g.check_places[g.check_index], 81, "%s", where);
}

void reset_tokens() {
  // The files must be closed first, because destroying the object does not close its streams and
  // their numbers would be lost. Afterwards init_tokens is needed again before any token can be
  // read.
  close_token_files();
  g.~TokenReader();
  new (&g) TokenReader();
}

}  // namespace runtime
