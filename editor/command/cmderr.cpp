/*
 * Reports command errors and decides where control goes next. error() and error_text() sort out
 * the message kind and pass it to raise(), which records it in errs, shows it with the faulty
 * token marked, writes it to the journal and leaves by exception. For an ordinary error inside
 * command files, unwind_to_handler() closes levels until one has an error handler. The marks come
 * from the scan positions in sc, so these must still describe the faulty token when an error is
 * raised.
 */
#include "editor/command/cmderr.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/pump.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "platform/program.h"

namespace editor {

ErrorState errs;
void reset_errors() { errs = ErrorState{}; }

namespace {

// The line with "<<" before the faulty token and ">>" behind it.
std::string marked_line(int& open_at, int& close_at) {
  // i0_scan and i_scan are the first and last characters of the token. For "ADD BOX 5" with
  // positions 4 and 6 the result is "ADD <<BOX>> 5", open_at 4 and close_at 9, both being offsets
  // in the marked text.
  std::string out;
  const char* L = sc.cmd_line;
  int n = sc.i_eol;
  bool opened = false, closed = false;
  open_at = close_at = -1;
  for (int i = 0; i < n; ++i) {
    if (i == sc.i0_scan && !opened) {
      open_at = static_cast<int>(out.size());
      out += "<<";
      opened = true;
      // A pushed-back token has not been accepted, so the empty mark "<<>>" stands in front of it.
      if (sc.push_back) {
        close_at = static_cast<int>(out.size());
        out += ">>";
        closed = true;
      }
    }
    out += L[i];
    if (i == sc.i_scan && !closed) {
      // The scan stopped before the token start was met; the single character at i_scan is marked
      // instead.
      if (!opened) {
        open_at = static_cast<int>(out.size()) - 1;
        out.insert(out.size() - 1, "<<");
        opened = true;
      }
      close_at = static_cast<int>(out.size());
      out += ">>";
      closed = true;
    }
  }
  // Positions at or beyond the end of the line put the marks behind the text.
  if (!opened) {
    open_at = static_cast<int>(out.size());
    out += "<<";
  }
  if (!closed) {
    close_at = static_cast<int>(out.size());
    out += ">>";
  }
  return out;
}

// The form the journal gets: "! " before the line and after every line end
// inside it; "<<>>" for an empty line.
std::string journal_marked_line() {
  std::string out = "! ";
  const char* L = sc.cmd_line;
  int n = sc.i_eol;
  if (n == 0) return out + "<<>>";
  bool opened = false, closed = false;
  for (int i = 0; i < n; ++i) {
    if (i == sc.i0_scan && !opened) {
      out += "<<";
      opened = true;
      if (sc.push_back) {
        out += ">> ";
        closed = true;
      }
    }
    out += L[i];
    if (L[i] == '\n') out += "! ";
    if (i == sc.i_scan && opened && !closed) {
      out += ">>";
      closed = true;
    }
  }
  if (!opened) out += "<<";
  if (!closed) out += ">>";
  return out;
}

// Common exit for all errors; it never returns. A soft error leaves command files open and keeps
// the earlier file and line in errs.last, but replaces the message.
[[noreturn]] void raise(std::string msg, bool cancel, bool soft) {
  bool was_off = journal.off;
  // The journal is switched on so that the error is recorded even where logging was off. Near the
  // end, only a soft error restores the old setting.
  journal.off = false;
  console.error_on_display = false;
  errs.error_shown = false;
  files.just_opened = false;
  files.skip_pending = false;
  files.skip_label.clear();
  if (reading_command_file() && !soft) {
    // Taken before unwinding, which closes the level that these values describe.
    errs.last.line = files.line_number;
    errs.last.file = cur_level().path;
  } else if (!soft) {
    errs.last.line = 0;
    errs.last.file.clear();
  }
  if (cancel) {
    msg = "Command Cancelled";
    errs.cancel = true;
  }
  if (msg.size() > 4096) msg.resize(4096);
  errs.last.message = msg;
  // During startup the error goes to the journal only. The rest of the line is dropped and the
  // display is not touched.
  if (session.starting) {
    journal_append("~! --- ");
    journal_data(msg);
    journal_append("\n!");
    journal_append("~");
    sc.i_scan = sc.i_eol;
    sc.token_class = 0;
    sc.push_back = false;
    throw CommandError{1};
  }
  journal_append("~~");
  SetCrtMode(1);
  int mo, mc;
  // Built before unwinding, since a handler replaces the command line being marked.
  std::string marked = marked_line(mo, mc);
  errs.last.marked_line = marked;
  errs.last.mark_open = mo;
  errs.last.mark_close = mc;
  clear_message_area();
  show_error(marked, msg);
  console.error_on_display = true;
  // Cancelling is silent, and a soft error beeps only at the base level, not inside a command
  // file.
  if (!cancel && (!soft || files.cur == files.base)) error_beep();
  bool unwind = false;
  // At the base level the faulty line goes into the command history. Inside a command file the
  // error is written to the journal instead, with file and line unless it is soft.
  if (files.cur <= files.base) {
    add_command_history(std::string_view(sc.cmd_line, static_cast<size_t>(sc.i_eol)));
  } else {
    if (!soft) {
      journal_append("~`! Error at line %d of ", files.line_number);
      journal_data(cur_level().path);
      journal_append("~");
    }
    std::string direct = journal_marked_line() + "\n! " + msg + "\n\n";
    journal_write(direct.c_str(), static_cast<int>(direct.size()), false);
    journal_write("", 0, true);
    unwind = !soft;
  }
  if (unwind && unwind_to_handler() == 2) {
    // The handler's line runs at the level that declared it, at once.
    console.error_on_display = false;
    throw CommandError{2};
  }
  int value = 1;
  discard_queue_above_level();
  if (value == 1) {
    // Moves the scanner to the end of the line so that the remainder of the failed command is not
    // read as a new one.
    sc.i_scan = sc.i_eol;
    sc.token_class = 0;
    sc.push_back = false;
  }
  journal_append("~");
  set_busy_cursor(-1);
  if (soft) journal.off = was_off;
  // An unattended session ends with exit code 10 instead of going on to the next command.
  if (session.unattended_end) throw platform::ProgramExit(10);
  throw CommandError{value};
}

}  // namespace

void error(const char* fmt, ...) {
  // The first character of the format selects the kind: \001 cancels and "^" is soft. Text
  // inserted through "%s" cannot change the kind.
  bool cancel = fmt[0] == '\001';
  bool soft = fmt[0] == '^';
  std::string msg;
  if (!cancel) {
    va_list ap;
    va_start(ap, fmt);
    char buf[4097];
    std::vsnprintf(buf, sizeof buf, soft ? fmt + 1 : fmt, ap);
    va_end(ap);
    msg = buf;
  }
  raise(msg, cancel, soft);
}

// For text that is already complete: percent signs stay as they are, and here a leading "^" in the
// message itself makes it soft.
void error_text(const std::string& message) {
  bool soft = !message.empty() && message[0] == '^';
  raise(soft ? message.substr(1) : message, false, soft);
}

void cancel_command() { error("\001"); }

// Returns 2 when a handler was found; its text is then the current command line and its level
// stays open. Returns 1 when the base level is reached without one.
int unwind_to_handler() {
  while (files.cur > files.base) {
    std::string handler;
    if (take_error_handler(files.cur, handler)) {
      journal_append("~");
      set_command_line(handler.data(), static_cast<int>(handler.size()));
      return 2;
    }
    // While recovering, an error that would close level 1 stops the program, because that level is
    // the journal being replayed.
    if (journal.recovering && files.cur == 1 && !journal.recovery_path.empty())
      crash("Error exit from journal file: \t\"%s\"\t at line %d", journal.recovery_path.c_str(),
            files.line_number);
    close_level();
  }
  if (console.view_off) xset_view_off(0);
  files.just_opened = false;
  files.skip_pending = false;
  return 1;
}

void unwind_command_files() { unwind_to_handler(); }

// With text, raises it as an error of its own; without, shows the last recorded error again. The
// second form works only inside a command file.
void exec_error_cmd() {
  int at0 = sc.i0_scan, at = sc.i_scan;
  bool was_off = journal.off;
  journal.off = false;
  std::string text = get_string_arg("");
  journal.off = was_off;
  xget_token(kEmptyTable, kKeyword, "");
  if (sc.token_class != kEnd) error("Expected end of command");
  if (!text.empty()) {
    if (text.size() > 4000) text.resize(4000);
    // Reading the text moved the scan positions. Restoring them puts the marks on the token that
    // was current when the command began.
    sc.i0_scan = at0;
    sc.i_scan = at;
    sc.push_back = false;
    error("%s", text.c_str());
  }
  if (files.cur <= files.base) error("Posting of errors is only permitted in command files");
  if (errs.last.line == 0) error("No last error to post");
  journal_append("~`! ERROR => Posting error");
  clear_message_area();
  show_posted_error(strprintf("Error at line %d of %s", errs.last.line, errs.last.file.c_str()),
                    errs.last.marked_line, errs.last.message);
  errs.error_shown = true;
  console.error_on_display = true;
  journal_append("~");
}

void clear_error_shown() {
  errs.error_shown = false;
  console.error_on_display = false;
}

std::string system_error_text() {
  if (errno == 0) return "????";
  const char* t = std::strerror(errno);
  return t ? t : "????";
}

}  // namespace editor
