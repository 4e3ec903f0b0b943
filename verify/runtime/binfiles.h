// Numbered binary streams 1-6 (0 = none) for the compiled rule file, the
// packed design file, the extracted netlist, the node-information file and the
// like.  Each stream is a file handle with its name, its access (read, write
// or both) and a small stack of trace flags that make every read, write and
// seek leave a line in the log.  Short reads and writes are fatal unless the
// caller asks otherwise; a short write reports a full disc.
//
// Reads and writes go through a buffer of the stream's own, so that the many
// small records of a design file cost no system call each.
#pragma once

#include <cstdint>

namespace runtime {

constexpr int kBinaryStreams = 6;

// Access values of open_binary_stream.
constexpr int kOpenReadOnly = 32768;
constexpr int kOpenCreate = 5;
constexpr int kOpenReadWrite = 2;

int open_binary_stream(const char* file_name, int access);
int open_binary_read(const char* file_name);
int open_binary_write(const char* file_name, int replace);
int open_binary_output(const char* file_name);  // backs up an existing file first
int open_binary_read_write(const char* file_name);
void close_binary(int stream);
void close_all_binaries();
void set_binary_open_trace(int level);
void print_open_binaries(int console);

// mode 0: what there is; 1: all bytes or a fatal stop; 2: all or none.
int32_t read_binary(int stream, void* buffer, int32_t bytes, int mode, const char* where);
int32_t write_binary_raw(int stream, const void* data, int32_t bytes);
int32_t write_binary(int stream, const void* data, int32_t bytes);
int read_binary_string(int stream, char* buffer, int capacity, const char* where);
void write_binary_string(int stream, const char* text);
void write_heap_array(int stream, const void* pointer, int item_size, int32_t count);

void seek_binary(int stream, int64_t position);
void seek_binary_relative(int stream, int64_t offset);
int64_t tell_binary(int stream);
int64_t get_binary_size(int stream);
int64_t get_binary_bytes_left(int stream);

const char* get_binary_name(int stream);
void set_binary_echo(int stream, int flag);
int get_binary_echo(int stream);
void push_binary_echo(int stream, int flag);
void pop_binary_echo(int stream);
void reset_binary_echoes();

void reset_binfiles();  // closes every stream

}  // namespace runtime
