/*
 * Reads and writes a binary extracted-netlist file: a header, a device table, length-prefixed
 * records grouped into circuits, and a circuit table behind them. The encode and decode functions
 * convert fixed-size entries to structs and back. Reader checks counts and lengths against the
 * file or the record before using them. Writer builds its output in memory and sends it through
 * put, which tracks the file position. Its calls must run open, then begin_circuit, write and
 * end_circuit for each circuit, then close, because the circuit table and the final header depend
 * on positions known only after the records are written.
 */
#include "formats/extfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace formats::extfile {

namespace {

void put_text_field(uint8_t* p, size_t n, const std::string& text, const char* what) {
  // The >= keeps room for a terminating zero: a 32-byte field takes at most 31 characters. Longer
  // text is refused rather than cut, so two long names cannot collapse into one.
  if (text.size() >= n)
    throw FormatError(std::string(what) + " \"" + text + "\" longer than " +
                          std::to_string(n - 1) + " characters",
                      0);
  std::memset(p, 0, n);
  std::memcpy(p, text.data(), text.size());
}

int32_t load_i32(const uint8_t* p) { return int32_t(load_u32le(p)); }
void store_i32(uint8_t* p, int32_t v) { store_u32le(p, uint32_t(v)); }

// The position given is the first byte of the record, not of the field that failed.
[[noreturn]] void bad_record(const std::string& why, uint64_t at) {
  throw FormatError(why + " in the record at byte " + std::to_string(at), at);
}

}  // namespace

// Stops at the first zero or at the field's end, so a field filled to its last byte without a
// terminator is still read within bounds.
std::string field_text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// The caller must supply at least 120 bytes, since the last field is the four bytes at 116.
Header decode_header(const uint8_t* p) {
  Header h;
  h.file_flag = field_text(p, 32);
  h.written_by = field_text(p + 32, 64);
  h.dbase_version = load_i32(p + 96);
  h.top_circuit = load_i32(p + 100);
  h.ckt_table_pos = load_i32(p + 104);
  h.n_ckts = load_i32(p + 108);
  h.dev_table_pos = load_i32(p + 112);
  h.n_devs = load_i32(p + 116);
  return h;
}

void encode_header(const Header& h, uint8_t* p) {
  std::memset(p, 0, kHeaderSize);
  put_text_field(p, 32, h.file_flag, "file flag");
  put_text_field(p + 32, 64, h.written_by, "writer text");
  store_i32(p + 96, h.dbase_version);
  store_i32(p + 100, h.top_circuit);
  store_i32(p + 104, h.ckt_table_pos);
  store_i32(p + 108, h.n_ckts);
  store_i32(p + 112, h.dev_table_pos);
  store_i32(p + 116, h.n_devs);
}

DeviceEntry decode_device_entry(const uint8_t* p) {
  DeviceEntry e;
  e.name = field_text(p, kNameField);
  e.dev_no = load_i32(p + 36);
  e.flag = p[40];
  return e;
}

void encode_device_entry(const DeviceEntry& e, uint8_t* p) {
  // Clearing the whole entry first gives the bytes that no field covers a fixed value instead of
  // leftovers from the caller's stack buffer.
  std::memset(p, 0, kDeviceEntrySize);
  put_text_field(p, kNameField, e.name, "device name");
  store_i32(p + 36, e.dev_no);
  p[40] = e.flag;
}

CircuitEntry decode_circuit_entry(const uint8_t* p) {
  CircuitEntry e;
  e.name = field_text(p, kNameField);
  e.ckt_no = load_i32(p + 36);
  e.start_pos = load_i32(p + 40);
  e.n_recs = load_i32(p + 44);
  e.bytes = load_i32(p + 48);
  e.max_local_node = load_i32(p + 52);
  e.max_node = load_i32(p + 56);
  e.depth = load_i32(p + 60);
  e.flattened = p[64];
  return e;
}

void encode_circuit_entry(const CircuitEntry& e, uint8_t* p) {
  std::memset(p, 0, kCircuitEntrySize);
  put_text_field(p, kNameField, e.name, "cell name");
  store_i32(p + 36, e.ckt_no);
  store_i32(p + 40, e.start_pos);
  store_i32(p + 44, e.n_recs);
  store_i32(p + 48, e.bytes);
  store_i32(p + 52, e.max_local_node);
  store_i32(p + 56, e.max_node);
  store_i32(p + 60, e.depth);
  p[64] = e.flattened;
}

