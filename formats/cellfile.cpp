/*
 * Converts cell files between their bytes on disk and the header, component and name structures in
 * memory. Reading loads the file into one Image, checks and normalises the header by its tag,
 * reads the subcell names, then walks either the slotted pages or the old 16-bit blocks, and
 * reports bad data as CellFileError. Writing runs in one pass: open() puts down a zero header and
 * the settings blocks, records gather in a page buffer, and finish() adds names and key macros
 * before going back to fill in the header. Encoder and decoder share fixed byte offsets, so a
 * change to one must be made in the other too.
 */
#include "formats/cellfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "formats/bytes.h"

namespace formats::cellfile {

// ---- header -------------------------------------------------------------------

namespace {

// Takes the text up to the first NUL, or all n bytes if there is none. Trailing blanks are kept,
// unlike in decode_fixed_name().
std::string field_text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Cuts the text to n - 1 bytes so that a NUL always follows it; n must be at least 1. The 8-byte
// tag field thus holds 7 characters, just enough for "TAVO-32".
void put_text(uint8_t* p, size_t n, std::string_view s) {
  std::memset(p, 0, n);
  std::memcpy(p, s.data(), std::min(s.size(), n - 1));
}

void put_i32(uint8_t* p, int32_t v) { store_u32le(p, uint32_t(v)); }
int32_t get_i32(const uint8_t* p) { return int32_t(load_u32le(p)); }

}  // namespace

// Clears the whole header first, so bytes with no field, and fields skipped below, go out as zero.
// The page count is split in two: 70000 is 0x11170, so 0x1170 goes to offset 2 and 1 to offset 56.
void encode_header(const CellHeader& h, uint8_t out[kHeaderSize], bool write_page_count_high) {
  std::memset(out, 0, kHeaderSize);
  store_u16le(out + 0, h.subcell_count);
  store_u16le(out + 2, uint16_t(h.page_count & 0xffff));
  put_i32(out + 4, h.pages_offset);
  put_i32(out + 8, h.names_offset);
  put_i32(out + 12, h.settings_offset);
  put_text(out + 16, 8, h.tag);
  put_text(out + 24, 16, h.creator);
  store_u16le(out + 40, h.div);
  store_u32le(out + 42, h.flags);
  out[46] = h.format_version;
  out[47] = h.settings_version;
  put_i32(out + 48, h.key_macros_offset);
  store_u16le(out + 52, h.key_macro_count);
  out[54] = h.record_version;
  if (write_page_count_high) store_u16le(out + 56, uint16_t(h.page_count >> 16));
  store_u64le(out + 58, double_to_bits(h.view_scale));
  store_u64le(out + 66, double_to_bits(h.view_x));
  store_u64le(out + 74, double_to_bits(h.view_y));
  put_i32(out + 84, h.layers_offset);
  store_u16le(out + 88, h.layer_count);
  store_u16le(out + 90, h.property_name_count);
  put_i32(out + 92, h.property_names_offset);
  put_i32(out + 96, h.palette_offset);
  put_i32(out + 100, h.colour_registers_offset);
  if (h.long_names()) put_text(out + 104, kLongNameSize, h.name);
}

// Accepts fewer bytes than a full header: the copy sits in a zeroed buffer, so fields past the end
// of the input decode as 0 or empty. The tag and versions are not judged here; check_header() does
// that.
CellHeader decode_header(const uint8_t* data, size_t size) {
  uint8_t b[kHeaderSize] = {};
  std::memcpy(b, data, std::min(size, kHeaderSize));
  CellHeader h;
  h.subcell_count = load_u16le(b + 0);
  h.pages_offset = get_i32(b + 4);
  h.names_offset = get_i32(b + 8);
  h.settings_offset = get_i32(b + 12);
  h.tag = field_text(b + 16, 8);
  h.creator = field_text(b + 24, 16);
  h.div = load_u16le(b + 40);
  h.flags = load_u32le(b + 42);
  h.format_version = b[46];
  h.settings_version = b[47];
  h.key_macros_offset = get_i32(b + 48);
  h.key_macro_count = load_u16le(b + 52);
  h.record_version = b[54];
  h.page_count = load_u16le(b + 2);
  // The flags and versions are already in h at this point, so the test can rely on them. If it
  // fails, bytes 56 and 57 are ignored and the count stays at 16 bits.
  if (h.page_count_high_valid()) h.page_count |= uint32_t(load_u16le(b + 56)) << 16;
  h.view_scale = bits_to_double(load_u64le(b + 58));
  h.view_x = bits_to_double(load_u64le(b + 66));
  h.view_y = bits_to_double(load_u64le(b + 74));
  h.layers_offset = get_i32(b + 84);
  h.layer_count = load_u16le(b + 88);
  h.property_name_count = load_u16le(b + 90);
  h.property_names_offset = get_i32(b + 92);
  h.palette_offset = get_i32(b + 96);
  h.colour_registers_offset = get_i32(b + 100);
  if (h.long_names()) h.name = field_text(b + 104, kLongNameSize);
  return h;
}

// ---- components ---------------------------------------------------------------

namespace {

bool is_vertex_kind(uint8_t t) { return t == kPolygon || t == kWire || t == kLine; }

// Size of a component's own data without its property block. The type is masked with 0x7f so that
// its top bit does not change the layout chosen. Text counts one extra byte for a closing NUL, and
// 56 is the end of an array's last field, span_y at offset 52.
size_t data_bytes(const Component& c) {
  switch (c.type & 0x7f) {
    case kPolygon:
    case kWire:
    case kLine:
      return kVertexDataOffset + kVertexEntrySize * c.vertices.size();
    case kText:
      return kTextDataOffset + c.text.size() + 1;
    case kArray:
      return 56;
    default:
      return kSlotSize;
  }
}

// Rounds up to whole slots. data_bytes() is never 0, so the subtraction cannot wrap: exactly one
// slot's worth of bytes gives 1, one byte more gives 2.
size_t data_slots(const Component& c) { return (data_bytes(c) - 1) / kSlotSize + 1; }

// The decoder does not know where its record lies in the file, so the offset is 0; read_pages()
// turns the exception into an error that carries the path.
[[noreturn]] void bad_record(const char* what) { throw FormatError(what, 0); }

}  // namespace

// Slots after the first, the same number that encode_component() stores in byte 2. An empty
// property block adds none.
int continuation_slots(const Component& c) {
  return int(data_slots(c) + (c.property_slots.size() + kSlotSize - 1) / kSlotSize) - 1;
}

// Lays out one record as data slots followed by property slots and returns how many slots it used.
// Both size checks come before the first write, so a component that throws leaves the buffer
// untouched.
int encode_component(const Component& c, uint8_t* out, size_t capacity) {
  size_t dslots = data_slots(c);
  size_t pslots = (c.property_slots.size() + kSlotSize - 1) / kSlotSize;
  size_t slots = dslots + pslots;
  if (slots > size_t(kRecordSlotsPerPage)) throw std::length_error("component larger than a page");
  if (slots * kSlotSize > capacity) throw std::length_error("record buffer too small");
  std::memset(out, 0, slots * kSlotSize);
  uint8_t t = c.type & 0x7f;
  out[0] = c.type;
  out[1] = c.state;
  // Holds the continuation slots, not the total, so a reader steps on by 1 + rec[2] and moves
  // forward even when the byte is 0.
  out[2] = uint8_t(slots - 1);
  // Bytes 6 and 7 serve two purposes: a 16-bit cell number for references and arrays, layer and
  // datatype for the other types. The decoder must make the same choice by type.
  if (t == kCell || t == kArray) {
    store_u16le(out + 6, c.cell);
  } else {
    out[6] = c.layer;
    out[7] = c.datatype;
  }
  for (int i = 0; i < 4; ++i) put_i32(out + 8 + 4 * i, c.box[i]);
  out[24] = c.kind;
  // Written as given, not derived from the vertices. The decoder uses it as the number of
  // centre-line steps, so it has to agree with the entries: an any-angle step counts once here but
  // fills two entries.
  out[25] = c.count;
  // The slot index at which the properties start. The data fills at least slot 0, so 0 is free to
  // mean no properties. With two data slots and one property slot, byte 2 and byte 26 are both 2.
  out[26] = pslots ? uint8_t(dslots) : 0;
  out[27] = c.list_bits;
  put_i32(out + 28, c.id);
  if (is_vertex_kind(t)) {
    put_i32(out + 32, c.half_width);
    store_u16le(out + 36, c.vertex_flags);
    out[38] = c.first_flags;
    out[39] = c.last_flags;
    put_i32(out + 40, c.x);
    put_i32(out + 44, c.y);
    uint8_t* e = out + kVertexDataOffset;
    for (const VertexEntry& v : c.vertices) {
      store_u32le(e, v.length);
      e[4] = v.code;
      e[5] = v.flags;
      e += kVertexEntrySize;
    }
  } else if (t == kText) {
    put_i32(out + 32, c.text_size);
    store_u16le(out + 36, uint16_t(c.text.size()));
    std::memcpy(out + kTextDataOffset, c.text.data(), c.text.size());
  } else if (t == kArray) {
    put_i32(out + 32, c.columns);
    put_i32(out + 36, c.rows);
    put_i32(out + 40, c.x);
    put_i32(out + 44, c.y);
    put_i32(out + 48, c.span_x);
    put_i32(out + 52, c.span_y);
  }
  // The tail of the last slot stays zero from the memset. The exact byte length is not stored, so
  // decoding gives the block back rounded up to whole slots.
  if (pslots) std::memcpy(out + dslots * kSlotSize, c.property_slots.data(), c.property_slots.size());
  return int(slots);
}

// Reverses encode_component() for a record of the given number of slots, all of which must be
// readable and at least one present. Damage throws FormatError; the offsets inside the record are
// checked against its end before the bytes they lead to are read.
Component decode_component(const uint8_t* rec, size_t slots) {
  Component c;
  size_t total = slots * kSlotSize;
  c.type = rec[0];
  c.state = rec[1];
  uint8_t t = c.type & 0x7f;
  if (t < kBox || t > kArray) bad_record("unknown component type");
  if (t == kCell || t == kArray) {
    c.cell = load_u16le(rec + 6);
  } else {
    c.layer = rec[6];
    c.datatype = rec[7];
  }
  for (int i = 0; i < 4; ++i) c.box[i] = get_i32(rec + 8 + 4 * i);
  c.kind = rec[24];
  c.count = rec[25];
  c.list_bits = rec[27];
  c.id = get_i32(rec + 28);
  size_t end = total;  // end of the component's own data
  if (rec[26]) {
    size_t at = size_t(rec[26]) * kSlotSize;
    // In a record of three slots the properties can start at slot 1 or 2; a start at 3 would leave
    // none and is refused.
    if (at >= total) bad_record("property block beyond the record");
    c.property_slots.assign(rec + at, rec + total);
    // From here on the vertex, text and array checks stop at the property block, so property bytes
    // cannot be taken for component data.
    end = at;
  }
  if (is_vertex_kind(t)) {
    if (end < kVertexDataOffset) bad_record("vertex record too short");
    c.half_width = get_i32(rec + 32);
    c.vertex_flags = load_u16le(rec + 36);
    c.first_flags = rec[38];
    c.last_flags = rec[39];
    c.x = get_i32(rec + 40);
    c.y = get_i32(rec + 44);
    size_t at = kVertexDataOffset;
    // Checks, reads and appends the next entry. Centre-line and outline entries go through it in
    // file order and end up in the same vector.
    auto take = [&]() {
      if (at + kVertexEntrySize > end) bad_record("vertex entries beyond the record");
      VertexEntry v{load_u32le(rec + at), rec[at + 4], rec[at + 5]};
      at += kVertexEntrySize;
      c.vertices.push_back(v);
      return v;
    };
    // Centre line: one entry per segment, two for a step at any angle.
    for (int s = 0; s < c.count; ++s) {
      VertexEntry v = take();
      // The second entry of an any-angle step is stored but does not count as a segment. A count
      // of 3 with one such step therefore reads four entries.
      if (v.code == kCodeAnyDxPos || v.code == kCodeAnyDxNeg) take();
    }
    // The outline follows the centre line directly. Its length is asked of the component itself,
    // so this has to come after the fixed fields and the centre-line entries are loaded.
    for (int i = 0; i < c.outline_entries(); ++i) take();
  } else if (t == kText) {
    if (end < kTextDataOffset) bad_record("text record too short");
    c.text_size = get_i32(rec + 32);
    size_t len = load_u16le(rec + 36);
    if (kTextDataOffset + len > end) bad_record("text beyond the record");
    c.text.assign(reinterpret_cast<const char*>(rec + kTextDataOffset), len);
  } else if (t == kArray) {
    if (end < 56) bad_record("array record too short");
    c.columns = get_i32(rec + 32);
    c.rows = get_i32(rec + 36);
    c.x = get_i32(rec + 40);
    c.y = get_i32(rec + 44);
    c.span_x = get_i32(rec + 48);
    c.span_y = get_i32(rec + 52);
  }
  return c;
}

// ---- reading ------------------------------------------------------------------

namespace {

std::string message_for(CellFileError::Kind k, const std::string& path, const std::string& creator) {
  switch (k) {
    case CellFileError::kOpen:
      return "Could not open file: " + path;
    case CellFileError::kPosition:
      return "Error positioning file: " + path;
    case CellFileError::kRead:
      return "Error reading file: " + path;
    case CellFileError::kImproperHeader:
      return "Improper header on file " + path;
    case CellFileError::kIncompatible:
      return "Incompatible TAVO versions *****\n***** File " + path + " was written by " + creator;
  }
  return path;
}

// The creator text appears only in the message for kIncompatible; the other kinds can leave it
// out.
[[noreturn]] void fail(CellFileError::Kind k, const std::string& path, const std::string& creator = {}) {
  throw CellFileError(k, path, message_for(k, path, creator));
}

// Old files get their format version from their creator text.
uint8_t old_version_from_creator(const std::string& creator) {
  // The whole text must match: "Version 1.12" gives 1, while the same text with anything added
  // gives 0.
  for (const char* v : {"Version X.01", "Version 1.13", "Version 1.12", "Version 1.11"})
    if (creator == v) return 1;
  return 0;
}

// Applies the header check to the bytes at the start of a file of file_size bytes.
CellHeader check_header(const std::string& path, const uint8_t* data, size_t have, uint64_t file_size) {
  if (file_size < kMinHeaderSize || have < kMinHeaderSize) fail(CellFileError::kRead, path);
  // The header runs up to the first component page, at most 138 bytes.
  size_t len = std::min(have, kHeaderSize);
  int32_t first_page = get_i32(data + 4);
  // An offset that is negative or below the minimum header size is ignored here; the signed
  // comparison comes first so that the cast is sound. If the first page starts at byte 120, bytes
  // 120 onwards stay zero and page data is not read as part of the cell name.
  if (first_page >= int32_t(kMinHeaderSize) && size_t(first_page) < len) len = size_t(first_page);
  uint8_t b[kHeaderSize] = {};
  std::memcpy(b, data, len);
  std::string tag = field_text(b + 16, 8);
  if (tag == "QZ_EDIT") {
    // For this tag everything from the flags onwards is cleared, including versions, offsets and
    // view, so the fields before offset 42 are all that counts.
    std::memset(b + 42, 0, kHeaderSize - 42);
  } else if (tag == "QZ^EDIT") {
    // Keeps the header but drops the long-name flag before decoding, since that flag must not
    // steer the name fields of files with this tag.
    store_u32le(b + 42, load_u32le(b + 42) & ~kFlagLongNames);
  } else if (tag != "TAVO-32") {
    fail(CellFileError::kImproperHeader, path);
  }
  CellHeader h = decode_header(b, kHeaderSize);
  if (h.old_form()) {
    // Must come before the version test below, which then sees 0 or 1. The old form is accepted
    // with versions 0 to 2, the page form with versions up to 8.
    if (h.flags == 0) h.format_version = old_version_from_creator(h.creator);
    if (h.format_version >= 3) fail(CellFileError::kIncompatible, path, h.creator);
  } else if (h.format_version >= 9) {
    fail(CellFileError::kIncompatible, path, h.creator);
  }
  return h;
}

// The whole file in memory, with bounds-checked access.
struct Image {
  std::string path;
  std::vector<uint8_t> bytes;
  // Returns a pointer to n bytes at off, or fails: kPosition if the start is outside the file,
  // kRead if the range runs past the end. In a file of 1000 bytes, offset 990 with n = 20 is a
  // read error and offset 1001 a position error. Comparing n with the bytes left avoids the
  // overflow that off + n could have. The pointer holds as long as bytes is not resized.
  const uint8_t* at(int64_t off, uint64_t n) const {
    if (off < 0 || uint64_t(off) > bytes.size()) fail(CellFileError::kPosition, path);
    if (n > bytes.size() - uint64_t(off)) fail(CellFileError::kRead, path);
    return bytes.data() + off;
  }
};

// An empty file gives an empty image without an error; check_header() then rejects it as too
// short.
Image load_image(const std::string& path) {
  FileReader r;
  if (!r.open(path)) fail(CellFileError::kOpen, path);
  Image img;
  img.path = path;
  img.bytes.resize(size_t(r.size()));
  try {
    if (!img.bytes.empty()) r.read_at(0, img.bytes.data(), img.bytes.size());
  } catch (const FormatError&) {
    fail(CellFileError::kRead, path);
  }
  return img;
}

// One bounds check covers the whole table, so the loop can step through it freely. The order
// matters: components refer to these names by number, starting at 1.
std::vector<std::string> names_from(const Image& img, const CellHeader& h) {
  std::vector<std::string> names;
  if (h.subcell_count == 0) return names;
  size_t n = h.name_size();
  const uint8_t* p = img.at(h.names_offset, uint64_t(h.subcell_count) * n);
  names.reserve(h.subcell_count);
  for (size_t i = 0; i < h.subcell_count; ++i) names.push_back(field_text(p + i * n, n));
  return names;
}

// The number of live records on the pages, so that the components are made
// in place once, not moved as their vector grows.  Damage is left for the
// reading pass to report.
size_t count_records(const Image& img, const CellHeader& h) {
  size_t count = 0;
  uint64_t off = uint64_t(h.pages_offset);
  for (uint32_t p = 0; p < h.page_count; ++p) {
    if (off + kSlotSize > img.bytes.size()) break;
    unsigned slots = load_u16le(img.bytes.data() + off + 20);
    if (slots < 1 || slots > unsigned(kSlotsPerPage) || off + uint64_t(slots) * kSlotSize > img.bytes.size()) break;
    const uint8_t* page = img.bytes.data() + off;
    // Slot 0 is the page header, so records start at slot 1. The steps must match those of
    // read_pages() for the count to fit.
    for (unsigned s = 1; s < slots;) {
      const uint8_t* rec = page + s * kSlotSize;
      if (rec[0] == 0) break;
      if (!(rec[0] & kDeleted)) ++count;
      s += 1u + rec[2];
    }
    off += uint64_t(slots) * kSlotSize;
  }
  return count;
}

// Follows the pages one after another, each giving its own length in slots, and appends the live
// components in file order. The slot count at byte 20 includes the header slot, so a page with 1
// holds no records.
void read_pages(const Image& img, const CellHeader& h, CellFile& cell) {
  cell.components.reserve(count_records(img, h));
  cell.page_starts.reserve(h.page_count);
  int64_t off = h.pages_offset;
  for (uint32_t p = 0; p < h.page_count; ++p) {
    // Only the header slot can be asked for at first, because the page length is in it. The whole
    // page is checked once that is known.
    const uint8_t* hdr = img.at(off, kSlotSize);
    unsigned slots = load_u16le(hdr + 20);
    if (slots < 1 || slots > unsigned(kSlotsPerPage)) fail(CellFileError::kRead, img.path);
    const uint8_t* page = img.at(off, uint64_t(slots) * kSlotSize);
    // Recorded before the page's components are added. A page with only deleted records gets an
    // entry too, equal to that of the next page.
    cell.page_starts.push_back(uint32_t(cell.components.size()));
    unsigned s = 1;
    while (s < slots) {
      const uint8_t* rec = page + s * kSlotSize;
      // A zero type byte ends the page early; the slots after it are not looked at.
      if (rec[0] == 0) break;
      unsigned n = 1u + rec[2];
      // Ensures that all n slots handed to the decoder lie in this page. With 10 slots, a record
      // at slot 8 with two continuation slots would end at 11 and is refused.
      if (s + n > slots) fail(CellFileError::kRead, img.path);
      if (!(rec[0] & kDeleted)) {
        try {
          cell.components.push_back(decode_component(rec, n));
        } catch (const FormatError&) {
          fail(CellFileError::kRead, img.path);
        }
      }
      s += n;
    }
    off += int64_t(slots) * kSlotSize;
  }
}

// ---- the old 16-bit form ----

constexpr size_t kOldBlock = 1024, kOldEntry = 16, kOldEntries = 64;

// Reads the old form: blocks of 1024 bytes, each with 64 entries of 16 bytes. Entry 0 is the block
// header. Text and vertex entries continue in data entries of the same block, linked by the index
// in byte 5. Results are scaled by s to the 32-bit form. The reader refers to the image, which
// must outlive it.
struct OldReader {
  const Image& img;
  double s;
  // Stored coordinates are unsigned with 32767 as zero. At s = 2, 32767 becomes 0, 32768 becomes 2
  // and 0 becomes -65534.
  int32_t coord(uint16_t v) const { return int32_t(std::llround(double(v) * s - 32767.0 * s)); }
  // Lengths are scaled but not shifted, since they have no origin.
  uint32_t length(uint16_t v) const { return uint32_t(std::llround(double(v) * s)); }
  [[noreturn]] void bad() const { fail(CellFileError::kRead, img.path); }

