// OUTLGEN: turns the extractor's node-information file (.P1K) into the
// outline file (.P9K): cell by cell, each cell's zones, boxes and polygons
// sorted by node number, its subcell placements and its node pairs, with
// every section's place fixed in the header before the first record is
// written, so that each section is written forward, cell after cell.  Only
// the records of the current cell or zone are held in memory.
#include "tools/outlgen/outlgen.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/nodeinfo.h"
#include "formats/outline.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"

namespace {

namespace ni = formats::nodeinfo;
namespace ol = formats::outline;
namespace fld = formats::nodeinfo::field;
using formats::load_u16le;
using formats::load_u32le;

// Ends the run by throwing ProgramExit(10) after the message, so the stack unwinds and local
// objects are destroyed. It does not return, which is why callers have no return or break after
// it. A missing final newline is added, so formats may come with or without one.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = tools::vformat(fmt, ap);
  va_end(ap);
  if (msg.empty() || msg.back() != '\n') msg += '\n';
  std::printf("******* Fatal Error *******\n%s", msg.c_str());
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

// Record sizes such as 49 and 135 bytes leave fields at unaligned addresses, so they are loaded
// byte-wise by offset and not through a cast pointer. The cast to a signed type brings back
// negative values.
int32_t i32_at(const uint8_t* rec, int off) { return int32_t(load_u32le(rec + off)); }
int16_t i16_at(const uint8_t* rec, int off) { return int16_t(load_u16le(rec + off)); }

// Stops at the first zero byte or after max characters, so a name that fills its whole field needs
// no terminator.
std::string text_at(const uint8_t* rec, int off, size_t max) {
  size_t n = 0;
  while (n < max && rec[off + int(n)]) ++n;
  return std::string(reinterpret_cast<const char*>(rec + off), n);
}

// A rectangle stored as smallest x, largest x, smallest y, largest y.
ol::Rect rect_at(const uint8_t* rec, int off) {
  ol::Rect r;
  r.left = i32_at(rec, off);
  r.right = i32_at(rec, off + 4);
  r.bottom = i32_at(rec, off + 8);
  r.top = i32_at(rec, off + 12);
  return r;
}

// Carries the state of one run. The header's counts and offsets must be set before append is used,
// and cells and cell_count before do_cell, which looks up other cells in them.
struct Generator {
  ni::NodeInfoReader in;
  std::string in_name, out_name;
  platform::AtomicFile out;
  ol::Header header;
  // Each entry is also the index the next appended record will get, and references between
  // sections are computed from it.
  std::array<int32_t, ol::kSectionCount> next{};  // records written per section
  // Held complete because a placement in one cell needs the node count of the cell it places,
  // which may be any other.
  std::vector<uint8_t> cells;                     // every CELL_RECORD
  int32_t cell_count = 0;

  const uint8_t* cell_record(int32_t n) const { return cells.data() + size_t(n) * 844; }

  // Returns the raw bytes of n records starting at record first. An empty range returns before the
  // reader is asked, so its start index is not checked. Both handlers end in fatal, hence no
  // return after them.
  std::vector<uint8_t> read(int id, int64_t first, int64_t n) {
    if (n == 0) return {};
    try {
      return in.read_items(id, first, n);
    } catch (const ni::NodeInfoError&) {
      fatal("Invalid .P1K file %s -- %s records out of range", in_name.c_str(), ni::kArrays[size_t(id)].name);
    } catch (const formats::FormatError&) {
      fatal("Error reading file %s\n", in_name.c_str());
    }
  }

