// Environment variables.  Names may hold '$' (TAVO$DEBUG, DEBUG$LEVEL).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> get_env(std::string_view name);
// The value, or fallback when the variable is unset.
std::string get_env_or(std::string_view name, std::string_view fallback);
bool set_env(std::string_view name, std::string_view value);
bool unset_env(std::string_view name);

}  // namespace platform