const char* record_type_name(uint8_t type) {
  switch (type) {
    case kDevInst: return "DEV_INST_REC";
    case kNodeText: return "NODE_TEXT_REC";
    case kDevText: return "DEV_TEXT_REC";
    case kCktText: return "CKT_TEXT_REC";
    case kCktInst: return "CKT_INST_REC";
    case kValueText: return "VALUE_TEXT_REC";
    case kDevCellInst: return "DEV_CELL_INST_REC";
    case kBegin: return "BEGIN_REC";
    case kEnd: return "END_REC";
    default: return "";
  }
}

// ---- reading -------------------------------------------------------------------

bool Reader::open(std::string_view name) { return file_.open(name); }

Header Reader::read_header() {
  uint8_t b[kHeaderReadSize];
  // Checked before the read so that a short file is reported as a format error carrying its actual
  // size.
  if (file_.size() < kHeaderReadSize)
    throw FormatError("file shorter than the extracted netlist header", file_.size());
  file_.read_at(0, b, kHeaderReadSize);
  return decode_header(b);
}

namespace {
// Shared by both tables, which differ only in entry size and decoder. The whole table is read in
// one go and then decoded entry by entry; a count of 0 gives an empty vector without touching the
// file.
template <class Entry, class Decode>
std::vector<Entry> read_table(FileReader& file, int32_t pos, int32_t count, size_t size,
                              Decode decode, const char* what) {
  // The order of the tests matters: negatives are refused before the casts to unsigned, and pos is
  // known to lie within the file before it is subtracted from the size, so the subtraction cannot
  // wrap. The product is formed in 64 bits. The allocation below is thereby bounded by the file's
  // size.
  if (pos < 0 || count < 0 || uint64_t(pos) > file.size() ||
      uint64_t(count) * size > file.size() - uint64_t(pos))
    throw FormatError(std::string(what) + " of " + std::to_string(count) +
                          " entries at byte " + std::to_string(pos) + " lies outside the file",
                      uint64_t(pos < 0 ? 0 : pos));
  std::vector<uint8_t> buf(size_t(count) * size);
  if (!buf.empty()) file.read_at(uint64_t(pos), buf.data(), buf.size());
  std::vector<Entry> out;
  out.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) out.push_back(decode(buf.data() + size_t(i) * size));
  return out;
}
}  // namespace

std::vector<CircuitEntry> Reader::read_circuit_table(const Header& h) {
  return read_table<CircuitEntry>(file_, h.ckt_table_pos, h.n_ckts, kCircuitEntrySize,
                                  decode_circuit_entry, "circuit table");
}

std::vector<DeviceEntry> Reader::read_device_table(const Header& h) {
  return read_table<DeviceEntry>(file_, h.dev_table_pos, h.n_devs, kDeviceEntrySize,
                                 decode_device_entry, "device table");
}

