// The base layer of the comparer: numbered errors and warnings with the
// offending line echoed, fatal stops, the run-long arena, the two random
// streams that give the matcher its colours, and the report boxes.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_set>

namespace zov {

// Thrown by a line error; the reader that runs catches it at the top of its
// line loop and goes on with the next line.
struct LineAbort {};

struct NumberList;

struct MessageState {
  FILE* log = nullptr;
  int32_t errors = 0;
  int32_t warnings = 0;
  // Arena: blocks chained through their first word.
  void* blocks = nullptr;
  char* free_ptr = nullptr;
  size_t free_bytes = 0;
  int64_t arena_total = 0;
  int64_t name_bytes = 0;
  // Random streams.
  uint32_t rand_state[2] = {1, 15};
  int32_t seed_given = 0;
  NumberList* random_list = nullptr;
  std::unordered_set<int32_t> random_seen;
  bool first_unique = true;
  bool first_match = true;
  FILE* rand_out = nullptr;
  double version = 1.15;
  const char* program = "ZOV";
  std::time_t start_time = 0;
  std::string date_text, elapsed_text;
  bool summary_done = false;
  // File names shown in the run summary.
  std::string control_name, first_name, second_name;
};

MessageState& msg();
void reset_messages();  // frees the arena and closes what is open

void print_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void print_to_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void abort_line_with_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void abort_line_with_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The line error for a model that no card defines, with a line on how the
// comparer learns its models.
[[noreturn]] void abort_line_model_not_defined(const char* text, const std::string& model);
int report_error_or_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void check_error_count();
void echo_error_line(size_t start, size_t end);
// Closes the log and the random trace (the end of every run).
void close_run_files();

// Files.  The input path (INP$PATH or -i) is put in front of input names.
FILE* open_input_file(const std::string& name, std::string* opened = nullptr);
FILE* open_input_binary(const std::string& name);
// The name an input file is opened under (the input path in front).
std::string input_file_path(const std::string& name);
FILE* open_output_file(const std::string& name);

// Arena.
void* arena_alloc(size_t n);
char* store_name(const char* text);
// Room for a name of `length` characters and its end, counted as name
// bytes; the caller writes the name.
char* store_name_space(size_t length);
char* store_text(const std::string& text);  // arena copy, not counted as name bytes
template <class T>
T* arena_new() {
  return new (arena_alloc(sizeof(T))) T{};
}
// Memory for a large table that is searched in no order (an index, a
// filter): backed by huge pages where the system has them, like the arena,
// but freed when its owner lets it go.  Small requests go to the heap.
void* huge_page_alloc(size_t bytes);
void huge_page_free(void* p, size_t bytes);
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(huge_page_alloc(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { huge_page_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const { return true; }
};
std::string join_with_separator(const std::string& first, const std::string& second, char sep);
std::string apply_default_extension(const std::string& name, const char* ext);

// Random numbers.
void seed_random(int32_t value, int stream);
int32_t next_random(int stream);
int32_t unique_random(int stream);
int32_t next_match_random(int stream);

// Banners, boxes and log lines.
void print_zov_banner();
void print_duz_banner();
void print_section_box(FILE* f, const char* line1, const char* line2);
void print_title_box(FILE* f, const char* const lines[7]);
void print_column_heading(FILE* f, const char* first, const char* second);
void print_run_summary(FILE* f);
void log_memory_usage(const char* phase);
struct SubcktRecord;
void log_device_net_totals(SubcktRecord* c, int stage, const char* phase);
std::string centred_box_line(const std::string& text);
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* fmt, va_list ap);

}  // namespace zov
