/*
 * Splits the command line, and parameter files pulled in with "@", into typed items and reads
 * keywords, subscripts, values and lists from them. The flow starts with set_command_arguments,
 * which joins argv into one text; get_command_line_text hands that text out, and an
 * init_command_reader variant installs it with the keyword table before items can be read. The
 * item readers go through read_item, which scans the innermost open input, classifies the token
 * and remembers it so that one item can be put back. State is held in the single object g, so
 * there is one reader per process and a new set-up discards the previous input. Errors end the run
 * through report_command_error, so code after an error call relies on it not returning.
 */
#include "verify/runtime/cmdtoken.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "verify/runtime/filename.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/textwrit.h"
#include "verify/runtime/utility.h"

namespace runtime {

namespace {

// Depth limit for nested parameter files. Levels 1 to 10 are files and level 0 is the command
// text, hence the array of kMaxFiles + 1 levels.
constexpr int kMaxFiles = 10;

// One parsed keyword definition. The name is a copy, so the caller's table need not outlive the
// set-up call. min_subs above 0 makes the subscript list compulsory when the caller supplies a
// subscript array.
struct KeywordDef {
  std::string name;
  int mode = 0;  // 1 value required, -1 value allowed, 0 none
  int16_t min_subs = 0;
  int16_t max_subs = 0;
};

// One input on the include stack. scan is the offset in line where the next token search starts,
// so an including line resumes exactly after the file name once the included file ends. Level 0
// has no file, and its line_number stays 0.
struct Level {
  std::string line;
  int scan = 0;
  int line_number = 0;
  FILE* file = nullptr;
  std::string name;
};

struct CommandReader {
  int initialized = 0;
  std::string delimiters = "#=!()[]@";
  CharClass delim;
  CharClass skip;
  // Numbered from 1, like the callers' tables; the empty entry 0 leaves keyword number 0 free to
  // mean "none".
  std::vector<KeywordDef> keywords;  // entry 0 empty
  // Points into the strings of keywords, so it must be rebuilt whenever that vector changes.
  std::vector<const char*> names;    // the keyword names for match_keyword
  // Sizes of up to four merged tables, in order, used to turn a merged keyword number back into a
  // table and a number within it.
  int table_counts[4] = {};
  Level levels[kMaxFiles + 1];
  int level = 0;
  // The last item delivered, kept so that back_up_command_item can have it read again. There is
  // room for one item, not a stack.
  token_record saved{};
  bool backed = false;
  // Text stream that gets a copy of the parameter files as they are read; 0 means no copy.
  int record = 0;
  std::string arguments;
  int echo = 0;
};
CommandReader g;

[[noreturn]] void bad_keyword_definition(const char* format, const char* text) {
  abort_run(format, text);
}

// Strips suffixes from the right until none is left, so the order in the text is name, subscripts,
// value mark. "POS(1:3)=" first gives mode 1, then 1 to 3 subscripts, then the name "POS". With
// max_subscripts 0 a closing bracket is not treated as a suffix and stays in the name.
KeywordDef parse_definition(const char* text, int max_subscripts) {
  KeywordDef d;
  std::string s = text;
  for (;;) {
    if (s.empty()) break;
    char last = s.back();
    if (last == '=') {
      d.mode = 1;
      s.pop_back();
    } else if (last == '-') {
      d.mode = -1;
      s.pop_back();
    } else if ((last == ')' || last == ']') && max_subscripts > 0) {
      size_t open = s.find_last_of(last == ')' ? "(" : "[");
      if (open == std::string::npos) bad_keyword_definition("Opening \"(\" not found in %s", text);
      std::string subscripts = s.substr(open + 1, s.size() - open - 2);
      // Empty brackets keep these defaults: "KEY()" takes from 0 to max_subscripts subscripts. A
      // single number such as "KEY(2)" sets both bounds, so exactly 2 are needed.
      int32_t lo = 0, hi = max_subscripts;
      if (!subscripts.empty()) {
        size_t colon = subscripts.find(':');
        if (colon == std::string::npos) {
          if (!parse_int(subscripts.c_str(), &lo)) bad_keyword_definition("Invalid number of subscripts in %s", text);
          hi = lo;
        } else {
          std::string a = subscripts.substr(0, colon), b = subscripts.substr(colon + 1);
          if (!parse_int(a.c_str(), &lo) || !parse_int(b.c_str(), &hi) || hi < lo)
            bad_keyword_definition("Invalid number of subscripts in %s", text);
        }
      }
      if (lo < 0 || hi < lo) bad_keyword_definition("Invalid number of subscripts in %s", text);
      d.min_subs = int16_t(lo);
      d.max_subs = int16_t(hi);
      // Cuts from the opening bracket to the end, which leaves the bare name for the next pass.
      s.erase(open);
    } else {
      break;
    }
  }
  d.name = s;
  return d;
}

Level& cur() { return g.levels[g.level]; }

// Closes from the innermost file outwards and falls back to level 0. The text of level 0 is left
// alone; init_command_reader replaces it itself.
void close_files() {
  for (int l = g.level; l >= 1; --l) {
    if (g.levels[l].file) std::fclose(g.levels[l].file);
    g.levels[l] = Level{};
  }
  g.level = 0;
}

// Reads the next line of the innermost file; true while there is more input,
// false at the end of the command line.
bool next_command_line() {
  while (g.level > 0) {
    Level& L = cur();
    char buffer[kCommandFileLine + 4];
    if (!std::fgets(buffer, sizeof buffer, L.file)) {
      if (std::ferror(L.file)) abort_run("Error reading %s\n", L.name.c_str());
      if (g.record) write_text_stream(g.record, "End file %s\n", L.name.c_str());
      std::fclose(L.file);
      // The level is cleared and popped, and the result is true although no new line was read:
      // read_item then goes on with the rest of the including line. False is reserved for the end
      // of level 0.
      L = Level{};
      g.level -= 1;
      return true;
    }
    L.line_number += 1;
    size_t n = std::strlen(buffer);
    // Must be noted before the line end is stripped, since the length test below needs to know
    // whether fgets saw the whole line.
    bool ended = n > 0 && buffer[n - 1] == '\n';
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
    // The buffer has room for a full-length line plus CR, LF and the terminating zero. A missing
    // newline means the line was cut off, except at end of file, where a last line without a
    // newline is accepted.
    if (n > size_t(kCommandFileLine) || (!ended && !std::feof(L.file))) {
      L.line = "";
      L.scan = 0;
      report_command_error(0, 0, format_text("Line %d is longer than %d characters.",
                                             L.line_number, kCommandFileLine));
    }
    // Blanks, commas and tabs separate items, so trailing ones carry nothing; a line made up of
    // them becomes empty and is skipped by the loop.
    while (n > 0 && (buffer[n - 1] == ' ' || buffer[n - 1] == ',' || buffer[n - 1] == '\t'))
      buffer[--n] = 0;
    L.line = buffer;
    L.scan = 0;
    if (g.record) print_wrapped_text(0, g.record, "    %s", buffer);
    if (n > 0) return true;
  }
  return false;
}

void open_parameter_file(const token_record& at, const char* name) {
  // This limit also stops a file that includes itself.
  if (g.level >= kMaxFiles) report_command_item_error(&at, "INCLUDEs nested too deep.");
  FILE* f = platform::open_read(name, "r");
  if (!f) report_command_item_error(&at, "Cannot open file");
  g.level += 1;
  Level& L = cur();
  // The fresh level has an empty line, so the next scan finds no token there and fetches the first
  // line of the file.
  L = Level{};
  L.file = f;
  L.name = complete_file_name(name, "", "");
  if (g.record) write_text_stream(g.record, "From file %s:\n", L.name.c_str());
}

// Delivers the next item from whichever input is innermost and returns 1, or 0 with a cleared item
// at the end of the command text. With must set, that end is an error carrying message.
// keyword_flag makes an ambiguous keyword an error; without it, such a word stays an IDENTIFIER.
int read_item(token_record* item, int must, const char* message, int keyword_flag) {
  if (!g.initialized) abort_run("Attempt to read command line without initialization.");
  // A put-back item returns with the type it got the first time; keyword_flag is not applied to it
  // again.
  if (g.backed) {
    g.backed = false;
    *item = g.saved;
    return 1;
  }
  for (;;) {
    // Fetched anew on each pass, because ending or opening a parameter file changes the current
    // level.
    Level& L = cur();
    int next = L.scan;
    if (L.scan > int(L.line.size()) ||
        !scan_token(L.line.c_str(), L.scan, L.line_number, g.skip, g.delim, 0, '!', item, &next)) {
      // Parks the scan at the end of the line, so that further calls after the end of the command
      // text keep returning 0.
      L.scan = int(L.line.size());
      if (!next_command_line()) {
        clear_token(item);
        if (must) report_command_error(0, 0, message);
        return 0;
      }
      continue;
    }
    if (item->type == UNCLOSED_QUOTE) report_command_item_error(item, "Unclosed quote.");
    if (item->type == TOO_LONG) report_command_item_error(item, "String is too long.");
    // Stored before "@" is handled: the nested call below reads the file name from this position,
    // and would meet the "@" again otherwise.
    L.scan = next;
    if (item->type == DELIMITER && item->text[0] == '@') {
      // The "@" token is kept apart so that an include error is marked at the "@". The file name
      // comes from a nested read, and the loop then carries on inside the new file, so callers
      // never receive the "@" or the name as items.
      token_record at = *item;
      token_record name;
      read_item(&name, 1, "Input file name expected.", 0);
      // The name keeps its case: the file is looked up without regard to case.
      trim_blanks(name.text, 0, 1, 1, 1);
      open_parameter_file(at, name.text);
      continue;
    }
    if (item->type != DELIMITER) {
      // The type from scan_token is replaced for whatever is not a delimiter, so the text alone
      // decides. The tests run from wide to narrow: "2.5" ends as NUMBER, "12" passes both and
      // ends as INTEGER, and text that is neither is looked up as a keyword.
      item->type = IDENTIFIER;
      double r;
      int32_t v;
      if (parse_real(item->text, &r)) {
        item->type = NUMBER;
        item->real_value = r;
      }
      if (parse_int(item->text, &v)) {
        item->type = INTEGER;
        item->value = v;
        // Integers fill both value fields, so code that wants a real can take real_value from
        // either numeric type.
        item->real_value = v;
      }
      if (item->type == IDENTIFIER) {
        int k = match_keyword(0, keyword_flag, item->text, int(g.keywords.size()) - 1,
                              g.names.data());
        if (k > 0) {
          item->type = KEY_WORD;
          item->value = k;
        } else if (k < 0 && keyword_flag) {
          report_command_item_error(item, "Ambiguous key word.");
        }
      }
    }
    // Also replaces the file name that a nested read left here, so a put-back returns this item.
    g.saved = *item;
    return 1;
  }
}

// Doubles each quote inside and wraps the whole: a"b becomes "a""b". An empty argument becomes a
// pair of quotes, so it still counts as an item.
std::string quote_argument(const std::string& a) {
  std::string q = "\"";
  for (char c : a) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

bool breaks_items(char c) { return c == ' ' || c == '\t' || c == ','; }

// A file name the reader must take whole: one with a blank, a comma, a
// delimiter ("ROW#1"), the comment character or a quote in it.
std::string name_argument(const std::string& a) {
  if (a.empty() || a.find_first_of(" \t,#=!()[]@\"'") != std::string::npos) return quote_argument(a);
  return a;
}

// The value part of an argument.  A list in parentheses ("(5,7)",
// "(A B)"), a piece of one ("(5", "7)"), a run of numbers ("3 4"), a
// parameter file ("@FILE") and a lone delimiter stay open, so that the
// reader sees their items; any other value with a blank, a comma or a
// delimiter in it ("my dir", "ROW#1") is one name and is quoted.
std::string value_argument(const std::string& v) {
  // Tested first, so brackets and "@" win over blanks: "(A B)" stays open while "A B" goes on to
  // be quoted.
  if (v.size() <= 1 || v.front() == '@' || v.front() == '(' || v.back() == ')') return v;
  if (v.find_first_of(" \t,") == std::string::npos)
    return v.find_first_of("#=![]") == std::string::npos ? v : quote_argument(v);
  // One piece that is not a number is enough to make the whole a name: "3 4" stays two items, "3
  // rd" becomes one quoted item.
  bool numbers = true;
  size_t k = 0;
  while (numbers && k < v.size()) {
    if (breaks_items(v[k])) {
      ++k;
      continue;
    }
    size_t e = k;
    while (e < v.size() && !breaks_items(v[e])) ++e;
    double r;
    numbers = parse_real(v.substr(k, e - k).c_str(), &r) != 0;
    k = e;
  }
  return numbers ? v : quote_argument(v);
}

// A keyword argument: "KEY=value", "KEY(3)=value" or "KEY#value" keeps its
// keyword, subscripts and '=' open and treats the value as above; any other
// argument is a value on its own.
std::string keyword_argument(const std::string& a) {
  if (a.empty()) return quote_argument(a);
  size_t k = 0;
  while (k < a.size() && (std::isalnum(static_cast<unsigned char>(a[k])) || a[k] == '_')) ++k;
  // Steps over a subscript list only if it holds nothing but digits, colons, commas and blanks.
  // For "KEY(3)=my dir", k moves from 3 to 6, the "=" is found there, and the result is KEY(3)=
  // followed by the quoted name. "A(B)=x" fails the test and is treated as a plain value.
  if (k > 0 && k < a.size() && (a[k] == '(' || a[k] == '[')) {
    const size_t close = a.find_first_of(")]", k);
    if (close != std::string::npos &&
        a.find_first_not_of("0123456789:, \t", k + 1) == close)
      k = close + 1;
  }
  if (k > 0 && k < a.size() && (a[k] == '=' || a[k] == '#'))
    return a.substr(0, k + 1) + value_argument(a.substr(k + 1));
  return value_argument(a);
}

}  // namespace

// ---- Command text ---------------------------------------------------------------------------

void set_command_arguments(int argc, char** argv, int positional) {
  // Joins the arguments into one text with a blank before each. The first positional arguments are
  // taken as names, so a "=" or "#" in them causes quoting; later ones may be keywords. Calling it
  // again replaces the text.
  g.arguments.clear();
  bool names = positional > 0;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k] ? argv[k] : "";
    // A parameter file may hold the names: from an "@" on, every argument
    // is read as a keyword argument.
    if (!a.empty() && a[0] == '@') names = false;
    g.arguments += ' ';
    g.arguments += names && k <= positional ? name_argument(a) : keyword_argument(a);
  }
}

