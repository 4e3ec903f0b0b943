// File-name, file-system, sorting and console-prompt routines of the Stream
// and CIF converters, shared with the cell-listing tools and GDSREN.  Every
// routine is a plain function; none keeps state between calls except the
// defaults mode of the questions (ConsoleState::defaults_mode).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// An existing regular file (not a directory or device).
bool is_plain_file(std::string_view path);
// An existing directory; a trailing '/' after a name is tolerated.
bool is_directory(std::string_view path);
// The mode bits of the path, 0 when it does not exist.
uint16_t file_mode_bits(std::string_view path);
// A device name (platform::is_device_name, the one list the editor uses too).
// Such cell names get an '@' in front of their file names, so that cell files
// stay portable.
bool is_dos_device(std::string_view name);

// The name with its extension replaced by ext (or ext appended); the
// extension starts at the last '.' after the last '/' or '\'.
std::string replace_extension(std::string_view name, std::string_view ext);
// The name with ext appended only when it has none.
std::string add_default_extension(std::string_view name, std::string_view ext);
// The cell file name of a cell: NAME.CEL, or @NAME.CEL for a device name.
std::string cell_file_name(std::string_view cell);

// Sorts item numbers in place by the comparison.
void sort_indices(std::vector<int32_t>& items, const std::function<int(int32_t, int32_t)>& compare);
inline int compare_ints(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
void to_upper_case(std::string& s);
void to_lower_case(std::string& s);

// Removes every blank, tab and newline and upper-cases letters; the length.
size_t squeeze_upper(std::string& s);
// Removes every blank, tab and newline (typed file names keep their case).
size_t squeeze(std::string& s);
size_t skip_blanks(std::string_view s);
// Skips leading white space, turns tabs, newlines and returns into blanks,
// upper-cases (mode 0) or lower-cases (mode 1) letters, drops trailing blanks.
size_t clean_answer(std::string& s, int mode);

// How a converter cleans a typed file name.
enum class NameCleaning { kSqueeze, kCleanAnswer };

// Prompts until the file opens ("Could not open file %s" with the system's
// reason, and asks again).  replace selects replace_extension, else
// add_default_extension.  Files opened for reading use the case-blind
// fallback.
FILE* prompt_for_file(const char* prompt, std::string& path, const char* ext, bool replace,
                      const char* mode, NameCleaning cleaning = NameCleaning::kSqueeze);
// The same, but an empty answer returns nullptr at once.
FILE* prompt_for_optional_file(const char* prompt, std::string& path, const char* ext, bool replace,
                               const char* mode, NameCleaning cleaning = NameCleaning::kSqueeze);
// "%s ([Y] or N)? " / "%s (Y or [N])? ": true for an answer that begins with
// Y.  In the defaults mode nothing is asked and the default is the answer.
bool ask_yes_no(char dflt, const char* question);

// Reads one text line without its line end (LF or CR LF); a line longer
// than max_chars is cut there and the rest of it is skipped.  false at the
// end of the file.
bool read_text_line(FILE* f, std::string& line, size_t max_chars);

// Opens a file for reading with the case-blind fallback, or for writing.
FILE* open_file(const std::string& path, const char* mode);

// Reads the rest of an open file into text and closes it; false when a read
// failed (text then holds what was read before).
bool read_and_close(FILE* f, std::string& text);

}  // namespace tools
