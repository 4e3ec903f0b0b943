/*
 * Takes file names apart, puts them together again, and finds files by case-blind lookup.
 * Splitting gives a path_parts value, the completing and replacing routines edit its fields, and
 * join_file_name turns it back into text after a length check. The text lives in a ring shared by
 * the whole module, so a caller that keeps a result must copy it. init_program_name must run
 * before the queries for the program's name, root name or directory, which otherwise abort the
 * run.
 */
#include "verify/runtime/filename.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "verify/runtime/messages.h"

namespace runtime {

namespace {

// A slot is two bytes longer than kMaxFileName, so a name of the full 256 characters fits with its
// ending zero. The index starts at -1 because it is advanced before use, which puts the first
// result in slot 0.
struct FileNameState {
  std::string program_name;
  bool program_known = false;
  char ring[20][kMaxFileName + 2] = {};
  int ring_index = -1;
};
FileNameState g;

const char* kMonths[12] = {"Jan.", "Feb.", "March", "April", "May",  "June",
                           "July", "Aug.", "Sept.", "Oct",   "Nov.", "Dec."};

// Slot 19 is followed by slot 0, whose older text is overwritten. Text that no caller has checked
// for length is cut at 257 characters.
const char* to_ring(const std::string& s) {
  g.ring_index = (g.ring_index + 1) % 20;
  char* b = g.ring[g.ring_index];
  std::snprintf(b, kMaxFileName + 2, "%s", s.c_str());
  return b;
}

bool has_wildcard(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

bool exists_any_case(const std::string& name) {
  return !name.empty() && platform::resolve_existing(name).has_value();
}

}  // namespace

// The name as given is tried before the case-blind lookup, so a name that already exists keeps its
// spelling even if another file differs from it only in case.
std::string real_file_name(const std::string& name) {
  if (name.empty() || platform::exists(name)) return name;
  auto r = platform::resolve_existing(name);
  return r ? *r : name;
}

path_parts parse_file_path(const char* file_name, int all_directory, int* error) {
  path_parts p;
  std::string n = platform::normalize_separators(file_name ? file_name : "");
  // *error is written only on failure, so a caller that passes it must clear it first. Without it
  // the same condition aborts the run.
  if (int(n.size()) > kMaxFileName) {
    if (error) {
      *error = 1;
      print_log_and_console("The file name %s is illegally long.", n.c_str());
      return path_parts{};
    }
    abort_run("The file name %s is illegally long.", n.c_str());
  }
  // A last part of "." or ".." names a directory, so "a/b/.." goes whole into the directory field
  // instead of being split at its dots.
  std::string last = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
  if (all_directory || last == "." || last == "..") {
    p.directory = n;
  } else {
    platform::PathParts s = platform::split_path(n);
    p.directory = s.dir;
    p.name = s.stem;
    // A dot with nothing after it still gives the extension ".", which is not empty and so keeps a
    // default extension from being added later.
    if (s.has_dot) p.extension = "." + s.ext;
  }
  if (!p.directory.empty() && p.directory.back() != '/') {
    // A directory ending in ".." is left without its slash here; join_file_name supplies it.
    size_t len = p.directory.size();
    bool dotdot = len >= 2 && p.directory.compare(len - 2, 2, "..") == 0;
    if (!dotdot) p.directory += '/';
  }
  return p;
}

path_parts split_file_path(const char* file_name, int all_directory) {
  return parse_file_path(file_name, all_directory, nullptr);
}

const char* join_file_name(const path_parts& parts) {
  std::string s = parts.drive + parts.directory;
  // An empty directory gets no slash, since that would turn a bare name into one under the root.
  if (!parts.directory.empty() && s.back() != '/') s += '/';
  s += parts.name;
  if (!parts.extension.empty()) {
    if (parts.extension[0] != '.') s += '.';
    s += parts.extension;
  }
  if (int(s.size()) > kMaxFileName)
    abort_run("The file name %s%s%s%s is illegally long.\n", parts.drive.c_str(),
              parts.directory.c_str(), parts.name.c_str(), parts.extension.c_str());
  return to_ring(real_file_name(s));
}

path_parts make_path_absolute(const path_parts& parts) {
  path_parts p = parts;
  p.drive.clear();
  // An empty directory means the current one. The result ends in a slash, so a name can be
  // appended directly.
  std::string dir = p.directory.empty() ? std::string(".") : p.directory;
  std::string abs = platform::absolute_path(dir);
  if (abs.empty() || abs.back() != '/') abs += '/';
  p.directory = abs;
  return p;
}

path_parts make_directory_path(const char* directory) {
  // The flag 1 treats the whole text as a directory; without it the last part of "lib/work.d"
  // would be taken for a file name and dropped below.
  path_parts p = make_path_absolute(split_file_path(directory, 1));
  p.name.clear();
  p.extension.clear();
  return p;
}

const char* join_full_path(const path_parts& parts) {
  return join_file_name(make_path_absolute(parts));
}

const char* get_full_directory_name(const char* directory) {
  return join_full_path(split_file_path(directory, 1));
}

// The default directory applies only to a name without one of its own. With the default "lib",
// "a.txt" lands in the absolute path of lib, while "sub/a.txt" is made absolute against the
// current directory and ignores the default. The extension is filled in separately, with or
// without a leading dot in the default.
path_parts complete_file_path(const char* file_name, const char* default_directory,
                              const char* default_extension) {
  path_parts p = split_file_path(file_name, 0);
  if (p.directory.empty() && default_directory && *default_directory) {
    path_parts d = make_directory_path(default_directory);
    p.directory = d.directory;
  } else {
    p = make_path_absolute(p);
  }
  if (p.extension.empty() && default_extension && *default_extension) {
    p.extension = default_extension[0] == '.' ? std::string(default_extension)
                                              : "." + std::string(default_extension);
  }
  return p;
}

const char* complete_file_name(const char* file_name, const char* default_directory,
                               const char* default_extension) {
  return join_file_name(complete_file_path(file_name, default_directory, default_extension));
}

const char* change_extension(const char* file_name, const char* extension) {
  path_parts p = split_file_path(file_name, 0);
  std::string e = extension ? extension : "";
  p.extension = (!e.empty() && e[0] == '.') ? e : "." + e;
  return join_file_name(p);
}

const char* add_missing_extension(const char* file_name, const char* extension) {
  path_parts p = split_file_path(file_name, 0);
  if (p.extension.empty()) {
    std::string e = extension ? extension : "";
    p.extension = (!e.empty() && e[0] == '.') ? e : "." + e;
  }
  return join_file_name(p);
}

// Works on the raw text, so both kinds of slash are recognised and kept as given. The name is not
// looked up on disk.
const char* strip_name_blanks(const char* file_name) {
  std::string s = file_name ? file_name : "";
  const size_t slash = s.find_last_of("/\\");
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  std::string out = s.substr(0, from);
  for (size_t k = from; k < s.size(); ++k)
    if (s[k] != ' ' && s[k] != '\t') out += s[k];
  return to_ring(out);
}

const char* file_in_directory(const char* file_name, const char* directory) {
  path_parts p = split_file_path(file_name, 0);
  path_parts d = make_directory_path(directory);
  // Any directory in the file name is replaced, not extended: "sub/a.txt" placed in "lib" becomes
  // a.txt directly under lib.
  p.drive = d.drive;
  p.directory = d.directory;
  return join_file_name(p);
}

// The name as given is tried first, and the list is searched only for a name without a directory.
// found may be null; otherwise it is cleared at the start, so a miss leaves empty parts.
int find_file_in_dirs(const char* file_name, const char* directory_list, path_parts* found) {
  if (found) *found = path_parts{};
  if (exists_any_case(file_name)) {
    if (found) *found = complete_file_path(file_name, "", "");
    return 1;
  }
  path_parts own = split_file_path(file_name, 0);
  std::string list(directory_list ? directory_list : "");
  if (list.size() > 1023) list.resize(1023);
  if (!own.directory.empty() || list.empty()) return 0;
  for (const std::string& dir : platform::split_path_list(list)) {
    std::string candidate = file_in_directory(file_name, dir.c_str());
    if (exists_any_case(candidate)) {
      if (found) *found = complete_file_path(candidate.c_str(), "", "");
      return 1;
    }
  }
  return 0;
}

int find_file_in_env_dirs(const char* file_name, const char* variable, path_parts* found) {
  std::string value = platform::get_env_or(variable ? variable : "", "");
  if (value.size() > 2047) value.resize(2047);
  return find_file_in_dirs(file_name, value.c_str(), found);
}

// Returns the 1-based position of the name that matched, or 0. All names are tried as given before
// the list is used. In the list the directory order outranks the name order: for names a, b and
// directories d1, d2, an existing d1/b wins over d2/a and gives 2.
int find_one_of_files(int count, const char* const* names, const char* directory_list,
                      int always_search, path_parts* found) {
  if (found) *found = path_parts{};
  for (int k = 0; k < count; ++k) {
    if (exists_any_case(names[k])) {
      if (found) *found = complete_file_path(names[k], "", "");
      return k + 1;
    }
  }
  std::string list(directory_list ? directory_list : "");
  if (list.empty()) return 0;
  for (const std::string& dir : platform::split_path_list(list)) {
    for (int k = 0; k < count; ++k) {
      path_parts own = split_file_path(names[k], 0);
      // file_in_directory drops a name's own directory, so such names take part in the list search
      // only when always_search asks for it.
      if (!own.directory.empty() && !always_search) continue;
      std::string candidate = file_in_directory(names[k], dir.c_str());
      if (exists_any_case(candidate)) {
        if (found) *found = complete_file_path(candidate.c_str(), "", "");
        return k + 1;
      }
    }
  }
  return 0;
}

int get_file_date(file_date_record* r) {
  // The "absent" values are set before the first test, so every early return leaves size -1 and a
  // zero date.
  r->date_text[0] = 0;
  r->date = 0;
  r->seconds = 0;
  r->size = -1;
  if (has_wildcard(r->file_name)) return 0;
  auto real = platform::resolve_existing(r->file_name);
  if (!real) return 0;
  auto t = platform::file_mtime(*real);
  auto sz = platform::file_size(*real);
  if (!t) return 0;
  std::tm tm{};
  localtime_r(&*t, &tm);
  std::snprintf(r->date_text, sizeof r->date_text, "%d %s, %d, %02d:%02d:%02d", tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Both values are in local time: 5 March 2024 at 01:02:03 gives the date 20240305 and 3723
  // seconds.
  r->date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
  r->seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  // A file whose size cannot be read counts as 0 bytes, distinct from the -1 of an absent one;
  // sizes beyond 32 bits signed are capped.
  uint64_t size = sz ? *sz : 0;
  r->size = size > 2147483647u ? 2147483647 : int32_t(size);
  return 1;
}

int print_file_date(const char* file_name, const char* label) {
  // A leading '!' sends the whole line to the console as well as the log, and is itself not
  // printed.
  bool console = label && label[0] == '!';
  const char* text = label ? (console ? label + 1 : label) : "";
  if (label && *label) {
    if (console) print_log_and_console("%s ", text);
    else print_log("%s ", text);
  }
  if (console) print_log_and_console("%s", file_name);
  else print_log("%s", file_name);
  file_date_record r;
  std::snprintf(r.file_name, sizeof r.file_name, "%s", file_name);
  int found = get_file_date(&r);
  if (found) {
    if (console) print_log_and_console(", created %s.\n", r.date_text);
    else print_log(", created %s.\n", r.date_text);
  } else {
    if (console) print_log_and_console("-------file does not exist.\n");
    else print_log("-------file does not exist.\n");
  }
  return found;
}

void init_program_name() {
  g.program_name = platform::self_executable();
  g.program_known = true;
}

const char* get_program_name() {
  if (!g.program_known) abort_run("Attempt to get uninitialized program name.");
  return format_text("%s", g.program_name.c_str());
}

const char* get_program_root_name() {
  if (!g.program_known) abort_run("Attempt to get uninitialized program root name.");
  return format_text("%s", platform::stem_of(g.program_name).c_str());
}

const char* get_program_directory() {
  if (!g.program_known) abort_run("Attempt to get uninitialized program directory name.");
  return format_text("%s", platform::directory_of(g.program_name).c_str());
}

void reset_filename() {
  g.program_name.clear();
  g.program_known = false;
  g.ring_index = -1;
}

}  // namespace runtime
