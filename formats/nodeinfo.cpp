/*
 * Reads and writes node-information files: a fixed header, then the arrays of kArrays in id order,
 * each framed by a 32-bit count and a 16-bit item size, then the ungroup mode, which in modes 3
 * and 4 is followed by the DANGER array. encode_node_info and decode_node_info handle a whole file
 * in memory. NodeInfoWriter streams one and needs its calls in file order: open, write_header, the
 * arrays, write_ungroup, commit. NodeInfoReader walks the framing once on open, notes where each
 * array starts and later fetches items on demand.
 */
#include "formats/nodeinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace formats::nodeinfo {

// The index is the array id and the position in the file, so reordering entries changes the
// format. An item size of 0 means that no particular size is demanded. The names serve error
// messages; where a name repeats, only the error's array field tells the arrays apart.
const std::array<ArrayKind, kArrayCount> kArrays = {{
    {"LAYER_ID", 135},
    {"ZONE", 49},
    {"NODE_NAME", 24},
    {"CELL_RECORD", 844},
    {"POLYGON_INSTANCE", 84},
    {"CHAIN_LIST", 8},
    {"L_POSITION", 8},
    {"BOX_INSTANCE", 54},
    {"TEXT_INSTANCE", 52},
    {"SUBCELL_INSTANCE", 50},
    {"int", 4},
    {"TEXT_HOLDER", 10},
    {"char", 1},
    {"NULL", 0},
    {"CONNECTED_PAIR", 8},
    {"CONNECTED_PAIR", 8},
    {"CONNECTED_PAIR", 8},
    {"CONNECTED_PAIR", 8},
}};

