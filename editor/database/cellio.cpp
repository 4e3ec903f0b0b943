/*
 * Moves cells between their files and the store. A load keeps its progress in ls: the stack of
 * cells being read, the cells already put into blocks, and the table size to return to.
 * load_subcell reads a file, calls load_subcell_names to load whatever that file places, and only
 * then fixes and stores its own records, because their boxes depend on the placed cells.
 * load_cell_pages does the same for an opened cell but fills positive pages. Errors on the way go
 * to cell_error, which undoes the load through ls. save_file reverses the renumbering, and the
 * lock functions mark a cell as checked out.
 */
#include "editor/database/cellio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <optional>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/environ.h"
#include "editor/command/journal.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/layers.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "formats/bytes.h"
#include "formats/cellfile.h"
#include "platform/files.h"
#include "platform/sysinfo.h"

namespace editor::db {

namespace cf = formats::cellfile;

LoadState ls;

void reset_load() { ls = LoadState{}; }

namespace {

// Formats a stored point for messages. Stored y grows downwards, so it is negated: with div 1000
// and 3 decimals, (1500, 2500) gives "(1.500,-2.500)". Subtracting from 0.0 instead of using a
// minus sign keeps y = 0 from printing as "-0.000".
std::string user_coord(int32_t x, int32_t y) {
  return strprintf("(%.*f,%.*f)", util.decimals, double(x) / util.div, util.decimals, 0.0 - double(y) / util.div);
}

}  // namespace

// Accepts 1 to 32 bytes. Separators and ".." are refused anywhere in the name, so that it cannot
// lead to another directory once it is joined to a library path.
bool valid_cell_file_name(const std::string& name) {
  if (name.empty() || name.size() > 32 || name == "." || name == "..") return false;
  if (name.find("..") != std::string::npos) return false;
  for (char c : name) {
    // Compared as unsigned, because a byte above 127 can be negative as a plain char and would
    // then be refused as a control character.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 32 || u == 127) return false;
  }
  return true;
}

// Libraries are tried in table order and those without kLibValid are skipped, so the lowest valid
// index wins when several hold the cell.
int find_cell_file(const std::string& name) {
  for (size_t i = 0; i < envs.libraries.size(); ++i) {
    if (!(envs.libraries[i].flags & kLibValid)) continue;
    if (platform::resolve_existing(make_cell_file_path(int(i), name, ".CEL"))) return int(i);
  }
  return -1;
}

void cell_error(const char* fmt, ...) {
  // A leading '~' in the format is a marker and not part of the text shown.
  if (fmt[0] == '~') ++fmt;
  va_list ap;
  va_start(ap, fmt);
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The message is complete before anything is undone: its arguments may point into cell names,
  // and the stack listing reads the entries, which the undo clears.
  std::string msg = buf;
  msg += "\n \n! Cell Stack:";
  for (size_t k = 0; k < ls.stack.size(); ++k)
    msg += strprintf("\n!     %zu:  %s", k, cell(ls.stack[k].cell).name.c_str());
  // Passed through "%s" because the text holds cell names and paths, whose percent signs must not
  // be read as a format.
  if (ls.fatal) crash("%s", msg.c_str());
  // Undo the load: the cell table and the store are as before the command.
  for (int c : ls.loaded)
    if (c < ct.count && cell(c).in_memory()) release_cell_blocks(c);
  // Cells still on the stack carry kCellLoading. An entry older than this load survives the undo,
  // and with the flag left on, the next load that met it would report a recursion.
  for (const LoadState::Level& l : ls.stack)
    if (l.cell < ct.count) cell(l.cell).flags &= ~kCellLoading;
  // Entries are cleared only after their blocks are released, since releasing walks the chain from
  // the entry. Entries below count_at_start existed before the load and stay.
  for (int c = ls.count_at_start; c < ct.count; ++c) cell(c) = CellEntry{};
  ct.count = ls.count_at_start;
  ls.stack.clear();
  ls.loaded.clear();
  error_text(msg);
}

namespace {

// Opens (reads) the file of a cell: the libraries in order (only library 0
// for the root at the top of a load).
cf::CellFile open_cell_file(int cell_no, bool root_only) {
  // The bottom entry of the stack does not count as nesting: with max_depth 24, a stack of 25
  // still passes and 26 fails. The caller must have pushed this cell already.
  if (int(ls.stack.size()) > ls.max_depth + 1) cell_error("Cells nested more than %d deep.", ls.max_depth);
  CellEntry& e = cell(cell_no);
  int lib = -1;
  std::string path;
  for (size_t i = 0; i < envs.libraries.size() && (!root_only || i == 0); ++i) {
    if (!(envs.libraries[i].flags & kLibValid)) continue;
    if (auto r = platform::resolve_existing(make_cell_file_path(int(i), e.name, ".CEL"))) {
      // A directory or other special file of that name does not end the search; the next library
      // is tried.
      if (!platform::is_regular_file(*r)) continue;
      lib = int(i);
      path = *r;
      break;
    }
  }
  if (lib < 0) cell_error("Could not load cell %s", e.name.c_str());
  // Kept so that load_subcell_names can name the file when a cell name in it is invalid.
  ls.stack.back().path = path;
  try {
    cf::ReadOptions o;
    o.session_div = ls.div;
    o.d16 = ls.d16;
    cf::CellFile f = cf::read_cell_file(path, o);
    journal_append("~! Opened cell file %s", path.c_str());
    journal_append("~");
    e.library = uint8_t(lib);
    // Set once the file is read and kept until its records are stored. Meeting a cell with this
    // flag among the subcells means that it contains itself.
    e.flags |= kCellLoading;
    return f;
  } catch (const cf::CellFileError& x) {
    cell_error("%s", x.what());
  } catch (const ::formats::FormatError&) {
    cell_error("Error reading file: %s", path.c_str());
  }
}

// A different DIV would change the scale of each coordinate, so it is refused and not converted.
// Old-form files are exempt from the comparison. root selects only the wording.
void check_div(const cf::CellFile& f, bool root) {
  if (f.header.old_form()) return;
  if (f.header.div != ls.div) {
    if (root) cell_error("~Cell DIV=%d and command line DIV=%d values differ.", f.header.div, ls.div);
    cell_error("Cell div=%d and root cell div=%d values differ", f.header.div, ls.div);
  }
}

void load_subcell_names(int cell_no, const cf::CellFile& f, std::vector<int>& map, uint32_t level_bit_now);
void fix_records(int cell_no, cf::CellFile& f, const std::vector<int>& map, int& selected);

// Loads one new cell into blocks, with everything it places.
void load_subcell(int cell_no, uint32_t level_bit_now) {
  ls.stack.push_back({cell_no, {}});
  cf::CellFile f = open_cell_file(cell_no, false);
  check_div(f, false);
  CellEntry& e0 = cell(cell_no);
  if (!f.header.old_form()) e0.flags |= kCell32;
  e0.file_flags = f.header.flags;
  std::vector<int> map;
  load_subcell_names(cell_no, f, map, level_bit_now);
  // Listed before the first append_block, so that an error part way through still releases the
  // blocks written so far. Cells placed by this one are already listed ahead of it.
  ls.loaded.push_back(cell_no);
  // Records, fixed up, one block per stored page.
  std::vector<uint8_t> buf(size_t(kPageSlots) * kSlotBytes);
  std::vector<cf::Component>& comps = f.components;
  int selected = 0;
  fix_records(cell_no, f, map, selected);
  std::vector<uint32_t> starts = f.page_starts;
  starts.push_back(uint32_t(comps.size()));
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    int used = 0;
    for (uint32_t i = starts[p]; i < starts[p + 1]; ++i) {
      uint8_t rec[kPageBytes];
      int n = encode_record(comps[i], rec);
      // A block takes one more slot for its link record, so 255 record slots are the most that fit
      // a page of 256. With 250 used, a record of 5 still fits and one of 6 starts a new block.
      if (used + n > 255) {
        append_block(cell_no, buf.data(), used);
        used = 0;
      }
      std::memcpy(buf.data() + size_t(used) * kSlotBytes, rec, size_t(n) * kSlotBytes);
      used += n;
    }
    if (used) append_block(cell_no, buf.data(), used);
  }
  // Fetched again, because loading the subcells can grow the cell table and move its entries,
  // which leaves e0 dangling.
  CellEntry& e = cell(cell_no);
  recompute_cell_box(cell_no);
  if (f.header.flags & cf::kFlagView) {
    e.view[0] = f.header.view_scale;
    e.view[1] = f.header.view_x;
    e.view[2] = f.header.view_y;
  } else {
    // The file has no view, so scale 0 is stored with the centre of the box. The box must have
    // been recomputed by now.
    e.view[0] = 0;
    e.view[1] = (double(e.box[0]) + e.box[2]) / 2;
    e.view[2] = (double(e.box[1]) + e.box[3]) / 2;
  }
  // append_block also clears kCellNotLoaded, but a cell without records gets no block. Without
  // clearing it here, the file of an empty cell would be read again at each later placement.
  e.flags &= ~(kCellLoading | kCellNotLoaded);
  ls.stack.pop_back();
}

// Fills map so that entry i holds the table number of the file's subcell i + 1, loading the cells
// that are not there yet. The order must stay that of the file, since fix_records indexes map with
// the file's numbers.
void load_subcell_names(int cell_no, const cf::CellFile& f, std::vector<int>& map, uint32_t level_bit_now) {
  map.clear();
  int level = 0;
  for (const std::string& name : f.subcells) {
    if (!valid_cell_file_name(name)) {
      std::string shown;
      for (char c : name) shown += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
      cell_error("Invalid cell name \"%s\" in file %s", shown.c_str(), ls.stack.back().path.c_str());
    }
    int n = find_cell(name);
    if (n < 0) {
      n = new_cell_entry(name);
      load_subcell(n, level_bit_now);
    } else if (cell(n).flags & kCellLoading) {
      // Tested before the level bit, because a cell opened by load_cell_pages carries both flags
      // while it loads and this message is the more exact one.
      cell_error("Cell %s defined recursively", name.c_str());
    } else if (cell(n).flags & level_bit_now) {
      // Pushed only so that the cell stack in the message ends with the offending cell.
      ls.stack.push_back({n, {}});
      cell_error("Nesting error -- Cell %s is (or contains a cell) being edited.", name.c_str());
    } else if (!cell(n).in_memory() && (cell(n).flags & kCellNotLoaded) && n != ct.cur.cell) {
      // Known only by name (released, or made in this session and quit):
      // read it now.
      load_subcell(n, level_bit_now);
    }
    map.push_back(n);
    // A cell without subcells has level 0, otherwise one more than its deepest subcell: subcells
    // of levels 0 and 2 give 3. The value is capped at 255 to fit its byte.
    level = std::max(level, 1 + cell(n).level);
  }
  cell(cell_no).level = uint8_t(std::min(level, 255));
}

// Every record of a cell as read: IDs, widths, wires of old versions, the
// placed cells' numbers and boxes.
void fix_records(int cell_no, cf::CellFile& f, const std::vector<int>& map, int& selected) {
  const cf::CellHeader& h = f.header;
  CellEntry& e = cell(cell_no);
  bool ids = (h.flags & cf::kFlagIds) != 0;
  int32_t highest = 0;
  std::vector<uint32_t> starts = f.page_starts;
  starts.push_back(uint32_t(f.components.size()));
  // Files without IDs number their records in the order of the back links:
  // the last record of each page first.
  int32_t next_id = 0;
  // With page starts 0 and 3 and five records in all, records 2, 1, 0 get IDs 1, 2, 3 and records
  // 4, 3 get 4 and 5. The test in the inner loop decrements i after comparing, so the unsigned
  // index cannot run below zero.
  for (size_t p = 0; p + 1 < starts.size(); ++p)
    for (uint32_t i = starts[p + 1]; i-- > starts[p];) {
      cf::Component& c = f.components[i];
      if (!ids) {
        c.property_slots.clear();
        c.list_bits = 0;
        c.id = ++next_id;
      }
    }
  for (cf::Component& c : f.components) {
    uint8_t t = c.type & 0x7f;
    c.list_bits &= 0xc0;
    // Either of the bits 0x30 counts as selected. load_cell_pages tests the same bits when it
    // chains the selected records, so the count and the chains agree.
    if (c.state & 0x30) ++selected;
    if (ids) highest = std::max(highest, c.id);
    if (t == cf::kPolygon || t == cf::kLine) c.half_width = 0;
    if (t == cf::kWire) {
      if (c.count == 0) {
        journal_append("~! Single point wire in cell %s at (%.3f,%.3f)", e.name.c_str(), double(c.x) / util.div,
                       -double(c.y) / util.div);
        journal_append("~");
      } else if (!c.vertices.empty() && (c.vertices.front().length == 0 || c.vertices.back().length == 0)) {
        journal_append("~! Wire in cell %s at (%.3f,%.3f) has zero-length end segment", e.name.c_str(),
                       double(c.x) / util.div, -double(c.y) / util.div);
        journal_append("~");
      }
      if (h.record_version == 6) {
        std::vector<Pt> pts;
        std::vector<int> codes;
        std::vector<uint8_t> flags;
        record_to_points(c, pts, &codes, &flags);
        // The rebuild works on c itself, so the old state is saved first. Afterwards bits 0x70
        // come from the rebuilt record and the others from the file.
        uint8_t state = c.state;
        build_vertex_record(c, pts, {}, flags);
        c.state = uint8_t((c.state & 0x70) | (state & ~0x70));
      } else if (h.record_version < 4 && c.outline_entries() > 0) {
        // The low six bits stay and 2 * count + 3 goes above them: a count of 2 gives 7, stored as
        // 7 << 6 = 448.
        c.vertex_flags = uint16_t((c.vertex_flags & 0x3f) | ((2 * c.count + 3) << 6));
      }
      // Must come before the limits test below, which reads the box.
      if (h.record_version == 0 && !h.old_form()) wire_box(c);
    }
    if (t != cf::kCell && t != cf::kArray && !box_within_limits(c.box)) {
      // Every component lies inside the drawing limits; one outside them
      // comes from a damaged file, and nothing can be drawn or moved from it.
      static const char* const kinds[] = {"", "BOX", "POLYGON", "WIRE", "LINE", "", "TEXT"};
      cell_error("%s in cell %s at %s extends beyond drawing limits", kinds[t], e.name.c_str(),
                 user_coord(c.box[0], c.box[3]).c_str());
    }
    if (t == cf::kCell || t == cf::kArray) {
      // Cell numbers in a file start at 1, hence the - 1 into map. From here on the record holds
      // the number in the cell table.
      int n = map[c.cell - 1];
      c.cell = uint16_t(n);
      const CellEntry& placed = cell(n);
      int o = c.kind & 7;
      // As read, the first two box values of a placed cell are its origin, not a corner. They are
      // copied into the origin argument before the call overwrites the box. An array carries its
      // origin in x and y.
      if (t == cf::kCell) instance_box(placed, o, {c.box[0], c.box[1]}, c.box);
      else array_box(placed, o, {c.x, c.y}, c.columns, c.rows, c.span_x, c.span_y, c.box);
      if (!box_within_limits(c.box))
        cell_error(t == cf::kCell ? "Cell %s at %s extends beyond drawing limits"
                                  : "Array of cell %s at %s extends beyond drawing limits",
                   placed.name.c_str(), user_coord(c.box[0], c.box[3]).c_str());
    }
  }
  e.highest_id = ids ? highest : next_id;
}

}  // namespace

