// The session: the start (banner, command line and options, journal and
// recovery, the first commands) and its end (EXIT, QUIT, LEAVE, JOURNAL).
// The design database, the library path and the settings directories join
// here as they are built.
#pragma once

#include <string>
#include <vector>

namespace editor {

struct SessionState {
  std::vector<std::string> argv;  // the program's arguments
  bool starting = false;
  bool unattended = false;      // BATCH, LEAVE, EXIT or QUIT given
  bool unattended_end = false;  // LEAVE, EXIT or QUIT: any command error ends with code 10
  std::string end_word;         // LEAVE, EXIT or QUIT as typed
  bool view_only = false;
  int log_interval = 0;         // LOG option; 0: after every command
  int pause = 0;
  int div = 1000;
  bool div_given = false;
  int batch = 0;                // 0 none, 1 attended (BATCH), 2 non-interactive (BATCH=ON)
  bool warnings = false;
  bool orderly_end = false;
  bool end_in_progress = false;
  bool edit_used = false;
  int keep_library_cells = 0;
  int edit_level = 0;           // 0 at the root
  std::string root_cell;        // cell name
  std::string root_dir;         // its directory, full path
  std::string root_arg;         // the first word as given
  bool root_star = false;
  std::string tmp_dir;
  std::string menu;
  std::string submenu;
  int exit_code = 0;
  // Start-up options the database reads.
  int d16 = 0;
  int depth = 255;
  int max_cell_depth = 24;
  int windows_mb = 0;  // WINDOWS=
  int tavo_mb = 0;     // TAVO=
  int ram_mb = 0;      // RAM=
  bool limit = false;
  bool maximize = false;
  int cancel_key = 0;  // CANCEL: the function key (1-12) that cancels while a point is awaited
  bool root_new = false;  // the root cell has no file yet
  bool root_settings = false;  // its cell file carries a settings image
  bool level_view_only = false;  // the current edit level is VIEW_ONLY
  // The session end.
  int cells_installed = 0;
  int cells_failed = 0;
  bool pause_requested = false;
  std::vector<std::pair<std::string, std::string>> options;  // name, value as read
};
extern SessionState session;
void reset_session();

// WM_USER+3: the session start; ends by asking the pump for the first command.
void tavo();
void read_command_line();
void note_startup_warning();
[[noreturn]] void end_session(bool save);
void end_countdown();
void print_continue_prompt();
void enter_to_continue1();
// Turns a written .TMP into the cell file, keeping the old one as .CL1;
// 0, or -1 after a save error.
int install_saved_cell(const std::string& tmp_path, bool returned);

void exec_exit_cmd();
void exec_quit_cmd();
void exec_leave_cmd();
void exec_journal_cmd();

// The version text shown in the banner and the journal.
extern const char* const kVersionText;

}  // namespace editor
