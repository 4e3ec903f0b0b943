/*
 * Connects the cell database to the rest of the editor through hook tables. install_database()
 * fills the hooks; through them the session resets and starts the database, runs its commands,
 * reads its values for macros and expressions, and saves cells at the end. The start reserves the
 * page store first, then makes the root cell entry 0, which later code takes for granted. Commands
 * can be handled before the store exists, so some hooks test store_ready(). At the end all cells
 * go to .TMP files before the first is installed.
 */
#include "editor/database/database.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/expr.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/mcad.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/add.h"
#include "editor/database/cellio.h"
#include "editor/database/celltab.h"
#include "editor/database/delete.h"
#include "editor/database/cifout.h"
#include "editor/database/drccmd.h"
#include "editor/database/edit.h"
#include "editor/database/editops.h"
#include "editor/database/kernels.h"
#include "editor/database/layers.h"
#include "editor/database/listcmd.h"
#include "editor/database/mergecut.h"
#include "editor/database/pack.h"
#include "editor/database/select.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "editor/database/transform.h"
#include "editor/database/usecmd.h"
#include "editor/database/outcmd.h"
#include "editor/database/plotcmd.h"
#include "editor/database/streamout.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/sysinfo.h"

namespace editor::db {

namespace {
// Declared early because reset_database() needs it, while the functions it installs come further
// down.
void install_values();
}

// Brings every database module back to its starting state. It is also the one place that installs
// the value callbacks, so macros can read database values only after this hook has run once.
void reset_database() {
  install_values();
  release_store();
  reset_celltab();
  reset_layers();
  reset_settings();
  reset_load();
  packs = PackState{};
  kview = ViewKernelState{};
  reset_edit_ops();
  reset_selection();
  reset_use_cmds();
  reset_lists();
  reset_drc();
  reset_output_hooks();
}

// ---- the session start ------------------------------------------------------------

namespace {

void allocate_database() {
  // WINDOWS=n (or the default 200 MB): every page resident.  TAVO=n: the
  // limit n MB; only RAM=m limits the resident pool, and only then are
  // pages swapped to files.
  int mb = session.tavo_mb ? session.tavo_mb : session.windows_mb ? session.windows_mb : 200;
  // 128 pages to the megabyte, so a page is 8 KB and the default 200 MB gives 25600 pages. The
  // product is formed in 64 bits.
  int32_t v = int32_t(int64_t(mb) * 128);
  int32_t p = v;
  int pool_mb = mb;
  // With TAVO=400 and RAM=100 there are 51200 pages, of which 12800 are resident. RAM without TAVO
  // has no effect here.
  if (session.tavo_mb && session.ram_mb) {
    p = std::min<int32_t>(v, session.ram_mb * 128);
    pool_mb = session.ram_mb;
  }
  allocate_store(v, p, envs.tmp_dir, pool_mb);
}

}  // namespace

// Reserves the store, enters the root cell as edit level 0 and loads it if its file exists, then
// sets up layers and menu. The reservation must come first, since loading puts the cell's records
// into pages.
void start_database() {
  allocate_database();
  ls.div = util.div;
  ls.d16 = session.d16;
  ls.max_depth = session.max_cell_depth;
  int root = new_cell_entry(session.root_cell);
  CellEntry& e = cell(root);
  e.library = 0;
  ct.cur.cell = root;
  ct.cur.name = session.root_cell;
  ct.cur.library = 0;
  ct.level = 0;
  std::string cel = make_cell_file_path(0, session.root_cell, ".CEL");
  // Only library 0 decides whether the root cell is new; a cell of the same name elsewhere merely
  // causes a warning.
  bool exists = platform::resolve_existing(cel).has_value();
  session.root_new = !exists;
  if (!exists && !session.root_star) {
    // Starts at 1 because library 0 was looked at above. The first library holding the name is
    // reported and the search stops there, so the user is asked at most once.
    for (size_t i = 1; i < envs.libraries.size(); ++i) {
      if (!(envs.libraries[i].flags & kLibValid)) continue;
      if (!platform::resolve_existing(make_cell_file_path(int(i), session.root_cell, ".CEL"))) continue;
      BoxRequest b{"WARNING",
                   "Cell \x06" + session.root_cell + "\x08 already exists in library \t\x06" +
                       shorten_for_display(envs.libraries[i].path),
                   {"&Continue", "&Quit"},
                   255};
      // Every answer but the first button ends the program with exit code 10.
      if (GetBoxButton(b) != 0) throw platform::ProgramExit(10);
      break;
    }
  }
  if (exists) {
    // The level bit marks the cell as being on the edit stack, at level 0. A new root gets it too,
    // together with the not-loaded flag.
    e.flags |= level_bit(0);
    load_cell_pages(root);
  } else {
    e.flags |= kCellNotLoaded | level_bit(0);
  }
  settings.keep_library_cells = session.keep_library_cells;
  setup_layers(util.div);
  apply_palette_names();
  args.limit = kDrawingLimit;
  // A menu already set for the session wins over the one in the settings, and M1 is the last
  // resort.
  if (session.menu.empty()) session.menu = settings.menu.empty() ? "M1" : settings.menu;
}

// ---- the session end ---------------------------------------------------------------

namespace {

// Library 0 and numbers outside the list never count as lock libraries, so a lock_dir of 0 simply
// gives false.
bool lock_library(int lib) {
  return lib > 0 && lib < int(envs.libraries.size()) && (envs.libraries[size_t(lib)].flags & kLibLock);
}

// Chooses where an exited cell is written: a returned cell goes to its lock library, a cell of a
// direct library back to that library, and all others to library 0. A cell from library 3 without
// the direct flag therefore ends up in library 0.
int target_library(const CellEntry& e, bool returned) {
  if (returned) return e.lock_dir;
  int lib = e.library;
  if (lib > 0 && lib < int(envs.libraries.size()) && (envs.libraries[size_t(lib)].flags & kLibDirect)) return lib;
  return 0;
}

// Writes one cell beside its final place. The pending I/O error is noted before crash() is called.
void write_tmp(int lib, int n, int kind) {
  std::string tmp = make_cell_file_path(lib, cell(n).name, ".TMP");
  if (!save_file(tmp, kind, n)) {
    io_error_pending = true;
    crash("Error writing to file: \t\x06%s", tmp.c_str());
  }
}

// Tells whether any page is in use: the current level's positive pages first, then pages 0 and
// down. The limits differ, 255 free slots for a positive page and 256 for the others, so the two
// loops cannot share one test. Negative counts in the second range are passed over.
bool database_holds_records() {
  for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp)
    if (free_of(vp) < 255) return true;
  for (int32_t vp = 0; vp >= store.min_page && store.min_page <= 0; --vp)
    if (free_of(vp) < 256 && free_of(vp) >= 0) return true;
  return false;
}

}  // namespace

