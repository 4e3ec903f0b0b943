// Outputs of the small compilers: where TRAYGEN and PATCOMP put them (the
// AUXIL directory below the user's directory, TAVO_USER, when it exists,
// else the current directory) with the lines that tell the user which, and
// the writing of a whole output through a temporary name.
#pragma once

#include <string>
#include <string_view>

namespace tools {

struct OutputDirectory {
  std::string dir;         // empty: the current directory
  bool tavo_user_set = false;
  std::string tavo_user;   // its value, one trailing ';' removed
  std::string auxil;       // <TAVO_USER>/AUXIL
};

OutputDirectory find_output_directory();
// The name of an output in that directory.
std::string output_path(const OutputDirectory& d, const std::string& name);
// "Environment variable TAVO_USER=...", or why the current directory is used.
void report_output_directory(const OutputDirectory& d);

// The messages of write_output: formats with the file's name.  A failed
// open is followed by "System reports: %s\n"; a failed write too when
// reason_after_write is set.
struct OutputMessages {
  const char* open_failed;
  const char* write_failed;
  bool reason_after_write = false;
};

// Writes a whole output through a temporary name and a rename, so that a
// failed run leaves neither a half-written file nor a changed earlier one.
// false after the message when it could not be written.
bool write_output(const std::string& path, std::string_view bytes, const OutputMessages& m);

}  // namespace tools