// Header, subcell names and records are checked before the first page is written, because
// cell_error can release blocks but does not take back positive pages.
int load_cell_pages(int cell_no) {
  // Only cell 0, alone in the table, is the root of the session. It is searched for in library 0
  // only, its load errors are fatal, and it alone brings in the settings of its file.
  bool root = cell_no == 0 && ct.count == 1;
  ls.fatal = root;
  ls.stack.clear();
  ls.loaded.clear();
  ls.count_at_start = ct.count;
  ls.stack.push_back({cell_no, {}});
  uint32_t bit = level_bit(ct.level);
  cf::CellFile f = open_cell_file(cell_no, root);
  CellEntry& e0 = cell(cell_no);
  // Marks the cell as being edited at this level. The bit stays on after the load, so that
  // load_subcell_names can refuse a later placed cell that contains it.
  e0.flags |= bit;
  check_div(f, true);
  if (!f.header.old_form()) e0.flags |= kCell32;
  e0.file_flags = f.header.flags;
  if (root && f.header.settings_version == 7 && !f.header.old_form()) {
    const cf::SettingsBlocks& b = f.blocks;
    decode_settings_image(b.settings_image);
    decode_layer_table(b.layer_table);
    if (!(f.header.flags & cf::kFlagPalette))
      for (Layer& l : lt.layers)
        if (l.colour > 7) l.colour = 2;
    decode_property_names(b.property_names);
    if (!b.palette.empty()) settings.palette = b.palette;
    if (!b.colour_registers.empty()) settings.colour_registers = b.colour_registers;
    decode_key_macros(b.key_macros, b.key_macro_count);
  }
  std::vector<int> map;
  load_subcell_names(cell_no, f, map, bit);
  int selected = 0;
  fix_records(cell_no, f, map, selected);
  // The records go into new positive pages above the highest page.
  std::vector<uint32_t> starts = f.page_starts;
  starts.push_back(uint32_t(f.components.size()));
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    int32_t vp = 0, pool = 0;
    // Starts as full so that the first record of each stored page opens a new page; a stored page
    // without records opens none. Records then begin at slot 1, after the page's own slot 0.
    int used = 256;
    int last_sel = 0;
    for (uint32_t i = starts[p]; i < starts[p + 1]; ++i) {
      uint8_t rec[kPageBytes];
      int n = encode_record(f.components[i], rec);
      if (used + n > 256) {
        if (pool) unlock_page(pool);
        vp = store.max_page + 1;
        pool = page_address(vp);
        lock_page(pool);
        init_page(vp, pool);
        used = 1;
        last_sel = 0;
      }
      uint8_t* page = pool_page(pool);
      uint8_t* dst = page + used * kSlotBytes;
      std::memcpy(dst, rec, size_t(n) * kSlotBytes);
      // Bytes 3 to 5 hold links that are valid only in memory, so whatever the file carried there
      // is dropped.
      dst[3] = dst[4] = dst[5] = 0;
      // Chains the selected records of the page through byte 4, starting in slot 0. With selected
      // records at slots 1 and 9, the page's byte 4 is 1, that of slot 1 is 9, and that of slot 9
      // stays 0 as the end.
      if (dst[1] & 0x30) {
        if (last_sel) page[last_sel * kSlotBytes + 4] = uint8_t(used);
        else page[4] = uint8_t(used);
        last_sel = used;
        flags_of(vp) |= kPageSelected;
      }
      used += n;
      free_of(vp) = int16_t(256 - used);
    }
    if (pool) unlock_page(pool);
  }
  // Looked up again, since loading the subcells may have moved the table's entries.
  CellEntry& e = cell(cell_no);
  e.highest_id = std::max(e.highest_id, 0);
  store.level_ids = e.highest_id;
  store.level_selected = selected;
  if (f.header.flags & cf::kFlagView) {
    e.view[0] = f.header.view_scale;
    e.view[1] = f.header.view_x;
    e.view[2] = f.header.view_y;
  }
  e.flags &= ~(kCellLoading | kCellNotLoaded);
  // One bit for each edit level, from the top down: level 0 sets 0x4000 and level 1 sets 0x2000. A
  // cell placed twice just sets the same bit again.
  for (int c : map) cell(c).placed_by |= uint16_t(0x4000 >> ct.level);
  ls.stack.clear();
  ls.loaded.clear();
  ls.fatal = false;
  return selected;
}

