// QZ_ICON: the desktop icon's target.  It reads the installation's directory
// settings (SETTINGS/QZ_DIRS.DAT beside its own program file), runs a
// one-time installation step when one is present, writes a shell script
// that sets up the suite's environment (TAVO_HOME, TAVO_USER, TAVO_DIST and
// PATH), and opens a command shell on it.  Every failure is shown in a
// message box, after which the program ends with exit code 10.
#include "tools/qz_icon/qz_icon.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/ui/console.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace {

// Shows the message ('^': with the system's reason) and ends with code 10.
[[noreturn]] void crash(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void crash(const char* fmt, ...) {
  int err = errno;
  bool with_reason = fmt[0] == '^';
  if (with_reason) ++fmt;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = tools::vformat(fmt, ap);
  va_end(ap);
  if (with_reason && err != 0) msg += tools::format("\nSystem reports: %s.", std::strerror(err));
  std::fflush(stdout);
  platform::ui::BoxSpec box;
  box.title = "QZ_ICON IS ABOUT TO CRASH";
  box.text = msg;
  box.buttons = {"OK"};
  box.default_button = 0;
  platform::ui::backend().message_box(box);
  platform::ui::backend().flush();
  throw platform::ProgramExit(10);
}

struct Settings {
  std::optional<std::string> user, dist, share;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A directory value: '\' read as '/', one trailing '/' allowed.
std::string directory_value(std::string v) {
  v = platform::normalize_separators(v);
  if (v.size() > 1 && v.back() == '/') v.pop_back();
  return v;
}

Settings read_settings(const std::string& path) {
  errno = 0;
  auto text = platform::resolve_existing(path) ? platform::read_file(*platform::resolve_existing(path))
                                               : std::optional<std::string>();
  if (!text) {
    if (errno == 0) errno = ENOENT;
    crash("^Invalid setup -- Could not open file: %s.", path.c_str());
  }
  Settings s;
  const char* file = path.c_str();
  int line_no = 0;
  size_t at = 0;
  while (at <= text->size()) {
    size_t nl = text->find('\n', at);
    std::string line = text->substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text->size() + 1 : nl + 1;
    ++line_no;
    size_t p = 0;
    while (p < line.size() && blank(line[p])) ++p;
    if (p >= line.size() || line[p] == '!') continue;
    size_t k = p;
    while (k < line.size() && !blank(line[k]) && line[k] != '=') ++k;
    std::string key = line.substr(p, k - p);
    if (key.size() >= 30) crash("Syntax error on line %d of %s.\nUnknown line type.", line_no, file);
    std::string upper = key;
    tools::to_upper_case(upper);
    std::optional<std::string>* slot = upper == "QZ_USER"    ? &s.user
                                       : upper == "QZ_DIST"  ? &s.dist
                                       : upper == "QZ_SHARE" ? &s.share
                                                             : nullptr;
    if (!slot) crash("Syntax error on line %d of %s.\nUnknown line type '\"%s\".", line_no, file, key.c_str());
    if (slot->has_value()) crash("Error on line %d of %s.\n\"%s\" already defined.", line_no, file, key.c_str());
    p = k;
    while (p < line.size() && blank(line[p])) ++p;
    if (p >= line.size() || line[p] != '=') crash("Syntax error on line %d of %s -- Missing '='.", line_no, file);
    ++p;
    while (p < line.size() && blank(line[p])) ++p;
    size_t close = p < line.size() && line[p] == '"' ? line.find('"', p + 1) : std::string::npos;
    if (close == std::string::npos) crash("Syntax error on line %d of %s -- Missing quote(\").", line_no, file);
    std::string value = directory_value(line.substr(p + 1, close - p - 1));
    p = close + 1;
    while (p < line.size() && blank(line[p])) ++p;
    if (p < line.size() && line[p] != '!')
      crash("Syntax error on line %d of %s.\nExtra characters at end of line.", line_no, file);
    if (!tools::directory_exists(value)) {
      if (slot == &s.share) continue;  // a missing shared directory is left out
      crash("Error on line %d of %s.\nDirectory \"%s\" does not exist.", line_no, file, value.c_str());
    }
    *slot = value;
  }
  if (!s.user) crash("Error in %s -- QZ_USER not defined.", file);
  if (!s.dist) crash("Error in %s -- QZ_DIST not defined.", file);
  return s;
}

// A text as one word of a shell script, whatever it holds.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// PATHEXT without its ".CMD" entries (any case, with the ';' behind them).
std::string without_cmd(const std::string& v) {
  std::string out;
  size_t at = 0;
  while (at <= v.size()) {
    size_t semi = v.find(';', at);
    std::string item = v.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    std::string up = item;
    tools::to_upper_case(up);
    if (up != ".CMD") {
      out += item;
      if (semi != std::string::npos) out += ';';
    }
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  return out;
}

}  // namespace

int qz_icon_main(int, char**) {
  tools::reset_console();
  const std::string install = platform::self_directory();
  const std::string settings_file = platform::join_path(install, "SETTINGS/QZ_DIRS.DAT");
  Settings s = read_settings(settings_file);
  const std::string user = *s.user;
  std::string dist = *s.dist;

  // The one-time installation step, when the installation holds one.
  if (auto inst = platform::resolve_existing(platform::join_path(install, "INST"))) {
    if (tools::is_plain_file(*inst)) {
      platform::run_program({*inst, dist, user});
      platform::remove_file(*inst);
    }
  }

  bool keep_dist = dist != user;
  std::string home = user + ";";
  std::string path_dirs = user + ":";
  if (keep_dist) {
    home += dist + ";";
    path_dirs += dist + ":";
  }
  if (s.share) {
    home += *s.share + ";";
    path_dirs += *s.share + ":";
  }

  const std::string tmp = platform::join_path(user, "TMP");
  errno = 0;
  if (!platform::make_directory(tmp)) crash("^Could not find or create directory: %s.", tmp.c_str());
  const std::string script = platform::join_path(tmp, "QZ-ENV.sh");
  const std::string autoexec = platform::join_path(user, "AUTOEXEC.sh");
  std::string t;
  t += "# This file is recreated every time you click the TAVO Icon.\n"
       "# Changing it won't do any good.  Notice the call to AUTOEXEC.sh\n"
       "# at the end of this file.  AUTOEXEC.sh is NOT automatically\n"
       "# recreated.  Modifing it allows you to have the last word.\n";
  t += "echo " + shell_quote("Executing: " + script) + "\n";
  t += "TAVO_HOME=" + shell_quote(home) + "; export TAVO_HOME\n";
  t += "TAVO_USER=" + shell_quote(user) + "; export TAVO_USER\n";
  t += "TAVO_DIST=" + shell_quote(keep_dist ? dist : user) + "; export TAVO_DIST\n";
  t += "PATH=" + shell_quote(path_dirs + platform::get_env_or("PATH", "")) + "; export PATH\n";
  if (auto ext = platform::get_env("PATHEXT")) t += "PATHEXT=" + shell_quote(without_cmd(*ext)) + "; export PATHEXT\n";
  t += "if [ -f " + shell_quote(autoexec) + " ]; then\n";
  t += "  echo " + shell_quote("Executing: " + autoexec) + "\n";
  t += "  . " + shell_quote(autoexec) + "\n";
  t += "fi\n";
  errno = 0;
  if (!platform::write_file_atomic(script, t)) crash("^Could not open/create file: %s.", script.c_str());

  // The shell reads the script and then serves the user; with no one at the
  // terminal it finds its input at an end and stops.
  std::string shell = platform::command_shell();
  std::fflush(stdout);
  errno = 0;
  pid_t pid = platform::start_program({"/bin/sh", "-c", ". \"$1\" && exec \"$2\" -i", "qz_icon", script, shell});
  if (pid < 0) crash("^Starting the shell %s failed", shell.c_str());
  platform::wait_program(pid);
  return 0;
}
