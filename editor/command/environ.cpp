/*
 * Turns the environment variables of a session into directory lists, checks them, journals them
 * and passes some back to started programs. A list variable is read as a chain (name, name_1,
 * ...), split into entries and tested entry by entry; a bad directory is skipped with a warning,
 * while a broken chain or a wrong flag ends in crash(). The results collect in the shared envs,
 * and the command directories in files.cmd_dirs. Order matters: the home directories come first,
 * since the AUXIL, SETTINGS and TMP steps build on them, and read_library_path() needs the
 * settings directory once a /L library is listed.
 */
#include "editor/command/environ.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <cstring>
#include <fstream>

#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program.h"

namespace editor {

EnvState envs;

void reset_environ() { envs = EnvState{}; }

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A variable whose name ends in one blank is accepted too, but only when the plain name is not
// set.
std::optional<std::string> env_value(const std::string& name) {
  if (auto v = platform::get_env(name)) return v;
  return platform::get_env(name + " ");
}

// The value without its trailing blanks; the continuation mark ('&' or '+')
// is removed and returned.
char take_continuation(std::string& v) {
  v = trim(v);
  char mark = 0;
  // The mark counts only as the last non-blank character: "/a;/b & " gives '&' and leaves "/a;/b".
  // One mark is removed, so "x&&" leaves "x&".
  if (!v.empty() && (v.back() == '&' || v.back() == '+')) {
    mark = v.back();
    v.pop_back();
    v = trim(v);
  }
  return mark;
}

// Splits at ';' (or ':') outside double quotes; the quotes are removed.
std::vector<std::string> split_quoted(const std::string& name, const std::string& v) {
  // Empty entries are kept, so "a;;b" gives three and an empty value gives one; the callers skip
  // them. A quote does not start a new entry: /a"b;c" is the single entry /ab;c. Blanks at the
  // ends are trimmed even when they were quoted, because the quotes are gone by then.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : v) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ';' || c == ':')) {
      out.push_back(trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (quoted) crash("Error in environment variable \x06%s\x08.\nValue contains an unpaired quote (\").\n", name.c_str());
  out.push_back(trim(cur));
  return out;
}

// A switch written after a blank at the end of an entry: its letter, or 0.
char take_switch(std::string& e) {
  // The blank before the '/' tells a switch from a path: "/cells /D" gives 'D' and leaves
  // "/cells", while "/cells/D" stays a path and gives 0. An entry that is just "/D" is too short
  // to match and stays a path as well.
  if (e.size() >= 3 && e[e.size() - 2] == '/' && (e[e.size() - 3] == ' ' || e[e.size() - 3] == '\t')) {
    char c = e.back();
    e.resize(e.size() - 2);
    e = trim(e);
    return c;
  }
  return 0;
}

// The second text is printed as a complete line, so the caller supplies its leading "!" and
// indentation. It goes to the console only; the journal gets just the first text.
void danger(const std::string& text, const char* second) {
  journal_append("~`! DANGER: %s", text.c_str());
  journal_append("~");
  tprintf(kNormalColor, "! ");
  tprintf(kWarningColor, "DANGER: ");
  tprintf(kNormalColor, "%s\n%s\n!\n", text.c_str(), second);
  note_startup_warning();
}

bool set_or_warn(const char* name, const std::string& value, const char* what, const char* second) {
  if (platform::set_env(name, value)) return true;
  danger(what, second);
  return false;
}

// An entry of a path list that is not a directory: journaled (on two lines
// when long), shown with DANGER.  word: "directory" or "path".
void invalid_dir_warning(const char* word, const std::string& dir, const std::string& var, bool& first,
                         const char* reason) {
  // The caller keeps this flag over its whole list, so the heading is journaled once however many
  // entries are bad. The startup warning is not noted here: the caller counts its warnings and
  // notes them once at the end.
  if (first) journal_append("~`!");
  first = false;
  std::string one = strprintf("! WARNING: Invalid %s \"%s\" in environment string %s", word, dir.c_str(), var.c_str());
  if (one.size() >= 76) {
    journal_append("~`! WARNING: Invalid %s \"%s\"", word, dir.c_str());
    journal_append("~`! in environment string %s", var.c_str());
  } else {
    journal_append("~`%s", one.c_str());
  }
  journal_append("~");
  tprintf(kNormalColor, "! ");
  tprintf(kWarningColor, "DANGER: ");
  tprintf(kNormalColor, "Invalid %s \"%s\" in environment string %s\n", word, dir.c_str(), var.c_str());
  if (reason) tprintf(kNormalColor, "!         System reports: %s\n", reason);
}

// The value of the n-th variable of a continued list (name, name_1, ...):
// false when the list has no variable at all; a missing continuation is
// fatal.
bool numbered_value(const std::string& name, int n, std::string& var, std::string& value) {
  // Index 0 may be missing, which simply means the list is absent. A higher index is asked for
  // only after a continuation mark, so its absence breaks a promise made by the previous variable;
  // that one is read again just to quote its mark in the message.
  var = numbered_env_name(n, name);
  if (auto v = env_value(var)) {
    value = *v;
    return true;
  }
  if (n == 0) return false;
  std::string prev = numbered_env_name(n - 1, name);
  auto pv = env_value(prev);
  std::string t = pv ? trim(*pv) : std::string();
  crash("Environment string \x06%s\x08 does not exist even though \x06%s\x08 ends with a '%c' (continuation mark).",
        var.c_str(), prev.c_str(), t.empty() ? '&' : t.back());
}

}  // namespace

std::string numbered_env_name(int n, const std::string& name) {
  // TAVO_PATH with n = 0 stays TAVO_PATH; with n = 2 it becomes TAVO_PATH_2.
  return n == 0 ? name : strprintf("%s_%d", name.c_str(), n);
}

std::string quote_for_command_line(const std::string& text) {
  // One character outside letters, digits and the listed punctuation, such as a blank, is enough
  // to put the whole text in quotes. An empty text comes back without them.
  for (char c : text) {
    bool plain = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/\\:._-+~@$#=,", c);
    if (!plain) return "\"" + text + "\"";
  }
  return text;
}

// Follows the chain until a variable has no continuation mark and returns absolute directories in
// the order listed, each with the index of its variable for later messages. Duplicates stay in;
// the callers drop them. An empty result can mean that the variable is not set or that no entry
// was usable.
std::vector<EnvEntry> read_env_path_list(const std::string& name, size_t max, bool switches) {
  std::vector<EnvEntry> out;
  int warnings = 0;
  bool first_warning = true;
  for (int n = 0;; ++n) {
    std::string var, v;
    if (!numbered_value(name, n, var, v)) return out;
    char mark = take_continuation(v);
    for (std::string e : split_quoted(var, v)) {
      // The letter is thrown away: the switch is removed so that it does not spoil the directory
      // name.
      if (switches) take_switch(e);
      e = platform::normalize_separators(e);
      if (e.empty()) continue;
      if (!platform::is_directory(e)) {
        const char* reason = platform::exists(e) ? "Not a directory" : std::strerror(ENOENT);
        invalid_dir_warning("directory", e, var, first_warning, reason);
        ++warnings;
        continue;
      }
      std::string full = strip_trailing_slashes(platform::absolute_path(e));
      // The length is tested after expansion to the absolute path, so a short relative entry can
      // still fail here. Such an entry is skipped, not fatal.
      if (full.size() > 260 || full.size() > max) {
        journal_append("~`! WARNING: Error in environment string %s", var.c_str());
        journal_append("~`! Invalid directory \"%s\" in environment string %s", e.c_str(), var.c_str());
        journal_append("~`! Expanded directory name:\n!    %s\n! is more than %zu characters long.",
                       shorten_for_display(full).c_str(), max);
        journal_append("~`!");
        journal_append("~");
        tprintf(kNormalColor, "! ");
        tprintf(kWarningColor, "DANGER: ");
        tprintf(kNormalColor,
                "Invalid directory in environment string %s\n!         Expanded directory name:\n!            %s\n"
                "!         is more than %zu characters long.\n",
                var.c_str(), full.c_str(), max);
        ++warnings;
        continue;
      }
      out.push_back({full, n});
    }
    if (!mark) break;
  }
  if (warnings) note_startup_warning();
  return out;
}

// Leaves one to three directories in envs.home_dirs or crashes, which is what lets later steps
// call front() without a test. The program's own directory is used when TAVO_HOME is missing and
// also when none of its entries was usable.
void find_home_directories() {
  std::vector<EnvEntry> list = read_env_path_list("TAVO_HOME", 210, false);
  envs.home_dirs.clear();
  if (list.empty()) {
    envs.home_defaulted = true;
    std::string d = platform::self_directory();
    if (d.empty() || !platform::is_directory(d))
      crash("TAVO_HOME environment variable is not defined.\nCould not find/use default TAVO home directory.");
    journal_append("~! Default home directory: %s", d.c_str());
    journal_append("~!");
    if (d.size() > 210)
      crash("Default TAVO home directory \x06%s\x08 is more than %d characters long.", d.c_str(), 210);
    // The default directory must hold AUXIL itself. Listed home directories are judged later as a
    // group, where one AUXIL among them is enough.
    if (!platform::resolve_existing(platform::join_path(d, "AUXIL")))
      crash("AUXIL directory does not exist.  The default TAVO home directory \x06%s\x08 must contain an AUXIL "
            "subdirectory.",
            d.c_str());
    envs.home_dirs.push_back(d);
    set_or_warn("tavo_home", quote_for_command_line(d), "TAVO could not set its TAVO_HOME environment string.",
                "!         This may prevent some .CMD files from running properly.");
    return;
  }
  for (const EnvEntry& e : list) {
    // Repeats are dropped before the limit is tested, so the same directory listed four times is
    // still one home directory. The index kept with the entry names the variable that holds the
    // one too many.
    bool dup = false;
    for (const std::string& h : envs.home_dirs) dup = dup || h == e.dir;
    if (dup) continue;
    if (envs.home_dirs.size() == 3)
      crash("Error in environment string \x06%s\x08.  More than 3 home directories listed.",
            numbered_env_name(e.variable, "TAVO_HOME").c_str());
    envs.home_dirs.push_back(e.dir);
  }
}

void find_auxil_directories() {
  envs.auxil_dirs.clear();
  for (const std::string& h : envs.home_dirs) {
    std::string a = platform::join_path(h, "AUXIL");
    // A home directory without AUXIL is passed over silently; the result keeps the order of the
    // home directories.
    if (auto r = platform::resolve_existing(a); r && platform::is_directory(*r)) envs.auxil_dirs.push_back(*r);
  }
  if (envs.auxil_dirs.empty())
    crash("AUXIL directory does not exist.  At least 1 of the directories specified in the TAVO_HOME path must "
          "contain an AUXIL subdirectory.");
}

namespace {

std::string make_subdirectory(const char* sub, const char* what) {
  // The subdirectory belongs to the first home directory even if another one has a directory of
  // that name. It is created when missing, and failure to create it is fatal.
  std::string d = platform::join_path(envs.home_dirs.front(), sub);
  if (auto r = platform::resolve_existing(d); r && platform::is_directory(*r)) return *r;
  tprintf(kNormalColor, "! Creating %s directory: %s\n", what, d.c_str());
  if (!platform::make_directory(d)) {
    io_error_pending = true;
    crash("Could not create directory: \t\x06%s\x08", d.c_str());
  }
  return d;
}

}  // namespace

void make_settings_directory() { envs.settings_dir = make_subdirectory("SETTINGS", "settings"); }

void check_settings_writable() {
  if (::access(envs.settings_dir.c_str(), W_OK) == 0) return;
  BoxRequest b{"WARNING",
               "You do not have write access to the directory: \t\x06" + envs.settings_dir +
                   "\x08\n\nTAVO should have write access to its \"SETTINGS\" directory.  If you cannot fix this "
                   "problem yourself, ask your system administrator.  Click \"Continue\" at your own risk.",
               {"&Continue", "&Quit"},
               255};
  // Button 0 is "Continue"; every other answer leaves the program. A read-only SETTINGS is thus
  // the user's choice, whereas check_tmp_writable() gives none.
  if (GetBoxButton(b) != 0) throw platform::ProgramExit(10);
}

void make_tmp_directory() {
  // A TMP directory that is already set is kept, and nothing is created under the home directory
  // then.
  if (envs.tmp_dir.empty()) envs.tmp_dir = make_subdirectory("TMP", "TMP");
}

void check_tmp_writable() {
  if (::access(envs.tmp_dir.c_str(), W_OK) == 0) return;
  crash("You do not have write access to the directory: \t\x06%s\x08\n\nTAVO needs write access to its \"TMP\" "
        "directory.  If you cannot fix this problem yourself, call tech support",
        envs.tmp_dir.c_str());
}

void extend_system_path() {
  // The programs' own PATH: the home directories first, then the entries of
  // the current PATH, each once.  The list separator is the system's ':'.
  std::vector<std::string> dirs = envs.home_dirs;
  std::string cur = platform::get_env_or("PATH", "");
  size_t at = 0;
  // The test is <= so that the end of the string is still handled as a position; the step past the
  // separator ends the loop. For "/bin:/usr/bin" (13 characters) the positions are 0 and 5, then
  // 14 stops it.
  while (at <= cur.size()) {
    size_t e = cur.find(':', at);
    if (e == std::string::npos) e = cur.size();
    std::string d = cur.substr(at, e - at);
    at = e + 1;
    // An empty entry means the current directory to a Unix shell; it is not carried over into the
    // new PATH.
    if (d.empty()) continue;
    bool dup = false;
    for (const std::string& x : dirs) dup = dup || x == d;
    // The home directories already stand at the front, so the limit of 250 cuts entries from the
    // tail of the old PATH, without a message.
    if (!dup && dirs.size() < 250) dirs.push_back(d);
  }
  std::string v;
  for (const std::string& d : dirs) v += (v.empty() ? "" : ":") + d;
  set_or_warn("PATH", v, "TAVO could not add the TAVO_HOME directories to the system PATH.",
              "!         This may prevent some .CMD files from running properly.");
}

void export_user_and_dist() {
  const std::string& h = envs.home_dirs.front();
  if (!platform::set_env("tavo_user", h) || !platform::set_env("tavo_dist", h))
    danger("TAVO could not set the TAVO_USER or TAVO_DIST environment variable.",
           "!         This may prevent some utilities from running properly.");
}

void journal_home_directories() {
  journal_append("~!");
  for (size_t i = 0; i < envs.home_dirs.size(); ++i)
    journal_append("~! Home directory %zu: %s", i + 1, envs.home_dirs[i].c_str());
  journal_append("~");
}

namespace {

// Returns everything after the last dot, not just one letter; the caller checks the length. A name
// that starts with its only dot, such as ".cells", counts as having no extension.
std::string extension_letter(const std::string& dir) {
  std::string last = platform::file_name_of(dir);
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

// Adds the /L libraries that LIBLIST.DAT does not list yet. Lines already there are never
// rewritten, since the file is opened for appending.
void read_liblist() {
  std::string path = platform::join_path(envs.settings_dir, "LIBLIST.DAT");
  std::vector<std::string> known;
  bool existed = false;
  if (auto text = platform::read_file(path)) {
    existed = true;
    for (const std::string& line : text_lines(*text)) known.push_back(line.substr(0, 260));
  }
  std::string add;
  for (const LibraryDir& l : envs.libraries) {
    if (!(l.flags & kLibLock)) continue;
    bool seen = false;
    for (const std::string& k : known) seen = seen || k == l.path;
    if (!seen) add += l.path + "\n";
  }
  // With nothing new to add the file is not opened for writing, so a read-only LIBLIST.DAT does no
  // harm as long as it is complete.
  if (add.empty() && existed) return;
  FILE* f = std::fopen(path.c_str(), "a");
  // fclose() is tested as well because buffered text may reach the disk, and fail to, only then.
  if (!f || std::fputs(add.c_str(), f) < 0 || std::fclose(f) != 0) {
    io_error_pending = true;
    crash("Could not open file: \t\x06%s", path.c_str());
  }
}

}  // namespace

// Appends to envs.libraries without clearing it. Slot 0 is the root cell's directory and has to be
// filled beforehand, or the first TAVO_PATH entry would land there and be left out of the journal
// loop below, which starts at 1.
void read_library_path() {
  int warnings = 0;
  bool first_warning = true;
  for (int n = 0;; ++n) {
    std::string var, v;
    if (!numbered_value("TAVO_PATH", n, var, v)) break;
    char cont = take_continuation(v);
    for (std::string e : split_quoted(var, v)) {
      std::string typed = e;
      char flag = take_switch(e);
      if (flag >= 'a' && flag <= 'z') flag = char(flag - 'a' + 'A');
      // The test for a flag must come first: strchr() also finds the terminating zero, so it would
      // accept 0 as a letter of the set.
      if (flag && !std::strchr("CDLV", flag))
        crash("Error in environment string \x06%s\x08.  Invalid flag \x06/%c\x08 appears in entry \t\x06%s\x08.\t.",
              var.c_str(), flag, typed.c_str());
      if (!flag) flag = 'V';
      e = strip_trailing_slashes(platform::normalize_separators(e));
      if (e.empty()) continue;
      if (!platform::is_directory(e)) {
        invalid_dir_warning("path", e, var, first_warning,
                            platform::exists(e) ? "Not a directory" : std::strerror(ENOENT));
        ++warnings;
        continue;
      }
      std::string full = strip_trailing_slashes(platform::absolute_path(e));
      // Too long a name is fatal here, while read_env_path_list() only warns and skips.
      if (full.size() > 220)
        crash("Error in environment string \x06%s\x08.\nExpanded library name:\n\t\x06%s\x08\nis more than %d characters "
              "long.",
              var.c_str(), full.c_str(), 220);
      // The first mention of a directory wins together with its flag: a later "/lib /C" does not
      // change an earlier "/lib". Slot 0 takes part in the comparison, so the root directory is
      // not listed a second time.
      bool dup = false;
      for (const LibraryDir& l : envs.libraries) dup = dup || l.path == full;
      if (dup) continue;
      if (envs.libraries.size() >= 251)
        crash("Error in environment string \x06%s\x08.\nMore than %d directories on TAVO_PATH.", var.c_str(), 250);
      std::string ext = extension_letter(full);
      for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
      if (flag == 'L' && ext.empty())
        crash("Error in environment string \x06%s\x08.  A \x06/L\x08 flag appears in entry \t\x06%s /L\x08.\t  You "
              "cannot use a \x06/L\x08 flag with a directory that does not have a \x06.L\x08 extension.",
              var.c_str(), e.c_str());
      if (!ext.empty() && !(ext.size() == 1 && std::strchr("CDLV", ext[0])))
        crash("Error in environment string \x06%s\x08.  Directory \t\x06%s\x08\t has an invalid extension.  If a "
              "library directory has an extension it must be .C, .D, .L or .V.",
              var.c_str(), e.c_str());
      // /D needs a .D directory, /L needs .L, and /C refuses .L; /V goes with any accepted
      // extension. So "/std.D /D" passes and "/std /D" does not, and a .L directory without a flag
      // is an ordinary /V library.
      bool bad = (flag == 'D' && ext != "D") || (flag == 'L' && ext != "L") || (flag == 'C' && ext == "L");
      if (bad)
        crash("Error in environment string \x06%s\x08.  Invalid flag \x06/%c\x08 appears in entry \t\x06%s /%c\x08.\t  "
              "You cannot use a \x06/%c\x08 flag on a directory with a \x06%s\x08 extension.",
              var.c_str(), flag, e.c_str(), flag, flag, ("." + ext).c_str());
      LibraryDir l;
      l.path = full;
      // Each value includes kLibValid: 0x05 adds copy, 0x09 adds direct, and 0x15 adds both lock
      // and copy.
      l.flags = flag == 'C' ? 0x05 : flag == 'D' ? 0x09 : flag == 'L' ? 0x15 : 0x01;
      if (flag == 'L') ++envs.lock_libraries;
      envs.libraries.push_back(l);
    }
    if (!cont) break;
  }
  if (warnings) note_startup_warning();
  for (size_t i = 1; i < envs.libraries.size(); ++i) {
    const LibraryDir& l = envs.libraries[i];
    // Lock is tested before copy, since a /L library has both bits and would otherwise be
    // journaled as /C.
    const char* tag = (l.flags & kLibLock) ? "  /L" : (l.flags & kLibDirect) ? "  /D" : (l.flags & kLibCopy) ? "  /C" : "";
    journal_append("~! Library %zu: %s%s", i, l.path.c_str(), tag);
  }
  if (auto p = platform::get_env("TAVO_PROJECT")) {
    if (p->size() > 32)
      crash("Error in environment string \x06TAVO_PROJECT\x08.  The project name \t\x06%s\x08\t is more than %d "
            "characters long.",
            p->c_str(), 32);
    if (p->find('"') != std::string::npos)
      crash("Error in environment string \x06TAVO_PROJECT=%s\x08.  Project name cannot contain a quote (\").",
            p->c_str());
    envs.project = *p;
    journal_append("~! TAVO_PROJECT=%s", p->c_str());
  }
  // TAVO_USER is demanded only when a /L library was found, and must have 3 to 20 characters and
  // no quote. read_liblist() then needs envs.settings_dir, so make_settings_directory() has to run
  // before this method.
  if (envs.lock_libraries) {
    auto u = platform::get_env("TAVO_USER");
    if (!u) {
      if (envs.lock_libraries == 1)
        crash("The environment variable TAVO_USER is undefined even though\nthe TAVO_PATH includes a directory with "
              "the /L option.");
      crash("The environment variable TAVO_USER is undefined even though\nthe TAVO_PATH includes %d directories "
            "with the /L option.",
            envs.lock_libraries);
    }
    if (u->size() > 20)
      crash("Error in environment string \x06TAVO_USER\x08.  The user name \t\x06%s\x08\t is more than %d characters "
            "long.",
            u->c_str(), 20);
    if (u->size() < 3 || u->find('"') != std::string::npos)
      crash("Error in environment string \x06TAVO_USER=%s\x08.  A user name must be at least 3 characters long and "
            "cannot contain a quote (\").",
            u->c_str());
    envs.user = *u;
    journal_append("~! TAVO_USER=%s", u->c_str());
    read_liblist();
  }
  journal_append("~");
}

// Builds the list in a fixed order: the root directory, TAVO_CMD_PATH, then the AUXIL directories,
// each kept at its first place. It therefore has to run after the library slots and
// envs.auxil_dirs are filled.
void read_cmd_path() {
  std::vector<std::string>& dirs = files.cmd_dirs;
  dirs.clear();
  auto add = [&](const std::string& d) {
    for (const std::string& x : dirs)
      if (x == d) return;
    dirs.push_back(d);
  };
  add(library_path(0));
  for (const EnvEntry& e : read_env_path_list("TAVO_CMD_PATH", 220, true)) add(e.dir);
  for (const std::string& a : envs.auxil_dirs) add(a);
  for (size_t i = 0; i < dirs.size(); ++i) journal_append("~! CMD directory %zu: %s", i + 1, dirs[i].c_str());
  journal_append("~`!");
  journal_append("~");
}

void read_drc_path() {
  std::vector<std::string>& dirs = envs.drc_dirs;
  dirs.clear();
  auto add = [&](const std::string& d) {
    for (const std::string& x : dirs)
      if (x == d) return;
    dirs.push_back(d);
  };
  for (const EnvEntry& e : read_env_path_list("DRC_PATH", 220, false)) add(e.dir);
  for (const std::string& a : envs.auxil_dirs) add(a);
  // The whole chain is folded into one DRC_PATH without a continuation mark, so a reader of the
  // new value stops there and ignores DRC_PATH_1. Each directory is followed by ';', as in
  // "/a;/b;"; the empty entry at the end is skipped by read_env_path_list().
  std::string v;
  for (size_t i = 0; i < dirs.size(); ++i) {
    journal_append("~! DRC directory %zu: %s", i + 1, dirs[i].c_str());
    v += dirs[i] + ";";
  }
  set_or_warn("DRC_PATH", v, "TAVO could not add the AUXIL directories to the DRC_PATH.",
              "!         This may prevent some .CMD files from running properly.");
  journal_append("~`!");
  journal_append("~");
}

const char* library_edit_code(int n) {
  if (n < 0 || n >= int(envs.libraries.size())) return "1";
  uint8_t f = envs.libraries[size_t(n)].flags;
  // The order of the tests matters: a /L library also has the copy bit, so lock has to be asked
  // before copy to give "2.5" and not "2". An index outside the list gives "1".
  if (f & kLibDirect) return "3";
  if (f & kLibLock) return "2.5";
  if (f & kLibCopy) return "2";
  return "1";
}

const std::string& library_path(int n) {
  // The static empty string gives the reference something to refer to when the index is out of
  // range. A reference to a real path lasts only until envs.libraries grows or is reset.
  static const std::string none;
  if (n < 0 || n >= int(envs.libraries.size())) return none;
  return envs.libraries[size_t(n)].path;
}

std::string make_cell_file_path(int library, const std::string& cell, const char* extension) {
  std::string name = (is_device_name(cell) ? "@" : "") + cell + extension;
  // A negative library gives the bare file name, which is then relative to the current directory.
  return library < 0 ? name : platform::join_path(library_path(library), name);
}

}  // namespace editor