// Writes the exited cells, and the root when save is set, in two passes: all .TMP files first,
// then their installation. A write error thus shows up before any cell has been installed. Returns
// 1 if something was written or the database still holds records, otherwise 0.
int save_cells_at_end(bool save) {
  SetCrtMode(2);
  session.end_in_progress = true;
  clear_message_area();
  status_prompt(0, kNormalColor, "Press <Esc> to pause before leaving TAVO.\n");
  Sync();
  session.cells_failed = 0;
  // Cells checked out of lock libraries.
  std::vector<int> out;
  // Starts at 1: the root is cell 0 and is never treated as checked out.
  for (int c = 1; c < ct.count; ++c)
    if ((cell(c).flags & kCellExited) && lock_library(cell(c).lock_dir)) out.push_back(c);
  if (!out.empty()) {
    size_t k = out.size();
    // One cell is named on the same line, 2 to 15 are listed, and for more only the count is
    // shown.
    tprintf(kNormalColor, "!\n! During this session you checked out %zu %s", k,
            k == 1 ? "cell: " : k <= 15 ? "cells:\n" : "cells.\n");
    if (k == 1) {
      tprintf(kNormalColor, "%s.\n", cell(out[0]).name.c_str());
    } else if (k <= 15) {
      for (int c : out) tprintf(kNormalColor, "!    %s\n", cell(c).name.c_str());
    }
    // -1 means not decided yet. The answer is stored as 1 to keep the cells and 0 to return them,
    // and must be in before returning is worked out below.
    if (session.keep_library_cells == -1) {
      char a = get_term_char("YN", "! Do you want to return %s? ", k == 1 ? "it" : "them");
      session.keep_library_cells = a == 'N' ? 1 : 0;
    }
  }
  bool returning = session.keep_library_cells == 0;
  tprintf(kNormalColor, "! Writing .TMP files\n");
  bool written = false;
  std::vector<std::pair<int, int>> installs;  // cell, library
  CellEntry& root = cell(0);
  // The save argument and view-only mode govern the root alone; exited subcells are written by the
  // loop below in either case.
  if (save && !session.view_only) {
    root.flags |= kCellExited;
    write_tmp(0, 0, 1);
    installs.push_back({0, 0});
    written = true;
  } else {
    root.flags &= ~kCellExited;
  }
  for (int c = 1; c < ct.count; ++c) {
    CellEntry& e = cell(c);
    if (!(e.flags & kCellExited)) continue;
    bool returned = returning && lock_library(e.lock_dir);
    int lib = target_library(e, returned);
    write_tmp(lib, c, 2);
    installs.push_back({c, lib});
    written = true;
  }
  for (auto [c, lib] : installs) {
    // Worked out again with the same test as in the writing pass, so the flag agrees with the
    // library chosen there. The root is never returned.
    bool returned = c != 0 && returning && lock_library(cell(c).lock_dir);
    if (install_saved_cell(make_cell_file_path(lib, cell(c).name, ".TMP"), returned) != 0) {
      // A failed installation does not stop the others; it is counted, and a pause is requested.
      ++session.cells_failed;
      session.pause_requested = true;
    }
  }
  if (written) return 1;
  // Nothing was written, but records still in the pages also count as a database in use.
  return database_holds_records() ? 1 : 0;
}

