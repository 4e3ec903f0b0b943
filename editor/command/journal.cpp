/*
 * Collects the journal line of the current command piece by piece, with a second copy for the
 * screen, and passes finished lines through a block buffer to the journal file. The append
 * functions end in journal_text, where a leading "~" closes the pending line; end_pending_line
 * then hands it to journal_write and echoes it if wanted. A line therefore stays pending until a
 * later piece closes it. The LOG command sets how much is kept and shown, and offer_recovery sorts
 * out journals left by an earlier session at start.
 */
#include "editor/command/journal.h"

#include <cstdarg>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/filetab.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "platform/files.h"
#include "platform/program.h"

namespace editor {

JournalState journal;

// Text still in the block buffer is forgotten, not written, because fill goes back to 0.
void reset_journal() {
  journal.off = false;
  journal.length = journal.echo_length = journal.lines = journal.column = 0;
  journal.text[0] = journal.echo[0] = 0;
  journal.in_comment = false;
  journal.fill = 0;
  journal.writing = false;
  journal.path.clear();
  journal.recovering = false;
  journal.recovery_path.clear();
  journal.in_nested_view = false;
  journal.in_quote = 0;
}

// The formatted result goes through journal_text, so a leading "~" acts as a control mark, and
// output beyond 8004 characters is cut. Outside text belongs in journal_data.
void journal_append(const char* fmt, ...) {
  if (journal.off) return;
  char buf[8004 + 1];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  journal_text(buf);
}

namespace {

void end_pending_line() {
  if (journal.length > 0) {
    const char* t = journal.text;
    int n = journal.length;
    // A leading backquote marks a line that goes to the file without the mark and is not echoed.
    bool quiet = t[0] == '`';
    if (quiet) {
      ++t;
      --n;
    }
    // The line end takes the place of the terminator just for the write, which is why n + 1
    // characters are passed and the terminator is put back.
    journal.text[journal.length] = '\n';
    journal_write(t, n + 1, false);
    journal.text[journal.length] = 0;
    Level& lv = cur_level();
    // Lines from the base level are echoed, those of command files when their screen log is on,
    // and "$" lines at either.
    bool echo = !quiet && (files.cur == files.base || lv.screen_log || journal.text[0] == '$');
    if (echo) {
      std::string_view e(journal.echo, static_cast<size_t>(journal.echo_length));
      if (console.crt_mode == 2)
        tprintf(kNormalColor, "%.*s\n", static_cast<int>(e.size()), e.data());
      else
        screen_log(e, journal.lines + 1);
    }
  }
}

void clear_pending() {
  // A pending line that starts with '^' leaves an open comment open for the next line; otherwise
  // the comment ends here.
  if (!(journal.echo_length > 0 && journal.echo[0] == '^')) journal.in_comment = false;
  journal.in_quote = 0;
  journal.length = journal.echo_length = journal.lines = journal.column = 0;
  journal.text[0] = journal.echo[0] = 0;
}

}  // namespace

// "~x" writes the pending line and starts a new one with x; "~~x" throws the pending line away
// first. A leading "\b" is removed after that, so "\b~x" adds "~x" as plain text.
void journal_text(const char* text) {
  if (journal.off || journal.in_nested_view) return;
  const char* t = text;
  if (t[0] == '~') {
    if (t[1] == '~') {
      t += 2;
    } else {
      ++t;
      end_pending_line();
    }
    clear_pending();
  }
  if (*t == '\b') ++t;
  // Declared outside the block because t points into it until the end of the function.
  std::string filtered;
  if (cur_level().detail == 1) {
    // BRIEF: comments are left out; one not closed by a line end goes on in
    // the next piece.  A "!" inside a quoted string or a "$" text line is
    // part of the command, not a comment: cutting it there would leave a
    // journal that no longer replays.
    for (const char* p = t; *p; ++p) {
      if (journal.in_comment) {
        if (*p == '\n') {
          journal.in_comment = false;
          filtered += *p;
        }
        continue;
      }
      // True just for the first character of a line, where '$' and '`' have their special meaning.
      bool line_start = journal.length == 0 && filtered.empty() && p == t;
      if (journal.in_quote) {
        if (*p == journal.in_quote || *p == '\n') journal.in_quote = 0;
      } else if (*p == '!') {
        journal.in_comment = true;
        continue;
      } else if (line_start && *p == '$') {
        // Using the line end as the closing quote keeps every "!" of a "$" line.
        journal.in_quote = '\n';
      } else if ((*p == '"' || *p == '\'' || *p == '~' || *p == '`') && !(line_start && *p == '`')) {
        // (a back quote leading the line only keeps it off the console)
        journal.in_quote = *p;
      }
      filtered += *p;
    }
    // A quiet line that held nothing but a comment, such as "`! note", is reduced to its mark and
    // adds nothing.
    if (filtered == "`") filtered.clear();
    t = filtered.c_str();
  }
  int len = static_cast<int>(std::strlen(t));
  if (len == 0) return;
  if (t[0] == '\n') {
    // Starting at -1 leaves the line end itself out of the column: "\nabc" has length 4 and ends
    // at column 3.
    journal.column = -1;
    // Lines are wrapped between pieces, not inside one. At column 70 a piece of 10 would reach 80,
    // so " &" and a new line with three blanks come first, and the piece ends at column 13.
    ++journal.lines;
  } else if (journal.column + len > 77 && journal.column > 0) {
    if (journal.length + 5 > 8050) crash("log_buffer_overflow");
    std::memcpy(journal.text + journal.length, " &\n   ", 6);
    journal.length += 6;
    journal.column = 3;
  }
  // Overflow stops the program here, whereas the echo below is merely cut, since it serves the
  // display and is not replayed.
  if (journal.length + len > 8050) crash("log_buffer_overflow");
  std::memcpy(journal.text + journal.length, t, static_cast<size_t>(len));
  journal.length += len;
  journal.text[journal.length] = 0;
  journal.column += len;
  for (const char* p = t; *p; ++p)
    if (*p == '\n') ++journal.lines;
  int room = 8049 - journal.echo_length;
  if (room > 0) {
    int k = len < room ? len : room;
    std::memcpy(journal.echo + journal.echo_length, t, static_cast<size_t>(k));
    journal.echo_length += k;
    journal.echo[journal.echo_length] = 0;
  }
}

// "~A" is passed on as "\b~A", and journal_text takes the "\b" off again.
void journal_data(const std::string& text) {
  if (!text.empty() && text[0] == '~')
    journal_text(("\b" + text).c_str());
  else
    journal_text(text.c_str());
}

void journal_write(const char* text, int length, bool force) {
  // A call made while a write is in progress returns at once and its text is dropped, which
  // prevents recursion. The guard clears the flag on each way out, exceptions included.
  if (journal.writing) return;
  journal.writing = true;
  struct Guard {
    ~Guard() { journal.writing = false; }
  } guard;
  // With 8000 characters buffered, a line of 300 would make 8300, so the block and then the line
  // go straight to the file and the buffer starts empty. A forced call with length 0 just flushes.
  if ((force && journal.fill + length > 0) || journal.fill + length > 8192) {
    if (!journal.path.empty()) {
      int f = fopen_checked(journal.path, "a", kFatal);
      if (journal.fill) fwrite_checked(journal.block, static_cast<size_t>(journal.fill), f, kFatal);
      if (length > 0) fwrite_checked(text, static_cast<size_t>(length), f, kFatal);
      fclose_checked(f);
    }
    journal.fill = 0;
    return;
  }
  std::memcpy(journal.block + journal.fill, text, static_cast<size_t>(length));
  journal.fill += length;
}

void journal_coord(int32_t x, int32_t y) { journal_append(" %s", format_coord(x, y).c_str()); }

void journal_number(const char* label, int32_t value) {
  journal_append("%s%s", label, format_units(value).c_str());
}

void journal_label_coord(const char* label, int32_t x, int32_t y) {
  journal_append("%s%s", label, format_coord(x, y).c_str());
}

// "2.500" becomes "2.5" and "3.000" becomes "3", while "100" has no point and keeps its zeros. The
// format must not yield an exponent, whose trailing zeros would be stripped too.
void journal_real(const char* fmt, double value) {
  std::string s = strprintf(fmt, value);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  journal_text(s.c_str());
}

// Unlike escape_percent, this also marks a '%' before a line end. The quote is not escaped inside
// the text, so the caller must pass one the text does not hold.
std::string journal_quote_text(char quote, const std::string& text) {
  std::string s(1, quote);
  for (size_t i = 0; i < text.size(); ++i) {
    s += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] != ' ') s += '-';
  }
  s += quote;
  return s;
}