// Reads the record at the current file position and leaves the position behind it, whatever its
// type, so repeated calls walk the records in file order. Fields that the type does not carry keep
// their defaults.
Record Reader::next() {
  Record r;
  r.pos = file_.pos();
  if (file_.remaining() < kRecordHeadSize)
    throw FormatError("record header past the end of the file at byte " + std::to_string(r.pos),
                      r.pos);
  const uint8_t* h = file_.take(kRecordHeadSize);
  r.type = h[0];
  r.origin = h[1];
  r.shape = h[2];
  r.length = load_i32(h + 4);
  // The stored length counts the head as well. Testing the lower bound first, in signed form,
  // catches negative lengths and keeps the subtraction from wrapping.
  if (r.length < int32_t(kRecordHeadSize) ||
      uint64_t(r.length) - kRecordHeadSize > file_.remaining())
    bad_record("length " + std::to_string(r.length) + " outside the file", r.pos);
  size_t body_size = size_t(r.length) - kRecordHeadSize;
  std::vector<uint8_t> rec(size_t(r.length));
  // The head is copied before take is called again, so nothing depends on h staying valid after
  // that call.
  std::memcpy(rec.data(), h, kRecordHeadSize);
  if (body_size) std::memcpy(rec.data() + kRecordHeadSize, file_.take(body_size), body_size);
  const uint8_t* p = rec.data();
  size_t len = rec.size();
  // The length check above only proves that the record lies in the file; this one proves that a
  // field lies in the record. Each case calls it before loading its fixed fields.
  auto need = [&](size_t n) {
    if (n > len) bad_record("fields beyond the record length " + std::to_string(len), r.pos);
  };
  auto text_at = [&](size_t at, int32_t n) {
    if (n < 0) bad_record("negative text length", r.pos);
    // The extra byte is the zero stored after the text. It must fit in the record, but its value
    // is not checked; the length field alone decides where the text ends.
    need(at + size_t(n) + 1);
    return std::string(reinterpret_cast<const char*>(p + at), size_t(n));
  };
  auto count_of = [&](int32_t n, const char* what) {
    // A negative count cast to size_t would become a huge number, so it is refused before the
    // conversion.
    if (n < 0) bad_record(std::string("negative ") + what, r.pos);
    return size_t(n);
  };
  switch (r.type) {
    case kBegin:
      need(kBeginHead);
      r.circuit_type = load_i32(p + 8);
      r.text = text_at(kBeginHead, load_i32(p + 12));
      break;
    case kEnd:
      need(kEndHead);
      r.text = text_at(kEndHead, load_i32(p + 8));
      break;
    case kDevInst: {
      need(kDevInstHead);
      size_t pins = load_u16le(p + 8);
      // Only 16 bits are stored here; going through int16_t keeps the sign, so 0xffff comes back
      // as -1.
      r.device_type = int16_t(load_u16le(p + 10));
      r.x = bits_to_double(load_u64le(p + 12));
      r.y = bits_to_double(load_u64le(p + 20));
      r.a = bits_to_float(load_u32le(p + 28));
      r.b = bits_to_float(load_u32le(p + 32));
      r.vertices = load_i32(p + 36);
      r.number = load_i32(p + 40);
      r.follow = load_i32(p + 44);
      r.first_text_pos = load_i32(p + 48);
      // The pin count is an unsigned 16-bit value, so this sum cannot overflow, and the check
      // covers the whole node list before the loop reads it.
      need(kDevInstHead + 4 * pins);
      for (size_t i = 0; i < pins; ++i) r.nodes.push_back(load_i32(p + kDevInstHead + 4 * i));
      break;
    }
    case kNodeText:
    case kDevText:
    case kCktText:
    case kValueText:
      need(kTextHead);
      r.layer = load_i32(p + 8);
      r.value = load_i32(p + 16);
      r.text = text_at(kTextHead, load_i32(p + 12));
      break;
    case kCktInst: {
      need(kCktInstHead);
      r.circuit_type = load_i32(p + 8);
      r.number = load_i32(p + 12);
      r.node_base = load_i32(p + 16);
      int32_t n = load_i32(p + 20);
      size_t conns = count_of(load_i32(p + 24), "connection count");
      r.follow = load_i32(p + 28);
      r.text = text_at(kCktInstHead, n);
      size_t at = kCktInstHead + size_t(n) + 1;
      // text_at has already refused a negative n and shown that at is no greater than len, so the
      // subtraction cannot wrap. Dividing the remaining bytes avoids multiplying an unchecked
      // count: with 20 bytes left, 2 connections of 8 bytes pass and 3 are refused.
      if (conns > (len - at) / 8) bad_record("connections beyond the record length", r.pos);
      for (size_t i = 0; i < conns; ++i)
        r.connections.emplace_back(load_i32(p + at + 8 * i), load_i32(p + at + 8 * i + 4));
      break;
    }
    case kDevCellInst: {
      need(kDevCellInstHead);
      r.device_type = load_i32(p + 8);
      r.number = load_i32(p + 12);
      r.x = bits_to_double(load_u64le(p + 16));
      r.y = bits_to_double(load_u64le(p + 24));
      int32_t n = load_i32(p + 32);
      size_t pins = count_of(load_i32(p + 36), "pin count");
      r.follow = load_i32(p + 40);
      r.text = text_at(kDevCellInstHead, n);
      size_t at = kDevCellInstHead + size_t(n) + 1;
      if (pins > (len - at) / 4) bad_record("pins beyond the record length", r.pos);
      for (size_t i = 0; i < pins; ++i) r.nodes.push_back(load_i32(p + at + 4 * i));
      break;
    }
    default:
      break;  // an unknown type: the caller decides; its length was skipped
  }
  return r;
}

