/*
 * Wraps the C environment calls, copying names and values into std::string first because those
 * calls need a terminating null.
 */
#include "platform/env.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> get_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // A variable set to an empty text yields an empty string, not nullopt.
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string get_env_or(std::string_view name, std::string_view fallback) {
  auto v = get_env(name);
  return v ? *v : std::string(fallback);
}

bool set_env(std::string_view name, std::string_view value) {
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool unset_env(std::string_view name) { return ::unsetenv(std::string(name).c_str()) == 0; }

}  // namespace platform
