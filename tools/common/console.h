// Console routines of the small tools: cleaning a typed file name, forcing or
// defaulting its extension, prompting for a file until it opens, testing for
// a directory, reading a numeric flag value, stopping with a message and the
// usage text, and printing long messages word-wrapped to the console and a
// log at once.  Each program supplies only its own usage text.
//
// Flags are written with '-' ("-s", "-p:100"); a word that begins with '/'
// is a flag only when it is exactly one of the program's flags ("/s",
// "/p:100"), so that absolute path names stay file names.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

constexpr size_t kMaxFileName = 259;  // characters, without the terminating zero

// State of the console routines for the whole program (one message composed
// at a time); reset_console() puts it back as at program start.
struct ConsoleState {
  std::string usage;  // the program's usage text, printed by usage_exit("^...")
  // The text of the missing-digits stop of parse_flag_value.
  std::string nn_missing = "Error in /%c:nn flag -- nn (line count) missing";
  bool defaults_mode = false;  // questions take their defaults without asking
  // print_wrapped
  int room = 79;
  int indent = 0;
  int lines = 0;
  bool open = false;
  bool line_left_open = false;
};
ConsoleState& console();
void reset_console();

// Ends the program with "**** exit ****" and exit code 10: standard input ended
// while a question waited for an answer, so the run was cancelled.
[[noreturn]] void end_of_input_exit(const char* text = "**** exit ****\n");

// One answer line from standard input (after flushing standard output);
// at the end of input the program ends through end_of_input_exit.
std::string read_answer(size_t max_chars, const char* eof_text = "**** exit ****\n");

// Skips leading white space and double quotes, drops every double quote and
// trailing white space; '\' becomes '/'.  Typed names keep their case.
size_t clean_file_name(std::string& dst, std::string_view src);
// The cleaned name with its extension replaced by ext (or ext appended).
std::string force_extension(std::string_view src, std::string_view ext);
// The cleaned name with ext appended only when it has no extension.
std::string default_extension(std::string_view src, std::string_view ext);

// Prompts until a file opens; the name that opened goes to chosen.  force
// selects force_extension, else default_extension.  A mode that begins with
// '-' allows an empty answer, which returns nullptr.  Files opened for reading
// use the case-blind fallback.
FILE* prompt_open_file(const char* prompt, std::string& chosen, const char* ext, bool force,
                       const char* mode);

// An existing directory; one trailing '/' is ignored.
bool directory_exists(std::string_view path);

// Reads the value of a one-letter flag: word[pos] is just behind the letter.
// On return pos is behind the value.  Stops through usage_exit on errors.
long parse_flag_value(const std::string& word, size_t& pos, long minimum, long maximum, long dflt);

// Prints the message to standard error and ends with exit code 10; a message
// that begins with '^' is followed by the usage text on standard output.
[[noreturn]] void usage_exit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats the message and prints it word-wrapped (79 columns) to both
// streams (either may be nullptr); leading '^' set the continuation indent.
void print_wrapped(FILE* first, FILE* second, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The words of a command line split into file names and flags.  A flag word
// is one that begins with '-', or with '/' when its letter is one of the
// program's flag letters and it holds no further '/'.
struct FlagWord {
  char letter;       // as written
  std::string word;  // the whole word
  size_t value_pos;  // index just behind the letter
};
struct CommandWords {
  std::vector<std::string> names;
  std::vector<FlagWord> flags;
};
CommandWords split_command_line(int argc, char** argv, std::string_view flag_letters);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);

}  // namespace tools
