// Item macros: a component described as a family of user macros named after
// an item name (ITEM writes them; command files read and change them), the
// system macro ADD.* that turns such a family back into the text of an ADD
// command, and the one quoting routine for texts that the editor writes into
// command files (SHOW, TEMPLATE) so that no text of a design can become a
// command when the file is run.
#pragma once

#include <cstdint>
#include <string>

#include "editor/command/keywords.h"

namespace editor {

// Component type names by type code 1..11; "" for any other code.
const char* component_type_name(int code);
// The type keyword table (ROUND is another name for CIRCLE).
const KeywordTable& component_type_table();
// Orientation names by code 0..7 ("R0", "R1", ..., "R3 MY").
const char* orientation_name(int code);
// Justification names by code ("CC", "CB", ...); "CC" for an unknown code.
const char* justification_name(int code);

// Stores a value in the macro item + suffix at the level (0 global).
void set_item_macro(int level, const std::string& item, const char* suffix, const std::string& value);
// The text macros of a text's lines (".LINE.1" ...) and ".N.LINES"; a '%'
// that would start a macro reference is kept as "%-".
void text_lines_macros(int level, const std::string& item, const std::string& text);
// Reads an item macro as an integer in min..max, or as text.
int32_t item_integer(const std::string& name, int32_t min, int32_t max);
std::string item_text(const std::string& name);
// The value of ADD.<item>.
std::string add_command_text(const std::string& referenced);

// A text as a quoted string of an editor command file: a quote that the text
// does not hold, control characters dropped, and every '%' that the scanner
// would take for a macro reference written "%-".  The quote is chosen from
// the text unless one is given.
std::string command_file_quote(const std::string& text, char quote = 0);
// The text without the characters a quoted string of a command file cannot
// hold (control characters and bytes above 126); when it holds all four
// quotes, the backquotes are dropped too.
std::string command_file_text(const std::string& text);
// '%' followed by a character that is not a blank or a line end becomes
// "%-".
std::string escape_percent(const std::string& text);

}  // namespace editor
