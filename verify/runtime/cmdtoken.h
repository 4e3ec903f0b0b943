// The command line and command-parameter files of the verification programs
// and the rule compilers: positional items first, then keywords from the
// program's tables, each alone or with subscripts and a value.  An item "@name"
// reads the items of that file, line by line, nested up to 10 deep.  Keywords
// may be abbreviated while the abbreviation is unique.  Every error shows where
// it happened, repeats the line with the offending item between "<<" and ">>"
// and stops the run.
#pragma once

#include <cstdint>
#include <string>

#include "verify/runtime/tokens.h"

namespace runtime {

constexpr int kCommandTextMax = 2048;
constexpr int kCommandFileLine = 254;

// The program's arguments, from which the command text is rebuilt (main calls
// this before get_command_line_text).  The first `positional` arguments are
// file names and are taken whole: one that holds a blank, a comma, a quote,
// '!' or a delimiter ("ROW#1") is put in double quotes (an argument "@FILE"
// ends them: the names are in the file).  The others are keyword arguments:
// in "KEY=value" the keyword, its subscripts and '=' stay open; a value that
// is a list in parentheses ("LAYERS=(5,7)", "DO=(A B)"), a piece of one, a
// run of numbers ("DEBUG=3 4"), "@FILE" or a lone delimiter stays open, so
// that its items are read as they are; any other value or argument that
// holds a blank, a tab, a comma or a delimiter (or is empty) is put in
// double quotes and read as one name.
void set_command_arguments(int argc, char** argv, int positional = 0);
// The text after the program name: the arguments joined by blanks as above,
// beginning with a blank; empty without arguments.  buffer holds
// kCommandTextMax + 1.  A longer text stops the run.
void get_command_line_text(char* buffer);
void set_command_line_echo(int flag);

// keywords[0..count]: entry 0 is an empty placeholder.
void init_command_reader(const char* text, const char* delimiters, int count,
                         const char* const* keywords, int max_subscripts);
void init_command_reader2(const char* text, const char* delimiters, int count1,
                          const char* const* table1, int count2, const char* const* table2,
                          int max_subscripts);
void init_command_reader3(const char* text, const char* delimiters, int count1,
                          const char* const* table1, int count2, const char* const* table2,
                          int count3, const char* const* table3, int max_subscripts);
void init_command_reader4(const char* text, const char* delimiters, int count1,
                          const char* const* table1, int count2, const char* const* table2,
                          int count3, const char* const* table3, int count4,
                          const char* const* table4, int max_subscripts);

void open_command_record(const char* file_name);
int get_command_record();
void close_command_record();

int next_command_item(token_record* item, int must, const char* message);
int next_command_keyword_item(token_record* item, int must, const char* message);
void back_up_command_item();
int expect_command_delimiter(token_record* item, int must, const char* allowed,
                             const char* message);
double get_command_real(token_record* item, int must, const char* message);
int32_t get_command_integer(token_record* item, int must, const char* message);
int expect_command_keyword(token_record* item, int must, const char* message);
int get_command_keyword(token_record* value, int16_t* subscript_count, int32_t* subscripts,
                        int positional_count);
int get_command_keyword_of_table(token_record* value, int16_t* subscript_count,
                                 int32_t* subscripts, int positional_count, int* table);
const char* get_command_keyword_name(int number);

void read_short_list(int max_count, int16_t* count, int16_t* values, token_record* first,
                     int32_t minimum, int32_t maximum, const char* not_integer,
                     const char* too_many, const char* sign, const char* zero, const char* range);
void read_int_list(int max_count, int16_t* count, int32_t* values, token_record* first,
                   int32_t minimum, int32_t maximum, const char* not_integer,
                   const char* too_many, const char* sign, const char* zero, const char* range);
void read_typed_values(int highest, int element_type, void* array, double default_value,
                       token_record* first, int subscript_count, const int32_t* subscripts,
                       double minimum, double maximum, const char* wrong_type,
                       const char* bad_index, const char* range);
void store_typed_value(int element_type, int index, void* array, double real_value,
                       int32_t integer_value);
void read_command_file_list(int maximum, int16_t* count, char (*names)[258],
                            const char* default_directory, const char* default_extension,
                            const char* kind);
void read_command_value_list(int maximum, int16_t* count, double* values, const char* kind);

[[noreturn]] void report_command_error(int first_column, int columns, const char* message);
[[noreturn]] void report_command_item_error(const token_record* item, const char* message);

void print_command_item(const char* heading, int console, int stream, const token_record* item);

void reset_cmdtoken();  // closes the parameter files

}  // namespace runtime