// The buffer must hold kCommandTextMax + 1 characters, as the terminating zero is copied too.
void get_command_line_text(char* buffer) {
  if (int(g.arguments.size()) > kCommandTextMax)
    abort_run("The command line is longer than %d characters.", kCommandTextMax);
  std::memcpy(buffer, g.arguments.c_str(), g.arguments.size() + 1);
  if (g.echo) {
    print_log_and_console("Command line string is\"%s\"\n", buffer);
    pause_to_continue();
  }
}

void set_command_line_echo(int flag) { g.echo = flag; }

// ---- Set-up ---------------------------------------------------------------------------------

void init_command_reader(const char* text, const char* delimiters, int count,
                         const char* const* keywords, int max_subscripts) {
  // Files left open by an earlier parse are closed before the levels are reused. The record stream
  // is not touched and goes on across set-ups.
  close_files();
  std::string d = delimiters ? delimiters : "#=!()[]@";
  if (d.size() > 80) abort_run("Attempt to read tokens with more than 80 delimiters.");
  g.delimiters = d;
  g.delim.set(d.c_str());
  g.skip.set(" ,\t");
  g.keywords.assign(1, KeywordDef{});
  // Tables are read from entry 1; entry 0 is never looked at.
  for (int k = 1; k <= count; ++k) {
    if (!keywords[k]) abort_run("Key word %d is NULL pointer.", k);
    g.keywords.push_back(parse_definition(keywords[k], max_subscripts));
  }
  g.names.clear();
  // Taken after the last push_back, since growing the vector moves the strings and would leave
  // these pointers dangling.
  for (auto& kd : g.keywords) g.names.push_back(kd.name.c_str());
  g.table_counts[0] = count;
  // A plain set-up counts as one table. init_tables overwrites these counts afterwards.
  g.table_counts[1] = g.table_counts[2] = g.table_counts[3] = 0;
  std::string t = text ? text : "";
  if (int(t.size()) > kCommandTextMax)
    abort_run("The command line is longer than %d characters.", kCommandTextMax);
  g.levels[0] = Level{};
  g.levels[0].line = t;
  g.backed = false;
  g.initialized = 1;
}

