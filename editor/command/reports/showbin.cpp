// SHOW BINARY: the components as the binary report (.SHB).
#include <algorithm>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/filetab.h"
#include "editor/command/itemtext.h"
#include "editor/command/journal.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/command/reports/report.h"
#include "editor/command/reports/reports.h"
#include "editor/command/reports/show.h"
#include "editor/database/celltab.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "formats/showbin.h"

namespace editor::reports {

using namespace editor::db;
namespace cf = formats::cellfile;
namespace sb = formats::showbin;

namespace {

// Turns components into the binary report in memory and writes it to disk in one go at the end.
// The command routine reads the options, sends each record through binary_record into a Writer
// block, and fills a table with one entry per cell that points at its block. Subcell blocks come
// first and the current cell's block last; then the header and table are added by finish. The
// output file is opened only after that, so a cancelled report leaves an earlier file of the same
// name as it was. Coordinates leave here with y upward, the reverse of the database.
enum BinKey { kSelect = 1, kAll, kRoot, kLibs, kNolibs, kFile, kBox, kBinary, kOther };

// Every SHOW keyword, so that one that does not belong here is named.
const KeywordTable kBinaryTable{
    {kSelect, "SELECT"}, {kAll, "ALL"},        {kRoot, "ROOT"},           {kLibs, "LIBS"},
    {kNolibs, "NOLIBS"}, {kFile, "FILE"},      {kBox, "BOX"},             {kBinary, "BINARY"},
    {kOther, "ASCII"},   {kOther, "WIRE_OUTLINES"}, {kOther, "AREA_ONLY"}, {kOther, "COMMANDS_ONLY"},
    {kOther, "LINE_LENGTH"}, {kOther, "IDS"},  {kOther, "NOIDS"},         {kOther, "BY_NUMBER"},
    {kOther, "BY_NAME"}, {kOther, "LAYERS"},   {kOther, "MACROS"},        {kOther, "USER_MACROS"},
    {kOther, "SYSTEM_MACROS"}, {kOther, "LISTS"}, {kOther, "PROGRAM"},    {kOther, "TEMPLATE"},
    {kOther, "APPEND"}};

// The negation is done in 64 bits because negating the lowest int32_t directly would overflow. A
// stored y of -300 is written as 300.
sb::Point up(Pt p) { return {p.x, int32_t(-int64_t(p.y))}; }

// Gives 0 for a tag that is empty, longer than nine characters or not all digits: "42" gives 42,
// "A1" gives 0 and "40000" ends the command with an error. The limit of nine digits keeps v within
// int32_t while it is built up.
int16_t numeric_tag(const Component& c) {
  std::string t = tag_text(c);
  if (t.empty() || t.size() > 9) return 0;
  int32_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + (ch - '0');
  }
  // The field holds 16 bits; a larger tag cannot be written.
  if (v > 32767) error("Tag %d of component ID=%d is too large for the binary report (at most 32767)", v, c.id);
  return int16_t(v);
}

// Builds the report's form of one database record. The type, area and perimeter come from measure,
// which knows whether boxes go out as polygons, while the switch below follows the stored type; so
// a box can carry the polygon type and still take the box branch.
sb::Record binary_record(const uint8_t* rec, bool box_as_polygon) {
  Component c = decode_record(rec);
  int type = rec_type(rec);
  Measured m = measure(c, rec, box_as_polygon);
  sb::Record r;
  r.tag = numeric_tag(c);
  r.type = uint8_t(m.type);
  // Bit 0x20 is tested first and wins: a state of 0x30 gives 2. Only the value 1, a partly
  // selected component, gets point flags below.
  r.selection = (c.state & 0x20) ? 2 : (c.state & 0x10) ? 1 : 0;
  bool instance = type == cf::kCell || type == cf::kArray;
  r.layer = instance ? 0 : c.layer;
  // The low bits of kind are an orientation only for placements and texts. In a box the same bits
  // flag its sides, so other types write 0.
  r.orientation = (instance || type == cf::kText) ? uint8_t(c.kind & 7) : 0;
  r.id = c.id;
  r.area = float(m.area);
  r.perimeter = float(m.perimeter);
  r.bbox[0] = c.box[0];
  // Negating y swaps the low and high edges, so the bottom comes from box[3] and the top from
  // box[1]. Stored edges of -200 and 0 become 0 and 200.
  r.bbox[1] = int32_t(-int64_t(c.box[3]));
  r.bbox[2] = c.box[2];
  r.bbox[3] = int32_t(-int64_t(c.box[1]));
  std::vector<Pt> pts;
  std::vector<uint8_t> flags;
  switch (type) {
    case cf::kBox:
      if (box_as_polygon) {
        for (Pt p : m.points) r.points.push_back(up(p));
        // The first corner is repeated to close the outline, so four corners give five points.
        r.points.push_back(up(m.points[0]));
      } else {
        r.as_box = true;
      }
      if (r.selection == 1) {
        r.has_selection = true;
        // One flag for each of the four low bits of kind, lowest first: binary 0101 gives 1, 0, 1,
        // 0.
        for (int bit = 0; bit < 4; ++bit) r.point_flags.push_back((c.kind >> bit) & 1);
      }
      break;
    case cf::kPolygon:
    case cf::kWire:
    case cf::kLine:
      record_to_points(c, pts, nullptr, &flags);
      if (pts.size() > 255) error("More than 255 points in a component for the binary report");
      for (Pt p : pts) r.points.push_back(up(p));
      if (type == cf::kWire) {
        r.width = m.width;
        r.length = float(m.length);
        r.wire_type = uint8_t(m.wire_type);
      }
      if (r.selection == 1) {
        r.has_selection = true;
        // A polygon is closed and has no ends, so only wires and lines carry the end flags.
        if (type != cf::kPolygon) {
          r.start_flag = c.first_flags & 1;
          r.end_flag = c.last_flags & 1;
        }
        // Starts at the second point, so there is one flag fewer than points: a closed triangle of
        // four points gives three. A point without an entry in flags counts as unselected.
        for (size_t i = 1; i < pts.size(); ++i) r.point_flags.push_back(i < flags.size() ? flags[i] & 1 : 0);
      }
      break;
    case cf::kText: {
      r.points.push_back(up(m.points[0]));
      r.text_size = c.text_size;
      r.justification = c.count;
      r.text = c.text;
      std::replace(r.text.begin(), r.text.end(), '\r', '\n');
      break;
    }
    case cf::kCell:
    case cf::kArray:
      r.points.push_back(up(m.points[0]));
      // Cell numbers in the report count from 1, as current_cell in the header does, while the
      // cell table here counts from 0.
      r.cell = uint16_t(rec_u16(rec, 6) + 1);
      if (type == cf::kArray) {
        r.columns = c.columns;
        r.rows = c.rows;
        r.span_x = c.span_x;
        r.span_y = int32_t(-int64_t(c.span_y));
      }
      break;
    default:
      break;
  }
  return r;
}

}  // namespace