void check_journal_room(size_t length) {
  // These are the conditions under which journal_text drops its input, so no limit applies then.
  if (journal.off || journal.in_nested_view) return;
  // One blank more where the line may be wrapped before its long piece.
  if (length + 1 > static_cast<size_t>(kMaxLine))
    error("Expanded command line more than %d characters long", kMaxLine);
}

void journal_quoted(char quote, const std::string& text) {
  std::string q = journal_quote_text(quote, text);
  // Cutting the string into pieces gives journal_text places to wrap. A cut may fall just before a
  // '~', which then needs the "\b" to stay text.
  for (size_t at = 0; at < q.size(); at += 1000) {
    std::string piece = q.substr(at, 1000);
    if (piece[0] == '~') piece.insert(piece.begin(), '\b');
    journal_text(piece.c_str());
  }
}

// LOG OFF is a form of its own; the other keywords are gathered in a loop. Their values stay in
// local variables until the whole command has been read, so a bad keyword leaves the level
// unchanged.
void exec_log_cmd() {
  int tok = xget_keyword(kLogTable, kKeyword, "");
  if (sc.token_class == kWord && tok == 2) {
    if (files.cur <= files.base) error("The LOG OFF command can only be used in .CMD files");
    if (dispatch.command_count != files.first_command_marker)
      error("The LOG OFF command must be the first command in a .CMD file");
    expect_end_of_command();
    if (!journal.off) {
      journal_append("! LOG OFF");
      // Quoted when it holds a blank, as the @ command journals it, so that
      // replaying the journal finds the file.
      const std::string& path = cur_level().path;
      char q = path.find_first_of(" \t,") != std::string::npos ? choose_quote(path) : 0;
      std::string shown = q ? std::string(1, q) + path + q : path;
      journal_append("~@%s LOG=OFF", shown.c_str());
      // The closing "~" must come before the flag is set, because journal_text ignores everything
      // once journaling is off.
      journal_append("~");
      journal.off = true;
      cur_level().flat_journal = false;
    }
    return;
  }
  Level& lv = cur_level();
  bool screen = lv.screen_log;
  int detail = lv.detail;
  for (;;) {
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    // Reached when OFF follows another keyword; a leading OFF was handled above.
    if (tok == 2) error("OFF cannot be combined with other LOG keywords");
    if (tok == 1) {
      screen = get_yes_no_arg("^Enable screen log during command file execution (Yes or No)? ");
    } else if (tok == 3) {
      int d = xget_keyword(kLogLevelTable, kKeyword, "log detail level (Brief, Normal, or Debug)");
      if (sc.token_class != kWord || d <= 0) error("Expected BRIEF, NORMAL or DEBUG keyword");
      detail = d;
    } else {
      error("Unrecognizable keyword");
    }
    tok = xget_keyword(kLogTable, kKeyword, "");
  }
  // Both settings are written even if one was given, so a replay does not depend on the earlier
  // state.
  journal_append("LOG SCREEN=%s LEVEL=%s", screen ? "ON" : "OFF", keyword_text(kLogLevelTable, detail));
  clear_undo();
  lv.screen_log = screen;
  lv.detail = static_cast<uint8_t>(detail);
}