  // Links are single bytes and can go up to 255, but only 1 to 63 lie in the block and past its
  // header.
  const uint8_t* entry(const uint8_t* block, unsigned index) const {
    if (index == 0 || index >= kOldEntries) bad();
    return block + index * kOldEntry;
  }

  void box_of(const uint8_t* e, Component& c) const {
    for (int i = 0; i < 4; ++i) c.box[i] = coord(load_u16le(e + 8 + 2 * i));
  }

  // Gathers the text from linked data entries, 10 characters from bytes 6 to 15 of each. A length
  // of 23 takes three entries with 10, 10 and 3. The last entry's link is not followed, so it may
  // hold anything.
  Component text(const uint8_t* block, const uint8_t* e) const {
    Component c;
    c.type = kText;
    c.kind = e[6] & 0x0f;
    c.count = e[6] >> 4;
    c.layer = e[7];
    box_of(e, c);
    const uint8_t* d = entry(block, e[5]);
    size_t len = d[1];
    c.text_size = int32_t(length(load_u16le(d + 2)));
    unsigned hops = 0;
    while (c.text.size() < len) {
      size_t k = std::min<size_t>(10, len - c.text.size());
      c.text.append(reinterpret_cast<const char*>(d + 6), k);
      if (c.text.size() < len) {
        if (++hops > kOldEntries) bad();
        d = entry(block, d[5]);
      }
    }
    return c;
  }