namespace {
void begin_placed_load() {
  ls.fatal = false;
  ls.stack.clear();
  ls.loaded.clear();
  // Taken before load_placed_cell adds its entry, so a failed load removes that entry too. In
  // reload_placed_cell the entry already exists and survives.
  ls.count_at_start = ct.count;
}
}  // namespace

int load_placed_cell(const std::string& name) {
  begin_placed_load();
  int n = new_cell_entry(name);
  load_subcell(n, level_bit(ct.level));
  return n;
}

void reload_placed_cell(int cell_no) {
  begin_placed_load();
  load_subcell(cell_no, level_bit(ct.level));
}

// The cell being edited is searched through its pages and not through blocks, and n itself is left
// out in both searches.
bool is_cell_placed(int n) {
  bool placed = false;
  auto check = [&](uint8_t* r) {
    if (rec_places_cell(r) && rec_u16(r, 6) == n) placed = true;
  };
  for (int c = 0; c < ct.count && !placed; ++c)
    if (c != n && c != ct.cur.cell && cell(c).in_memory()) for_each_block_record(c, check);
  if (!placed && n != ct.cur.cell) for_each_level_record(check);
  return placed;
}

// ---- saving ---------------------------------------------------------------------

bool save_file(const std::string& path, int kind, int cell_no) {
  if (kind == 1) pack_database();
  const CellEntry& e = cell(cell_no);
  cf::WriteOptions o;
  o.creator = "TAVO v4.88";
  o.name = e.name;
  o.div = uint16_t(util.div);
  o.flags = cf::kEditorFlags;
  o.format_version = 7;
  o.record_version = 7;
  // The root's current view lives in settings while it is edited; for other cells the view in the
  // entry is used.
  if (cell_no == 0 && kind == 1) {
    o.view_scale = settings.view_scale;
    o.view_x = settings.view_x;
    o.view_y = settings.view_y;
  } else {
    o.view_scale = e.view[0];
    o.view_x = e.view[1];
    o.view_y = e.view[2];
  }
  cf::SettingsBlocks blocks = settings_blocks();
  o.blocks = &blocks;
  cf::CellFileWriter w;
  if (!w.open(path, o)) return false;
  // Maps table numbers to file numbers, with 0 for a cell not met yet. Records placing cells 7, 3,
  // 7 are written as 1, 2, 1, and the names follow in that same order.
  std::vector<int> index(size_t(ct.count), 0);
  std::vector<std::string> subcells;
  uint8_t buf[kPageBytes];
  auto add = [&](uint8_t* r) {
    int n = 1 + r[2];
    // Changes are made in a copy, so saving leaves the records in the store as they are.
    std::memcpy(buf, r, size_t(n) * kSlotBytes);
    if (rec_places_cell(buf)) {
      int c = rec_u16(buf, 6);
      if (!index[size_t(c)]) {
        subcells.push_back(cell(c).name);
        index[size_t(c)] = int(subcells.size());
      }
      rec_set_u16(buf, 6, uint16_t(index[size_t(c)]));
      int o = buf[24] & 7;
      // Turns the box corner back into the origin, which is what fix_records expects: a corner at
      // (110, 220) with a cell corner of (10, 20) is written as (100, 200).
      rec_set_i32(buf, 8, rec_i32(r, 8) - cell(c).corner[o][0]);
      rec_set_i32(buf, 12, rec_i32(r, 12) - cell(c).corner[o][1]);
    }
    buf[3] = buf[4] = buf[5] = 0;
    // The drawing's marks of records still to be drawn belong to this
    // session's screen, not to the cell: a file read and written again
    // stays the same.
    buf[1] &= uint8_t(~0x03);
    w.add_record(buf);
  };
  if (kind == 1) for_each_level_record(add);
  else for_each_block_record(cell_no, add);
  for (const std::string& s : subcells) w.add_subcell(s);
  return w.commit();
}

