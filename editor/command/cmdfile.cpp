/*
 * Keeps a stack of open command files and runs the flow control inside them. exec_at_cmd pushes a
 * level, read_command_file_line then delivers one logical line per call into sc.cmd_line, and the
 * end of a file pops the level again. IF, WHILE, SKIP_TO and BACK_TO work on that same line and on
 * the block depth, label table and byte position kept in the current Level. Loops and backward
 * jumps seek the stream and set the counters to match, so position, line number and depth must
 * change together. Failures leave through error(), which throws, so state that must hold
 * afterwards is set before the call.
 */
#include "editor/command/cmdfile.h"

#include <algorithm>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/expr.h"
#include "editor/command/filetab.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/pump.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace editor {

CmdFileState files;

void reset_cmdfiles() {
  // The bound is inclusive because levels has kMaxLevels + 1 entries: entry 0 is the base and 1 to
  // 32 hold nested files. The assignment closes no stream, so open files have to go through
  // close_level first.
  for (int i = 0; i <= kMaxLevels; ++i) files.levels[i] = Level{};
  files.cur = files.base = 0;
  files.line_number = files.line_start = 0;
  files.first_join = 8000;
  files.skip_pending = false;
  files.skip_label.clear();
  files.just_opened = false;
  files.skip_found = false;
  files.first_command_marker = 0;
  files.shell_level = 0;
  files.start_file.clear();
  files.always_file.clear();
  files.cmd_dirs.clear();
}

Level& cur_level() { return files.levels[files.cur]; }
// The block depth counts only while a file is being read; at the base level the answer is false
// whatever the depth field holds.
bool block_open() { return reading_command_file() && cur_level().block_depth > 0; }
// ELSE is accepted when if_state is 0. A finished block or skipped command leaves -1, so one
// advance reaches 0 at the very next command; a passed one-line IF leaves -2, because its own
// command takes up one advance first.
void advance_if_state() { ++cur_level().if_state; }

namespace {

const char* block_name(int kind) {
  switch (kind) {
    case kIf: return "IF";
    case kElseIf: return "ELSE_IF";
    case kElse: return "ELSE";
    default: return "WHILE";
  }
}

// The file of a command given by name: as given when it holds a directory,
// else in each command-file directory; the .KMD form right after the .CMD
// form when .CMD was added.
std::string find_command_file(const std::string& name, bool added) {
  // An empty result means not found, and a directory of that name counts as not found too.
  auto try_one = [&](const std::string& p) -> std::string {
    auto r = platform::resolve_existing(platform::normalize_separators(p));
    if (r && platform::is_regular_file(*r)) return *r;
    return "";
  };
  auto kmd = [&](const std::string& p) { return replace_extension(p, ".KMD"); };
  if (name.find_first_of(":/\\") != std::string::npos) {
    std::string f = try_one(name);
    if (f.empty() && added) f = try_one(kmd(name));
    return f;
  }
  std::vector<std::string> dirs = files.cmd_dirs;
  // Without configured directories the search falls back to the current one.
  if (dirs.empty()) dirs.push_back(".");
  for (const std::string& d : dirs) {
    std::string p = platform::join_path(d, name);
    if (p.size() > 280) error("Command file path more than %d characters long: %s", 280, p.c_str());
    std::string f = try_one(p);
    // Both forms are tried in a directory before moving on, so X.KMD in the first directory wins
    // over X.CMD in the second.
    if (f.empty() && added) f = try_one(kmd(p));
    if (!f.empty()) return f;
  }
  return "";
}

// Recomputes the journal and drawing switches from whichever level is now innermost. It is meant
// to run after files.cur has changed, and at the base level it turns both back on.
void restore_level_state() {
  Level& lv = cur_level();
  bool above = files.cur > files.base;
  journal.off = above && !lv.flat_journal;
  if (above && !lv.view && !console.view_off) xset_view_off(1);
  if (!above && console.view_off) xset_view_off(0);
}

}  // namespace

void close_level() {
  Level& lv = cur_level();
  // The macros are freed by level number, so this has to come before files.cur is lowered. The
  // caller brings the journal and drawing switches in line with the level below afterwards.
  free_level_macros(files.cur);
  fclose_checked(lv.slot);
  lv.slot = -1;
  lv.fp = nullptr;
  lv.block_depth = 0;
  --files.cur;
  clear_undo();
}