  // Byte 6 of the entry gives the number of segments and byte 5 the first data entry, which holds
  // the ends, half width and start point. The entries linked after it hold the steps.
  Component vertices(const uint8_t* block, const uint8_t* e) const {
    Component c;
    c.type = e[0];
    c.layer = e[7];
    box_of(e, c);
    unsigned segments = e[6];
    const uint8_t* d = entry(block, e[5]);
    unsigned ends = d[2];
    // The bits of both ends are interleaved: bits 0 and 2 belong to the first end, bits 1 and 3 to
    // the last. For ends = 6 the first gets 4 and the last gets 1.
    c.first_flags = uint8_t(ends & 5);
    c.last_flags = uint8_t((ends >> 1) & 5);
    c.half_width = int32_t(length(load_u16le(d + 6)));
    c.x = coord(load_u16le(d + 8));
    c.y = coord(load_u16le(d + 10));
    unsigned hops = 0;
    while (c.vertices.size() < segments) {
      if (++hops > kOldEntries) bad();
      d = entry(block, d[5]);
      unsigned flags = d[2];
      unsigned codes = load_u16le(d + 6);
      // Each entry packs up to four steps: 4-bit codes from the low end, one flag bit each, and
      // 16-bit lengths. Codes of 0x4321 give 1, 2, 3, 4. With six segments the second entry
      // supplies two steps and its other places are ignored.
      for (unsigned k = 0; k < 4 && c.vertices.size() < segments; ++k) {
        VertexEntry v;
        v.code = uint8_t((codes >> (4 * k)) & 0x0f);
        v.length = length(load_u16le(d + 8 + 2 * k));
        v.flags = uint8_t((flags >> k) & 1);
        c.vertices.push_back(v);
      }
    }
    c.count = uint8_t(segments);
    for (const VertexEntry& v : c.vertices) c.vertex_flags |= v.code;
    // A one-segment wire of length 0 with a diagonal code was the old form of
    // an octagonal flash: it becomes the regular octagon around the point.
    if (c.type == kWire && segments == 1 && c.vertices[0].length == 0 && (c.vertices[0].code & 1)) {
      int32_t h = c.half_width;
      // The factor is the square root of 2 less 1, which makes k half a side of the regular
      // octagon. For h = 100, k is 41, so diagonal steps are 59 and straight ones 82. Diagonal
      // lengths are measured along an axis, and 59 + 82 + 59 gives the full width of 200.
      int32_t k = int32_t(std::llround(h * 0.41421356237309515));
      // The same state bits make add_record() link a record as selected. Here they carry over to
      // every edge and both ends of the octagon.
      bool sel = (e[1] & 0x30) != 0;
      Component o;
      o.type = kPolygon;
      o.state = e[1];
      o.layer = c.layer;
      // Widths scaled up by D16 can take the far side past 32 bits.
      auto far = [h](int32_t v) { return int32_t(std::min<int64_t>(int64_t(v) + 2 * int64_t(h), INT32_MAX)); };
      o.box[0] = c.box[0];
      o.box[1] = c.box[1];
      o.box[2] = far(c.box[0]);
      o.box[3] = far(c.box[1]);
      o.x = c.box[0] + h - k;
      o.y = c.box[1];
      // Goes once round through the eight directions, odd codes being diagonals, starting at the
      // left end of the edge on box[1].
      for (uint8_t code = 0; code < 8; ++code) {
        uint32_t len = uint32_t((code & 1) ? h - k : 2 * k);
        o.vertices.push_back({len, code, uint8_t(sel ? 1 : 0)});
        o.vertex_flags |= code;
      }
      o.count = 8;
      o.first_flags = o.last_flags = sel ? 1 : 0;
      return o;
    }
    return c;
  }

