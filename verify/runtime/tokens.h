// The token reader: a text file turned into classified tokens (delimiters,
// identifiers, keywords, quoted strings, integers, reals), with up to 10
// nested included files, comments cut, continued lines joined, the last 6
// tokens kept for stepping back, and typed getters that stop the run with the
// offending source line and the token marked when the text does not match.
// The rule compilers read rule source files through it; the extractor its
// sub-circuit and net list files.
//
// The one-token scanner scan_token also splits command lines for the
// command-line reader; token_record and the token types serve both.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "verify/runtime/messages.h"

namespace runtime {

enum TokenType : int32_t {
  NO_SYMBOL = 0,
  DELIMITER = 1,
  IDENTIFIER = 2,
  KEY_WORD = 3,
  ASTRING = 4,
  UNDETERMINED = 5,
  TOO_LONG = 6,
  UNCLOSED_QUOTE = 7,
  NUMBER = 8,
  INTEGER = 9,
};
const char* token_type_name(int type);  // "ILLEGAL VALUE" above 9

constexpr int kTokenText = 256;

struct token_record {
  char text[kTokenText + 1];  // at most 256 characters; a quoted token without its quotes
  int32_t type;
  int32_t line;
  int32_t first_column;  // 1-based; the opening quote of a quoted token
  int32_t last_column;   // 1-based; the closing quote of a quoted token
  int32_t value;         // DELIMITER: position in the set; INTEGER: the value; KEY_WORD: number
  double real_value;     // NUMBER and INTEGER
  char quote;            // ' or " that opened the token, else 0
};
void clear_token(token_record* token);

// A set of characters with the 1-based position of each in the set.
struct CharClass {
  uint8_t pos[256] = {};
  void set(const char* chars);
  bool has(unsigned char c) const { return pos[c] != 0; }
};

// Scans one token of line from the 0-based start position.  1 with a token
// (and *next the position after it), 0 without.
int scan_token(const char* line, int start, int line_number, const CharClass& skip,
               const CharClass& delimiters, int capitalize, char stop, token_record* token,
               int* next);
// The integer text of the token reader: sign, digits, '_' and ',' ignored.
// A value that does not fit in 32 bits is not an integer.
int parse_token_integer(const char* text, int32_t* out);

// ---- Set-up and settings ------------------------------------------------------------------
void init_tokens(const char* delimiters, const char* identifier_chars, int capitalize,
                 int keyword_count, const char* const* keywords, char continuation_follower,
                 char continuation_char);
void set_token_capitalize(int flag);
void set_token_trace(int level);
void set_skip_characters(const char* chars);
void push_delimiters(const char* set);
void push_delimiters_without(const char* chars);
void push_delimiters_with(const char* chars);
void pop_delimiters();
void print_token_settings();
const char* get_keyword_text(int number);

// ---- Files and lines ------------------------------------------------------------------------
void open_token_file(const char* file_name, char comment, int log_copy);
void include_token_file(const char* file_name);
int read_token_line(int stream, char* line, int* line_number);
void set_token_line(const char* text, int start, int line_number);
void skip_rest_of_line();
void take_token_line(char* buffer, int size);
void copy_token_line(char* buffer, int size);
void back_up_token_line();
void set_skip_lines(int count);
void set_skip_target(const char* text);
int get_token_stream();
int get_token_line_number();
int get_token_file_line();
void set_token_error_stream(int stream);
int get_token_error_stream();
void close_token_files();

// ---- Tokens ---------------------------------------------------------------------------------
int get_token(token_record* token);
int get_token_across_lines(token_record* token);
int get_token_by_mode(token_record* token, int across);
void back_up_token();
int more_tokens_on_line();

// ---- Typed getters (a message is a printf format; the formatted text is the error) ---------------
void must_get(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
void string_token(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
int32_t int_token(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
int get_int_token(token_record* token, int32_t* out, const char* format, ...) RT_PRINTF(3, 4);
int32_t int_token_comma(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
int get_int_token_comma(token_record* token, int32_t* out, const char* format, ...)
    RT_PRINTF(3, 4);
double number_token(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
int32_t must_integer(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
double must_number_token(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
void identifier_token(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
int optional_identifier(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
void delim_token(char c);
void delim_token_across_lines(char c);
void delim_token1(char c, const char* format, ...) RT_PRINTF(2, 3);
int optional_delimiter(char c);
int optional_integer(token_record* token);
int optional_number(token_record* token);
int optional_string(const char* text, token_record* token);
int optional_delimiters(const char* set);
char must_delimiters(token_record* token, const char* set);
int delim_set_token(const char* set);
void keyword_token(int number);
void expect_end_of_line(const char* allowed);
void must_get_across_lines(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
void must_get_by_mode(token_record* token, int across, const char* format, ...) RT_PRINTF(3, 4);
int get_token_checked(token_record* token, int across, int must, const char* format, ...)
    RT_PRINTF(4, 5);

// ---- Reports --------------------------------------------------------------------------------
[[noreturn]] void report_token_error(const token_record* token, const char* format, ...)
    RT_PRINTF(2, 3);
void report_token_warning(const token_record* token, const char* format, ...) RT_PRINTF(2, 3);
[[noreturn]] void report_token_file_error(int first_column, int columns, const char* format, ...)
    RT_PRINTF(3, 4);

// ---- Diagnostics ----------------------------------------------------------------------------
void print_token(const char* heading, int console, int stream, const token_record* token);
void check_keyword_table(const char* where);

void reset_tokens();  // closes the token files

}  // namespace runtime
