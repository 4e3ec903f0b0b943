// Where everything lives: the home directories with their AUXIL, SETTINGS
// and TMP subdirectories, the cell libraries of TAVO_PATH, the directories
// searched for command files and rule files, and the environment passed on
// to the programs the editor starts.  All of it is settled once at the
// session start and journaled, so that a journal shows the setting of its
// session.
//
// Paths keep their case (the file system tells case apart); lists of
// directories are separated by ';' (':' accepted too), and a library flag
// (/C /D /L /V) counts only after a blank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor {

// Library flags.
enum : uint8_t {
  kLibValid = 0x01,
  kLibCopy = 0x04,    // cells may be copied out for local editing (/C)
  kLibDirect = 0x08,  // cells are edited in place (/D)
  kLibLock = 0x10,    // check-out library (/L, which also copies: 0x14)
};

struct LibraryDir {
  std::string path;  // full path, no trailing '/'
  uint8_t flags = kLibValid;
  bool network = false;
};

struct EnvState {
  std::vector<std::string> home_dirs;   // 1 to 3
  std::vector<std::string> auxil_dirs;  // the AUXIL subdirectories that exist
  bool home_defaulted = false;
  std::string settings_dir;
  std::string tmp_dir;
  std::vector<LibraryDir> libraries;  // [0]: the root cell's directory
  int lock_libraries = 0;
  std::vector<std::string> drc_dirs;
  std::string project;  // TAVO_PROJECT
  std::string user;     // TAVO_USER
};
extern EnvState envs;
void reset_environ();

struct EnvEntry {
  std::string dir;
  int variable = 0;  // 0 the name itself, n the name with "_n"
};
// Reads a path list variable with its numbered continuations; entries that
// do not exist are warnings and skipped.
std::vector<EnvEntry> read_env_path_list(const std::string& name, size_t max, bool switches);
std::string numbered_env_name(int n, const std::string& name);
std::string quote_for_command_line(const std::string& text);

void find_home_directories();
void find_auxil_directories();
void make_settings_directory();
void check_settings_writable();
void make_tmp_directory();
void check_tmp_writable();
void extend_system_path();
void export_user_and_dist();
void journal_home_directories();
void read_library_path();
void read_cmd_path();
void read_drc_path();
// "3", "2.5", "2" or "1" for library n.
const char* library_edit_code(int n);
// The cell file of a cell in library n ("@" before a device name).
std::string make_cell_file_path(int library, const std::string& cell, const char* extension);
// Library n's directory ("" for -1).
const std::string& library_path(int n);

}  // namespace editor