namespace {
// Joins the tables into one numbering and sets up the reader with it. A null table adds no
// keywords but keeps its place, so the tables after it retain their numbers.
void init_tables(const char* text, const char* delimiters, int n, const int* counts,
                 const char* const* const* tables, int max_subscripts) {
  std::vector<const char*> merged{""};
  int taken[4] = {0, 0, 0, 0};
  for (int t = 0; t < n; ++t) {
    if (!tables[t]) continue;
    for (int k = 1; k <= counts[t]; ++k) merged.push_back(tables[t][k]);
    taken[t] = counts[t];
  }
  init_command_reader(text, delimiters, int(merged.size()) - 1, merged.data(), max_subscripts);
  // Has to follow init_command_reader, which resets the counts to a single table.
  for (int t = 0; t < 4; ++t) g.table_counts[t] = taken[t];
}
}  // namespace

void init_command_reader2(const char* text, const char* delimiters, int count1,
                          const char* const* table1, int count2, const char* const* table2,
                          int max_subscripts) {
  int counts[] = {count1, count2};
  const char* const* tables[] = {table1, table2};
  init_tables(text, delimiters, 2, counts, tables, max_subscripts);
}

void init_command_reader3(const char* text, const char* delimiters, int count1,
                          const char* const* table1, int count2, const char* const* table2,
                          int count3, const char* const* table3, int max_subscripts) {
  int counts[] = {count1, count2, count3};
  const char* const* tables[] = {table1, table2, table3};
  init_tables(text, delimiters, 3, counts, tables, max_subscripts);
}

