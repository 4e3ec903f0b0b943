// Where TRAYGEN and PATCOMP put their outputs: the AUXIL directory below the
// user's directory (TAVO_USER) when it exists, else the current directory;
// and the lines that tell the user which.
#pragma once

#include <string>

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

}  // namespace tools