namespace {

std::string text_field(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Cuts the text to n - 1 bytes so that the field always ends in a zero: a title in its 32-byte
// field keeps at most 31 characters.
void put_text_field(uint8_t* p, size_t n, const std::string& s) {
  std::memset(p, 0, n);
  std::memcpy(p, s.data(), std::min(s.size(), n - 1));
}

// The check that every reader applies to an array's framing: the kind's item
// size (an empty array may also carry size 0) and the room the items need.
void check_array(int id, int32_t count, int size, uint64_t remaining) {
  const ArrayKind& k = kArrays[size_t(id)];
  if (count < 0) {
    NodeInfoError e(NodeInfoError::kShort, std::string("array ") + k.name + " has a negative item count");
    e.array = id;
    throw e;
  }
  // For LAYER_ID, a count of 0 passes with size 135 or 0, but not with 134.
  if (k.item_size > 0 && size != k.item_size && !(count == 0 && size == 0)) {
    NodeInfoError e(NodeInfoError::kSizeTrap, std::string("array ") + k.name + " has items of the wrong size");
    e.array = id;
    e.expected = k.item_size;
    e.found = size;
    throw e;
  }
  // Count and size are known not to be negative when they are multiplied, so the 64-bit product
  // cannot overflow. Items of size 0 are refused unless the count is 0 as well.
  if (size < 0 || (size == 0 && count > 0) || uint64_t(count) * uint64_t(size) > remaining) {
    NodeInfoError e(NodeInfoError::kShort, std::string("array ") + k.name + " runs past the end of the file");
    e.array = id;
    throw e;
  }
}

}  // namespace

void encode_header(const Header& h, uint8_t out[kHeaderSize]) {
  // Clears any header bytes that the fields below do not cover, so that no stack contents reach
  // the file.
  std::memset(out, 0, kHeaderSize);
  put_text_field(out, 32, h.title);
  put_text_field(out + 32, 64, h.written_by);
  store_u32le(out + 96, uint32_t(h.word_96));
  store_u32le(out + 100, uint32_t(h.pass));
  store_u32le(out + 104, uint32_t(h.units_per_user));
  store_u32le(out + 108, uint32_t(h.internal_per_unit));
  store_u32le(out + 112, uint32_t(h.half_internal));
  // The doubles sit at offsets 116 and 124, which are not multiples of 8, so they are stored as
  // bit patterns byte by byte.
  store_u64le(out + 116, double_to_bits(h.internal_per_user));
  store_u64le(out + 124, double_to_bits(h.user_per_internal));
  store_u32le(out + 132, uint32_t(h.top_cell));
  for (int i = 0; i < 4; ++i) store_u32le(out + 136 + 4 * i, uint32_t(h.top_box[i]));
}

Header decode_header(const uint8_t in[kHeaderSize]) {
  Header h;
  h.title = text_field(in, 32);
  h.written_by = text_field(in + 32, 64);
  h.word_96 = int32_t(load_u32le(in + 96));
  h.pass = int32_t(load_u32le(in + 100));
  h.units_per_user = int32_t(load_u32le(in + 104));
  h.internal_per_unit = int32_t(load_u32le(in + 108));
  h.half_internal = int32_t(load_u32le(in + 112));
  h.internal_per_user = bits_to_double(load_u64le(in + 116));
  h.user_per_internal = bits_to_double(load_u64le(in + 124));
  h.top_cell = int32_t(load_u32le(in + 132));
  for (int i = 0; i < 4; ++i) h.top_box[i] = int32_t(load_u32le(in + 136 + 4 * i));
  return h;
}

bool title_ok(const uint8_t in[kHeaderSize]) { return text_field(in, 32) == kTitle; }

NodeInfo::NodeInfo() {
  // check_array demands these sizes of any array that holds items.
  for (int i = 0; i < kArrayCount; ++i) arrays[size_t(i)] = rulefile::SerialArray(kArrays[size_t(i)].item_size);
}

std::vector<uint8_t> encode_node_info(const NodeInfo& f) {
  ByteWriter w;
  uint8_t head[kHeaderSize];
  encode_header(f.header, head);
  w.bytes(head, kHeaderSize);
  auto put = [&](int id, const rulefile::SerialArray& a) {
    // A count of 3 with 8-byte items needs exactly 24 bytes. Any other amount would shift
    // everything behind it, since a reader finds the next array only by this product.
    if (a.items.size() != size_t(a.count) * size_t(a.item_size))
      throw FormatError("serialised array holds the wrong number of bytes", w.size());
    // The DANGER array passes id -1 because it has no entry in kArrays. For the others the room
    // test is already met by the check above, which leaves the sign and the item size to verify.
    if (id >= 0) check_array(id, a.count, a.item_size, a.items.size());
    w.i32le(a.count);
    w.i16le(a.item_size);
    w.bytes(a.items.data(), a.items.size());
  };
  for (int i = 0; i < kArrayCount; ++i) put(i, f.arrays[size_t(i)]);
  w.i16le(f.ungroup_mode);
  if (f.ungroup_mode == 3 || f.ungroup_mode == 4) put(-1, f.danger);
  return w.data();
}

NodeInfo decode_node_info(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) throw NodeInfoError(NodeInfoError::kShort, "node-information header is cut short");
  if (!title_ok(bytes.data())) throw NodeInfoError(NodeInfoError::kNotNodeInfo, "not a node-information file");
  NodeInfo f;
  f.header = decode_header(bytes.data());
  ByteReader r(bytes.data(), bytes.size());
  r.seek(kHeaderSize);
  auto get = [&](int id, rulefile::SerialArray& a) {
    if (r.remaining() < 6) throw NodeInfoError(NodeInfoError::kShort, "node-information file is cut short");
    a.count = r.i32le();
    a.item_size = r.i16le();
    if (id >= 0) check_array(id, a.count, a.item_size, r.remaining());
    else if (a.count < 0 || a.item_size != kDangerItemSize ||
             uint64_t(a.count) * uint64_t(a.item_size) > r.remaining())
      throw NodeInfoError(NodeInfoError::kShort, "DANGER array is damaged");
    // The count has been checked against the bytes left, so a damaged count cannot ask for a huge
    // buffer.
    a.items.resize(size_t(a.count) * size_t(a.item_size));
    r.read(a.items.data(), a.items.size());
  };
  for (int i = 0; i < kArrayCount; ++i) get(i, f.arrays[size_t(i)]);
  if (r.remaining() < 2) throw NodeInfoError(NodeInfoError::kShort, "ungroup state is missing");
  f.ungroup_mode = r.i16le();
  // The same two modes decide in encode_node_info and write_ungroup whether the DANGER array is
  // present; all three must agree.
  if (f.ungroup_mode == 3 || f.ungroup_mode == 4) get(-1, f.danger);
  return f;
}

// ---- writer -----------------------------------------------------------------

bool NodeInfoWriter::open(const std::string& path) {
  // next_ is the id that begin_array expects, and pending_ the number of items still owed to the
  // current array.
  next_ = 0;
  pending_ = 0;
  return file_.open(path, true);
}

void NodeInfoWriter::put(const void* p, size_t n) { file_.write(p, n); }

// Neither next_ nor pending_ records this call, so the caller must make it once, between open and
// the first array.
void NodeInfoWriter::write_header(const Header& h) {
  uint8_t head[kHeaderSize];
  encode_header(h, head);
  put(head, kHeaderSize);
}