void init_command_reader4(const char* text, const char* delimiters, int count1,
                          const char* const* table1, int count2, const char* const* table2,
                          int count3, const char* const* table3, int count4,
                          const char* const* table4, int max_subscripts) {
  int counts[] = {count1, count2, count3, count4};
  const char* const* tables[] = {table1, table2, table3, table4};
  init_tables(text, delimiters, 4, counts, tables, max_subscripts);
}

void open_command_record(const char* file_name) { g.record = open_text_write(file_name); }
int get_command_record() { return g.record; }

void close_command_record() {
  if (g.record) close_text_write(g.record);
  g.record = 0;
}

// ---- Items ----------------------------------------------------------------------------------

int next_command_item(token_record* item, int must, const char* message) {
  return read_item(item, must, message, 0);
}

// For places where a keyword is due: an ambiguous abbreviation stops the run here, whereas
// next_command_item passes it on as an IDENTIFIER.
int next_command_keyword_item(token_record* item, int must, const char* message) {
  return read_item(item, must, message, 1);
}

// Valid after a successful read and once per read; a second put-back without a read between them
// stops the run. The optional readers below use it to leave an item that does not fit for the next
// call.
void back_up_command_item() {
  if (g.backed) abort_run("Internal error cmdtoken--1");
  g.backed = true;
}

