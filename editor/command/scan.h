// The command scanner.  Handlers ask for the next token of the command line
// with the keyword table they expect and a description of the argument; the
// scanner reads cmd_line in place, skips separators, substitutes macros and
// braced expressions into the line as it meets them, asks the user for a
// missing argument, and returns a token class with the token's text or value.
// Nothing is allocated per token: the line, the name text and the keyword
// text are fixed buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/command/keywords.h"

namespace editor {

constexpr int kMaxLine = 8000;
constexpr int kMaxName = 513;

// Token classes.
enum TokenClass : int {
  kEnd = 1, kWord = 2, kInteger = 3, kReal = 4, kString = 5, kTextLine = 7, kName = 8,
  kStar = 9, kPlus = 10, kMinus = 11, kColon = 12, kLabel = 13
};

// Modes of xget_token besides the name types 1-24.
enum ScanMode : int {
  kKeyword = 0, kSign = -2, kCommand = -3, kHashAllowed = -6, kSkipping = -7, kLabelSearch = -8,
  kText = 25, kTextPrompt = 26, kTextMulti = 27
};

// Name types.
enum NameType : int {
  kFileName = 1, kCifLayerName = 2, kLayerNameType = 3, kCellName = 4, kPlotterName = 5,
  kMenuName = 6, kPatternFileName = 7, kSizeName = 8, kStippleFileName = 9, kKeywordName = 10,
  kDataTypeNameType = 11, kPlotFileName = 12, kRulesFileName = 13, kPropertyName = 14,
  kMacroName = 15, kMacroPattern = 16, kColorNameType = 17, kLabelName = 18, kListName = 19,
  kItemName = 20, kShellName = 21
};

struct ScanState {
  char cmd_line[kMaxLine + 8];
  int i_scan = -1, i0_scan = 0, i_eol = 0;
  bool push_back = false;

  int token_class = 0;
  int token_number = -1;
  char name_text[kMaxName + 2];
  int name_len = 0;
  char keyword_text[260];
  int32_t int_value = 0;
  double real_value = 0;
  bool negative = false;
  char quote_used = '"';

  bool labels_allowed = false;
  bool first_command_of_line = false;
  bool definition_mode = false;
  int command_token = 0;
  char command_keyword[260];
  int command_start = 0;
  // Substitutions made in the current line: a macro whose value refers to
  // itself would otherwise substitute for ever.
  int substitutions = 0;

  // Character classes and type bits, built at start.
  uint8_t cls[256];
  uint32_t bits[256];
};
extern ScanState sc;
void reset_scan();
void build_char_tables();
constexpr int kMaxSubstitutions = 10000;
// Counts one macro or expression substitution; a command error past the
// limit.
void count_substitution();

// Sets the line to scan (the pump and tests).
void set_command_line(const char* text, int length);

int xget_token(const KeywordTable& table, int mode, const char* description);
// The same, returning the token number (-1 when the token is not a word).
inline int xget_keyword(const KeywordTable& table, int mode, const char* description) {
  xget_token(table, mode, description);
  return sc.token_number;
}
int scan_number(const char* text, int* out_length, bool quiet);
int scan_name(int type);
int scan_string(char quote, bool raw);
void substitute_macro(int depth);
void prompt_for_argument(int mode, const char* description);
void replace_scanned_text(const char* text, int length);
void insert_into_command_line(int position, const char* text);
int peek_char();
int peek_nonblank();
void skip_rest_of_command();
// An owned copy of a string argument; the quote to write it back with is in
// sc.quote_used.
std::string get_string_arg(const char* description);
int read_user_line(char* buffer, int size, const char* prompt);

// Saving and restoring the whole scanner around a nested scan.
void scan_state(const char* text, int start, int mode);
int scan_depth();

// Type tests used by the other modules.
bool is_macro_start(int c);
bool is_macro_char(int c);
bool name_first_ok(int type, int c);
bool name_next_ok(int type, int c);

}  // namespace editor
