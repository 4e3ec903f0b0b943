// Structure names as the converters read and write them in their text files
// (GDSIN's alias and map files, GDSREN's map file): the one length limit for
// structure names and subcell names, and the escape sequences that let any
// byte stand in a name.
#pragma once

#include <string>
#include <string_view>

namespace convert {

// The longest structure name GDSIN and GDSREN accept, in Stream records and
// in their alias and map files, for defined and for placed structures alike.
constexpr size_t kMaxStructureName = 200;

// Escaped form: blank, '!', ',' and '\' as a backslash and the character;
// other printable characters as they are; any other byte as a backslash and
// three octal digits.
std::string escape_structure_name(std::string_view name);

// Comment lines that explain the escape sequences, for the head of the
// alias and map files.
extern const char* const kEscapeHelp[];
extern const size_t kEscapeHelpLines;
// The lines, each with a line end; a null entry stands for kEscapeHelp.
std::string help_block(const char* const* lines, size_t count);

struct NameDecode {
  std::string name;
  const char* error = nullptr;  // "Invalid escape sequence"
};
// Reads one name from text at pos, up to a separator (blank and tab, and ','
// when commas_separate) or the end; a backslash and one to three octal
// digits give that byte, a backslash and one of '\', blank, ',' and '!' give
// that character, and a backslash before any other character is dropped.
// pos is left behind the name.
NameDecode decode_escaped_name(std::string_view text, size_t& pos, bool commas_separate = true);

}  // namespace convert