// Starts an array only when it is the next in order and the one before has received all its items.
// An empty array must still be announced, or the following id is refused.
void NodeInfoWriter::begin_array(int id, int32_t count, int item_size) {
  if (id != next_ || pending_ != 0) throw FormatError("node-information arrays written out of order", 0);
  const ArrayKind& k = kArrays[size_t(id)];
  // The upper limit is that of the signed 16-bit size field.
  if (count < 0 || (k.item_size > 0 && item_size != k.item_size) || item_size < 0 || item_size > 32767)
    throw FormatError(std::string("array ") + k.name + " written with the wrong item size", 0);
  uint8_t b[6];
  store_u32le(b, uint32_t(count));
  store_u16le(b + 4, uint16_t(item_size));
  put(b, 6);
  pending_ = count;
  item_size_ = item_size;
  ++next_;
}

// Items may come in batches: for an announced count of 100, calls with 60 and 40 bring pending_ to
// 40 and then 0.
void NodeInfoWriter::put_items(const void* items, int32_t n) {
  if (n < 0 || n > pending_) throw FormatError("more items than the array announced", 0);
  put(items, size_t(n) * size_t(item_size_));
  pending_ -= n;
}

void NodeInfoWriter::write_array(int id, const rulefile::SerialArray& a) {
  begin_array(id, a.count, a.item_size);
  put_items(a.items.data(), a.count);
}

// Accepted only when every array is complete. The danger argument is ignored except in modes 3 and
// 4, where its items must be kDangerItemSize bytes each.
void NodeInfoWriter::write_ungroup(int16_t mode, const rulefile::SerialArray& danger) {
  if (next_ != kArrayCount || pending_ != 0) throw FormatError("ungroup state written before the arrays", 0);
  uint8_t b[6];
  store_u16le(b, uint16_t(mode));
  put(b, 2);
  if (mode == 3 || mode == 4) {
    store_u32le(b, uint32_t(danger.count));
    store_u16le(b + 4, kDangerItemSize);
    put(b, 6);
    put(danger.items.data(), size_t(danger.count) * kDangerItemSize);
  }
  // Moves next_ to kArrayCount + 1, the value by which commit recognises a complete file.
  ++next_;
}

bool NodeInfoWriter::commit(std::string_view backup) {
  // pending_ needs no test here, since write_ungroup has already required it to be 0.
  if (next_ != kArrayCount + 1) {
    file_.discard();
    return false;
  }
  return file_.commit(backup);
}

// ---- reader -----------------------------------------------------------------

void NodeInfoReader::open(const std::string& path) {
  path_ = path;
  in_.close();
  if (!in_.open(path)) throw NodeInfoError(NodeInfoError::kOpen, std::strerror(errno));
  uint8_t head[kHeaderSize] = {};
  if (in_.size() < kHeaderSize) throw NodeInfoError(NodeInfoError::kNotNodeInfo, "file is shorter than its header");
  in_.read_at(0, head, kHeaderSize);
  if (!title_ok(head)) throw NodeInfoError(NodeInfoError::kNotNodeInfo, "not a node-information file");
  header_ = decode_header(head);
  uint64_t pos = kHeaderSize;
  for (int i = 0; i < kArrayCount; ++i) {
    // pos never exceeds the file size, because check_array accepts an array only if its items fit;
    // the subtraction therefore cannot wrap.
    if (in_.size() - pos < 6) {
      NodeInfoError e(NodeInfoError::kShort, std::string("array ") + kArrays[size_t(i)].name + " is missing");
      e.array = i;
      throw e;
    }
    uint8_t b[6];
    in_.read_at(pos, b, 6);
    ArrayPos& a = arrays_[size_t(i)];
    a.count = int32_t(load_u32le(b));
    a.item_size = int16_t(load_u16le(b + 4));
    check_array(i, a.count, a.item_size, in_.size() - pos - 6);
    a.pos = pos + 6;
    // Skips the items without reading them. Two LAYER_ID items, for instance, put the next framing
    // 270 bytes after a.pos.
    pos = a.pos + uint64_t(a.count) * uint64_t(a.item_size);
  }
}

std::vector<uint8_t> NodeInfoReader::read_items(int id, int64_t first, int64_t n) {
  const ArrayPos& a = arrays_[size_t(id)];
  // Comparing n with count - first avoids the overflow that first + n could cause. With 10 items
  // and first 8, n may be at most 2; first 10 with n 0 is valid and gives an empty result.
  if (first < 0 || n < 0 || first > a.count || n > a.count - first) {
    NodeInfoError e(NodeInfoError::kRange, std::string("records of array ") + kArrays[size_t(id)].name +
                                               " out of range");
    e.array = id;
    throw e;
  }
  std::vector<uint8_t> out(size_t(n) * size_t(a.item_size));
  if (!out.empty()) in_.read_at(a.pos + uint64_t(first) * uint64_t(a.item_size), out.data(), out.size());
  return out;
}

}  // namespace formats::nodeinfo