// Returns the delimiter character itself, so the caller can tell which of the allowed ones came.
// When it is optional and absent, the item read is put back and the token cleared.
int expect_command_delimiter(token_record* item, int must, const char* allowed,
                             const char* message) {
  if (!next_command_item(item, must, message)) {
    clear_token(item);
    return 0;
  }
  if (item->type == DELIMITER && std::strchr(allowed, item->text[0])) return item->text[0];
  if (must) report_command_item_error(item, message);
  back_up_command_item();
  clear_token(item);
  return 0;
}

// Accepts both numeric types. A result of 0.0 may be a real zero or nothing found; item->type
// tells them apart, being INTEGER or NUMBER when a value was taken.
double get_command_real(token_record* item, int must, const char* message) {
  if (!next_command_item(item, must, message)) return 0.0;
  if (item->type == INTEGER || item->type == NUMBER) return item->real_value;
  if (must) report_command_item_error(item, message);
  back_up_command_item();
  return 0.0;
}

// Stricter than get_command_real: "2.5" is a NUMBER and is refused or put back, not rounded. As
// there, item->type separates a zero from no value.
int32_t get_command_integer(token_record* item, int must, const char* message) {
  if (!next_command_item(item, must, message)) return 0;
  if (item->type == INTEGER) return item->value;
  if (must) report_command_item_error(item, message);
  back_up_command_item();
  return 0;
}

int expect_command_keyword(token_record* item, int must, const char* message) {
  if (!next_command_item(item, must, message)) return 0;
  if (item->type == KEY_WORD) return 1;
  if (must) report_command_item_error(item, message);
  back_up_command_item();
  return 0;
}

