/*
 * Cuts, joins and rewrites path names purely as text, without asking the file system whether
 * anything exists. The splitting goes through split_path, which turns backslashes into slashes
 * first, so the helpers built on it return slash-form names. No state is kept between calls.
 */
#include "platform/paths.h"

#include <cctype>

namespace platform {

std::string normalize_separators(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

PathParts split_path(std::string_view name) {
  std::string s = normalize_separators(name);
  PathParts p;
  size_t slash = s.rfind('/');
  // The slash stays in dir, so dir + stem rebuilds a name without a separator; "a/b/" gives dir
  // "a/b/" and an empty stem.
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  p.dir = s.substr(0, base);
  std::string file = s.substr(base);
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    p.stem = file;
  } else {
    p.stem = file.substr(0, dot);
    p.ext = file.substr(dot + 1);
    // "cell." leaves ext empty but sets has_dot, which lets file_name_of put the final dot back.
    p.has_dot = true;
  }
  return p;
}

std::string directory_of(std::string_view name) { return split_path(name).dir; }

std::string file_name_of(std::string_view name) {
  PathParts p = split_path(name);
  return p.has_dot ? p.stem + "." + p.ext : p.stem;
}

std::string stem_of(std::string_view name) { return split_path(name).stem; }

std::string extension_of(std::string_view name) { return split_path(name).ext; }

bool has_extension(std::string_view name) { return !split_path(name).ext.empty(); }

bool is_absolute(std::string_view name) {
  return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string n = normalize_separators(name);
  if (dir.empty() || is_absolute(n)) return n;
  std::string d = normalize_separators(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // The trimming above leaves the root its one slash; adding another would give "//name".
  if (d == "/") return d + n;
  while (!n.empty() && n.front() == '/') n.erase(0, 1);
  return d + "/" + n;
}

std::string replace_extension(std::string_view name, std::string_view ext) {
  PathParts p = split_path(name);
  std::string out = p.dir + p.stem;
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

std::string default_extension(std::string_view name, std::string_view ext) {
  PathParts p = split_path(name);
  // A bare trailing dot counts here: "cell." comes back without ext added, while "cell" gets it.
  if (p.has_dot) return normalize_separators(name);
  return replace_extension(name, ext);
}

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    size_t b = cur.find_first_not_of(" \t");
    size_t e = cur.find_last_not_of(" \t");
    // An entry of blanks only has no first non-blank and is skipped: " lib ; ;cells" gives "lib"
    // and "cells".
    if (b != std::string::npos) out.push_back(normalize_separators(cur.substr(b, e - b + 1)));
    cur.clear();
  };
  for (char c : list) {
    if (c == ';' || c == ':')
      flush();
    else
      cur += c;
  }
  flush();
  return out;
}

bool is_device_name(std::string_view name) {
  static const char* const kNames[] = {"CON",  "NUL",  "COM",  "COM1", "COM2", "COM3",   "COM4", "PRN", "LPT1",
                                       "LPT2", "LPT3", "LPT4", "AUX",  "LP1",  "CLOCK$", "LP2",  "LP3", "LP4"};
  for (const char* n : kNames) {
    std::string_view d(n);
    // Lengths must agree, so "con" matches but "CON.CEL" does not.
    if (d.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < d.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == static_cast<unsigned char>(d[i]);
    if (same) return true;
  }
  return false;
}

}  // namespace platform
