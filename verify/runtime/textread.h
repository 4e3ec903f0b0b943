// Numbered text input streams 1-5 (0 = none), read line by line.  Each stream
// keeps a ring of the last lines read, so that a reader can step back a few
// lines and so that an error report can show the offending line with the bad
// columns marked.  Lines may end in LF or CR LF; a line longer than the
// stream's line length allows stops the run with a message that names it.
//
// Beside them stands the debug output: diagnostic text sent to one chosen
// text output stream or to the console, switched by a stack.
#pragma once

#include <cstdint>

#include "verify/runtime/messages.h"

namespace runtime {

constexpr int kTextReadStreams = 5;
// The token reader's main file and its 10 nested included files take streams
// of their own beyond the five that open_text_read gives out.
constexpr int kTextReadSlots = 16;

int open_text_read(const char* file_name, int line_length, int backup_depth, int check);
// The same for the token reader: any free slot of the 16.
int open_token_text_read(const char* file_name, int line_length, int backup_depth, int check);
int read_text_line(int stream, char* buffer);
void back_up_text_line(int stream);
int get_previous_line(int stream, int lines_back, char* buffer);
void print_previous_lines(int stream, int count, const char* heading);
int get_lines_read(int stream);
void set_text_read_log(int stream, int flag);
void close_text_read(int stream);
void close_all_text_reads();
const char* get_text_read_name(int stream);
// The last line read (the ring line at the ring index); empty without a ring.
const char* get_last_text_line(int stream);

void set_read_echo(int flag);
void push_read_echo(int flag);
void pop_read_echo();
int get_read_echo();
void reset_read_echo();

void report_text_read_warning(int stream, int column, int columns, const char* format, ...)
    RT_PRINTF(4, 5);
[[noreturn]] void report_text_read_error(int stream, int column, int columns, const char* format,
                                         ...) RT_PRINTF(4, 5);
void report_text_read_problem(int stream, int column, int columns, int is_error,
                              const char* message);

// ---- Debug output ---------------------------------------------------------------
void allow_debug_output(int flag);
void set_debug_stream(int stream, const char* where);
void push_debug_stream(int stream);
void pop_debug_stream();
int get_debug_stream();
int check_debug_stack();
void debug_print(int echo, const char* format, ...) RT_PRINTF(2, 3);

void reset_textread();  // closes every stream

}  // namespace runtime