// Reads one whole keyword clause, "KEY(subscripts)=value", and returns the keyword number, or 0 at
// the end of the input. value stays cleared when the keyword has none. subscripts needs room for
// the largest max_subs among the definitions; if it is null, no bracket is read here.
int get_command_keyword(token_record* value, int16_t* subscript_count, int32_t* subscripts,
                        int positional_count) {
  clear_token(value);
  if (subscript_count) *subscript_count = 0;
  token_record item;
  if (!next_command_keyword_item(&item, 0, "")) return 0;
  if (item.type != KEY_WORD) {
    if (item.type == IDENTIFIER) report_command_item_error(&item, "Unknown command line key word.");
    // A stray "=" right where a keyword should start often means that the word before it was
    // consumed as a positional parameter, hence the special hint.
    if (item.type == DELIMITER && (item.text[0] == '=' || item.text[0] == '#') &&
        positional_count > 0)
      report_command_item_error(
          &item, format_text("\"%s\" not expected here.\nDid you leave out one of the first %d "
                             "command parameters?",
                             item.text, positional_count));
    report_command_item_error(&item, "Key word expected.");
  }
  const KeywordDef& d = g.keywords[size_t(item.value)];
  int max = subscripts ? d.max_subs : 0;
  int min = d.min_subs;
  int n = 0;
  if (max > 0) {
    token_record t;
    // The bracket is compulsory only when min is above 0. Otherwise, for "KEY=5", the "=" is put
    // back and read again as the value mark below.
    if (expect_command_delimiter(&t, min > 0, "[(", "[ expected.")) {
      for (;;) {
        token_record s;
        next_command_item(&s, 1, "Subscript value expected.");
        int32_t v;
        if (!parse_int(s.text, &v)) report_command_item_error(&s, "Integer value expected.");
        subscripts[n++] = v;
        // At the maximum nothing but the closing bracket may follow. For 1 to 3 subscripts, "KEY(4
        // 7)" reads 4, sees 7 and puts it back, reads it as the second subscript, then ends at ")"
        // with n = 2.
        if (n >= max) {
          expect_command_delimiter(&t, 1, "])", "] expected.");
          break;
        }
        // Commas are separators between items, so the next subscript may
        // follow directly; a ',' delimiter of the program's own set is passed.
        const char* what = n < min ? "\",\" expected." : "\",\" or \"]\" expected.";
        next_command_item(&t, 1, what);
        if (t.type == DELIMITER && t.text[0] == ',') continue;
        if (t.type == DELIMITER && (t.text[0] == ']' || t.text[0] == ')')) {
          if (n < min) report_command_item_error(&t, "\",\" expected.");
          break;
        }
        if (t.type == DELIMITER) report_command_item_error(&t, what);
        back_up_command_item();
      }
    }
  }
  if (subscript_count) *subscript_count = int16_t(n);
  // A keyword without a value leaves what follows unread, so a "=" after it is reported by the
  // next call.
  if (d.mode == 0) return item.value;
  token_record next;
  if (next_command_item(&next, 0, "")) {
    if (next.type == DELIMITER && (next.text[0] == '=' || next.text[0] == '#')) {
      // Takes one item of whatever type; checking it, and reading any further list items, is left
      // to the caller.
      next_command_item(value, 1, format_text("%s value expected.", d.name.c_str()));
    } else if (d.mode == -1) {
      // The value was optional, so this item belongs to the next clause.
      back_up_command_item();
    } else {
      report_command_item_error(&next, "= expected.");
    }
  } else if (d.mode == 1) {
    report_command_item_error(&item, "= expected next.");
  }
  return item.value;
}

// Splits the merged number into table and position. With tables of 3 and 2 keywords, number 4
// exceeds the first count, leaves 1, and gives table 2, keyword 1. At the end of the input it
// returns 0 with table set to 1.
int get_command_keyword_of_table(token_record* value, int16_t* subscript_count,
                                 int32_t* subscripts, int positional_count, int* table) {
  int k = get_command_keyword(value, subscript_count, subscripts, positional_count);
  if (table) *table = 1;
  if (k == 0) return 0;
  int rest = k;
  for (int t = 0; t < 4; ++t) {
    if (rest <= g.table_counts[t]) {
      if (table) *table = t + 1;
      return rest;
    }
    rest -= g.table_counts[t];
  }
  abort_run("Internal error cmdtoken--2");
}

// The pointer refers to the reader's own copy and is valid until the next set-up or reset. A
// number out of range gives an empty string.
const char* get_command_keyword_name(int number) {
  if (number < 1 || number >= int(g.keywords.size())) return "";
  return g.keywords[size_t(number)].name.c_str();
}

// ---- Lists ----------------------------------------------------------------------------------

namespace {
// Collects integers starting with first, which the caller has already read. The list ends at the
// first item that is not an INTEGER, and that item is put back; "2.5" ends it as well. Null or
// empty zero and sign messages switch those tests off, while the range test always applies. For
// 16-bit arrays the limits must fit the element type, as the value is cast without a further
// check.
template <class T>
void read_list(int max_count, int16_t* count, T* values, token_record* first, int32_t minimum,
               int32_t maximum, const char* not_integer, const char* too_many, const char* sign,
               const char* zero, const char* range) {
  *count = 0;
  token_record item = *first;
  if (item.type != INTEGER) report_command_item_error(&item, not_integer);
  // The first value sets the sign for the rest, with 0 counting as not positive: 3 followed by -2
  // is a sign error when that test is on.
  bool first_positive = item.value > 0;
  while (item.type == INTEGER) {
    if (*count >= max_count) report_command_item_error(&item, too_many);
    if (item.value == 0 && zero && *zero) report_command_item_error(&item, zero);
    if (item.value < minimum || item.value > maximum) report_command_item_error(&item, range);
    values[*count] = T(item.value);
    if ((item.value > 0) != first_positive && sign && *sign)
      report_command_item_error(&item, sign);
    *count += 1;
    if (!next_command_item(&item, 0, "")) return;
  }
  back_up_command_item();
}
}  // namespace

