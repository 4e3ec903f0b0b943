/*
 * Takes one scanned command from its token to its journal mark. dispatch_command reads the token
 * that the scanner left in sc, updates the shared counters and prompt state, and calls
 * run_handler. That function picks an exec_ function or offers the token to hooks.run_handler, and
 * a command neither accepts ends in an error. The steps after the handler record a change to the
 * design, mark the journal and count the command, so they are reached only when the handler
 * returns normally.
 */
#include "editor/command/dispatch.h"

#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dos.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/keyprompt.h"
#include "editor/command/macro.h"
#include "editor/command/pump.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"

namespace editor {

DispatchState dispatch;
Hooks hooks;

void reset_dispatch() { dispatch = DispatchState{}; }

// Built on the first call and shared by reference afterwards. Two words may carry one number:
// ERASE and REMOVE are both 66, NEW and GLOBAL both 82. No word here has number 6, 63 or 78, so
// kAt, kHash and kEndBlock cannot come from a lookup in this table.
const KeywordTable& main_command_table() {
  static const KeywordTable table{
      {1, "ADD"},         {2, "DELETE"},        {3, "SELECT"},       {4, "UNSELECT"},
      {5, "VIEW"},        {7, "EXIT"},          {8, "QUIT"},         {9, "COPY"},
      {10, "MOVE"},       {11, "MIRROR"},       {12, "ROTATE"},      {13, "SNAP"},
      {14, "UNDO"},       {15, "EDIT"},         {16, "AUTOPAN"},     {17, "PACK"},
      {18, "TEST"},       {19, "DUMP"},         {20, "UNGROUP"},     {21, "CUT"},
      {22, "SWAP"},       {23, "TEMPLATE"},     {24, "MENU"},        {25, "LAYERS"},
      {26, "GRID"},       {27, "STREAM"},       {28, "SHOW"},        {29, "FILL"},
      {30, "UNBLANK"},    {31, "UNPROTECT"},    {32, "BLANK"},       {33, "PROTECT"},
      {34, "XSELECT"},    {35, "PLOT"},         {36, "DOS"},         {37, "DRC"},
      {38, "MERGE"},      {39, "CIF"},          {40, "GROUP"},       {41, "CUSTOM"},
      {42, "JOURNAL"},    {43, "OUTLINE"},      {44, "RULER"},       {45, "NEAR"},
      {46, "UNQUIT"},     {47, "JUSTIFICATION"}, {48, "PAUSE"},      {49, "KEY"},
      {50, "RESOLUTION"}, {51, "CURSOR"},       {52, "DEFAULTS"},    {53, "PATTERN"},
      {54, "ARRAY"},      {55, "TEXT"},         {56, "REDRAW"},      {57, "INITIALIZE"},
      {58, "P_EDIT"},     {59, "T_EDIT"},       {60, "DISPLAY"},     {61, "PROPERTY"},
      {62, "SET"},        {65, "USE"},          {66, "ERASE"},       {66, "REMOVE"},
      {67, "COLOR"},      {68, "LOG"},          {69, "BLINK"},       {70, "SKIP_TO"},
      {71, "BACK_TO"},    {72, "RETURN"},       {73, "LEAVE"},       {74, "IF"},
      {75, "ELSEIF"},     {76, "ELSE"},         {77, "WHILE"},       {79, "MARK_SUBCELLS"},
      {80, "ITEM"},       {81, "LIST"},         {82, "NEW"},         {82, "GLOBAL"},
      {83, "LOCAL"},      {84, "ARROW"},        {85, "SPAWN"},       {86, "PROMPT"},
      {87, "KEEP_LIBRARY_CELLS"}, {88, "ERROR"}, {89, "SPACER"},     {90, "SHELL"}};
  return table;
}

void clear_undo() { dispatch.undo_cleared = true; }

namespace {

// VIEW, UNDO and RULER leave command_count unchanged.
bool counts(int tok) { return tok != kView && tok != kUndo && tok != kRuler; }

bool modifies(int tok) {
  switch (tok) {
    case kAdd: case kDelete: case kCopy: case kMove: case kMirror: case kRotate: case kCut:
    case kUngroup: case kSwap: case kMerge: case kGroup: return true;
    default: return false;
  }
}

// A case that returns is finished here, while one that breaks, such as GROUP after its view-only
// check, goes on to the hook below.
void run_handler(int tok) {
  switch (tok) {
    case kAt: exec_at_cmd(); return;
    case kExit:
      if (session.view_only) error("View only flag set -- Cannot EXIT.");
      exec_exit_cmd();
      return;
    case kQuit: exec_quit_cmd(); return;
    case kLeave: exec_leave_cmd(); return;
    case kJournal: exec_journal_cmd(); return;
    case kGroup:
      if (session.view_only) error("View only flag set -- Cannot use GROUP command.");
      break;
    // This case relies on error() not returning, since control would otherwise fall into the
    // JUSTIFICATION message.
    case kDump: case kCustom: case kUnquit: case kProperty: case kSet:
      error("Unrecognizable command");
    case kJustification: error("JUSTIFICATION command obsolete -- use USE command");
    case kKey: exec_key_cmd(); return;
    case kDefaults: case kHash: case kGlobal: case kLocal: exec_macro_decl_cmd(tok); return;
    case kRemove: exec_remove_cmd(); return;
    case kLog: exec_log_cmd(); return;
    case kSkipTo: exec_skip_to_cmd(); return;
    case kBackTo: exec_back_to_cmd(); return;
    case kReturn: exec_return_cmd(); return;
    case kIf: case kElseIf: case kElse: case kWhile: exec_if_cmd(tok); return;
    case kEndBlock: exec_end_block_cmd(); return;
    case kPrompt: exec_prompt_cmd(); return;
    case kError: exec_error_cmd(); return;
    case kDos: case kSpawn: exec_dos_cmd(tok); return;
    case kShell: exec_shell_cmd(); return;
    default:
      // 64 is the one number between 1 and 90 that Command leaves out.
      if (tok < 1 || tok > 90 || tok == 64) error("Unrecognizable command");
      break;
  }
  if (hooks.run_handler && hooks.run_handler(tok)) return;
  error("%s command not built yet", keyword_text(main_command_table(), tok));
}

}  // namespace

void dispatch_command() {
  int tok = sc.token_number;
  sc.command_token = tok;
  std::strcpy(sc.command_keyword, sc.keyword_text);
  // Copied before the handler runs, because reading further input can overwrite cmd_line. UNDO is
  // left out so that the text still names the command before it, and lines from nested command
  // files do not count as typed at the base level.
  if (tok != kUndo && files.cur == files.base && pump.typed_line)
    dispatch.last_command_line.assign(sc.cmd_line, static_cast<size_t>(sc.i_eol));
  errs.cancel = false;
  sc.definition_mode = false;
  // Each command uses up one prompt level, but XSELECT and the end of a block give it back below.
  // The test there sees the lowered value: level 2 goes to 1 and back to 2, while level 1 drops to
  // 0 and stays there.
  if (console.prompt_level > 0) --console.prompt_level;
  ++dispatch.commands_since_flush;
  if (tok == kXselect && console.prompt_level > 0) ++console.prompt_level;
  if (tok == kEndBlock && console.prompt_level > 0) ++console.prompt_level;
  if (tok == kKey || tok == kDefaults || tok == kHash || tok == kGlobal || tok == kLocal)
    sc.definition_mode = true;
  if (hooks.before_command) hooks.before_command();
  begin_command_text();
  run_handler(tok);
  if (modifies(tok)) {
    dispatch.database_modified = true;
    ++dispatch.modify_count;
  }
  journal_append("~");
  // Inside a command file the counter keeps growing without a flush, and the next command that
  // ends at the base level catches up. With a log_interval of 5, the sixth command since the last
  // reset writes the journal out.
  if (files.cur == files.base && dispatch.commands_since_flush > session.log_interval) {
    journal_write("", 0, true);
    dispatch.commands_since_flush = 0;
  }
  if (counts(tok)) ++dispatch.command_count;
}

}  // namespace editor