// ---- hooks -------------------------------------------------------------------------

namespace {

// Returns false for a token that belongs to no database command. Commands that share a handler
// pass their token on, so that the handler can tell them apart.
bool run_handler(int tok) {
  switch (tok) {
    case kEdit: case kPEdit: case kTEdit: exec_edit_cmd(tok); return true;
    case kPack: exec_pack_cmd(); return true;
    case kLayers: exec_layers_cmd(); return true;
    case kInitialize: exec_initialize_cmd(); return true;
    case kMarkSubcells: exec_mark_subcells_cmd(); return true;
    case kKeepLibraryCells: exec_keep_library_cells_cmd(); return true;
    case kAdd: exec_add_cmd(); return true;
    case kSelect: case kUnselect: case kXselect: exec_sel_cmd(tok); return true;
    case kCopy: case kMove: case kMirror: case kRotate: exec_transform_cmd(tok); return true;
    case kDelete: exec_delete_cmd(); return true;
    case kUngroup: exec_ungroup_cmd(); return true;
    case kGroup: exec_group_cmd(); return true;
    case kUse: exec_use_cmd(); return true;
    case kNear: exec_near_cmd(); return true;
    case kProtect: case kUnprotect: case kBlank: case kUnblank: exec_protect_cmd(tok); return true;
    case kSwap: exec_swap_cmd(); return true;
    case kMerge: exec_merge_cmd(); return true;
    case kCut: exec_cut_cmd(); return true;
    case kList: exec_list_cmd(); return true;
    case kUndo: exec_undo_cmd(); return true;
    case kDrc: exec_drc_cmd(); return true;
    case kStream: exec_stream_cmd(); return true;
    case kCif: exec_cif_cmd(); return true;
    case kPlot: exec_plot_cmd(); return true;
    default: return false;
  }
}

// Lower-left, then upper-right, as the user sees them.
std::string box_text(const int32_t b[4]) { return format_box(b[0], b[3], b[2], b[1]); }

// Indexes count from 1, the table from 0, and a negative index means the edited cell. Index 0
// gives -1, so callers must check the range before using the result.
int entry_of(int index) { return index < 0 ? ct.cur.cell : index - 1; }

// Returns the text of a system value, or nothing when the name is not known here. Rows with a cell
// number answer an out-of-range one with a blank or "0" and do not fail.
std::optional<std::string> database_value(const std::string& row, int index, const std::string& arg) {
  if (row == "CELL" || row == "CELL.NAME" || row == "CELL.NAME.*") {
    int n = row == "CELL" ? ct.cur.cell : entry_of(index);
    return n >= 0 && n < ct.count ? cell(n).name : std::string(" ");
  }
  if (row == "SHORT.CELL") return (is_device_name(ct.cur.name) ? "@" : "") + ct.cur.name;
  if (row == "NEW.CELL") {
    const CellEntry& e = cell(ct.cur.cell);
    // A cell is not new once it has a block chain, is a root whose file was found, or has pages
    // beyond the first of its level.
    return std::string(e.in_memory() || (ct.cur.cell == 0 && !session.root_new) ||
                               store.max_page > store.level_first
                           ? "0"
                           : "1");
  }
  if (row == "MAX.CELL") return int_text(ct.count);
  if (row == "RES.STEP")
    return strprintf("%.11g", double(std::max<int32_t>(settings.resolution, 1)) / util.div);
  if (row == "RES.MODE") return std::string(settings.resolution_hard ? "HARD" : "SOFT");
  if (row == "ID.MAX") return int_text(store.level_ids);
  if (row == "N.SELECT") return int_text(store.level_selected);
  if (row == "CELL.BOX" || row == "CELL.BOX.*") {
    int n = entry_of(index);
    if (n < 0 || n >= ct.count) return std::string(" ");
    // The edited cell's box is computed from its records at each request; the others use the box
    // stored in the table.
    if (n == ct.cur.cell) {
      int32_t b[4];
      level_box(b);
      return box_text(b);
    }
    return box_text(cell(n).box);
  }
  if (row == "CELL.EDIT" || row == "CELL.EDIT.*" || row == "SUBCELL.EDIT.*") {
    // The subcell row has no default cell: a negative index stays negative here and gives "0".
    int n = row == "SUBCELL.EDIT.*" ? index - 1 : entry_of(index);
    if (n < 0 || n >= ct.count) return std::string("0");
    const CellEntry& e = cell(n);
    // The root and cells already on the edit stack answer "0", whatever their library.
    if (n == 0 || (e.flags & kLevelBits)) return std::string("0");
    if (row == "SUBCELL.EDIT.*" && !(e.flags & kCellMarked)) return std::string("0");
    return std::string(library_edit_code(e.library));
  }
  if (row == "CELL.LIB.NUMBER" || row == "CELL.LIB.NUMBER.*") {
    int n = entry_of(index);
    // Library numbers are shown counting from 1, so library 0 appears as 1.
    return n >= 0 && n < ct.count ? int_text(cell(n).library + 1) : std::string(" ");
  }
  if (row == "CELL.LIB.TYPE" || row == "CELL.LIB.TYPE.*") {
    int n = entry_of(index);
    return n >= 0 && n < ct.count ? std::string(library_edit_code(cell(n).library)) : std::string(" ");
  }
  if (row == "CELL.DEPTH" || row == "CELL.DEPTH.*") {
    int n = entry_of(index);
    return n >= 0 && n < ct.count ? int_text(cell(n).level) : std::string(" ");
  }
  // An index outside 0 to 255 skips this block, which keeps the layer table from being read past
  // its end, and goes on to the tests below.
  if (row.compare(0, 6, "LAYER.") == 0 && index >= 0 && index < 256) {
    const Layer& l = lt.layers[index];
    if (row == "LAYER.NAME.*") return layer_text(index);
    if (row == "LAYER.PAT.*") return int_text(l.pattern);
    // A pen of -2 stands for the pattern's number.
    if (row == "LAYER.PEN.*") return int_text(l.pen == -2 ? l.pattern : l.pen);
    if (row == "LAYER.COLOR.*") return int_text(l.colour);
    if (row == "LAYER.STREAM.LAYER.*") return int_text(l.stream);
    if (row == "LAYER.STREAM.DATA.TYPE.*") return int_text(l.data_type);
    if (row == "LAYER.STREAM.TEXT.TYPE.*") return int_text(l.text_type);
    if (row == "LAYER.CIF.LAYER.*") return l.cif[0] ? std::string(l.cif) : std::string("NO_CIF");
    if (row == "LAYER.WIRE.WIDTH.*") return format_units(int64_t(2) * l.half_width);
    if (row == "LAYER.SPACE.*") return format_units(l.spacing);
    if (row == "LAYER.NUMBER.*") return int_text(index);
  }
  if (row == "USE.LAYER") return layer_text(lt.current);
  // Asked only after the rows above, so a name handled there never reaches edit_value().
  if (auto v = edit_value(row, index, arg)) return v;
  if (row == "MENU") return session.menu.empty() ? std::string("M1") : session.menu;
  return std::nullopt;
}

void install_values() {
  sysmac.database_value = database_value;
  // Reports at least 1, even while the table is still empty.
  sysmac.max_cell = [] { return std::max(ct.count, 1); };
  sysmac.list_visible = [](const std::string& name) { return find_list(name) != 0; };
  match_lists_hook = match_lists;
  sysmac.layer_of = [](const std::string& id) {
    // match_name() is given a writable, zero-terminated copy, so the caller's string stays as it
    // was.
    std::vector<char> b(id.begin(), id.end());
    b.push_back(0);
    return match_name(b.data(), -kLayerName);
  };
}

}  // namespace