// ---- writing -------------------------------------------------------------------

void Writer::put(const ByteWriter& w) {
  // A failure is remembered and not thrown, and pos_ advances regardless; the caller learns of it
  // from the result of close.
  if (w.size() && std::fwrite(w.data().data(), 1, w.size(), fp_) != w.size()) failed_ = true;
  pos_ += w.size();
  if (pos_ > uint64_t(INT32_MAX)) failed_ = true;  // positions are 32-bit
}

// Must be the first output, because the device table is declared to start right behind the header.
// The header written now only reserves the space: the circuit table's position and count are not
// known until close writes it again.
void Writer::open(const std::vector<DeviceEntry>& devices) {
  header_ = Header{};
  header_.written_by = written_by_;
  header_.n_devs = int32_t(devices.size());
  header_.dev_table_pos = int32_t(kHeaderSize);
  ByteWriter w;
  w.pad_to(kHeaderSize);
  encode_header(header_, w.data().data());
  for (const DeviceEntry& e : devices) {
    uint8_t b[kDeviceEntrySize];
    encode_device_entry(e, b);
    w.bytes(b, sizeof b);
  }
  put(w);
}

// An open circuit is ended first, so its END record comes before the new BEGIN. start_pos must be
// taken before put moves pos_, and n_recs starts at 1 to count the BEGIN record itself.
void Writer::begin_circuit(const CircuitEntry& entry) {
  if (in_circuit_) end_circuit();
  current_ = entry;
  current_.start_pos = int32_t(pos_);
  current_.n_recs = 1;
  in_circuit_ = true;
  std::string text = "BEGIN " + entry.name;
  ByteWriter w;
  w.u8(kBegin);
  w.zeros(3);
  // 16 bytes of fixed fields plus the text's terminating zero make 17. For a cell named INV the
  // text "BEGIN INV" has 9 characters and the record 26 bytes.
  w.i32le(int32_t(text.size() + 17));
  w.i32le(entry.ckt_no);
  w.i32le(int32_t(text.size()));
  w.text(text);
  w.u8(0);
  put(w);
}

// Call it inside a circuit, since the record is counted in current_. The record is built
// completely before put, so one that is refused with an exception leaves neither bytes in the file
// nor a change in the count.
void Writer::write(const Record& r) {
  ByteWriter w;
  uint64_t start = pos_;
  switch (r.type) {
    case kDevInst: {
      size_t pins = r.nodes.size();
      if (pins > 0xffff) throw FormatError("more than 65535 pins on one device", start);
      w.u8(kDevInst);
      w.u8(0);
      w.u8(r.shape);
      w.u8(0);
      w.i32le(int32_t(kDevInstHead + 4 * pins));
      w.u16le(uint16_t(pins));
      w.i16le(int16_t(r.device_type));
      w.f64le(r.x);
      w.f64le(r.y);
      w.f32le(r.a);
      w.f32le(r.b);
      w.i32le(r.vertices);
      w.i32le(r.number);
      w.i32le(r.follow);
      int32_t first = r.first_text_pos;
      // When follow is positive and the caller gave no position, the text position defaults to the
      // byte right behind this record. With the 52-byte head, a device with 3 pins starting at
      // 1000 gets 1000 + 52 + 12 = 1064. Without a positive follow, 0 is stored even if a position
      // was given.
      if (r.follow > 0 && first == 0) first = int32_t(start + kDevInstHead + 4 * pins);
      w.i32le(r.follow > 0 ? first : 0);
      for (int32_t n : r.nodes) w.i32le(n);
      break;
    }
    case kNodeText:
    case kDevText:
    case kCktText:
    case kValueText:
      w.u8(r.type);
      w.u8(r.origin);
      w.zeros(2);
      // 20 bytes of fixed fields plus the terminator: the text VDD gives a record of 24 bytes.
      w.i32le(int32_t(r.text.size() + 21));
      w.i32le(r.layer);
      w.i32le(int32_t(r.text.size()));
      w.i32le(r.value);
      w.text(r.text);
      w.u8(0);
      break;
    case kCktInst:
      w.u8(kCktInst);
      w.zeros(3);
      // 32 bytes of fixed fields, the text with its terminator, and 8 bytes per connection: the
      // name X1 with 3 connections gives 24 + 2 + 33 = 59.
      w.i32le(int32_t(8 * r.connections.size() + r.text.size() + 33));
      w.i32le(r.circuit_type);
      w.i32le(r.number);
      w.i32le(r.node_base);
      w.i32le(int32_t(r.text.size()));
      w.i32le(int32_t(r.connections.size()));
      w.i32le(r.follow);
      w.text(r.text);
      w.u8(0);
      for (const auto& [parent, sub] : r.connections) {
        w.i32le(parent);
        w.i32le(sub);
      }
      break;
    case kDevCellInst:
      w.u8(kDevCellInst);
      w.zeros(3);
      // 44 bytes of fixed fields plus the terminator, then 4 bytes per pin: the name M1 with 4
      // pins gives 16 + 2 + 45 = 63.
      w.i32le(int32_t(4 * r.nodes.size() + r.text.size() + 45));
      w.i32le(r.device_type);
      w.i32le(r.number);
      w.f64le(r.x);
      w.f64le(r.y);
      w.i32le(int32_t(r.text.size()));
      w.i32le(int32_t(r.nodes.size()));
      w.i32le(r.follow);
      w.text(r.text);
      w.u8(0);
      for (int32_t n : r.nodes) w.i32le(n);
      break;
    default:
      throw FormatError("record type " + std::to_string(int(r.type)) + " cannot be written here",
                        start);
  }
  ++current_.n_recs;
  put(w);
}

