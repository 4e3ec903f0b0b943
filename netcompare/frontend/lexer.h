// One lexer for every text the comparer reads (control file, the four SPICE
// dialects, the equivalence file, the command line and option files), driven
// by a table of character classes that each reader loads for its input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zov {

// The programs run in the "C" locale, where only a to z have capitals.
inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

enum : uint16_t {
  CC_UPPER = 0x0001,
  CC_LOWER = 0x0002,
  CC_DIGIT = 0x0004,
  CC_BLANK = 0x0008,
  CC_EOL = 0x0010,
  CC_NAME = 0x0020,
  CC_DOTCMD = 0x0040,
  CC_LINESTART = 0x0080,
  CC_DOT = 0x0100,
  CC_CONT = 0x0200,
  CC_COMMENT = 0x0400,
  CC_SEP = 0x0800,
  CC_ASSIGN = 0x1000,
  CC_OPEN = 0x2000,
  CC_CLOSE = 0x4000,
};

constexpr int kEndOfFile = -1;
constexpr int kContinuation = 0x10000;
// A token holds at most 132 characters: the readers' token format.
constexpr size_t kMaxToken = 132;
constexpr size_t kMaxPhysicalLine = 4094;

struct InputLevel {
  std::string file_name;
  FILE* fp = nullptr;
  std::string line;
  std::string look;
  int look_result = kEndOfFile;
  bool fresh = true;
  int phys = 0;
  int line_number = 0;
};

struct LexState {
  uint16_t cls[256] = {};
  FILE* fp = nullptr;
  std::string file_name;
  std::string line;  // the logical line
  size_t cur = 0, tok_start = 0, tok_end = 0, fields_end = 0;
  std::string look;
  int look_result = kEndOfFile;
  bool fresh = true;
  int phys = 0;
  int line_number = 0;
  std::vector<InputLevel> stack;  // saved include levels
  int format = 0;                 // netlist dialect for the number reader (3: HSPICE)
  std::string input_path;         // INP$PATH or -i
};

LexState& lex();
void reset_lexer();

void set_cdl_char_classes();
void set_pspice_char_classes();
void set_hspice_char_classes();
void set_spice_char_classes();
void set_control_char_classes();
void set_equivalence_char_classes();
void set_option_char_classes();
void set_char_classes_for_format(int format);

int read_source_line(std::string& buffer);
const std::string* read_joined_line();
// Makes text the current line (the command text of the command line).
void set_current_line(const std::string& text);
void reset_token_positions();

void next_token(std::string& buf);
void next_token_as_is(std::string& buf);
void next_word(std::string& buf);
void next_word_as_is(std::string& buf);
void next_file_name(std::string& buf);
void next_file_name_required(std::string& buf);
bool at_line_end();  // only blanks left

int count_line_fields();
int count_line_words();

double parse_number(const std::string& text, bool integer_mode);

// Makes an opened file the current input, read from its first line.
void begin_input_file(FILE* f, const std::string& name);

// Include stack.
void push_input_file(const std::string& name);
void end_input_file();
int include_depth();

// Temporary class changes of the readers.
struct ClassSave {
  uint16_t saved[256];
  ClassSave();
  ~ClassSave();
};

}  // namespace zov