// ---- lock files -------------------------------------------------------------------

void take_cell_lock(int cell_no, int library) {
  CellEntry& e = cell(cell_no);
  std::string path = make_cell_file_path(library, e.name, ".OUT");
  std::string user = platform::user_name();
  // O_EXCL makes the creation fail when the file exists, so of two sessions trying at once only
  // one gets a new lock.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  std::optional<std::string> text_now;
  if (fd < 0 && errno == EEXIST) {
    // An empty lock file (left by a session that stopped before writing it)
    // is taken like a new one.
    text_now = platform::read_file(path);
    if (text_now && text_now->empty()) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    else errno = EEXIST;
  }
  if (fd >= 0) {
    std::time_t now = platform::time_now();
    std::string host = platform::host_name();
    std::string text = strprintf("Cell in use by %s since %s\r\n", user.c_str(), platform::time_text(now).c_str());
    text += strprintf("Cell: %s\r\n", e.name.c_str());
    text += strprintf("User: %s\r\n", user.c_str());
    text += strprintf("Since: %u\r\n", unsigned(now));
    text += strprintf("Computer: \\\\%s\\\r\n", host.empty() ? "UNKNOWN" : host.c_str());
    text += strprintf("Project: %s\r\n", envs.project.empty() ? "UNKNOWN" : envs.project.c_str());
    text += strprintf("Copy from: %s\r\n", library_path(e.library).c_str());
    text += strprintf("Copy to: %s\r\n", library_path(0).c_str());
    // A short write or a failing close counts as an error, and the file is then removed so that no
    // partial lock stays behind.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
      platform::remove_file(path);
      error("Error writing to file: %s", path.c_str());
    }
    e.flags |= kCellCheckedOut;
    e.lock_dir = uint8_t(library);
    e.lock_time = int64_t(now);
    return;
  }
  if (errno != EEXIST) error("Could not open file: %s", path.c_str());
  const std::optional<std::string>& text = text_now;
  if (!text) error("Error reading file %s", path.c_str());
  std::vector<std::string> lines = text_lines(*text);
  std::string first = lines.empty() ? std::string() : lines.front();
  // A lock of the same user is accepted again, so a cell can be taken back after a session that
  // left its lock. The "User: " prefix is matched in any case, the name exactly.
  bool ours = false;
  for (const std::string& line : lines)
    if (line.size() >= 6 && strncasecmp(line.c_str(), "User: ", 6) == 0 && line.substr(6) == user) ours = true;
  // The first line serves as the message to a different user; when it is empty there is nothing to
  // show, so the lock is reported as unreadable.
  if (first.empty() && !ours) error("Error reading file %s", path.c_str());
  if (!ours) error("%s", first.c_str());
  e.flags |= kCellCheckedOut;
  e.lock_dir = uint8_t(library);
}

// Does nothing unless this session checked the cell out. The path uses lock_dir, the library where
// the lock was taken, which can differ from the one the cell was read from.
void remove_cell_lock(int cell_no) {
  CellEntry& e = cell(cell_no);
  if (!(e.flags & kCellCheckedOut)) return;
  platform::remove_file(make_cell_file_path(e.lock_dir, e.name, ".OUT"));
}

}  // namespace editor::db