// Fills the hook tables. Nothing is allocated here; the store comes with start_database().
void install_database() {
  hooks.reset = reset_database;
  hooks.start_database = start_database;
  hooks.save_cells_at_end = save_cells_at_end;
  hooks.end_cell_edit = end_cell_edit;
  hooks.run_handler = run_handler;
  // Runs ahead of a command: renumbering if due, then a page with room, then the start of the edit
  // command. Without a store the first two are skipped.
  hooks.before_command = [] {
    // Component numbers are 32-bit: long before they run out the
    // components are numbered again from 1.
    if (store_ready() && store.level_ids > kRenumberAbove) renumber_components();
    if (store_ready()) find_page_with_room(0, 0);
    begin_edit_command();
  };
  hooks.selected_count = [] { return store_ready() ? int(store.level_selected) : 0; };
  hooks.current_layer_text = [] { return layer_text(lt.current); };
  hooks.cleanup = release_store;
  // Any one of three signs is enough: the global flag, the level's own flag, or a change count
  // that differs from the one noted when the level began.
  hooks.database_modified = [] {
    return dispatch.database_modified || ct.cur.changed || dispatch.modify_count != ct.cur.modify_count;
  };
  // Gives the cell number counted from 1 when the cell is loaded, edited or on the edit stack, 0
  // when only a file of that name is found, and -1 when there is neither. A known cell that is not
  // loaded goes by its file. The n >= 0 test must stay first, as it guards the table access.
  expr_hooks.cell = [](const std::string& name) {
    int n = find_cell(name);
    if (n >= 0 && (cell(n).in_memory() || n == ct.cur.cell || (cell(n).flags & kLevelBits))) return n + 1;
    return find_cell_file(name) >= 0 ? 0 : -1;
  };
  // In database units and never below 1, unlike the RES.STEP value, which is in user units.
  expr_hooks.resolution_step = [] {
    return settings.resolution > 0 ? double(settings.resolution) : 1.0;
  };
}

}  // namespace editor::db