namespace {

// Whether a journal records the completed replay of the recovery file.
bool records_finished_replay(const std::string& jou, const std::string& jo1) {
  auto text = platform::read_file(jou);
  // A journal that cannot be read counts as an unfinished replay.
  if (!text) return false;
  std::string file = jo1.substr(jo1.rfind('/') + 1);
  for (const std::string& line : text_lines(*text)) {
    if (line == "! Recovery of " + file + " complete") return true;
    // The size test keeps the subtraction from going below zero, and the "/" in the comparison
    // stops "/XA.JO1" from matching "A.JO1".
    if (line.compare(0, 12, "! Exit file ") == 0 && line.size() > file.size() &&
        line.compare(line.size() - file.size() - 1, std::string::npos, "/" + file) == 0)
      return true;
  }
  return false;
}

// The result is returned because the callers treat a failure differently: a warning after No, a
// startup error after Yes.
bool rename_reported(const std::string& from, const std::string& to) {
  tprintf(kNormalColor, "!     Renaming %s -> %s\n", from.c_str(), to.c_str());
  return platform::rename_file(from, to);
}

void delete_reported(const std::string& path) {
  tprintf(kNormalColor, "!     Deleting %s\n", path.c_str());
  if (!platform::remove_file(path)) startup_error("-- Delete failed");
}

}  // namespace

