// Texts that go into editor command files written by other programs (result
// files, RASTOUT's device memory file): every text and name is written as one
// quoted string of the editor's command language, so that nothing from a
// design, a file name or a device name can become a command of its own.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text between the first of '"', '\'', '~' and '`' that it does not hold,
// with control characters (below 32, and 127) dropped and every '%' that is
// followed by a non-blank written "%-", which the editor reads back as '%'
// instead of expanding a macro.  A text that holds all four quote characters
// loses its '`' characters, the one quote it then leaves free.
std::string quote_command_text(std::string_view text);

}  // namespace platform