  // Appends n records (already encoded) to a section; the index of the first.
  int32_t append(int section, const formats::ByteWriter& records, int32_t n, const char* kind) {
    int32_t first = next[size_t(section)];
    // An empty run still gets the current index as its start, so the caller can store it with a
    // count of 0.
    if (n == 0) return first;
    // The header's pair count stays 0 until all cells are done, so the limit for pairs comes from
    // the input's array instead.
    int32_t room = section == ol::kPairs ? in.array(ni::kNodeConn).count : header.count[size_t(section)];
    // Cells with overlapping input ranges could need more records than the section has room for,
    // and would then overwrite what lies behind it. The sum is taken in 64 bits so that it cannot
    // wrap.
    if (int64_t(first) + n > room)
      fatal("Invalid .P1K file %s -- its cells use more %s records than it holds", in_name.c_str(), kind);
    write_at(uint64_t(header.offset[size_t(section)]) + uint64_t(first) * ol::section_record_size(section),
             records.data().data(), records.size());
    next[size_t(section)] = first + n;
    return first;
  }

  // Seeks before each write, because successive appends go to different sections and the file
  // position left by the last one is of no use.
  void write_at(uint64_t pos, const void* p, size_t n) {
    FILE* f = out.stream();
    if (std::fseek(f, long(pos), SEEK_SET) != 0) fatal("Error positioning file %s\n", out_name.c_str());
    if (!out.write(p, n)) fatal("Error writing file %s\n", out_name.c_str());
  }

  // Copies n boxes to the outline in node order and records where they went in z. The same routine
  // serves a zone and a cell without zones.
  void add_boxes(int32_t first, int32_t n, ol::Zone& z) {
    if (n < 0) fatal("Invalid .P1K file %s -- negative box count", in_name.c_str());
    std::vector<uint8_t> raw = read(ni::kBoxes, first, n);
    std::vector<ol::Box> boxes;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* r = raw.data() + size_t(i) * 54;
      boxes.push_back({i16_at(r, fld::kBoxLayer), i32_at(r, fld::kBoxNode), rect_at(r, fld::kBoxBox)});
    }
    // Stable, so boxes of one node keep their input order: nodes 5, 2, 5 become 2, 5, 5 with the
    // first 5 still ahead of the second.
    std::stable_sort(boxes.begin(), boxes.end(), [](const ol::Box& a, const ol::Box& b) { return a.node < b.node; });
    formats::ByteWriter w;
    for (const ol::Box& b : boxes) ol::encode_box(b, w);
    z.first_box = append(ol::kBoxes, w, n, "BOX_INSTANCE");
    z.boxes = n;
  }

