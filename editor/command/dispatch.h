// The command dispatcher and the main command table: every command of the
// language is listed here; the handlers live in the modules that own them.
// Commands whose modules are not part of this build answer with a clear
// error rather than silently doing nothing.
#pragma once

#include <cstdint>
#include <string>

#include "editor/command/keywords.h"

namespace editor {

// Token numbers of the main command table.
enum Command : int {
  kAdd = 1, kDelete = 2, kSelect = 3, kUnselect = 4, kView = 5, kAt = 6, kExit = 7, kQuit = 8,
  kCopy = 9, kMove = 10, kMirror = 11, kRotate = 12, kSnap = 13, kUndo = 14, kEdit = 15,
  kAutopan = 16, kPack = 17, kTest = 18, kDump = 19, kUngroup = 20, kCut = 21, kSwap = 22,
  kTemplate = 23, kMenu = 24, kLayers = 25, kGrid = 26, kStream = 27, kShow = 28, kFill = 29,
  kUnblank = 30, kUnprotect = 31, kBlank = 32, kProtect = 33, kXselect = 34, kPlot = 35, kDos = 36,
  kDrc = 37, kMerge = 38, kCif = 39, kGroup = 40, kCustom = 41, kJournal = 42, kOutline = 43,
  kRuler = 44, kNear = 45, kUnquit = 46, kJustification = 47, kPause = 48, kKey = 49,
  kResolution = 50, kCursor = 51, kDefaults = 52, kPattern = 53, kArray = 54, kTextCmd = 55,
  kRedraw = 56, kInitialize = 57, kPEdit = 58, kTEdit = 59, kDisplay = 60, kProperty = 61,
  kSet = 62, kHash = 63, kUse = 65, kRemove = 66, kColor = 67, kLog = 68, kBlink = 69,
  kSkipTo = 70, kBackTo = 71, kReturn = 72, kLeave = 73, kIf = 74, kElseIf = 75, kElse = 76,
  kWhile = 77, kEndBlock = 78, kMarkSubcells = 79, kItem = 80, kList = 81, kGlobal = 82,
  kLocal = 83, kArrow = 84, kSpawn = 85, kPrompt = 86, kKeepLibraryCells = 87, kError = 88,
  kSpacer = 89, kShell = 90
};

struct DispatchState {
  int64_t command_count = 0;
  int commands_since_flush = 0;
  bool database_modified = false;
  int64_t modify_count = 0;  // commands that changed the design
  std::string last_command_line = "$ UNINITIALIZED";
  bool undo_cleared = false;
};
extern DispatchState dispatch;
void reset_dispatch();

const KeywordTable& main_command_table();
void dispatch_command();
// The command is nothing to undo (settings that cannot be undone).
void clear_undo();

}  // namespace editor