void exec_show_binary() {
  int version = 0;
  int c = peek_nonblank();
  // The equals sign is optional, and without a digit the version stays 0.
  if (c == '=') {
    ++sc.i_scan;
    c = peek_nonblank();
  }
  // The journal writes the version as "BINARY=0" too, so 0 reads back.
  if (c >= '0' && c <= '9') version = get_int_arg(0, 1, "version number");
  int scope = kSelect;
  int filter = -1;
  bool box_as_polygon = false;
  std::string file;
  for (;;) {
    int t = xget_keyword(kBinaryTable, kKeyword, "");
    int cls = sc.token_class;
    if (cls == kEnd) break;
    if (cls == kString) {
      file.assign(sc.name_text, size_t(sc.name_len));
      continue;
    }
    if (cls != kWord) error("Expected keyword");
    switch (t) {
      case kSelect: case kRoot: scope = t; break;
      case kAll:
        scope = kAll;
        break;
      case kLibs: {
        int k = xget_keyword(library_filter_table(), kKeyword, "");
        if (sc.token_class != kWord || k < 1) error("Expected NONE, ROOT, EDITABLE or ALL keyword");
        // Table tokens are the filter plus 1, which leaves 0 free to mean that no keyword was
        // recognized.
        filter = k - 1;
        break;
      }
      case kNolibs: filter = kLibsNone; break;
      case kFile: {
        if (peek_char() == '=') ++sc.i_scan;
        int n = get_typed_name_arg(0, kFileName, "output file name", "file name");
        file.assign(sc.name_text, size_t(n));
        break;
      }
      case kBox: {
        int k = xget_keyword(box_output_table(), kKeyword, "box output type (BOX or POLYGON)");
        if (sc.token_class != kWord || k < 1) error("Expected BOX or POLYGON keyword");
        box_as_polygon = k == 2;
        break;
      }
      case kBinary: error("BINARY keyword out of order -- must be first keyword");
      case kOther: error("Incompatible keywords BINARY/%s", sc.keyword_text);
      default: error("Unrecognizable keyword");
    }
  }
  if (file.empty()) {
    int n = get_typed_name_arg(0, kFileName, "output file name", "file name");
    file.assign(sc.name_text, size_t(n));
    expect_end_of_command();
  }
  // A filter of -1 means that neither LIBS nor NOLIBS was given, and ALL then takes every library.
  // The other scopes write no subcells, so a LIBS given with ROOT or SELECT is overridden here.
  if (scope == kAll && filter < 0) filter = kLibsAll;
  if (scope != kAll) filter = kLibsNone;
  file = add_default_extension(file, ".SHB");
  // The pick has to happen before records are gathered, since write_block reads the selection bits
  // from the records themselves.
  if (scope == kSelect && selected_count() == 0 && embedded_select_allowed()) embedded_select();

  sb::Writer w;
  ReportOut out;  // the file, and the state of the queue service
  // At least one entry, so the table is not empty even when the count is 0.
  std::vector<sb::CellEntry> table(size_t(std::max(ct.count, 1)));
  // Writes one cell's records as a block and returns the offset that its table entry needs. Once
  // the user cancels, the remaining records are still visited but skipped, and the test of
  // out.cancelled keeps report_service from being called again.
  auto write_block = [&](const std::function<void(const std::function<void(uint8_t*)>&)>& each, bool selected_only) {
    int32_t at = w.begin_block();
    each([&](uint8_t* rec) {
      if (rec_deleted(rec)) return;
      if (selected_only && !(rec[1] & 0x30)) return;
      if (out.cancelled || report_service(out)) return;
      w.add(binary_record(rec, box_as_polygon));
    });
    w.end_block();
    return at;
  };
  // Every cell gets its name and library, written or not, so the table index always matches the
  // cell number that placements refer to.
  for (int n = 0; n < ct.count; ++n) {
    table[size_t(n)].name = cell(n).name;
    table[size_t(n)].library = cell(n).library;
  }
  if (scope == kAll && filter != kLibsNone) {
    for (int n : cells_to_write(filter)) {
      sb::CellEntry& e = table[size_t(n)];
      const CellEntry& ce = cell(n);
      e.depth = ce.level;
      std::memcpy(e.box, ce.box, sizeof e.box);
      e.has_box = 1;
      e.written = 1;
      e.block_offset = write_block([n](const std::function<void(uint8_t*)>& f) { for_each_block_record(n, f); }, false);
    }
    // Used cells that the filter leaves out still give their depth and box.
    for (int n = 0; n < ct.count; ++n) {
      // The used flags tested here were set by cells_to_write above, so this loop must come after
      // it. The current cell is left out because its entry is filled separately below.
      const CellEntry& ce = cell(n);
      if (n == ct.cur.cell || !(ce.flags & kCellUsed) || table[size_t(n)].written) continue;
      table[size_t(n)].depth = ce.level;
      std::memcpy(table[size_t(n)].box, ce.box, sizeof ce.box);
      table[size_t(n)].has_box = 1;
    }
  }
  sb::CellEntry& cur = table[size_t(ct.cur.cell)];
  cur.depth = cell(ct.cur.cell).level;
  int32_t box[4] = {0, 0, 0, 0};
  if (store_ready()) level_box(box);
  std::memcpy(cur.box, box, sizeof box);
  cur.written = 1;
  if (scope == kAll && filter != kLibsNone) cur.has_box = 1;
  // The current cell is read through the level's records, not through its stored block as the
  // subcells are. Without a store the block is still begun and ended, only empty.
  cur.block_offset = write_block(
      [](const std::function<void(uint8_t*)>& f) {
        if (store_ready()) for_each_level_record(f);
      },
      scope == kSelect);
  sb::Header h;
  h.version = version;
  h.current_cell = ct.cur.cell + 1;
  h.div = util.div;
  h.resolution = settings.resolution > 0 ? settings.resolution : 1;
  if (out.cancelled) cancel_command();  // nothing was written
  const std::vector<uint8_t>& bytes = w.finish(h, table);
  open_report_file(out, file, false);
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file.stream()) != bytes.size())
    file_error_box(kBoxAndError, strprintf("Error writing to file: \t\x06%s", file.c_str()));
  close_report_file(out);
  journal_append("SHOW BINARY=%d ", version);
  // ROOT is ALL without subcells.
  if (scope == kAll || scope == kRoot) journal_append(" ALL LIBS=%s", library_filter_name(filter));
  else journal_append(" SELECT");
  if (box_as_polygon) journal_append(" BOX=POLY");
  journal_append(" FILE=");
  journal_data(command_file_quote(file, '"'));
}

}  // namespace editor::reports
