// The command-line words of the cell-listing tools and PATDUMP: positional
// arguments and one-letter flags with optional values ("-d:3", "-p", "-b").
//
// A word that begins with '-' holds flags: the letter behind the '-' and
// behind every further '/' of the word ("-b/p:20" is /b and /p:20).  A word
// that begins with '/' is a flag only when it is exactly one of the tool's
// flags ("/d:3", "/h"); any other such word is a path name, so that absolute
// path names stay positional arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/common/console.h"

namespace tools::celllib {

struct CommandWords {
  std::vector<std::string> positional;
  std::vector<FlagWord> flags;  // value_pos is just behind the letter
};

CommandWords scan_words(int argc, char** argv, std::string_view flag_letters);

}  // namespace tools::celllib