  // Copies polygons together with their chains and vertices. The polygons give the span of chains
  // to read, and the chains give the span of positions. After the sort by node, chains and
  // positions are written out in the new polygon order and all references are renumbered to match.
  void read_polygons(int32_t first, int32_t n, ol::Zone& z) {
    // Set before the early return, so that a zone without polygons also gets valid starts to go
    // with its counts of 0.
    z.first_polygon = next[ol::kPolygons];
    z.first_chain = next[ol::kChains];
    z.first_position = next[ol::kPositions];
    z.polygons = z.chains = z.positions = 0;
    if (n < 0) fatal("Invalid .P1K file %s -- negative polygon count", in_name.c_str());
    if (n == 0) return;
    std::vector<uint8_t> raw = read(ni::kPolygons, first, n);
    std::vector<ol::Polygon> polys;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* r = raw.data() + size_t(i) * 84;
      ol::Polygon p{i16_at(r, fld::kPolyLayer), i32_at(r, fld::kPolyNode), rect_at(r, fld::kPolyBox),
                    i32_at(r, fld::kPolyFirstChain), i32_at(r, fld::kPolyChains)};
      if (p.chains < 0) fatal("Invalid .P1K file %s -- negative chain count", in_name.c_str());
      // lo and hi enclose the chains of all these polygons, hi being one past the last. Polygons
      // with chains 10 to 12 and 40 to 41 give lo = 10 and hi = 42, so one read fetches 32 chains,
      // including the unused ones between.
      lo = std::min<int64_t>(lo, p.first_chain);
      hi = std::max<int64_t>(hi, int64_t(p.first_chain) + p.chains);
      polys.push_back(p);
    }
    if (hi - lo <= 0) fatal("0 chain count trap in read_polygons()\n");
    std::vector<uint8_t> chain_raw = read(ni::kChains, lo, hi - lo);
    // Takes an index into the input's chain array and subtracts lo, since chain_raw starts at that
    // chain. A chain is its first position and its number of positions.
    auto chain = [&](int64_t c) {
      const uint8_t* r = chain_raw.data() + size_t(c - lo) * 8;
      return ol::Chain{i32_at(r, 0), i32_at(r, 4)};
    };
    int64_t plo = INT64_MAX, phi = INT64_MIN;
    for (const ol::Polygon& p : polys)
      for (int64_t c = p.first_chain; c < int64_t(p.first_chain) + p.chains; ++c) {
        ol::Chain ch = chain(c);
        if (ch.positions < 0) fatal("Invalid .P1K file %s -- negative position count", in_name.c_str());
        plo = std::min<int64_t>(plo, ch.first_position);
        phi = std::max<int64_t>(phi, int64_t(ch.first_position) + ch.positions);
      }
    // plo > phi means that no chain was visited and both still hold their starting values. It has
    // to be tested first, because subtracting those extremes would overflow.
    if (plo > phi || phi - plo <= 0) fatal("0 vertex count trap in read_polygons()\n");
    std::vector<uint8_t> pos_raw = read(ni::kPositions, plo, phi - plo);
    // Sorting does not disturb the lookups below, as each polygon carries its input first_chain
    // with it.
    std::stable_sort(polys.begin(), polys.end(),
                     [](const ol::Polygon& a, const ol::Polygon& b) { return a.node < b.node; });
    formats::ByteWriter poly_w, chain_w, pos_w;
    int32_t chains = 0, positions = 0;
    for (ol::Polygon& p : polys) {
      // next does not move during this loop, so the local counts supply the distance. With next at
      // 100 and polygons of 2 and 3 chains, the new starts are 100 and 102.
      int32_t chain_start = next[ol::kChains] + chains;
      for (int64_t c = p.first_chain; c < int64_t(p.first_chain) + p.chains; ++c) {
        ol::Chain ch = chain(c);
        ol::Chain outc{next[ol::kPositions] + positions, ch.positions};
        pos_w.bytes(pos_raw.data() + size_t(ch.first_position - plo) * 8, size_t(ch.positions) * 8);
        positions += ch.positions;
        ol::encode_chain(outc, chain_w);
        ++chains;
      }
      // Replaced only now, because the loop above still needs the input index.
      p.first_chain = chain_start;
      ol::encode_polygon(p, poly_w);
    }
    // The indexes inside these records were computed from next as it stood before the three
    // appends. Appending inside the loop would count the same records twice.
    append(ol::kPositions, pos_w, positions, "L_POSITION");
    append(ol::kChains, chain_w, chains, "CHAIN_LIST");
    append(ol::kPolygons, poly_w, n, "POLYGON_INSTANCE");
    z.polygons = n;
    z.chains = chains;
    z.positions = positions;
  }

  // Writes everything that belongs to one cell and returns its outline record, which the caller
  // stores and writes later. Boxes and polygons come through the zones if there are any, otherwise
  // from the cell record itself. Placements and node pairs follow in both cases.
  ol::Cell do_cell(int32_t number) {
    const uint8_t* c = cell_record(number);
    ol::Cell cell;
    cell.name = text_at(c, fld::kCellName, 35);
    cell.node_range = i32_at(c, fld::kCellNodeRange);
    cell.conn_range = i32_at(c, fld::kCellConnRange);
    cell.node_count = i32_at(c, fld::kCellNodeCount);
    cell.level = c[fld::kCellLevel];
    cell.order = i32_at(c, fld::kCellOrder);
    std::printf("Begin cell %s\n", cell.name.c_str());
    ol::Rect box = rect_at(c, fld::kCellBox);
    int32_t nz = i32_at(c, fld::kCellZones);
    if (nz > 0) {
      std::vector<uint8_t> raw = read(ni::kZones, i32_at(c, fld::kCellFirstZone), nz);
      formats::ByteWriter w;
      ol::Zone own;
      own.box = box;
      for (int32_t k = 0; k < nz; ++k) {
        const uint8_t* r = raw.data() + size_t(k) * 49;
        ol::Zone z;
        z.box = rect_at(r, fld::kZoneBox);
        z.value_32 = i32_at(r, fld::kZoneValue1);
        z.value_36 = i32_at(r, fld::kZoneValue2);
        add_boxes(i32_at(r, fld::kZoneFirstBox), i32_at(r, fld::kZoneBoxes), z);
        read_polygons(i32_at(r, fld::kZoneFirstPolygon), i32_at(r, fld::kZonePolygons), z);
        // The cell's own ranges start where its first zone's do. Zones are appended one after
        // another with no other cell between, so a start and a sum describe them all: zones with 4
        // and 6 polygons from index 20 give start 20 and count 10.
        if (k == 0) {
          own.first_box = z.first_box;
          own.first_polygon = z.first_polygon;
          own.first_chain = z.first_chain;
          own.first_position = z.first_position;
        }
        own.polygons += z.polygons;
        own.chains += z.chains;
        own.positions += z.positions;
        ol::encode_zone(z, w);
      }
      // Taken from the cell record, while the other three counts are sums over the zones.
      own.boxes = i32_at(c, fld::kCellBoxes);
      cell.own = own;
      cell.first_zone = append(ol::kZones, w, nz, "ZONE");
      cell.zones = nz;
    } else {
      cell.own.box = box;
      add_boxes(i32_at(c, fld::kCellFirstBox), i32_at(c, fld::kCellBoxes), cell.own);
      read_polygons(i32_at(c, fld::kCellFirstPolygon), i32_at(c, fld::kCellPolygons), cell.own);
      // -1 marks a cell without zones, whose boxes and polygons are described by own alone.
      cell.first_zone = -1;
      cell.zones = 0;
    }
    int32_t ns = i32_at(c, fld::kCellSubcells);
    if (ns > 0) {
      std::vector<uint8_t> raw = read(ni::kSubcells, i32_at(c, fld::kCellFirstSubcell), ns);
      std::vector<ol::Subcell> subs;
      for (int32_t k = 0; k < ns; ++k) {
        const uint8_t* r = raw.data() + size_t(k) * 50;
        ol::Subcell s;
        s.cell = i32_at(r, fld::kSubCell);
        // Must come before the node count is looked up below, since cell_record does not check its
        // index.
        if (s.cell < 0 || s.cell >= cell_count)
          fatal("Invalid .P1K file %s -- subcell of %s places cell %d", in_name.c_str(), cell.name.c_str(), s.cell);
        s.x = i32_at(r, fld::kSubX);
        s.y = i32_at(r, fld::kSubY);
        s.orientation = r[fld::kSubOrientation];
        s.first_node = i32_at(r, fld::kSubFirstNode);
        // One past the last node of the placement: first node 100 and a cell of 12 nodes give 112.
        // A sum that does not fit 32 bits falls back to first_node, which makes the range empty.
        int64_t end = int64_t(s.first_node) + i32_at(cell_record(s.cell), fld::kCellNodeCount);
        s.end_node = end < 0 || end > INT32_MAX ? s.first_node : int32_t(end);
        s.box = rect_at(r, fld::kSubBox);
        subs.push_back(s);
      }
      std::stable_sort(subs.begin(), subs.end(),
                       [](const ol::Subcell& a, const ol::Subcell& b) { return a.first_node < b.first_node; });
      formats::ByteWriter w;
      for (const ol::Subcell& s : subs) ol::encode_subcell(s, w);
      cell.first_subcell = append(ol::kSubcells, w, ns, "SUBCELL_INSTANCE");
      cell.subcells = ns;
    }
    int32_t np = i32_at(c, fld::kCellPairs);
    if (np < 0) fatal("Invalid .P1K file %s -- negative node pair count", in_name.c_str());
    // A count of 0 needs no branch here: read returns nothing, and append just hands back the
    // current index.
    std::vector<uint8_t> raw = read(ni::kNodeConn, i32_at(c, fld::kCellFirstPair), np);
    std::vector<ol::Pair> pairs;
    for (int32_t k = 0; k < np; ++k) {
      const uint8_t* r = raw.data() + size_t(k) * 8;
      // The two numbers change places, so a stored 3, 9 becomes the pair 9, 3 and is sorted by the
      // 9.
      pairs.push_back({i32_at(r, 4), i32_at(r, 0)});
    }
    std::sort(pairs.begin(), pairs.end(), [](const ol::Pair& a, const ol::Pair& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    // unique removes only neighbouring duplicates and so depends on the sort above: (9,3), (4,1),
    // (9,3) ends as (4,1), (9,3).
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const ol::Pair& a, const ol::Pair& b) {
                              return a.first == b.first && a.second == b.second;
                            }),
                pairs.end());
    formats::ByteWriter w;
    for (const ol::Pair& p : pairs) ol::encode_pair(p, w);
    cell.first_pair = append(ol::kPairs, w, int32_t(pairs.size()), "CONNECTED_PAIR");
    cell.pairs = int32_t(pairs.size());
    return cell;
  }
};

}  // namespace

