// The journal: every command that changes or sets something is written to the
// .JOU file in a complete, normalised form, with comment lines that record
// what happened.  The journal is itself a command file: running it repeats the
// session, and at start an interrupted session can be replayed from it.
#pragma once

#include <cstdint>
#include <string>

namespace editor {

struct JournalState {
  bool off = false;  // journaling switched off
  char text[8051 + 8];
  int length = 0;
  char echo[8051];
  int echo_length = 0;
  int lines = 0;
  int column = 0;
  bool in_comment = false;
  char block[8192];
  int fill = 0;
  bool writing = false;  // re-entry guard of the block writer
  std::string path;      // the .JOU file ("" before it exists)
  bool recovering = false;
  std::string recovery_path;  // the .JO1 being replayed
  bool in_nested_view = false;
  // BRIEF: the quote of a string the pending line is inside ('\n' for a
  // "$" text line, which is text to its end): a "!" there is no comment.
  char in_quote = 0;
};
extern JournalState journal;
void reset_journal();

void journal_append(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends text as it stands (no formatting).
void journal_text(const char* text);
// Appends text from outside (a value, a path, a user's text) as data: a
// leading "~" is kept as a character, not taken for the end of the line.
void journal_data(const std::string& text);
void journal_write(const char* text, int length, bool force);
void journal_coord(int32_t x, int32_t y);
void journal_number(const char* label, int32_t value);
void journal_label_coord(const char* label, int32_t x, int32_t y);
void journal_real(const char* fmt, double value);
void journal_quoted(char quote, const std::string& text);
// A string as the journal must hold it: between the quote, with every "%"
// that is followed by a non-blank written "%-".
std::string journal_quote_text(char quote, const std::string& text);
// A command about to journal a line of this many characters (its journal
// form, quotes and "%-" included): a command error when the line could not
// be read back as one command line.  Called before the command changes
// anything.
void check_journal_room(size_t length);
void exec_log_cmd();
// At start: returns after the user chose Yes (recovery flag set) or No; Quit
// ends the editor with exit code 10.
void offer_recovery(const std::string& dir_and_name);

}  // namespace editor