Level& push_command_level(int slot, bool view, bool xselect, bool flat) {
  // setvbuf has to come before the first read of the stream. The 65536-byte buffer suits the
  // character-by-character reading in read_command_file_line.
  std::setvbuf(slot_stream(slot), nullptr, _IOFBF, 1 << 16);
  Level& below = cur_level();
  // There is no depth check here: the caller must make sure that files.cur is below kMaxLevels.
  // The reference below stays valid because levels is a fixed array.
  ++files.cur;
  Level& lv = cur_level();
  lv.slot = slot;
  lv.fp = slot_stream(slot);
  lv.path = slot_path(slot);
  lv.lines_read = lv.bytes_read = lv.block_depth = lv.lowest_depth = 0;
  lv.if_state = 0;
  lv.labels.clear();
  lv.labels_end = -1;
  lv.view = view;
  lv.xselect = xselect;
  // Screen logging and the detail level are inherited from the level below, while view, xselect
  // and the journal mode come from the caller.
  lv.screen_log = below.screen_log;
  lv.detail = below.detail;
  lv.flat_journal = flat;
  if (!view && !console.view_off) xset_view_off(1);
  if (view && console.view_off) xset_view_off(0);
  return lv;
}

void exec_at_cmd() {
  // @"%" alone asks for the file name.
  if (std::strcmp(sc.cmd_line + sc.i_scan + 1, "\"%\"") == 0) {
    // The three characters "%" are overwritten by a percent sign and two blanks, so the length of
    // the line and with it sc.i_eol stay right.
    sc.cmd_line[sc.i_scan + 1] = '%';
    sc.cmd_line[sc.i_scan + 2] = ' ';
    sc.cmd_line[sc.i_scan + 3] = ' ';
  }
  xget_token(kEmptyTable, kFileName, "file name or *");
  if (sc.token_class == kStar) {
    if (files.start_file.empty() && files.always_file.empty())
      error("Neither startup nor always file names are defined");
    // The files are not opened here: each name is queued as an @ command of its own, which takes
    // the normal path through this function later.
    if (!files.always_file.empty()) queue_command(strprintf("@\"%s\" view off  xsel on", files.always_file.c_str()));
    if (!files.start_file.empty()) queue_command(strprintf("@\"%s\" view off  xsel on", files.start_file.c_str()));
    expect_end_of_command();
    while (sc.cmd_line[sc.i_scan + 1] == ';') ++sc.i_scan;
    if (!files.start_file.empty() && !files.always_file.empty())
      journal_append("~! @* = (%s, %s)", files.start_file.c_str(), files.always_file.c_str());
    else
      journal_append("~! @* = %s", files.start_file.empty() ? files.always_file.c_str() : files.start_file.c_str());
    return;
  }
  // The token read to test for * is handed back, so that get_name_arg reads the name from its
  // beginning.
  sc.push_back = true;
  get_name_arg(0, kFileName, "file name or *");
  std::string name(sc.name_text, static_cast<size_t>(sc.name_len));
  if (name == "DO_NOTHING") {
    sc.i_scan = sc.i_eol;
    journal_append("~! @ DO_NOTHING");
    return;
  }
  bool added = false;
  name = add_default_extension(name, ".CMD", &added);
  // Unless options say otherwise, view and xselect follow the level below and the flat journal is
  // on. The two _given flags serve only to repeat explicit options in the journal.
  Level& below = cur_level();
  bool view = below.view, xsel = below.xselect, flat = true;
  bool view_given = false, xsel_given = false;
  // Checked before the file is opened, so a refusal leaves no stream behind. From level 31 a file
  // may still open as level 32; from level 32 it is refused.
  if (files.cur >= kMaxLevels) error("Command files nested more than %d deep", kMaxLevels);
  for (;;) {
    int t = xget_keyword(kAtOptionsTable, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    if (t == 3) {
      view = get_yes_no_arg("^Enable redraw during command file execution [Yes or No]? ");
      view_given = true;
    } else if (t == 4) {
      flat = get_yes_no_arg("^Keep flat journal during command file execution [Yes or No]? ");
    } else if (t == 5) {
      xsel = get_yes_no_arg("^Enable embedded select commands during command file execution [Yes or No]? ");
      xsel_given = true;
    } else {
      error("Unrecognizable keyword");
    }
  }
  // Once a level runs with the journal off, the files nested in it stay unjournaled whatever their
  // LOG option says.
  flat = flat && !journal.off;
  // When this command switches the journal off, nothing but blanks, semicolons or a ! comment may
  // follow it on the line, since later commands there would go unrecorded.
  if (!flat && !journal.off) {
    int j = sc.i_scan + 1;
    while (sc.cmd_line[j] == ' ' || sc.cmd_line[j] == '\t' || sc.cmd_line[j] == ';') ++j;
    if (sc.cmd_line[j] && sc.cmd_line[j] != '!') error("Cannot use preamble commands if log is off");
  }
  std::string path = find_command_file(name, added);
  if (path.empty()) {
    if (added) error("Could not find file %s/.KMD", name.c_str());
    if (files.cur == 0 && session.unattended_end) {
      journal_append("~! Error: Could not find file %s", name.c_str());
      journal_append("~");
    }
    error("Could not find file %s", name.c_str());
  }
  int slot = fopen_checked(path, "rb", kBoxAndError);
  Level& lv = push_command_level(slot, view, xsel, flat);
  // This is written before journal.off changes below, so the opening of a LOG OFF file is itself
  // recorded. A flat journal notes it as a ! comment, because the file's commands follow one by
  // one; otherwise a real @ command stands in for the contents.
  if (!journal.off) {
    char q = 0;
    if (lv.path.find(' ') != std::string::npos) q = choose_quote(lv.path);
    std::string shown = q ? std::string(1, q) + lv.path + q : lv.path;
    if (flat)
      journal_append("~! @%s  ", shown.c_str());
    else
      journal_append("@%s  LOG OFF  ", shown.c_str());
    if (view_given) journal_append("VIEW %s  ", view ? "ON" : "OFF");
    if (xsel_given) journal_append("XSEL %s  ", xsel ? "ON" : "OFF");
    journal_append("~");
  }
  journal.off = !flat;
  // The number the next command will get, which is the first one after this @ command.
  files.first_command_marker = dispatch.command_count + 1;
  files.just_opened = true;
}

// Reads one logical line, joining lines that end in &, and returns its length. Zero means either
// an empty line or that the file has ended and its level is closed; files.cur tells the two apart.
int read_command_file_line() {
  Level& lv = cur_level();
  files.line_number = lv.lines_read + 1;
  files.line_start = lv.bytes_read;
  files.first_join = 8000;
  files.just_opened = false;
  // A non-zero prompt_level keeps drawing on even in a VIEW OFF file. Testing it for each line
  // lets a change take effect at the next line read.
  bool want_off = !lv.view && console.prompt_level == 0;
  if (want_off != console.view_off) xset_view_off(want_off ? 1 : 0);
  FILE* f = lv.fp;
  char* L = sc.cmd_line;
  int n = 0;
  // Counts raw bytes, including carriage returns and characters dropped below, so that bytes_read
  // remains a true file offset to seek to.
  int32_t consumed = 0;
  bool line_start = false;  // at the start of a continuation line
  bool got_any = false;
  bool ended_by_lf = false;
  for (;;) {
    int c;
    bool eof = false;
    ended_by_lf = false;
    while ((c = getc_unlocked(f)) != EOF) {
      ++consumed;
      got_any = true;
      if (c == '\n') {
        ended_by_lf = true;
        break;
      }
      if (c == 26) {  // Ctrl-Z ends the file
        eof = true;
        break;
      }
      if (c == '\r') continue;
      if (c == '\t') c = ' ';
      // Control characters and bytes above 126 become code 25 one for one, so a character stored
      // as two such bytes takes two places in the line.
      if (c < 32 || c > 126) c = 25;
      if (c == ' ' && line_start) continue;
      line_start = false;
      // At most kMaxLine + 1 characters are stored; the rest of an overlong line is read and
      // dropped. With the two zeros added at the end, cmd_line needs room for kMaxLine + 3
      // characters.
      if (n <= kMaxLine) L[n++] = static_cast<char>(c);
    }
    if (c == EOF) eof = true;
    if (eof && !ended_by_lf && c == 26) {
      // Everything after the Ctrl-Z is not part of the file.
      fseek_end_checked(lv.slot, kFatal);
    }
    ++lv.lines_read;
    int e = n;
    while (e > 0 && L[e - 1] == ' ') --e;
    // Trailing blanks do not hide the &, and a line ending in && is not continued. An & on the
    // last line of the file stays in the text.
    bool cont = e > 0 && L[e - 1] == '&' && !(e > 1 && L[e - 2] == '&') && n < kMaxLine;
    if (cont && !eof) {
      // Either way a blank is left at the join: "MOVE &" and "MOVE&" both become "MOVE ", and with
      // a next line of "  5" both give "MOVE 5", as leading blanks of a continuation are dropped.
      if (e > 1 && L[e - 2] == ' ') {
        std::memmove(L + e - 1, L + e, static_cast<size_t>(n - e));
        --n;
      } else {
        L[e - 1] = ' ';
      }
      // n does not shrink below an earlier join, so this keeps the position of the first one. The
      // starting value 8000 stands for a line without joins.
      if (n < files.first_join) files.first_join = n;
      line_start = true;
      continue;
    }
    break;
  }
  lv.bytes_read += consumed;
  L[n] = 0;
  // The scanners look at cmd_line[i_scan + 1], which lies one past the terminator when i_scan
  // stands on i_eol; the second zero makes that read as the end as well.
  L[n + 1] = 0;
  // A last line without a newline is delivered as usual, and the end of the file is handled on the
  // next call.
  if (ended_by_lf || n > 0 || (got_any && n > 0)) return n;
  // End of the file.
  sc.i_eol = 0;
  if (files.skip_pending || lv.block_depth > 0) {
    // The command line is replaced so that the error shows the end of the file rather than
    // leftover text. This is also where a search for a missing label or closing brace ends, since
    // both read through here.
    std::string text = "! End of file: " + lv.path;
    set_command_line(text.data(), static_cast<int>(text.size()));
    sc.i0_scan = sc.i_scan = sc.i_eol;
    if (files.skip_pending) error("SKIP_TO %s failed -- could not find matching label", files.skip_label.c_str());
    const BlockSlot& b = lv.blocks[lv.block_depth];
    error("Missing } -- Block %s(){ command at line %d incomplete", block_name(b.kind), b.line);
  }
  std::string path = lv.path;
  close_level();
  Level& now = cur_level();
  // The exit note follows the journal state of the level returned to, not that of the file just
  // ended.
  journal.off = files.cur > files.base && !now.flat_journal;
  journal_append("~`! Exit file %s", path.c_str());
  journal_append("~");
  if (journal.recovering && files.cur == files.base && !journal.recovery_path.empty() &&
      platform::same_file(path, journal.recovery_path)) {
    std::string jox = replace_extension(journal.recovery_path, ".JOX");
    // The new journal records that it holds the whole replay: a later start
    // that finds both journals knows which one is complete.
    std::string mark =
        "! Recovery of " + journal.recovery_path.substr(journal.recovery_path.rfind('/') + 1) + " complete\n";
    journal_write(mark.c_str(), static_cast<int>(mark.size()), true);
    // An older .JOX has to be out of the way before the rename; if it cannot be deleted, crash()
    // ends the program with the recovery journal still under its own name.
    if (platform::exists(jox) && !platform::remove_file(jox)) crash("Could not delete file %s", jox.c_str());
    platform::rename_file(journal.recovery_path, jox);
    journal.recovering = false;
    journal.recovery_path.clear();
  }
  restore_level_state();
  return 0;
}

void define_label(const char* name) {
  // At the base level there is no file to seek in, so labels typed there are not recorded.
  if (files.cur <= files.base) return;
  Level& lv = cur_level();
  // A label read again (BACK_TO, WHILE) replaces its earlier record, so
  // that loops do not make the table grow.  The lowest block depth reached
  // before that record still separates the older labels from the newer
  // ones: it goes to the record just before, where the BACK_TO search
  // passes it on its way to them.
  // Only a label at or before the furthest one recorded can be read again:
  // a file read straight through never searches the table.
  for (size_t i = 0; files.line_start <= lv.labels_end && i < lv.labels.size(); ++i)
    if (lv.labels[i].start == files.line_start) {
      if (i > 0 && lv.labels[i].lowest < lv.labels[i - 1].lowest) lv.labels[i - 1].lowest = lv.labels[i].lowest;
      lv.labels.erase(lv.labels.begin() + static_cast<long>(i));
      break;
    }
  LabelEntry e;
  e.line = files.line_number;
  e.start = files.line_start;
  e.name = name;
  // Blocks nested past 255 (only inside a skipped block) stay deep.
  e.depth = static_cast<uint8_t>(std::min(lv.block_depth, 255));
  // Holds the minimum depth since the previous record, which is why lowest_depth starts again from
  // the current depth once the entry is stored.
  e.lowest = static_cast<uint8_t>(std::min(lv.lowest_depth, 255));
  lv.labels.push_back(std::move(e));
  lv.labels_end = std::max(lv.labels_end, files.line_start);
  lv.lowest_depth = lv.block_depth;
}

namespace {

// Reads the name with an optional colon behind it, so "NAME" and "NAME:" are both accepted, and
// insists that the command ends there.
std::string read_label_arg() {
  int n = get_name_arg(kNameOptional, kLabelName, "~label name");
  if (n == 0) error("Expected label name");
  std::string name(sc.name_text, static_cast<size_t>(n));
  xget_token(kEmptyTable, kKeyword, "");
  if (sc.token_class == kColon) xget_token(kEmptyTable, kKeyword, "");
  if (sc.token_class != kEnd) error("Expected : or end of command");
  return name;
}

// Lowering the depth through here also updates the minimum that define_label stores, so a block
// closed between two labels leaves a trace.
void lower_depth(Level& lv) {
  --lv.block_depth;
  if (lv.block_depth < lv.lowest_depth) lv.lowest_depth = lv.block_depth;
}

// Peeks past blanks in either letter case without moving the scanner. Callers then use
// skip_else_if_word to step over the two letters.
bool is_else_if() {
  int p = sc.i_scan + 1;
  while (sc.cmd_line[p] == ' ' || sc.cmd_line[p] == '\t') ++p;
  return (sc.cmd_line[p] == 'i' || sc.cmd_line[p] == 'I') &&
         (sc.cmd_line[p + 1] == 'f' || sc.cmd_line[p + 1] == 'F');
}

// Valid only after is_else_if returned true. i_scan stands on the last character consumed, so
// adding 2 puts it on the F.
void skip_else_if_word() {
  while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
  sc.i_scan += 2;
}

bool brace_follows() {
  while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
  return sc.cmd_line[sc.i_scan + 1] == '{';
}

void require_block_end() {
  ++sc.i_scan;  // the "{"
  expect_end_of_command();
}

void skip_block(int depth);

// The condition of a skipped IF, ELSEIF or WHILE.
void skip_condition_and_block(int tok) {
  if (tok == kElse) {
    if (is_else_if()) {
      skip_else_if_word();
      skip_bracketed_condition();
    }
  } else {
    skip_bracketed_condition();
  }
  if (brace_follows()) {
    require_block_end();
    // The depth is raised without filling a BlockSlot, as nothing in a skipped block runs.
    // skip_block lowers it again at the matching brace.
    ++cur_level().block_depth;
    skip_block(0);
  }
}

// On entry block_depth already counts the block being skipped. For a body holding one nested
// block, entered at depth 1, the depth goes 1, 2, 1, 0 and inner goes 0, 1, 0 before the return.
void skip_block(int depth) {
  Level& lv = cur_level();
  // Blocks opened inside the one being skipped are counted here rather than
  // recursed into: a file may nest them without bound.
  int inner = 0;
  for (;;) {
    // The next command may come from a new line of the file. If the file ends first,
    // read_command_file_line raises the missing brace error, because block_depth is still above 0.
    next_command(1);
    sc.labels_allowed = true;
    int tok = xget_keyword(main_command_table(), kSkipping, "");
    sc.labels_allowed = false;
    if (sc.token_class != kWord) continue;
    if (tok == kEndBlock) {
      expect_end_of_command();
      // One advance later the state is 0, so an ELSE right behind the closing brace is accepted.
      lv.if_state = -1;
      lower_depth(lv);
      if (inner > 0) {
        --inner;
        continue;
      }
      if (depth == 0 && lv.detail == 3) {
        journal_append("! } -- End of block -- Line %d", files.line_number);
        journal_append("~");
      }
      return;
    }
    if (tok == kIf || tok == kElseIf || tok == kWhile || tok == kElse) {
      // A plain ELSE has no condition to step over, while ELSE IF does and falls through to the
      // common path below.
      if (tok == kElse && !is_else_if()) {
        if (brace_follows()) {
          require_block_end();
          ++lv.block_depth;
          ++inner;
        }
        continue;
      }
      if (tok == kElse) skip_else_if_word();
      skip_bracketed_condition();
      if (brace_follows()) {
        require_block_end();
        ++lv.block_depth;
        ++inner;
      }
    }
  }
}

// Searches forward from the current command. Closing braces let it leave the blocks around it, but
// blocks it meets on the way are skipped whole, so a label inside one of them is not found.
void skip_to_label(const std::string& name) {
  Level& lv = cur_level();
  int lowest = lv.block_depth;
  for (;;) {
    next_command(1);
    sc.labels_allowed = true;
    int tok = xget_keyword(main_command_table(), kLabelSearch, "");
    if (sc.token_class == kLabel) {
      // A label with an empty name ends the search as well. skip_found tells the pump that the
      // rest of this line is still to run.
      if (sc.name_len == 0 || name == sc.name_text) {
        sc.labels_allowed = false;
        files.skip_found = true;
        return;
      }
      // The command behind a label that does not match is scanned too, since it may open or close
      // a block.
      tok = xget_keyword(main_command_table(), kSkipping, "");
    }
    sc.labels_allowed = false;
    if (sc.token_class != kWord) continue;
    if (tok == kEndBlock) {
      expect_end_of_command();
      --lv.block_depth;
      lv.if_state = -1;
      if (lv.block_depth < lowest) lowest = lv.block_depth;
      if (lv.block_depth < 0) {
        // The depth is put back to 0 first, because error() does not return and a negative depth
        // would otherwise remain.
        lv.block_depth = 0;
        error("Block nesting error -- unpaired }");
      }
      if (lv.block_depth < lv.lowest_depth) lv.lowest_depth = lv.block_depth;
      continue;
    }
    if (tok == kIf || tok == kElseIf || tok == kWhile || tok == kElse) skip_condition_and_block(tok);
  }
}

// line is the number the next line read shall have: for 12, lines_read becomes 11 and
// read_command_file_line adds the 1 again.
void seek_level(Level& lv, int32_t pos, int32_t line) {
  fseek_checked(pos, lv.slot, kFatal);
  lv.bytes_read = pos;
  lv.lines_read = line - 1;
}

}  // namespace

// Steps over a condition without evaluating it and leaves the scanner just before the next
// non-blank character. The condition has to close on the same logical line.
void skip_bracketed_condition() {
  while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
  int p = sc.i_scan + 1;
  char c = sc.cmd_line[p];
  if (c != '(' && c != '{') {
    sc.i0_scan = sc.i_scan = p;
    error("Expected ( or {");
  }
  char stack[32];
  int depth = 0;
  char first = c;
  for (;; ++p) {
    c = sc.cmd_line[p];
    if (p >= sc.i_eol) {
      sc.i0_scan = sc.i_scan = p;
      error("Block nesting error -- unpaired %c", first);
    }
    if (c == '(' || c == '{') {
      // The opening brackets are kept to compare kinds. Those nested more than 30 deep are still
      // counted but no longer compared.
      if (depth < 32) stack[depth] = c;
      ++depth;
    } else if (c == ')' || c == '}') {
      --depth;
      if (depth < 30) {
        char open = stack[depth];
        if ((open == '(' && c != ')') || (open == '{' && c != '}')) {
          sc.i0_scan = sc.i_scan = p;
          error("Mismatched brackets %c...%c", open, c);
        }
      }
      if (depth == 0) break;
    } else if (c == '"' || c == '\'' || c == '`' || c == '~') {
      // Brackets within quotes do not count, so the condition (a == ")") ends at the last bracket.
      // The closing quote must be the same character as the opening one.
      int q = p + 1;
      while (q < sc.i_eol && sc.cmd_line[q] != c) ++q;
      if (q >= sc.i_eol) {
        sc.i0_scan = sc.i_scan = p;
        error("Block nesting error -- unpaired %c", c);
      }
      p = q;
    }
  }
  sc.i_scan = p;
  while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
}

void exec_skip_to_cmd() {
  std::string name = read_label_arg();
  // While this is set, reaching the end of the file is reported as the label not found instead of
  // closing the level quietly.
  files.skip_pending = true;
  files.skip_label = name;
  skip_to_label(name);
  journal_append("! SKIP_TO %s", name.c_str());
  files.skip_pending = false;
  files.skip_label.clear();
}

void exec_back_to_cmd() {
  std::string name = read_label_arg();
  Level& lv = cur_level();
  if (lv.labels.empty() || files.cur <= files.base)
    error("BACK_TO %s failed -- could not find matching label", name.c_str());
  int m = lv.lowest_depth;
  for (size_t i = lv.labels.size(); i-- > 0;) {
    const LabelEntry& e = lv.labels[i];
    if (e.lowest < m) m = e.lowest;
    if (e.depth <= m && e.name == name) {
      // The next line read is the label's own line, so the label is defined again and replaces
      // this record. Taking the label's depth drops the blocks opened since.
      seek_level(lv, e.start, e.line);
      lv.block_depth = lv.lowest_depth = e.depth;
      journal_append("! BACK_TO %s", name.c_str());
      return;
    }
  }
  error("BACK_TO %s failed -- could not find matching label", name.c_str());
}

void leave_shell();

void exec_return_cmd() {
  std::string text = get_string_arg("");
  expect_end_of_command();
  if (!text.empty()) {
    journal_append("! Return ");
    journal_data(text);
    clear_error_shown();
  } else {
    journal_append("! Return");
  }
  if (reading_command_file()) {
    Level& lv = cur_level();
    // The file is not closed here: at its end, the next read closes the level through the usual
    // path with its exit note. Zeroing the depth keeps a RETURN within a block from being reported
    // as a missing brace.
    fseek_end_checked(lv.slot, kBoxAndError);
    lv.block_depth = 0;
  } else if (!files.shells.empty()) {
    leave_shell();
  }
}

void exec_if_cmd(int tok) {
  Level& lv = cur_level();
  const char* kind = keyword_text(main_command_table(), tok);
  if ((tok == kElseIf || tok == kElse) && lv.if_state != 0)
    error("No IF associated with ELSE on line %d", files.line_number);
  // Together with the two spare entries in blocks, this keeps both blocks[block_depth] and
  // blocks[block_depth + 1] inside the array for the whole function.
  if (lv.block_depth >= kMaxBlocks) error("IF/WHILE commands nested more than %d deep", kMaxBlocks);
  double value = 0;
  bool evaluate = true;
  if (tok == kElse && is_else_if()) {
    skip_else_if_word();
    tok = kElseIf;
    kind = "ELSEIF";
  }
  if (tok == kElse) {
    // The chain's slot lies one above the current depth, as the preceding branch has closed.
    // open_branch is true while no branch has run: after IF (0) and ELSEIF (1) it is false, so the
    // value here is 0 and ELSE is skipped.
    value = lv.blocks[lv.block_depth + 1].open_branch ? 1 : 0;
    evaluate = false;
  } else if (tok == kElseIf && !lv.blocks[lv.block_depth + 1].open_branch) {
    // An earlier branch has run, so this condition is stepped over without being evaluated.
    skip_bracketed_condition();
    value = 0;
    evaluate = false;
  }
  if (evaluate) {
    while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
    char c = sc.cmd_line[sc.i_scan + 1];
    if (c != '(' && c != '{') {
      sc.i0_scan = sc.i_scan = sc.i_scan + 1;
      error("Expected {expression} or (expression)");
    }
    ++sc.i_scan;
    evaluate_braced_expression("()");
    // The value now stands in parentheses: "(" number ")".
    ++sc.i_scan;  // "("
    xget_token(kEmptyTable, kKeyword, "");
    if (sc.token_class != kInteger && sc.token_class != kReal) error("Expected number or {expression}");
    value = sc.real_value;
    while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
    if (sc.cmd_line[sc.i_scan + 1] != ')') {
      sc.i0_scan = sc.i_scan = sc.i_scan + 1;
      error("Expected ) or }");
    }
    ++sc.i_scan;
  }
  while (sc.cmd_line[sc.i_scan + 1] == ' ' || sc.cmd_line[sc.i_scan + 1] == '\t') ++sc.i_scan;
  char c = sc.cmd_line[sc.i_scan + 1];
  bool block = false;
  if (c == 0 || c == '!' || c == ';') {
    sc.i0_scan = sc.i_scan = sc.i_scan + 1;
    error("Expected { or command");
  }
  if (c == '{') {
    sc.i0_scan = sc.i_scan + 1;
    if (files.cur <= files.base) {
      sc.i_scan = sc.i0_scan;
      error("Block %s commands can only appear in command files", kind);
    }
    // A WHILE loops by reading its whole line again from line_start, so a command in front of it
    // would run again on each pass.
    if (!sc.first_command_of_line) sc.i_scan = sc.i0_scan;
    if (!sc.first_command_of_line) error("A block %s command must be the first command on its command line", kind);
    ++sc.i_scan;
    expect_end_of_command();
    block = true;
  } else if (tok == kWhile) {
    sc.i0_scan = sc.i_scan = sc.i_scan + 1;
    error("Expected {");
  }
  // The one-command form takes a slot for a moment as well, so that a following ELSE finds
  // open_branch in the same place as after a block.
  ++lv.block_depth;
  BlockSlot& slot = lv.blocks[lv.block_depth];
  // ELSEIF and ELSE reuse the slot of their IF, so they must leave its open_branch standing here;
  // it is cleared below when a branch runs.
  if (tok == kIf) slot.open_branch = value == 0;
  slot.kind = static_cast<uint8_t>(tok);
  slot.start = files.line_start;
  slot.line = lv.lines_read;
  slot.first_line = files.line_number;
  if (block) {
    // A non-zero state keeps ELSE from being accepted as the first command in the block. If the
    // block is skipped, skip_block replaces it with -1.
    lv.if_state = 1;
    if (value != 0) {
      if (lv.detail == 3) {
        journal_append("! %s(%g){ -- Begin block -- Line %d", kind, value, files.line_number);
        journal_append("~");
      }
      slot.open_branch = false;
    } else {
      if (lv.detail == 3) {
        journal_append("! %s(0){ -- Skip to end of block -- Line %d", kind, files.line_number);
        journal_append("~");
      }
      // This also lowers the depth raised above. When the block is entered instead, the depth
      // stays raised until exec_end_block_cmd.
      skip_block(0);
    }
    return;
  }
  if (value != 0) {
    slot.open_branch = false;
    if (lv.detail == 3) {
      journal_append("! %s(%g) passed -- Execute next command", kind, value);
      journal_append("~");
    }
    lv.if_state = -2;
  } else {
    int from = sc.i_scan + 1;
    sc.token_class = 0;
    skip_rest_of_command();
    if (lv.detail == 3) {
      std::string skipped(sc.cmd_line + from, static_cast<size_t>(sc.i_scan + 1 - from));
      if (skipped.size() > 50) skipped.resize(50);
      journal_append("~! %s failed skip -- ", kind);
      journal_data(skipped);
      journal_append("~");
    }
    expect_end_of_command();
    lv.if_state = -1;
  }
  lower_depth(lv);
}

void exec_end_block_cmd() {
  Level& lv = cur_level();
  BlockSlot slot = lv.blocks[lv.block_depth];
  expect_end_of_command();
  lower_depth(lv);
  if (lv.detail == 3) {
    journal_append("! } -- End %s block -- Line %d", block_name(slot.kind), files.line_number);
    journal_append("~");
  }
  // The WHILE line is read again from its first physical line: a continued
  // WHILE line must not shift the line numbers of every later error.
  if (slot.kind == kWhile) seek_level(lv, slot.start, slot.first_line);
  lv.if_state = -1;
}

}  // namespace editor