// Fixes the section layout from the input's counts, reserves the header, then writes layers, cell
// contents and cell records. The real header goes in last, just before the temporary file is
// committed.
int outlgen_main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Bad arguement count\n");
    return 10;
  }
  // The extractor passes the name in quotes; the extension (from the last '.'
  // of the last path component) is replaced.
  std::string name;
  for (const char* p = argv[1]; *p; ++p)
    if (*p != '"') name += *p;
  name = platform::normalize_separators(name);
  Generator gen;
  gen.in_name = platform::replace_extension(name, "P1K");
  gen.out_name = platform::replace_extension(name, "P9K");
  try {
    gen.in.open(gen.in_name);
  } catch (const ni::NodeInfoError& e) {
    switch (e.kind) {
      case ni::NodeInfoError::kOpen:
        fatal("Could not open file %s\n", gen.in_name.c_str());
      case ni::NodeInfoError::kNotNodeInfo:
        fatal("Invalid header -- %s is not a .P1K file", gen.in_name.c_str());
      case ni::NodeInfoError::kSizeTrap:
        fatal("Size trap in pre_read_virtual_array(%s)  %d!=%d\n", ni::kArrays[size_t(e.array)].name, e.expected,
              e.found);
      default:
        fatal("Error reading file %s\n", gen.in_name.c_str());
    }
  } catch (const formats::FormatError&) {
    fatal("Error reading file %s\n", gen.in_name.c_str());
  }
  const ni::Header& h = gen.in.header();
  ol::Header& oh = gen.header;
  oh.top_cell = h.top_cell;
  oh.units_per_user = h.units_per_user;
  oh.snap = h.internal_per_unit;
  oh.decimals = 0;
  // Counts the powers of ten up to twice the units per user unit: 1000 gives 4 (1, 10, 100, 1000)
  // and 100 gives 3. The 64-bit arithmetic keeps the doubling from overflowing.
  for (int64_t p = 1; p <= 2 * int64_t(h.units_per_user); p *= 10) ++oh.decimals;
  oh.half_snap = oh.snap / 2;
  // The input's counts serve as the room of each section, and append refuses to go beyond them.
  oh.count[ol::kLayers] = gen.in.array(ni::kLayerIds).count;
  oh.count[ol::kCells] = gen.in.array(ni::kCellRecords).count;
  oh.count[ol::kSubcells] = gen.in.array(ni::kSubcells).count;
  oh.count[ol::kZones] = gen.in.array(ni::kZones).count;
  oh.count[ol::kBoxes] = gen.in.array(ni::kBoxes).count;
  oh.count[ol::kPolygons] = gen.in.array(ni::kPolygons).count;
  oh.count[ol::kChains] = gen.in.array(ni::kChains).count;
  oh.count[ol::kPositions] = gen.in.array(ni::kPositions).count;
  try {
    ol::lay_out_sections(oh);
  } catch (const formats::FormatError&) {
    fatal("Error writing file %s\n", gen.out_name.c_str());
  }
  // The final number is known only after each cell has dropped its duplicate pairs.
  oh.count[ol::kPairs] = 0;

  // The outline goes to a temporary name beside the target and replaces the
  // previous outline file only when it is complete.
  errno = 0;
  if (!gen.out.open(gen.out_name, true)) fatal("Could not open file %s\n", gen.out_name.c_str());
  // setvbuf has to be called before any other operation on the stream, so it precedes the first
  // write.
  std::setvbuf(gen.out.stream(), nullptr, _IOFBF, 8192);
  // Zeros hold the header's place until the pair count is known.
  uint8_t blank[ol::kHeaderSize] = {};
  gen.write_at(0, blank, sizeof blank);

  {
    int32_t n = oh.count[ol::kLayers];
    std::vector<uint8_t> raw = gen.read(ni::kLayerIds, 0, n);
    formats::ByteWriter w;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* r = raw.data() + size_t(i) * 135;
      ol::encode_layer({text_at(r, fld::kLayerName, 31), i16_at(r, fld::kLayerEditorLayer),
                        i16_at(r, fld::kLayerUsedIndex)},
                       w);
    }
    gen.append(ol::kLayers, w, n, "LAYER_ID");
  }

  gen.cell_count = oh.count[ol::kCells];
  gen.cells = gen.read(ni::kCellRecords, 0, gen.cell_count);
  std::vector<int32_t> index(size_t(gen.cell_count));
  for (int32_t i = 0; i < gen.cell_count; ++i) index[size_t(i)] = i;
  // Cells with a higher order value come first and equal ones stay in input order: values 2, 7, 5
  // give the index 1, 2, 0.
  std::stable_sort(index.begin(), index.end(), [&](int32_t a, int32_t b) {
    return i32_at(gen.cell_record(a), fld::kCellOrder) > i32_at(gen.cell_record(b), fld::kCellOrder);
  });
  std::vector<ol::Cell> cells(size_t(gen.cell_count));
  // Contents are written in index order, but each record is stored under its input number, so the
  // cell numbers in placements remain valid.
  for (int32_t n : index) cells[size_t(n)] = gen.do_cell(n);
  formats::ByteWriter w;
  for (const ol::Cell& c : cells) ol::encode_cell(c, w);
  // The processing order follows the cell records as a list of cell numbers, in the same write.
  for (int32_t n : index) w.i32le(n);
  gen.write_at(uint64_t(oh.offset[ol::kCells]), w.data().data(), w.size());
  oh.count[ol::kPairs] = gen.next[ol::kPairs];
  uint8_t head[ol::kHeaderSize];
  ol::encode_header(oh, head);
  gen.write_at(0, head, sizeof head);
  // Fetched before the commit so that the message can still name the temporary file afterwards.
  std::string temp = gen.out.temp_name();
  // Checked ahead of the commit, so that an outline with a failed write does not replace the
  // earlier file.
  if (gen.out.failed()) fatal("Error writing file %s\n", gen.out_name.c_str());
  if (!gen.out.commit()) fatal("Error renaming %s to %s", temp.c_str(), gen.out_name.c_str());
  std::printf("Done%57s\n", "");
  return 0;
}
