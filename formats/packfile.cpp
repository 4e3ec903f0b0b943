/*
 * Writes and reads packed design files in a current and an older layout, both built from
 * fixed-size blocks of small records followed by a cell table. A writer reserves the header,
 * collects records in a block buffer, and in finish appends the table and goes back to fill in the
 * header, whose counts and positions are known only then. A cell's list starts at the record
 * number in its table entry and runs to an end record. Item records may not cross a block
 * boundary, so writers close a block early with a pad record, which readers step over. PackFile
 * reads blocks on demand, while read_old_packfile loads everything at once.
 */
#include "formats/packfile.h"

#include <algorithm>
#include <cstring>

namespace formats::packfile {

namespace {

void put_i32(uint8_t* p, int32_t v) { store_u32le(p, uint32_t(v)); }
int32_t get_i32(const uint8_t* p) { return int32_t(load_u32le(p)); }

// A text in a NUL-padded field, cut to leave its NUL.
void put_text(uint8_t* p, size_t n, const std::string& s) {
  encode_fixed_name(std::string_view(s).substr(0, n - 1), p, n, '\0');
}

std::string get_text(const uint8_t* p, size_t n) { return decode_fixed_name(p, n); }

// The first 80 bytes of a cell entry, alike in both layouts: the box and
// the corner of each orientation.
void put_box_corners(uint8_t* out, const CellEntry& e) {
  // Four box values fill bytes 0-15 and eight corners of 8 bytes fill 16-79, which is why both
  // entry layouts continue at byte 80.
  for (int i = 0; i < 4; ++i) put_i32(out + 4 * i, e.box[i]);
  for (int o = 0; o < 8; ++o) {
    put_i32(out + 16 + 8 * o, e.corner[o][0]);
    put_i32(out + 20 + 8 * o, e.corner[o][1]);
  }
}

void get_box_corners(const uint8_t* p, CellEntry& e) {
  for (int i = 0; i < 4; ++i) e.box[i] = get_i32(p + 4 * i);
  for (int o = 0; o < 8; ++o) {
    e.corner[o][0] = get_i32(p + 16 + 8 * o);
    e.corner[o][1] = get_i32(p + 20 + 8 * o);
  }
}

}  // namespace

void encode_header(const Header& h, uint8_t* out) {
  // Clearing first gives defined zeros to the bytes that no field covers.
  std::memset(out, 0, kHeaderSize);
  put_text(out, 8, h.file_flag);
  put_text(out + 8, 32, h.version);
  out[40] = h.dbase_version;
  out[41] = h.file_kind;
  out[42] = h.n_patterns;
  out[43] = h.n_layers;
  put_i32(out + 44, h.n_cells);
  put_i32(out + 48, h.top_cell);
  put_i32(out + 52, h.ticks_per_unit);
  put_i32(out + 56, h.n_pages);
  put_i32(out + 60, h.cell_table_pos);
  put_i32(out + 64, h.dbase_pos);
  put_i32(out + 68, h.layer_pos);
  store_u32le(out + 72, h.flags);
  for (int i = 0; i < 4; ++i) put_i32(out + 76 + 4 * i, h.limit_box[i]);
  put_i32(out + 92, h.border);
  put_i32(out + 96, h.resolution);
  put_i32(out + 100, h.pattern_pos);
  put_i32(out + 104, h.plotter_config_pos);
  put_i32(out + 108, h.plot_param_pos);
}

Header decode_header(const uint8_t* p) {
  Header h;
  h.file_flag = get_text(p, 8);
  h.version = get_text(p + 8, 32);
  h.dbase_version = p[40];
  h.file_kind = p[41];
  h.n_patterns = p[42];
  h.n_layers = p[43];
  h.n_cells = get_i32(p + 44);
  h.top_cell = get_i32(p + 48);
  h.ticks_per_unit = get_i32(p + 52);
  h.n_pages = get_i32(p + 56);
  h.cell_table_pos = get_i32(p + 60);
  h.dbase_pos = get_i32(p + 64);
  h.layer_pos = get_i32(p + 68);
  h.flags = load_u32le(p + 72);
  for (int i = 0; i < 4; ++i) h.limit_box[i] = get_i32(p + 76 + 4 * i);
  h.border = get_i32(p + 92);
  h.resolution = get_i32(p + 96);
  h.pattern_pos = get_i32(p + 100);
  h.plotter_config_pos = get_i32(p + 104);
  h.plot_param_pos = get_i32(p + 108);
  return h;
}

void encode_cell_entry(const CellEntry& e, uint8_t* out) {
  std::memset(out, 0, kCellEntrySize);
  put_box_corners(out, e);
  put_i32(out + 80, e.first_record);
  // The name field ends at byte 120; bytes 84-87 and 121 belong to no field and stay zero.
  put_text(out + 88, 33, e.name);
  out[122] = e.level;
  out[123] = e.used;
}

CellEntry decode_cell_entry(const uint8_t* p) {
  CellEntry e;
  get_box_corners(p, e);
  e.first_record = get_i32(p + 80);
  e.name = get_text(p + 88, 33);
  e.level = p[122];
  e.used = p[123];
  return e;
}

// ---- writing -------------------------------------------------------------------------

bool PackWriter::open(const std::string& path) {
  if (!file_.open(path)) return false;
  // The buffer has to be set before the first write, since setvbuf is only valid on a stream that
  // has not been used yet.
  std::setvbuf(file_.stream(), nullptr, _IOFBF, 8192);
  // Zeros hold the place of everything before the first block, so that blocks start at kDbasePos;
  // finish later overwrites the beginning with the real header.
  std::vector<uint8_t> zero(size_t(kDbasePos), 0);
  file_.write(zero.data(), zero.size());
  used_ = 0;
  blocks_ = 0;
  std::memset(block_, 0, sizeof block_);
  return true;
}

void PackWriter::flush_block() {
  file_.write(block_, kBlockSize);
  // The buffer is cleared after each write so that slots left unused in the next block do not
  // carry old records.
  std::memset(block_, 0, sizeof block_);
  used_ = 0;
  ++blocks_;
}

// Closes a partly filled block; an empty one is left alone, so no blank block gets written.
void PackWriter::pad_block() {
  if (used_ == 0) return;
  if (used_ < kBlockSlots) {
    uint8_t* p = block_ + size_t(used_) * kSlot;
    p[0] = kPad;
    // Byte 1 of a record is its slot count less one. With 60 slots used it becomes 2, and a reader
    // steps 3 slots on, to slot 63, where the next block's numbering takes over.
    p[1] = uint8_t(62 - used_);
  }
  flush_block();
}

// Every record goes through here. The caller's buffer must hold slots * kSlot bytes and fit in one
// block; its byte 1 is overwritten with the length. A record that does not fit in the rest of the
// block starts a new one, and a block that becomes exactly full is written at once, so used_ is
// below kBlockSlots between calls.
void PackWriter::add_record(uint8_t* rec, int slots) {
  if (used_ + slots > kBlockSlots) pad_block();
  rec[1] = uint8_t(slots - 1);
  std::memcpy(block_ + size_t(used_) * kSlot, rec, size_t(slots) * kSlot);
  used_ += slots;
  if (used_ == kBlockSlots) flush_block();
}

// Clears all slots of the record, then fills the 32-byte head. Byte 1 is left for add_record, and
// anything a caller puts behind the head must be stored after this call.
void PackWriter::put_head(uint8_t* r, const RecordHead& h, int slots) {
  std::memset(r, 0, size_t(slots) * kSlot);
  r[0] = h.kind;
  store_u16le(r + 2, h.layer);
  put_i32(r + 4, h.id);
  put_i32(r + 8, h.ref);
  put_i32(r + 12, h.item);
  for (int i = 0; i < 4; ++i) put_i32(r + 16 + 4 * i, h.box[i]);
}

void PackWriter::add_box(const RecordHead& h) {
  uint8_t r[kSlot];
  put_head(r, h, 1);
  r[0] = kBox;
  add_record(r, 1);
}

// PackFile reads the placed cell's number from ref and the orientation from the low three bits of
// the layer field, so a placement must carry them there.
void PackWriter::add_cell(const RecordHead& h) {
  uint8_t r[kSlot];
  put_head(r, h, 1);
  r[0] = kCell;
  add_record(r, 1);
}

// Each cell's list needs this record at its end; without it a reader would go on into the records
// of the next cell.
void PackWriter::add_end() {
  uint8_t r[kSlot] = {};
  r[0] = kEnd;
  add_record(r, 1);
}

void PackWriter::add_text(const RecordHead& h, const std::string& text) {
  std::string t = text.substr(0, std::min<size_t>(text.size(), 255 * kSlot));
  // The text starts behind the 32-byte head, in n further slots. The 50 leaves room for a closing
  // NUL: with 32-byte slots, 13 characters take 1 slot and 14 take 2.
  int n = int((t.size() + 50) / kSlot);
  if (n + 1 > kBlockSlots) {
    n = kBlockSlots - 1;
    // The limit is a whole block less the 32-byte head and one NUL. A text just under it is
    // lengthened with NULs here, which fits the record just as well.
    t.resize(size_t(kBlockSlots) * kSlot - 33);
  }
  std::vector<uint8_t> r(size_t(n + 1) * kSlot);
  put_head(r.data(), h, n + 1);
  r[0] = kText;
  std::memcpy(r.data() + 32, t.data(), t.size());
  add_record(r.data(), n + 1);
}

// Writes a two-slot head with the total point count, then as many chain records as the points
// need. The chains may spread over several blocks, with pads between them. An empty point list
// gives the head alone, which PackFile accepts.
void PackWriter::add_poly(const RecordHead& h, const std::vector<Point>& pts, int32_t half_width, uint8_t kind) {
  uint8_t r[2 * kSlot];
  put_head(r, h, 2);
  r[0] = kind;
  put_i32(r + 36, int32_t(pts.size()));
  put_i32(r + 44, half_width);
  add_record(r, 2);
  size_t at = 0;
  while (at < pts.size()) {
    // Points that fit in the rest of the block behind a chain's 8-byte head. With 62 slots used
    // this gives 24 / 8 = 3, which is below 4, so the chain moves to a new block with room for
    // 251.
    int room = int((2008 - 32 * used_) / 8);
    if (room < 4) {
      pad_block();
      room = int((2008 - 32 * used_) / 8);
    }
    size_t n = std::min(pts.size() - at, size_t(room));
    // Rounds 8 + 8 * n bytes up to whole slots. With 32-byte slots, 3 points need 1 slot and 4
    // need 2. A polygon of 300 points in an empty block puts 243 in a first chain of 61 slots,
    // after the head's 2, and the other 57 in a chain of 15.
    int slots = int((8 * n + 7) / kSlot) + 1;
    std::vector<uint8_t> c(size_t(slots) * kSlot, 0);
    c[0] = kChain;
    store_u16le(c.data() + 2, uint16_t(n));
    put_i32(c.data() + 4, int32_t(pts.size()));
    for (size_t k = 0; k < n; ++k) {
      put_i32(c.data() + 8 + 8 * k, pts[at + k].x);
      put_i32(c.data() + 12 + 8 * k, pts[at + k].y);
    }
    add_record(c.data(), slots);
    at += n;
  }
}

// Page count, block and table positions and cell count are set here in a copy of the header,
// replacing what the caller gave; the other positions are written as given. Entries must already
// hold their first_record. The last block has to be flushed first, because the table position is
// computed from blocks_.
bool PackWriter::finish(Header h, const std::vector<CellEntry>& table) {
  pad_block();
  h.n_pages = blocks_;
  h.dbase_pos = kDbasePos;
  h.cell_table_pos = int32_t(kDbasePos + int64_t(blocks_) * int64_t(kBlockSize));
  h.n_cells = int32_t(table.size());
  uint8_t e[kCellEntrySize];
  for (const CellEntry& c : table) {
    encode_cell_entry(c, e);
    file_.write(e, sizeof e);
  }
  uint8_t hdr[kHeaderSize];
  encode_header(h, hdr);
  if (std::fflush(file_.stream()) != 0 || std::fseek(file_.stream(), 0, SEEK_SET) != 0) return false;
  file_.write(hdr, sizeof hdr);
  return std::fflush(file_.stream()) == 0 && !file_.failed();
}

// ---- reading -------------------------------------------------------------------------

void PackFile::damaged(const std::string& what) const {
  throw PackFileError("Damaged packed design file " + path_ + ": " + what);
}

PackFile::PackFile(const std::string& path) : path_(path) {
  if (!reader_.open(path)) throw PackFileError("Could not open file: " + path);
  if (reader_.size() < kHeaderSize) throw PackFileError("File " + path + " is not a packed design file");
  uint8_t hdr[kHeaderSize];
  reader_.read_at(0, hdr, kHeaderSize);
  header_ = decode_header(hdr);
  if (header_.file_flag != "PAK^32" && header_.file_flag != "VEC^32")
    throw PackFileError("File " + path + " is not a packed design file");
  // Two zero bytes here mark the older layout. This has to come before the version test, which
  // would otherwise report version 0 as unknown.
  if (hdr[40] == 0 && hdr[41] == 0)
    throw PackFileError("File " + path + " has the older 16-bit packed layout");
  if (header_.dbase_version < 1 || header_.dbase_version > 2)
    throw PackFileError("File " + path + " has an unknown packed design version");
  uint64_t size = reader_.size();
  if (header_.n_pages < 0 || header_.n_cells < 1 || header_.dbase_pos < int32_t(kHeaderSize))
    damaged("bad counts in the header");
  // Computed in 64 bits, so that a large page count cannot wrap around and pass the comparison.
  uint64_t records_end = uint64_t(header_.dbase_pos) + uint64_t(header_.n_pages) * kBlockSize;
  if (records_end > size) damaged("record blocks beyond the end of the file");
  if (header_.cell_table_pos < 0 ||
      uint64_t(header_.cell_table_pos) + uint64_t(header_.n_cells) * kCellEntrySize > size)
    damaged("cell table beyond the end of the file");
  std::vector<uint8_t> t(size_t(header_.n_cells) * kCellEntrySize);
  reader_.read_at(uint64_t(header_.cell_table_pos), t.data(), t.size());
  int64_t records = int64_t(header_.n_pages) * kBlockSlots;
  for (int32_t i = 0; i < header_.n_cells; ++i) {
    CellEntry e = decode_cell_entry(t.data() + size_t(i) * kCellEntrySize);
    // First records are numbered across all blocks from 0. A file without blocks fails here, since
    // it has at least one cell and no valid start.
    if (e.first_record < 0 || e.first_record >= records) damaged("cell " + e.name + " starts beyond its records");
    cells_.push_back(std::move(e));
  }
}

// Maps a running slot number to its block and the slot within it: with 63 slots to a block, 130 is
// slot 4 of block 2. Only one block is cached, so the returned pointer holds only until a call for
// another block.
const uint8_t* PackFile::record(int64_t n, int* slots_left) {
  if (n < 0 || n >= int64_t(header_.n_pages) * kBlockSlots) damaged("a list runs past the last record");
  int64_t b = n / kBlockSlots;
  int s = int(n % kBlockSlots);
  if (b != cached_) {
    reader_.read_at(uint64_t(header_.dbase_pos) + uint64_t(b) * kBlockSize, cache_, kBlockSize);
    cached_ = b;
  }
  *slots_left = kBlockSlots - s;
  const uint8_t* r = cache_ + size_t(s) * kSlot;
  if (1 + int(r[1]) > *slots_left) damaged("a record runs past its block");
  return r;
}

// Calls f for each item in file order. The position moves forward on every pass and record()
// throws past the last block, so a list without an end record cannot loop forever. Nothing is read
// through r after f has been called, so f may itself walk another cell of this file.
void PackFile::for_each_item(int cell, const std::function<void(const Item&)>& f) {
  if (cell < 0 || cell >= int(cells_.size())) damaged("no cell table entry " + std::to_string(cell));
  int64_t n = cells_[size_t(cell)].first_record;
  int left;
  for (;;) {
    const uint8_t* r = record(n, &left);
    uint8_t kind = r[0];
    int slots = 1 + r[1];
    if (kind == kEnd) return;
    if (kind == kPad) {
      n += slots;
      continue;
    }
    Item it;
    it.kind = kind;
    it.id = get_i32(r + 4);
    it.item = get_i32(r + 12);
    for (int i = 0; i < 4; ++i) it.box[i] = get_i32(r + 16 + 4 * i);
    switch (kind) {
      case kBox:
        it.layer = r[2];
        break;
      case kCell:
        it.orientation = r[2] & 7;
        it.cell = get_i32(r + 8);
        if (it.cell < 0 || it.cell >= int32_t(cells_.size())) damaged("a placement of an unknown cell");
        break;
      case kText: {
        it.layer = r[2];
        size_t room = size_t(slots) * kSlot - 32;
        it.text = get_text(r + 32, room);
        break;
      }
      case kPoly:
      case kLine: {
        it.layer = r[2];
        if (slots < 2) damaged("a polygon record without its second slot");
        // Total and width are taken before the loop below, because fetching a chain from another
        // block overwrites the cache that r points into.
        int32_t total = get_i32(r + 36);
        it.half_width = get_i32(r + 44);
        // A point takes 8 bytes, so a file cannot hold more than its size divided by 8. The check
        // keeps a damaged count from causing a huge reserve.
        uint64_t limit = (reader_.size() / 8) + 1;
        if (total < 0 || uint64_t(total) > limit) damaged("a polygon with a bad point count");
        n += slots;
        it.points.reserve(size_t(total));
        while (int32_t(it.points.size()) < total) {
          const uint8_t* c = record(n, &left);
          int cs = 1 + c[1];
          if (c[0] == kPad) {
            n += cs;
            continue;
          }
          if (c[0] != kChain) damaged("a polygon's points are missing");
          // The points must lie inside the chain's own slots and not exceed the announced total:
          // with 32-byte slots, one slot holds 3 points (8 + 24 bytes) and a count of 4 is
          // refused.
          size_t k = load_u16le(c + 2);
          if (8 + 8 * k > size_t(cs) * kSlot || k == 0 || it.points.size() + k > size_t(total))
            damaged("a chain record with a bad point count");
          for (size_t i = 0; i < k; ++i) it.points.push_back({get_i32(c + 8 + 8 * i), get_i32(c + 12 + 8 * i)});
          n += cs;
        }
        // n already stands behind the last chain, so this case skips the common step at the end of
        // the loop.
        f(it);
        continue;
      }
      case kArray:
        it.orientation = r[2] & 7;
        break;
      default:
        damaged("a record of unknown kind " + std::to_string(kind));
    }
    n += slots;
    f(it);
  }
}

std::vector<Item> PackFile::items(int cell) {
  std::vector<Item> out;
  for_each_item(cell, [&](const Item& it) { out.push_back(it); });
  return out;
}

// ---- the older layout ------------------------------------------------------------------

bool OldPackWriter::open(const std::string& path) {
  if (!file_.open(path)) return false;
  uint8_t zero[kOldHeaderSize] = {};
  file_.write(zero, sizeof zero);
  used_ = 0;
  blocks_ = 0;
  std::memset(block_, 0, sizeof block_);
  return true;
}

// Unlike PackWriter, this pads and writes in one step. With 100 records used the pad's byte 1 is
// 1, and a reader steps 2 records on, to 102.
void OldPackWriter::flush_block() {
  if (used_ > 0 && used_ < kOldBlockRecords) {
    uint8_t* p = block_ + size_t(used_) * kOldRecord;
    p[0] = kPad;
    p[1] = uint8_t(101 - used_);
  }
  file_.write(block_, kOldBlockSize);
  std::memset(block_, 0, sizeof block_);
  used_ = 0;
  ++blocks_;
}

void OldPackWriter::add(const OldItem& it) {
  int cont = 0;
  bool vertices = it.kind == kPoly || it.kind == kWire;
  // Points start at byte 28 and run on through continuation records, which have no head of their
  // own. With 20-byte records, 4 points give (32 + 43) / 20 = 3 of them: 80 bytes in all for 28 +
  // 32 = 60 bytes of data.
  if (vertices) cont = int((8 * it.points.size() + 43) / kOldRecord);
  int n = 1 + cont;
  if (used_ + n > kOldBlockRecords) flush_block();
  std::vector<uint8_t> r(size_t(n) * kOldRecord, 0);
  r[0] = it.kind;
  r[1] = it.layer;
  store_u16le(r.data() + 2, uint16_t(it.cell));
  for (int i = 0; i < 4; ++i) put_i32(r.data() + 4 + 4 * i, it.box[i]);
  if (vertices) {
    r[20] = uint8_t(cont);
    r[21] = uint8_t(it.points.size());
    r[22] = it.vertex_flags;
    r[23] = it.end_type;
    put_i32(r.data() + 24, it.half_width);
    for (size_t k = 0; k < it.points.size(); ++k) {
      put_i32(r.data() + 28 + 8 * k, it.points[k].x);
      put_i32(r.data() + 32 + 8 * k, it.points[k].y);
    }
  }
  std::memcpy(block_ + size_t(used_) * kOldRecord, r.data(), r.size());
  used_ += n;
  if (used_ == kOldBlockRecords) flush_block();
}

void OldPackWriter::add_end() {
  OldItem e;
  e.kind = kEnd;
  add(e);
}

// The caller must supply n_cells, which is written as given; read_old_packfile expects the number
// of table entries plus 1. Bytes 40 and 41 stay zero, which is how both readers recognise this
// layout.
bool OldPackWriter::finish(OldHeader h, const std::vector<CellEntry>& table) {
  if (used_) flush_block();
  h.n_blocks = blocks_;
  h.records_pos = int32_t(kOldHeaderSize);
  h.cell_table_pos = int32_t(kOldHeaderSize + size_t(blocks_) * kOldBlockSize);
  for (const CellEntry& c : table) {
    uint8_t e[kOldCellEntrySize] = {};
    put_box_corners(e, c);
    put_i32(e + 80, c.first_record);
    // A name of 10 characters fills its field without a NUL, unlike the names written by put_text;
    // the reader limits itself to the same 10 bytes.
    std::memcpy(e + 84, c.name.data(), std::min<size_t>(c.name.size(), 10));
    e[94] = c.library;
    file_.write(e, sizeof e);
  }
  uint8_t hdr[kOldHeaderSize] = {};
  put_text(hdr, 8, "PAK^32");
  put_text(hdr + 8, 32, h.version);
  put_i32(hdr + 42, h.div);
  put_i32(hdr + 46, h.n_cells);
  put_i32(hdr + 50, h.n_blocks);
  put_i32(hdr + 54, h.cell_table_pos);
  put_i32(hdr + 58, h.records_pos);
  store_u32le(hdr + 66, 0x80000000u);
  if (std::fflush(file_.stream()) != 0 || std::fseek(file_.stream(), 0, SEEK_SET) != 0) return false;
  file_.write(hdr, sizeof hdr);
  return std::fflush(file_.stream()) == 0 && !file_.failed();
}

// A file that cannot be read or is shorter than the header gives false, not an exception.
bool is_old_layout(const std::string& path) {
  auto data = platform::read_file(path);
  if (!data || data->size() < kOldHeaderSize) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data->data());
  return get_text(p, 8) == "PAK^32" && p[40] == 0 && p[41] == 0;
}

