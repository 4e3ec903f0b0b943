// Numbered text output streams 1-10 (0 = none, -1 = the console only).  The
// run log is one of them (run.log_stream).  Each stream can copy what is
// written to it into the log and the console (its echo level), and a stack of
// console-echo flags decides whether text written to any stream is also shown
// on the console.
#pragma once

#include <cstdint>
#include <string>

#include "verify/runtime/messages.h"

namespace runtime {

constexpr int kTextWriteStreams = 10;

void init_text_write_slots();
int find_free_text_write_slot(const char* file_name);
int open_text_write(const char* file_name);
int open_text_append(const char* file_name, int must_exist, int* existed);
int open_text_output(const char* file_name);  // backs up an existing file first
void close_text_write(int stream);
void close_all_text_writes();
int is_text_write_open(int stream);
const char* get_text_write_name(int stream);

int write_text_stream(int stream, const char* format, ...) RT_PRINTF(2, 3);
int write_text_stream_echo(int echo, int stream, const char* format, ...) RT_PRINTF(3, 4);
int write_text_stream_v(int stream, const char* format, va_list args);
// Writes a text as it stands, as write_text_stream(stream, "%s", text) does.
int write_text_stream_text(int stream, const std::string& text);
// The same for size bytes at text, which need no terminating zero.
int write_text_stream_text(int stream, const char* text, size_t size);
void set_text_echo(int stream, int level);
// True when what is written to the stream goes to its file alone: no copy
// into the log or onto the console, no check and no reopening after writes.
bool text_stream_plain(int stream);
// A writer may keep text already meant for a plain stream in a buffer of its
// own and write it later in large blocks: `release` is called (once, and the
// hold ends) before anything else is written to that stream, before it is
// reopened or closed, and at exit.  One stream is held at a time; stream 0
// ends a hold without the call.
void hold_text_stream(int stream, void (*release)());
// Writes a block to a plain stream's file after the text it holds in its
// buffer, without copying the block into the buffer; any other stream as
// write_text_stream_text.
int write_text_stream_block(int stream, const char* text, size_t size);

void set_console_echo(int flag);
void push_console_echo(int flag);
void pop_console_echo();
int get_console_echo();
void reset_console_echo();

void set_write_check(int flag);
void set_reopen_after_write(int flag);
void reopen_text_write(int stream);

void reset_textwrit();  // closes every stream

}  // namespace runtime