void read_short_list(int max_count, int16_t* count, int16_t* values, token_record* first,
                     int32_t minimum, int32_t maximum, const char* not_integer,
                     const char* too_many, const char* sign, const char* zero, const char* range) {
  read_list(max_count, count, values, first, minimum, maximum, not_integer, too_many, sign, zero,
            range);
}

void read_int_list(int max_count, int16_t* count, int32_t* values, token_record* first,
                   int32_t minimum, int32_t maximum, const char* not_integer,
                   const char* too_many, const char* sign, const char* zero, const char* range) {
  read_list(max_count, count, values, first, minimum, maximum, not_integer, too_many, sign, zero,
            range);
}

// type selects the element width: 0 char, 1 16-bit, 2 and 3 32-bit, otherwise double. The index is
// not checked here, so callers must do that first, and array must really have that element type.
void store_typed_value(int type, int index, void* array, double real_value, int32_t integer_value) {
  switch (type) {
    case 0: static_cast<char*>(array)[index] = char(integer_value); break;
    case 1: static_cast<int16_t*>(array)[index] = int16_t(integer_value); break;
    case 2:
    case 3: static_cast<int32_t*>(array)[index] = integer_value; break;
    default: static_cast<double*>(array)[index] = real_value; break;
  }
}

// Handles two forms. With a subscript, "KEY(3)=7" stores 7 in element 3. Without one, the values
// are themselves indexes: "KEY=1 4" stores default_value in elements 1 and 4. Indexes run from 0
// to highest inclusive, so the array needs highest + 1 elements.
void read_typed_values(int highest, int type, void* array, double default_value,
                       token_record* first, int subscript_count, const int32_t* subscripts,
                       double minimum, double maximum, const char* wrong_type,
                       const char* bad_index, const char* range) {
  if (subscript_count > 0) {
    int index = subscripts[0];
    if (index < 0 || index > highest) report_command_item_error(first, bad_index);
    // A keyword with a subscript but no value, "KEY(3)", stores the default; minimum and maximum
    // are not applied to it.
    if (first->type == NO_SYMBOL) {
      store_typed_value(type, index, array, default_value, int32_t(default_value));
      return;
    }
    // A fractional number is accepted for type 4 alone; the integer types insist on an INTEGER.
    if (first->type == INTEGER || (first->type == NUMBER && type == 4)) {
      if (first->real_value < minimum || first->real_value > maximum)
        report_command_item_error(first, range);
      store_typed_value(type, index, array, first->real_value, first->value);
      return;
    }
    report_command_item_error(first, wrong_type);
  }
  token_record item = *first;
  if (item.type != INTEGER) report_command_item_error(&item, wrong_type);
  while (item.type == INTEGER || item.type == NUMBER) {
    // A fractional number inside an index list is an error, whereas any other item simply ends the
    // list and is put back.
    if (item.type == NUMBER) report_command_item_error(&item, wrong_type);
    if (item.value < 0 || item.value > highest) report_command_item_error(&item, bad_index);
    store_typed_value(type, item.value, array, default_value, int32_t(default_value));
    if (!next_command_item(&item, 0, "")) return;
  }
  back_up_command_item();
}

// Reads one name, or several in parentheses. count is not reset: names are added after those
// present, so the caller must initialise it, and repeated keywords can build up one list. Without
// "(" exactly one name is taken; "()" adds none.
void read_command_file_list(int maximum, int16_t* count, char (*names)[258],
                            const char* default_directory, const char* default_extension,
                            const char* kind) {
  token_record item;
  next_command_item(&item, 1, "More data expected.");
  bool list = false;
  if (item.type == DELIMITER && item.text[0] == '(') {
    list = true;
    next_command_item(&item, 1, "More data expected.");
  } else if (item.type == DELIMITER && item.text[0] == ')') {
    report_command_item_error(&item, "\")\" not expected.  Did you forget an \"(\"?");
  }
  bool first = true;
  for (;;) {
    if (list && item.type == DELIMITER && item.text[0] == ')') return;
    if (*count >= maximum)
      report_command_item_error(
          &item, format_text("A maximum of %d %s file names is allowed.", maximum, kind));
    // Uses the item's text whatever its type, so a file named with digits alone works. The
    // directory and extension are passed on as defaults before the existence test.
    std::string full = complete_file_name(item.text, default_directory, default_extension);
    if (!file_exists(full.c_str())) {
      // After the first name, a missing file may really be the next keyword swallowed by an
      // unclosed list, so the later message asks about the ")".
      if (first) report_command_item_error(&item, format_text("%s file %s does not exist.", kind, full.c_str()));
      report_command_item_error(
          &item, format_text("%s file %s does not exist.\nDid you forget a \")\"?", kind, full.c_str()));
    }
    std::snprintf(names[*count], 258, "%s", full.c_str());
    *count += 1;
    first = false;
    if (!list) return;
    next_command_item(&item, 1, "\")\" expected.");
  }
}

