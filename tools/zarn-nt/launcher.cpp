// The legacy-name launcher.  Old command files, scripts and menus still name
// the programs by their old file names; each old name is a link to this
// program, which finds the program that now carries the new name -- in its
// own directory, then the current directory, then PATH -- and runs it with
// the arguments it was given, unchanged, and ends with that program's exit
// code.
#include "tools/zarn-nt/launcher.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

struct Launcher {
  const char* old_name;  // the name this copy is called by
  const char* runs;      // the program it stands for
};

const Launcher kLaunchers[] = {
    {"zarn-nt", "zarn"},        {"zarn-ntx", "zarnx"},   {"zarnru-nt", "ruleszarn"}, {"geochk-nt", "geochk"},
    {"geochk-ntx", "geochkx"},  {"gcru-ntx", "gcrulesx"}, {"vuz-od", "lpe"},
};

struct NoticeRow {
  const char* old_name;
  const char* new_name;
};
const NoticeRow kReleased[] = {
    {"GEOCHK-NT.EXE", "GEOCHK.EXE"}, {"GCRUL-NT.EXE", "GCRULES.EXE"}, {"ZARN-NT.EXE", "ZARN.EXE"},
    {"ZARNRU-NT.EXE", "RULESZARN.EXE"}, {"VAZ-UD.EXE", "ZOV.EXE"}, {"VUZ-OD.EXE", "DUZ.EXE"},
};
const NoticeRow kBeta[] = {
    {"ZARN-NTX.EXE", "ZARNX.EXE"},
    {"ZARNR-NTX.EXE", "RULESZRX.EXE"},
    {"GEOCHK-NTX.EXE", "GEOCHKX.EXE"},
    {"GCRU-NTX.EXE", "GCRULESX.EXE"},
};

void print_notice(const std::string& own) {
  size_t longest = 0;
  for (const NoticeRow& r : kReleased) longest = std::max(longest, std::string(r.old_name).size());
  for (const NoticeRow& r : kBeta) longest = std::max(longest, std::string(r.old_name).size());
  int column = int(longest) + 1;
  std::printf(
      "%s was called without arguments.\n\nWe have declared the DOS versions of the DRC, ZARN, and ZOV obsolete.\n"
      "This allowed us to simplify the file names for the windows versions\nof these programs.  The name changes "
      "are as follows:\n\n",
      own.c_str());
  std::printf("%20s%-*s=> New Name\n", "", column, "Old Name");
  std::printf("Released versions:\n");
  for (const NoticeRow& r : kReleased) std::printf("%20s%-*s=> %s\n", "", column, r.old_name, r.new_name);
  std::printf("Beta test versions:\n");
  for (const NoticeRow& r : kBeta) std::printf("%20s%-*s=> %s\n", "", column, r.old_name, r.new_name);
  std::printf(
      "\nSince users may have the old names built into .CMD, .BAT, and .MEN\nfiles, we have supplied a series of "
      "dummy routines with the old names\nthat call the renamed programs.  This is one of those programs.\n");
}

}  // namespace

int legacy_launcher_main(int argc, char** argv) {
  std::string own = platform::file_name_of(argc > 0 ? argv[0] : "zarn-nt");
  for (char& c : own)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const Launcher* me = &kLaunchers[0];
  for (const Launcher& l : kLaunchers)
    if (own == l.old_name) me = &l;
  if (argc < 2) {
    print_notice(me->old_name);
    return 10;
  }
  std::vector<std::string> search = {platform::self_directory(), "."};
  if (auto path = platform::get_env("PATH"))
    for (const std::string& d : platform::split_path_list(*path)) search.push_back(d);
  std::string found;
  for (const std::string& dir : search) {
    if (dir.empty()) continue;
    std::string candidate = platform::join_path(dir, me->runs);
    if (platform::is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) {
    std::printf("\n%s failed!\n", me->old_name);
    std::printf("Could not find program file: %s\n", me->runs);
    std::printf("Search path:\n");
    for (const std::string& dir : search)
      if (!dir.empty()) std::printf("   %s\n", dir.c_str());
    return 10;
  }
  std::vector<std::string> args = {found};
  std::string shown = "\"" + found + "\"";
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
    shown += std::string(" ") + argv[i];
  }
  std::printf("%s\n", shown.c_str());
  std::fflush(stdout);
  pid_t pid = platform::start_program(args);
  if (pid < 0) {
    std::printf("\n%s failed!\n", me->old_name);
    std::printf("Could not start program file: %s\n", found.c_str());
    return 10;
  }
  // The program's exit code is passed on, so that a script that still runs
  // the old name sees a failed or cancelled run as one.
  int code = platform::wait_program(pid);
  return code < 0 ? 10 : code;
}
