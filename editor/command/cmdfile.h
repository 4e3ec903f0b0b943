// Command files: the @ command opens one, and the command pump takes its lines
// one by one; files nest up to 32 levels above the level at which the user
// types.  Labels with SKIP_TO and BACK_TO, RETURN and the blocks IF, ELSEIF,
// ELSE and WHILE closed by "}" only make sense in files and live here too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace editor {

constexpr int kMaxLevels = 32;
constexpr int kMaxBlocks = 16;

struct LabelEntry {
  int32_t line = 0;
  int32_t start = 0;  // file position of the label's line
  std::string name;
  uint8_t depth = 0;
  uint8_t lowest = 0;
};

struct BlockSlot {
  uint8_t kind = 0;  // 74 IF, 75 ELSEIF, 76 ELSE, 77 WHILE
  int32_t line = 0;  // the opening line's number (its last physical line)
  int32_t start = 0;
  bool open_branch = false;
  // Number of the opening line's first physical line, where a WHILE is
  // read again from.
  int32_t first_line = 0;
};

struct Level {
  int slot = -1;  // file-table stream
  FILE* fp = nullptr;
  std::string path;
  int32_t lines_read = 0;
  int32_t bytes_read = 0;
  int32_t block_depth = 0;
  int32_t lowest_depth = 0;
  int32_t if_state = 0;
  std::vector<LabelEntry> labels;
  // The furthest line start of a label recorded: a label further on is read
  // for the first time and has no earlier record to replace.
  int32_t labels_end = -1;
  BlockSlot blocks[kMaxBlocks + 2];
  bool view = false;
  bool xselect = false;
  bool flat_journal = true;
  bool screen_log = true;
  uint8_t detail = 2;  // 1 BRIEF, 2 NORMAL, 3 DEBUG
};

struct CmdFileState {
  Level levels[kMaxLevels + 1];
  int cur = 0;   // current command-file level
  int base = 0;  // level at which the user types
  int32_t line_number = 0;
  int32_t line_start = 0;
  int first_join = 8000;
  bool skip_pending = false;
  std::string skip_label;
  bool just_opened = false;
  // SKIP_TO has found its label: the rest of the label's line, now in
  // cmd_line, runs as a line of its own (a block may open there).
  bool skip_found = false;
  int64_t first_command_marker = 0;
  int shell_level = 0;
  // Open SHELL levels, innermost last.
  struct Shell {
    std::string name;
    std::string menu, submenu;  // current when the shell was opened
    int base = 0;               // the base level below it
    std::string line;           // the command line that opened it
  };
  std::vector<Shell> shells;
  std::string start_file, always_file;  // start options STARTUP and ALWAYS
  std::vector<std::string> cmd_dirs;    // command-file directories, in search order
};
extern CmdFileState files;
void reset_cmdfiles();

inline bool reading_command_file() { return files.cur > files.base; }
bool block_open();
Level& cur_level();

void exec_at_cmd();
// Makes the stream in a file-table slot the innermost command-file level
// (the @ command, and result files of programs the editor ran).
Level& push_command_level(int slot, bool view, bool xselect, bool flat);
int read_command_file_line();
void define_label(const char* name);
void exec_skip_to_cmd();
void exec_back_to_cmd();
void exec_return_cmd();
void exec_if_cmd(int token);
void exec_end_block_cmd();
// Closes the innermost file (the error unwinding and the end of a file).
void close_level();
// The IF state advances by one for every command run.
void advance_if_state();
void skip_bracketed_condition();

}  // namespace editor