// Numeric counterpart of read_command_file_list: one value or a parenthesised list, appended at
// *count, which the caller initialises. Integers and reals are both stored as double.
void read_command_value_list(int maximum, int16_t* count, double* values, const char* kind) {
  token_record item;
  next_command_item(&item, 1, format_text("Numerical value of %s or \"(\"expected.", kind));
  bool list = false;
  if (item.type == DELIMITER && item.text[0] == '(') {
    list = true;
    next_command_item(&item, 1, format_text("Numerical value of %s expected.", kind));
  } else if (item.type == DELIMITER && item.text[0] == ')') {
    report_command_item_error(&item, "\")\" not expected.  Did you forget an \"(\"?");
  }
  for (;;) {
    if (list && item.type == DELIMITER && item.text[0] == ')') return;
    if (item.type != INTEGER && item.type != NUMBER)
      report_command_item_error(&item, format_text("Numerical value of %s expected.", kind));
    if (*count >= maximum)
      report_command_item_error(&item, format_text("A maximum of %d %s values are allowed.",
                                                   maximum, kind));
    values[*count] = item.real_value;
    *count += 1;
    if (!list) return;
    next_command_item(&item, 1, format_text("Numerical value of %s expected.", kind));
  }
}

// ---- Errors ---------------------------------------------------------------------------------

void report_command_error(int first_column, int columns, const char* message) {
  std::string msg = message ? message : "";
  call_help_hook();
  if (g.level > 0)
    print_log_and_console("Error in command parameter file %s, line %d:\n", cur().name.c_str(),
                          cur().line_number);
  else
    print_log_and_console("Error on command line.\n");
  if (first_column > 0 && columns > 0) {
    std::string line = cur().line;
    size_t open_at = size_t(first_column - 1);
    size_t close_at = open_at + size_t(columns);
    // Both ends are clamped to the line, since insert throws if its position lies beyond the end.
    if (close_at > line.size()) close_at = line.size();
    if (open_at > line.size()) open_at = line.size();
    // The closing mark goes in first, because inserting the opening one would shift its position.
    // For "A=5x" with column 3 and 2 columns, the result is "A=<<5x>>".
    line.insert(close_at, ">>");
    line.insert(open_at, "<<");
    print_log_and_console("%s\n", line.c_str());
  }
  if (!msg.empty()) print_log_and_console("%s\n", msg.c_str());
  abort_run("Run aborted.");
}

// Both columns of an item are inclusive, hence the + 1 to get the width.
void report_command_item_error(const token_record* item, const char* message) {
  report_command_error(item->first_column, item->last_column - item->first_column + 1, message);
}

void print_command_item(const char* heading, int console, int stream, const token_record* item) {
  int echo = console ? 1 : -1;
  write_text_stream_echo(echo, stream, "%s at line %d, column %d:\n", heading, item->line,
                         item->first_column);
  write_text_stream_echo(echo, stream, "Type %s\n", token_type_name(item->type));
  if (item->type == KEY_WORD)
    write_text_stream_echo(echo, stream, "%s\n", get_command_keyword_name(item->value));
  write_text_stream_echo(echo, stream, "name=\"%s\"\n", item->text);
  if (item->type == KEY_WORD) write_text_stream_echo(echo, stream, "Key %ld\n", long(item->value));
  if (item->type == NUMBER) write_text_stream_echo(echo, stream, "Value=%lg\n", item->real_value);
  if (item->type == INTEGER) write_text_stream_echo(echo, stream, "Value=%ld\n", long(item->value));
}

// Returns the reader to its start state but keeps the joined arguments, so get_command_line_text
// still works without another set_command_arguments. An init call is needed before items can be
// read again.
void reset_cmdtoken() {
  // Has to come before the object is destroyed, as its levels hold plain FILE pointers that no
  // destructor closes.
  close_files();
  std::string args = g.arguments;
  g.~CommandReader();
  new (&g) CommandReader();
  g.arguments = args;
}

}  // namespace runtime
