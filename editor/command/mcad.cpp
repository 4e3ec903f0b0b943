#include "editor/command/mcad.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/dos.h"
#include "editor/command/environ.h"
#include "editor/command/filetab.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/pump.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/ui/console.h"

namespace editor {

namespace ui = platform::ui;

namespace {

struct MainState {
  ui::Hwnd main = nullptr;
  bool completion = false;
  bool sync_flag = false;
  int exit_code = 0;
};
MainState mw;

ui::Param MainWndProc(ui::Hwnd w, ui::Msg m, ui::Param wp, ui::Param lp) {
  switch (m) {
    case ui::WM_DESTROY:
      ui::post_quit_message(mw.exit_code);
      return 0;
    case ui::WM_CLOSE:
      if (session.orderly_end) throw SessionEndReturn{5};
      if (session.end_in_progress) return 0;
      if (confirm_end_session() == 0) throw SessionEndReturn{5};
      return 0;
    case ui::WM_PAINT:
      ui::validate(w);
      return 0;
    case ui::WM_TIMER:
      return 0;
    case ui::WM_USER + 1:
      run_command_line(static_cast<int>(wp));
      ui::post_message(w, ui::WM_USER + 2);
      return 0;
    case ui::WM_USER + 2:
      next_command(0);
      return 0;
    case ui::WM_USER + 3:
      tavo();
      return 0;
    case ui::WM_USER + 4:
      // The waiter of a started program: 1 when the program has ended.
      if (wp == 1) complete_wait();
      return 0;
    case ui::WM_USER + 6:
      mw.sync_flag = true;
      return 0;
    case ui::WM_CHAR:
      // Esc while the session starts or ends: a pause, so that the text
      // window can be read before the picture comes (or the editor ends).
      if (wp == 0x1B && (session.starting || session.end_in_progress) && !session.pause_requested) {
        session.pause_requested = true;
        return 0;
      }
      return ui::def_window_proc(w, m, wp, lp);
    default:
      return ui::def_window_proc(w, m, wp, lp);
  }
}

}  // namespace

ui::Hwnd main_window() { return mw.main; }

int EventLoop() {
  for (;;) {
    try {
      ui::Message m;
      while (ui::get_message(m)) ui::dispatch_message(m);
      return static_cast<int>(m.wparam);
    } catch (const CommandError& e) {
      if (e.value == 2)
        ui::post_message(mw.main, ui::WM_USER + 1, sc.i_eol, 0);
      else
        ui::post_message(mw.main, ui::WM_USER + 2);
    } catch (const SessionEndReturn&) {
      mw.exit_code = session.orderly_end ? 0 : 5;
      ui::destroy_window(mw.main);
    }
  }
}

void ModelessLoop(const char*) {
  mw.completion = false;
  bool was_off = console.view_off;
  if (was_off) xset_view_off(0);
  ui::set_timer(mw.main, 3, 150);
  ui::run_until(&mw.completion);
  ui::kill_timer(mw.main, 3);
  mw.completion = false;
  if (was_off) xset_view_off(1);
}

void complete_wait() { mw.completion = true; }

void Sync() {
  mw.sync_flag = false;
  ui::sync(mw.main, ui::WM_USER + 6);
  mw.sync_flag = false;
}

void Sync1() { ui::sync_keyboard(); }

void reset_editor() {
  reset_util();
  reset_names();
  reset_console();
  reset_scan();
  reset_errors();
  reset_journal();
  reset_filetab();
  reset_pump();
  reset_dispatch();
  reset_args();
  reset_cmdfiles();
  reset_macros();
  reset_session();
  reset_environ();
  reset_dos();
  sysmac = SystemMacroState{};
  mw = MainState{};
  if (hooks.reset) hooks.reset();
}

void Cleanup() {
  journal_write("", 0, true);
  reap_spawned();
  close_all_files();
  if (hooks.cleanup) hooks.cleanup();
  platform::ui::backend().flush();
}

namespace {

int WinMain() {
  mw.main = ui::create_window("tavo_main", nullptr, 0, MainWndProc);
  ui::post_message(mw.main, ui::WM_USER + 3);
  return EventLoop();
}

}  // namespace

namespace {

// BATCH among the start options (a prefix of it, before any '='): a batch
// run stays on the console even where a display is at hand.
bool batch_option(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string w = args[i].substr(0, args[i].find('='));
    if (w.size() < 2 || w.size() > 5) continue;
    bool prefix = true;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(w[k])) != "BATCH"[k]) prefix = false;
    if (prefix) return true;
  }
  return false;
}

const char* const kUsage =
    "Usage: tavo32 CELL [OPTION[=VALUE]...] [@OPTIONS_FILE...]\n"
    "  Edits the cell CELL (a name, or a path to the cell file without .CEL) of\n"
    "  the layout editor TAVO32.  Options: DIV, NDIV, QDIV, LOG, D16, DEPTH,\n"
    "  WINDOWS, TAVO, RAM, PAUSE, MAX_CELL_DEPTH, HWND, TMP, STARTUP, AUX,\n"
    "  ALWAYS, MENU, ENVIRONMENT, CANCEL, LEAVE, EXIT, QUIT, BEEP, VIEW_ONLY,\n"
    "  MAXIMIZE, LIMIT, BATCH, KEEP_LIBRARY_CELLS.\n"
    "  With DISPLAY set (and no BATCH) the editor opens its window on that X\n"
    "  display; otherwise it runs on the console, reading commands from\n"
    "  standard input.\n";

}  // namespace

int tavo32_main(int argc, char** argv) {
  reset_editor();
  ui::reset();
  session.argv.assign(argv + 1, argv + argc);
  // A first argument that is an option of the usual kind is no cell name.
  if (!session.argv.empty() && session.argv[0].size() > 1 && session.argv[0][0] == '-') {
    const std::string& a = session.argv[0];
    if (a == "--help" || a == "-h" || a == "-?") {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      return 0;
    }
    std::fprintf(stderr, "tavo32: unknown option %s\n%s", a.c_str(), kUsage);
    return 10;
  }
  // On an X display the editor shows its windows there; otherwise, or in a
  // batch run, it runs headless on its console.
  bool on_display = false;
  if (!ui::backend_chosen() && ui::display_available() && !batch_option(session.argv)) {
    std::string why;
    if (auto b = ui::make_x11_backend(why)) {
      ui::set_backend(std::move(b));
      on_display = true;
      // Without its window the session cannot go on: the journal is written
      // out so that the next start recovers it, as after a closed window.
      ui::set_display_lost_hook([] {
        journal_write("", 0, true);
        return 5;
      });
    } else {
      std::fprintf(stderr, "tavo32: %s; running on the console\n", why.c_str());
    }
  }
  int code = 0;
  try {
    try {
      code = WinMain();
    } catch (const ui::InputNeeded&) {
      console.batch = true;
      check_interactive();
    } catch (const std::bad_alloc&) {
      crash("Insufficient memory?  call to must_alloc(%d) failed.\nCalled at line %d of file %s", 0, 0, "mcad");
    }
  } catch (const platform::ProgramExit& e) {
    code = e.code;
  }
  Cleanup();
  ui::reset();
  if (on_display) ui::set_backend(nullptr);
  return code;
}

}  // namespace editor