OldPackFile read_old_packfile(const std::string& path) {
  auto data = platform::read_file(path);
  if (!data) throw PackFileError("Could not open file: " + path);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data->data());
  size_t size = data->size();
  auto bad = [&](const std::string& what) -> void {
    throw PackFileError("Damaged packed design file " + path + ": " + what);
  };
  // The size is tested first, so the title and bytes 40 and 41 are only looked at when they exist.
  if (size < kOldHeaderSize || get_text(p, 8) != "PAK^32" || p[40] != 0 || p[41] != 0)
    throw PackFileError("File " + path + " is not an older packed design file");
  OldPackFile f;
  f.header.version = get_text(p + 8, 32);
  f.header.div = get_i32(p + 42);
  f.header.n_cells = get_i32(p + 46);
  f.header.n_blocks = get_i32(p + 50);
  f.header.cell_table_pos = get_i32(p + 54);
  f.header.records_pos = get_i32(p + 58);
  const OldHeader& h = f.header;
  if (h.n_cells < 0 || h.n_blocks < 0 || h.records_pos < 0 || h.cell_table_pos < 0) bad("bad counts in the header");
  if (uint64_t(h.records_pos) + uint64_t(h.n_blocks) * kOldBlockSize > size) bad("records beyond the end");
  // The count is the editor's table plus 1; one entry per cell of the table.
  int32_t entries = std::max(h.n_cells - 1, 0);
  if (uint64_t(h.cell_table_pos) + uint64_t(entries) * kOldCellEntrySize > size) bad("cell table beyond the end");
  int64_t records = int64_t(h.n_blocks) * kOldBlockRecords;
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* e = p + h.cell_table_pos + size_t(i) * kOldCellEntrySize;
    CellEntry c;
    get_box_corners(e, c);
    c.first_record = get_i32(e + 80);
    c.name = get_text(e + 84, 10);
    c.library = e[94];
    // Position 0 is accepted even in a file without blocks, because it stands for a cell without a
    // list.
    if (c.first_record < 0 || c.first_record >= std::max<int64_t>(records, 1)) bad("a cell starts beyond the records");
    f.cells.push_back(c);
  }
  // lists runs parallel to cells; a cell whose first record is 0 keeps an empty list, so no list
  // can begin at record 0.
  f.lists.resize(f.cells.size());
  for (size_t i = 0; i < f.cells.size(); ++i) {
    int64_t n = f.cells[i].first_record;
    if (n == 0) continue;
    for (;;) {
      if (n >= records) bad("a list runs past the last record");
      int s = int(n % kOldBlockRecords);
      const uint8_t* r = p + h.records_pos + size_t(n) * kOldRecord;
      uint8_t kind = r[0];
      if (kind == kEnd) break;
      if (kind == kPad) {
        n += 1 + r[1];
        continue;
      }
      OldItem it;
      it.kind = kind;
      it.layer = r[1];
      it.cell = int16_t(load_u16le(r + 2));
      for (int k = 0; k < 4; ++k) it.box[k] = get_i32(r + 4 + 4 * k);
      int cont = 0;
      if (kind == kPoly || kind == kWire) {
        // A polygon's counts start at byte 20 and may lie in the following record, which therefore
        // has to be in the same block before they are read.
        if (s + 1 >= kOldBlockRecords) bad("a polygon record at the end of a block");
        cont = r[20];
        if (s + 1 + cont > kOldBlockRecords) bad("a record runs past its block");
        size_t pts = r[21];
        // The points must end within the records claimed by cont, since the walk continues right
        // behind those.
        if (28 + 8 * pts > size_t(1 + cont) * kOldRecord) bad("a polygon with a bad point count");
        it.vertex_flags = r[22];
        it.end_type = r[23];
        it.half_width = get_i32(r + 24);
        for (size_t k = 0; k < pts; ++k) it.points.push_back({get_i32(r + 28 + 8 * k), get_i32(r + 32 + 8 * k)});
      } else if (kind == kCell) {
        // Cell numbers are 16-bit here. The cap keeps the cast from turning a count such as 40000
        // into -25536, which would refuse every placement.
        if (it.cell < 0 || it.cell >= int16_t(std::min<int32_t>(h.n_cells, 32767))) bad("a placement of an unknown cell");
      } else if (kind != kBox) {
        bad("a record of unknown kind " + std::to_string(kind));
      }
      f.lists[i].push_back(std::move(it));
      n += 1 + cont;
    }
  }
  return f;
}

}  // namespace formats::packfile