  void read(const CellHeader& h, CellFile& cell) const {
    int64_t off = h.pages_offset;
    for (uint32_t b = 0; b < h.page_count; ++b, off += kOldBlock) {
      const uint8_t* block = img.at(off, kOldBlock);
      // Four blocks of the old form made one page.
      if (b % 4 == 0) cell.page_starts.push_back(uint32_t(cell.components.size()));
      // Clamped so that the loop stays within the block whatever the header byte says.
      unsigned used = std::min<unsigned>(block[9], kOldEntries);
      for (unsigned i = 1; i < used; ++i) {
        const uint8_t* e = block + i * kOldEntry;
        uint8_t type = e[0];
        if (type == 0) break;
        if (type >= 16) continue;  // a data entry
        Component c;
        switch (type) {
          case kBox:
            c.type = kBox;
            c.kind = e[5];
            c.layer = e[7];
            box_of(e, c);
            break;
          case kCell:
            c.type = kCell;
            c.kind = e[5];
            c.cell = load_u16le(e + 6);
            box_of(e, c);
            break;
          case kText:
            c = text(block, e);
            break;
          case kPolygon:
          case kWire:
          case kLine:
            c = vertices(block, e);
            break;
          default:
            // A type below 16 that is none of these is reported as an incompatible version, not as
            // a read error.
            fail(CellFileError::kIncompatible, img.path, h.creator);
        }
        // Set after the switch, because text() and vertices() replace the whole component.
        c.state = e[1];
        cell.components.push_back(std::move(c));
      }
    }
  }
};

// An offset or size of 0 means the block is absent and leaves out as it was. Offset 0 is where the
// header lies, so no block can start there.
void read_block(const Image& img, int32_t off, size_t n, std::vector<uint8_t>& out) {
  if (off == 0 || n == 0) return;
  const uint8_t* p = img.at(off, n);
  out.assign(p, p + n);
}

// The key-macro block: chunks, each an i32 length and that many bytes.
void read_key_macros(const Image& img, const CellHeader& h, SettingsBlocks& b) {
  if (h.key_macro_count == 0 || h.key_macros_offset == 0) return;
  int64_t off = h.key_macros_offset;
  size_t seen = 0;
  std::vector<uint8_t>& out = b.key_macros;
  // Chunks are taken whole: the count is tested only between them, so the last one may bring seen
  // past the header's number.
  while (seen < h.key_macro_count) {
    int32_t len = get_i32(img.at(off, 4));
    if (len < 0 || len > 16384) fail(CellFileError::kRead, img.path);
    const uint8_t* p = img.at(off + 4, uint64_t(len));
    // Copies the chunk together with its length field, so finish() can write the bytes back
    // unchanged.
    out.insert(out.end(), img.bytes.data() + off, p + len);
    // Count the macro records of the chunk.
    int32_t at = 0;
    // A record's length counts from its own length field. A chunk of 20 bytes with records of 12
    // and 8 adds 2 to seen. Fewer than 4 bytes left over are kept but not counted.
    while (at + 4 <= len) {
      int32_t rl = get_i32(p + at);
      if (rl <= 0 || at + rl > len) fail(CellFileError::kRead, img.path);
      at += rl;
      ++seen;
    }
    off += 4 + len;
    // An empty chunk ends the block even if fewer macros were seen than the header announces.
    if (len == 0) break;
  }
  b.key_macro_count = h.key_macro_count;
}

}  // namespace

// Loads only the header bytes but passes the real file size, so the result is checked by the same
// rules as in read_cell_file().
CellHeader read_cell_header(const std::string& path) {
  FileReader r;
  if (!r.open(path)) fail(CellFileError::kOpen, path);
  uint8_t b[kHeaderSize] = {};
  size_t have = size_t(std::min<uint64_t>(r.size(), kHeaderSize));
  try {
    r.read_at(0, b, have);
  } catch (const FormatError&) {
    fail(CellFileError::kRead, path);
  }
  return check_header(path, b, have, r.size());
}

// Fetches the name table alone, without loading the components. The header must come from the same
// file, as it supplies the offset, count and entry size.
std::vector<std::string> read_subcell_names(const std::string& path, const CellHeader& h) {
  std::vector<std::string> names;
  if (h.subcell_count == 0) return names;
  FileReader r;
  if (!r.open(path)) fail(CellFileError::kOpen, path);
  size_t n = h.name_size();
  uint64_t bytes = uint64_t(h.subcell_count) * n;
  if (h.names_offset < 0 || uint64_t(h.names_offset) > r.size()) fail(CellFileError::kPosition, path);
  if (bytes > r.size() - uint64_t(h.names_offset)) fail(CellFileError::kRead, path);
  std::vector<uint8_t> buf(bytes);
  r.read_at(uint64_t(h.names_offset), buf.data(), buf.size());
  for (size_t i = 0; i < h.subcell_count; ++i) names.push_back(field_text(buf.data() + i * n, n));
  return names;
}

CellFile read_cell_file(const std::string& path, const ReadOptions& opts) {
  Image img = load_image(path);
  CellFile cell;
  cell.header = check_header(path, img.bytes.data(), img.bytes.size(), img.bytes.size());
  const CellHeader& h = cell.header;
  cell.subcells = names_from(img, h);
  if (h.old_form()) {
    // Scale for the old form: an explicit d16 wins, then the ratio of the session's div to the
    // file's, else 1. A session div of 1000 with a file div of 200 gives 5.
    double s = 1.0;
    if (opts.d16 > 0) {
      s = opts.d16;
    } else if (opts.session_div > 0 && h.div > 0) {
      s = double(opts.session_div) / double(h.div);
    }
    OldReader{img, s}.read(h, cell);
  } else {
    read_pages(img, h, cell);
  }
  // Cell numbers start at 1, so three names allow 1 to 3. Checking here lets later code index
  // subcells with cell - 1.
  for (const Component& c : cell.components) {
    uint8_t t = c.type & 0x7f;
    if ((t == kCell || t == kArray) && (c.cell == 0 || c.cell > cell.subcells.size()))
      fail(CellFileError::kRead, path);
  }
  // The block sizes below belong to settings version 7; with another version, or in the old form,
  // the blocks stay empty. Property names, palette and colour registers also need their header
  // flag.
  if (h.settings_version == 7 && !h.old_form()) {
    SettingsBlocks& b = cell.blocks;
    read_block(img, h.settings_offset, 952, b.settings_image);
    read_block(img, h.layers_offset, size_t(h.layer_count) * 24, b.layer_table);
    if (h.flags & kFlagPropertyNames)
      read_block(img, h.property_names_offset, size_t(h.property_name_count) * 11, b.property_names);
    if (h.flags & kFlagPalette) read_block(img, h.palette_offset, 64 + 256, b.palette);
    if (h.flags & kFlagColourRegisters) read_block(img, h.colour_registers_offset, 112, b.colour_registers);
    read_key_macros(img, h, b);
  }
  return cell;
}

// ---- writing ------------------------------------------------------------------

CellFileWriter::~CellFileWriter() { discard(); }

// Advances pos_, from which the header offsets are taken, so everything written in sequence must
// pass through here.
void CellFileWriter::write_bytes(const void* p, size_t n) {
  file_.write(p, n);
  pos_ += n;
}

// Starts a new file, dropping one still open, and resets all page state so that a writer can be
// reused. The options are kept, and finish() uses opts.blocks again, so those blocks must live
// until then.
bool CellFileWriter::open(const std::string& path, const WriteOptions& opts) {
  discard();
  opts_ = opts;
  if (!file_.open(path)) return false;
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(file_.stream(), nullptr, _IOFBF, 1 << 16);
  header_ = CellHeader{};
  header_.creator = opts.creator;
  header_.name = opts.name;
  header_.div = opts.div;
  header_.flags = opts.flags;
  header_.format_version = opts.format_version;
  header_.record_version = opts.record_version;
  header_.view_scale = opts.view_scale;
  header_.view_x = opts.view_x;
  header_.view_y = opts.view_y;
  used_ = last_ = last_selected_ = 0;
  page_selected_ = false;
  pages_ = 0;
  records_ = 0;
  pos_ = 0;
  subcells_.clear();
  finished_ = false;
  std::memset(page_, 0, sizeof page_);
  // The header is written as a placeholder and filled in at the end.
  uint8_t zero[kHeaderSize] = {};
  // header_size may be at most kHeaderSize, the size of this array. finish() writes the same
  // number of bytes again, so the header fits exactly before what follows.
  write_bytes(zero, opts.header_size);
  if (const SettingsBlocks* b = opts.blocks) {
    // An empty block leaves its offset alone and writes nothing; otherwise the current position is
    // noted before the bytes go out.
    auto block = [&](const std::vector<uint8_t>& v, int32_t& offset) {
      if (v.empty()) return;
      offset = int32_t(pos_);
      write_bytes(v.data(), v.size());
    };
    // read_cell_file() loads the blocks only for version 7, so the version is set together with
    // the settings image.
    if (!b->settings_image.empty()) header_.settings_version = 7;
    block(b->settings_image, header_.settings_offset);
    block(b->layer_table, header_.layers_offset);
    header_.layer_count = uint16_t(b->layer_table.size() / 24);
    block(b->property_names, header_.property_names_offset);
    header_.property_name_count = uint16_t(b->property_names.size() / 11);
    block(b->palette, header_.palette_offset);
    block(b->colour_registers, header_.colour_registers_offset);
  }
  header_.pages_offset = int32_t(pos_);
  return true;
}

// Completes the page header and writes only the slots in use. used_ leaves out the header slot,
// hence the + 1. An empty page is skipped, so calling this twice adds nothing. Clearing the
// written part is enough, as the rest is still zero.
void CellFileWriter::flush_page() {
  if (used_ == 0) return;
  ++pages_;
  page_[3] = uint8_t(last_);
  page_[4] = uint8_t(last_selected_);
  store_u16le(page_ + 8, page_selected_ ? 0x8030 : 0x8000);
  store_u32le(page_ + 16, pages_);
  store_u16le(page_ + 20, uint16_t(used_ + 1));
  write_bytes(page_, size_t(used_ + 1) * kSlotSize);
  std::memset(page_, 0, size_t(used_ + 1) * kSlotSize);
  used_ = last_ = last_selected_ = 0;
  page_selected_ = false;
}

// Places an encoded record in the page and links it back to the one before. Records of 1, 3 and 2
// slots land at slots 1, 2 and 5 with 0, 1 and 2 in byte 3, and the page header then points to 5.
// The record must fit a page, which encode_component() ensures.
void CellFileWriter::add_record(const uint8_t* rec) {
  int slots = 1 + rec[2];
  // A record is not split over pages. Flushing also resets the links, so they stay within one
  // page.
  if (used_ + slots > kRecordSlotsPerPage) flush_page();
  int slot = used_ + 1;
  uint8_t* dst = page_ + size_t(slot) * kSlotSize;
  std::memcpy(dst, rec, size_t(slots) * kSlotSize);
  dst[3] = uint8_t(last_);
  dst[4] = 0;
  dst[27] &= 0xc0;  // list membership is never stored
  // Selected records form a second chain through byte 4. If those at slots 1 and 5 are selected,
  // slot 5 holds 1 and the page header holds 5.
  if (rec[1] & 0x30) {
    dst[4] = uint8_t(last_selected_);
    last_selected_ = slot;
    page_selected_ = true;
  }
  last_ = slot;
  used_ += slots;
  ++records_;
}

void CellFileWriter::add(const Component& c) {
  uint8_t rec[kPageSize];
  encode_component(c, rec, sizeof rec);
  add_record(rec);
}

// Names are held until finish(), so they may be added before or after the records. Their order
// fixes the cell numbers.
void CellFileWriter::add_subcell(std::string_view name) { subcells_.emplace_back(name); }

// Writes what could not be known earlier: the last page, the names, the key macros and the real
// header. A second call writes nothing and just reports the state.
bool CellFileWriter::finish() {
  if (!file_.is_open()) return false;
  if (finished_) return !failed();
  flush_page();
  header_.page_count = pages_;
  // A count above 65535 needs its upper half read back, so the version is raised to 8 unless the
  // flag already announces it. This must come before the header is encoded.
  if (pages_ > 0xffff && opts_.write_page_count_high && header_.format_version < 8 &&
      !(header_.flags & kFlagPageCountHigh))
    header_.format_version = 8;
  size_t n = header_.name_size();
  header_.names_offset = int32_t(pos_);
  header_.subcell_count = uint16_t(subcells_.size());
  std::vector<uint8_t> entry(n);
  for (const std::string& s : subcells_) {
    std::fill(entry.begin(), entry.end(), 0);
    // Long names are cut to n - 1 bytes, which keeps the NUL from the fill.
    std::memcpy(entry.data(), s.data(), std::min(s.size(), n - 1));
    write_bytes(entry.data(), n);
  }
  if (const SettingsBlocks* b = opts_.blocks; b && b->key_macro_count && !b->key_macros.empty()) {
    header_.key_macros_offset = int32_t(pos_);
    header_.key_macro_count = b->key_macro_count;
    write_bytes(b->key_macros.data(), b->key_macros.size());
  }
  header_.tag = "TAVO-32";
  uint8_t hdr[kHeaderSize];
  encode_header(header_, hdr, opts_.write_page_count_high);
  if (opts_.header_size < kHeaderSize) {
    // A short header holds no cell name.
    std::memset(hdr + 104, 0, kHeaderSize - 104);
  }
  // Everything else is flushed before the header is written over the zeros. A file cut off before
  // that has no tag, and check_header() refuses it.
  if (std::fflush(file_.stream()) != 0 || std::fseek(file_.stream(), 0, SEEK_SET) != 0) return false;
  file_.write(hdr, opts_.header_size);
  if (std::fflush(file_.stream()) != 0) return false;
  finished_ = true;
  return !failed();
}

// If finish() fails, the file is not committed and stays with the writer until discard(), which
// the destructor also calls.
bool CellFileWriter::commit(std::string_view backup) {
  if (!finish()) return false;
  return file_.commit(backup);
}

void CellFileWriter::discard() {
  if (file_.is_open()) file_.discard();
}

// Takes only components and subcell names from cell; header values and settings blocks come from
// opts. If a component is too large, the exception destroys the writer, which discards the file.
bool write_cell_file(const std::string& path, const CellFile& cell, const WriteOptions& opts,
                     std::string_view backup) {
  CellFileWriter w;
  if (!w.open(path, opts)) return false;
  // One buffer serves all records, because encoding clears the slots it uses and add_record()
  // copies just those.
  uint8_t rec[kPageSize];
  for (const Component& c : cell.components) {
    encode_component(c, rec, sizeof rec);
    w.add_record(rec);
  }
  for (const std::string& s : cell.subcells) w.add_subcell(s);
  return w.commit(backup);
}

}  // namespace formats::cellfile