void Writer::end_circuit() {
  if (!in_circuit_) return;
  std::string text = "END " + current_.name;
  ByteWriter w;
  w.u8(kEnd);
  w.zeros(3);
  w.i32le(int32_t(text.size() + 13));
  w.i32le(int32_t(text.size()));
  w.text(text);
  w.u8(0);
  put(w);
  ++current_.n_recs;
  // Computed after put, so the size runs from the first byte of BEGIN through the last byte of
  // END; n_recs likewise counts both.
  current_.bytes = int32_t(pos_ - uint64_t(current_.start_pos));
  circuits_.push_back(current_);
  in_circuit_ = false;
}

bool Writer::close(int32_t top_circuit) {
  if (in_circuit_) end_circuit();
  // The table is indexed by circuit number, while circuits may have been written in another order,
  // so they are sorted before the gaps are filled.
  std::stable_sort(circuits_.begin(), circuits_.end(),
                   [](const CircuitEntry& a, const CircuitEntry& b) { return a.ckt_no < b.ckt_no; });
  ByteWriter w;
  int32_t entries = 0;
  for (const CircuitEntry& c : circuits_) {
    // entries is the next free index, so a smaller number means that its place is already taken.
    // After circuit 2 it is 3, and a second circuit 2 fails here; a negative number is refused as
    // well.
    if (c.ckt_no < entries)
      throw FormatError("two circuits of type " + std::to_string(c.ckt_no), pos_);
    uint8_t b[kCircuitEntrySize];
    // Blank entries fill unused numbers so that an entry's index equals its circuit number.
    // Circuits 0 and 2 give three entries, the middle one blank, and a stored count of 3.
    while (entries < c.ckt_no) {
      encode_circuit_entry(CircuitEntry{}, b);
      w.bytes(b, sizeof b);
      ++entries;
    }
    encode_circuit_entry(c, b);
    w.bytes(b, sizeof b);
    ++entries;
  }
  header_.top_circuit = top_circuit;
  // Taken before put, while pos_ still marks the end of the last record, which is where the
  // buffered table will land. The zeros and end mark appended below are not part of the entry
  // count.
  header_.ckt_table_pos = int32_t(pos_);
  header_.n_ckts = entries;
  w.zeros(16);
  w.text(kEndMark);
  w.u8(0);
  put(w);
  uint8_t h[kHeaderSize];
  encode_header(header_, h);
  // The header is written directly because put would advance pos_ for bytes that replace existing
  // ones. The flush makes errors in buffered data show up in the result; the stream itself is not
  // closed here.
  if (std::fseek(fp_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, kHeaderSize, fp_) != kHeaderSize ||
      std::fseek(fp_, 0, SEEK_END) != 0 || std::fflush(fp_) != 0)
    failed_ = true;
  return !failed();
}

}  // namespace formats::extfile
