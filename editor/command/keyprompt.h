// KEY binds a command text to a function key through a global macro named
// after the key; PROMPT replaces the command prompt for the next request.
#pragma once

#include <string>

namespace editor {

void exec_key_cmd();
std::string read_key_value(char& quote, const std::string& name);
void exec_prompt_cmd();

}  // namespace editor