void offer_recovery(const std::string& base) {
  std::string jou = base + ".JOU", jo1 = base + ".JO1", jox = base + ".JOX";
  bool have1 = platform::exists(jo1), haveu = platform::exists(jou);
  if (!have1 && !haveu) return;
  journal.recovering = true;
  bool only_jou = !have1;
  // Both journals: a session that replayed the .JO1 wrote the .JOU.  When
  // that replay finished, the .JOU holds all of the .JO1 and what came after
  // it; otherwise it holds only part of the .JO1.  The fuller one is
  // recovered (or kept as the .JOX), so that no journal is lost.
  bool jou_fuller = have1 && haveu && records_finished_replay(jou, jo1);
  std::string dir = base.substr(0, base.rfind('/') + 1);
  std::string name = base.substr(base.rfind('/') + 1);
  BoxRequest box{"RECOVER?",
                 "Journal file for " + dir + name + " exists.\nDo you want to recover?",
                 {"&Yes", "&No", "&Quit"},
                 255};
  int a = GetBoxButton(box);
  // Quit leaves before any file is renamed or deleted.
  if (a == 2) throw platform::ProgramExit(10);
  if (a == 1) {
    if (platform::exists(jox)) delete_reported(jox);
    // After No the fuller journal is kept as the .JOX and the other one is deleted.
    std::string from = only_jou || jou_fuller ? jou : jo1;
    if (!rename_reported(from, jox)) {
      tprintf(kWarningColor, "!     Rename failed\n");
      note_startup_warning();
    }
    if (have1 && haveu) delete_reported(from == jou ? jo1 : jou);
    journal.recovering = false;
    return;
  }
  if (have1 && haveu) {
    // The other journal is kept as the .JOX until the replay has finished.
    if (platform::exists(jox)) delete_reported(jox);
    if (jou_fuller) {
      // The order matters: the .JO1 must move away before the .JOU can take its name.
      if (!rename_reported(jo1, jox)) startup_error("-- Rename failed");
      if (!rename_reported(jou, jo1)) startup_error("-- Rename failed");
    } else if (!rename_reported(jou, jox)) {
      startup_error("-- Rename failed");
    }
  } else if (only_jou) {
    if (!rename_reported(jou, jo1)) startup_error("-- Rename failed");
  }
  journal.recovery_path = jo1;
}

}  // namespace editor
