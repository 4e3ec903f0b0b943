/*
 * Feeds command lines to the interpreter one at a time. next_command takes a line from the queue,
 * else from the open command file, else from the user, loads it into the scanner state sc and
 * posts its length to the main window. When that message arrives, run_command_line scans and
 * dispatches the line, and the window procedure then asks for the next one. Both halves share sc
 * and pump, so the loaded line has to stay intact until its message is handled.
 */
#include "editor/command/pump.h"

#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/mcad.h"
#include "editor/command/scan.h"
#include "platform/ui/ui.h"

namespace editor {

PumpState pump;
void reset_pump() { pump = PumpState{}; }

// Entries come back in reverse order, so commands meant to run as A then B must be queued B first.
// Each is stamped with the current file level, which decides when it may run and when an error
// drops it.
void queue_command(const std::string& text, int kind) {
  if (text.empty()) return;
  if (static_cast<int>(pump.queue.size()) >= kQueueSize) error("Command queue overflow");
  pump.queue.push_back(QueueEntry{text, static_cast<uint8_t>(files.cur), static_cast<uint8_t>(kind)});
}

// Stops at the first entry of a lower level, so commands queued by the callers survive. A
// confirmed forced exit stays too, along with everything beneath it.
void discard_queue_above_level() {
  while (!pump.queue.empty() && pump.queue.back().level >= files.cur) {
    if (pump.queue.back().kind == 1 && confirm_exit_anyway()) break;
    pump.queue.pop_back();
  }
}

namespace {

// Lets pending window messages through while a command file is read, every
// few milliseconds rather than for every line.
void let_messages_through() {
  uint64_t now = platform::ui::now_ms();
  if (now - pump.last_drain_ms < 5) return;
  pump.last_drain_ms = now;
  if (!console.view_off) compute_command_prompt();
  platform::ui::Message m;
  for (;;) {
    if (!platform::ui::peek_message(m, false)) break;
    if (m.msg == platform::ui::WM_QUIT) {
      platform::ui::peek_message(m, true);
      complete_wait();
      break;
    }
    // The paint message stays queued while drawing is off. The loop must stop here, since peeking
    // without removal would return the same message again.
    if (console.view_off && m.msg == platform::ui::WM_PAINT) break;
    platform::ui::peek_message(m, true);
    platform::ui::dispatch_message(m);
  }
}

}  // namespace

int next_command(int no_post) {
  journal_append("~");
  if (pump.typed_line) add_command_history(std::string_view(sc.cmd_line, static_cast<size_t>(sc.i_eol)));
  pump.queued_line = false;
  sc.cmd_line[0] = 0;
  int len = -1;
  // Entries of a lower level wait until the command files above them have ended.
  while (!pump.queue.empty() && pump.queue.back().level >= files.cur) {
    QueueEntry e = std::move(pump.queue.back());
    pump.queue.pop_back();
    // The entry is already popped, so empty() means that nothing else waits beneath it.
    if (e.text == "####" && pump.queue.empty()) {
      // The whole picture, once: switching drawing on draws it.
      if (console.view_off) {
        console.deferred |= 1;
        xset_view_off(0);
      } else if (hooks.deferred_redraw) {
        hooks.deferred_redraw(1);
      }
      continue;
    }
    len = static_cast<int>(e.text.size());
    // Clipping to one past kMaxLine bounds the copy but leaves the length too long, so
    // run_command_line still rejects the line.
    if (len > kMaxLine + 1) len = kMaxLine + 1;
    std::memcpy(sc.cmd_line, e.text.data(), static_cast<size_t>(len));
    pump.queued_line = true;
    pump.typed_line = false;
    break;
  }
  if (len < 0) {
    if (reading_command_file()) {
      pump.typed_line = false;
      if (console.busy_code <= 0) set_busy_cursor(34);
      len = read_command_file_line();
      let_messages_through();
    } else {
      pump.typed_line = true;
      console.typed_line = true;
      do {
        len = request_command();
      } while (len <= 0);
    }
  }
  if (!pump.typed_line) console.typed_line = false;
  sc.cmd_line[len] = 0;
  sc.cmd_line[len + 1] = 0;
  sc.push_back = false;
  // Starting at -1 lets even an empty line enter the loop of run_command_line once.
  sc.i_scan = -1;
  sc.i0_scan = 0;
  sc.i_eol = len;
  sc.command_start = 0;
  sc.substitutions = 0;
  if (!no_post) platform::ui::post_message(main_window(), platform::ui::WM_USER + 1, len, 0);
  return len;
}

void run_command_line(int length) {
  if (length > kMaxLine) error("Command line more than %d characters long", kMaxLine);
  sc.labels_allowed = sc.first_command_of_line = reading_command_file() && !pump.queued_line;
  while (sc.i_scan < sc.i_eol) {
    sc.push_back = false;
    int tok = xget_keyword(main_command_table(), kCommand, "");
    sc.command_start = sc.i0_scan;
    if (sc.token_class != kEnd) advance_if_state();
    if (sc.token_class == kWord && tok > 0) {
      if (!console.view_off && tok != 48)
        show_command_line();
      else
        console.prompt_refresh = true;
      if (console.busy_code > 0 && files.cur == files.base)
        set_busy_cursor(-35);
      else if (console.busy_code <= 0 && reading_command_file())
        set_busy_cursor(35);
      if (reading_command_file() && !console.view_off && !cur_level().view && console.prompt_level < 2)
        xset_view_off(1);
      sc.labels_allowed = false;
      // Cleared before the dispatch so that only this command can set it; if it does, the next
      // command counts as the first of the line.
      files.skip_found = false;
      dispatch_command();
      sc.first_command_of_line = files.skip_found;
      files.skip_found = false;
    } else if (sc.token_class == kEnd || sc.token_class == kTextLine) {
      if (sc.token_class == kEnd && sc.i_scan < sc.i_eol) continue;
    } else if (sc.token_class == kWord && tok == 0) {
      error("Unrecognizable Command");
    } else {
      error("Expected command keyword");
    }
  }
  journal_append("~");
}

}  // namespace editor
