// Path names as the suite spells them: '/' separates directories, a '\' typed by
// the user or read from a file is taken as '/', and there are no drive letters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// '\' becomes '/'.
std::string normalize_separators(std::string_view name);

// A name cut into its directory part (with its trailing '/', or empty), its
// stem and its extension (without the '.', empty when there is none).  The
// extension is the text after the last '.' of the last component; a leading
// '.' of a component ("/tmp/.hidden") does not start an extension.
struct PathParts {
  std::string dir;
  std::string stem;
  std::string ext;
  bool has_dot = false;  // the name ends in "stem." or "stem.ext"
};
PathParts split_path(std::string_view name);

std::string directory_of(std::string_view name);  // "a/b/" for "a/b/c.x"; "" for "c.x"
std::string file_name_of(std::string_view name);  // "c.x"
std::string stem_of(std::string_view name);       // "c"
std::string extension_of(std::string_view name);  // "x"
bool has_extension(std::string_view name);

// A device name of the file system the design files came from (CON, NUL,
// COM, COM1-4, PRN, LPT1-4, LP1-4, AUX, CLOCK$), the whole name compared
// without regard to case.  A cell of such a name lives in "@NAME.CEL": the
// editor, the converters and the tools all ask this one list.
bool is_device_name(std::string_view name);

// Joins a directory and a name with exactly one '/'; an absolute name is kept.
std::string join_path(std::string_view dir, std::string_view name);

// The name with its extension replaced by (or set to) ext; ext is used as it
// stands, so derived extensions keep the case the caller gives them.  An empty
// ext removes the extension.
std::string replace_extension(std::string_view name, std::string_view ext);
// The name with ext added when it has no extension of its own.
std::string default_extension(std::string_view name, std::string_view ext);

// A list of directories separated by ';' (':' is accepted too); blanks around
// entries are dropped and empty entries skipped.
std::vector<std::string> split_path_list(std::string_view list);

bool is_absolute(std::string_view name);

}  // namespace platform
