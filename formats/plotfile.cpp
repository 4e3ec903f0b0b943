/*
 * Writes and reads plot vector files: a packed design followed by the plotter configuration, the
 * plot parameters, the layer table and the pattern table. PlotWriter needs open first, then the
 * records, then finish, which works out the block positions, lets the packed design writer
 * complete its part, appends the four blocks and renames the temporary over the target. PlotFile
 * loads the whole file and checks and decodes its tables in the constructor, while items walks one
 * cell's records on request. Both sides share the encode and decode pairs, whose offsets must stay
 * in step.
 */
#include "formats/plotfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"

namespace formats::plotfile {

namespace {

void put_i32(uint8_t* p, int32_t v) { store_u32le(p, uint32_t(v)); }
int32_t get_i32(const uint8_t* p) { return int32_t(load_u32le(p)); }

// A text in a NUL-padded field of n bytes, cut to leave room for its NUL.
void put_text(uint8_t* p, size_t n, const std::string& s) {
  encode_fixed_name(std::string_view(s).substr(0, std::min(s.size(), n - 1)), p, n, '\0');
}
std::string get_text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Row a, column b is the code that applies b first and then a. For example [1][4] is 7: code 4
// turns (x, y) into (x, -y), and code 1 turns that into (y, x), which is code 7. The order
// matters, since [4][1] is 5.
const int kCompose[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 0, 7, 4, 5, 6}, {2, 3, 0, 1, 6, 7, 4, 5},
    {3, 0, 1, 2, 5, 6, 7, 4}, {4, 5, 6, 7, 0, 1, 2, 3}, {5, 6, 7, 4, 3, 0, 1, 2},
    {6, 7, 4, 5, 2, 3, 0, 1}, {7, 4, 5, 6, 1, 2, 3, 0}};
// Only the quarter turns 1 and 3 swap; the half turn and the four mirrored codes undo themselves.
const int kInverse[8] = {0, 3, 2, 1, 4, 5, 6, 7};

// Negation that wraps at the ends of the range instead of overflowing: a
// damaged file may carry any coordinate.
int32_t neg(int32_t v) { return int32_t(uint32_t(0) - uint32_t(v)); }

}  // namespace

size_t param_size(const Header& h) {
  if (h.file_flag != "VEC^32") return kPackedParamSize;
  // When both flags are set the first one tested decides, so the order of these two lines matters.
  if (h.flags & kFlagParams808) return kParamSize;
  if (h.flags & kFlagParams551) return kParamSize551;
  return kParamSize485;
}

// ---- orientation codes -----------------------------------------------------------------

Point orient_point(int c, Point p) {
  // Codes 0 to 3 are counterclockwise quarter turns with y pointing up; adding 4 negates y after
  // the turn. orient_box, kCompose and kInverse all rest on this order of turn and mirror.
  switch (c & 7) {
    case 0: return {p.x, p.y};
    case 1: return {neg(p.y), p.x};
    case 2: return {neg(p.x), neg(p.y)};
    case 3: return {p.y, neg(p.x)};
    case 4: return {p.x, neg(p.y)};
    case 5: return {neg(p.y), neg(p.x)};
    case 6: return {neg(p.x), p.y};
    default: return {p.y, p.x};
  }
}

int compose(int a, int b) { return kCompose[a & 7][b & 7]; }
int inverse(int c) { return kInverse[c & 7]; }

void orient_box(int32_t out[4], const int32_t b[4], int c) {
  int32_t r[4];
  // Turns the box first and mirrors it afterwards, as orient_point does. Negating an edge makes
  // the lower one the upper one, so the edges trade places to keep left, bottom, right, top in
  // order. Box {1, 2, 5, 9} under code 5 becomes {-9, 1, -2, 5} after the turn and {-9, -5, -2,
  // -1} after the mirror.
  switch (c & 3) {
    case 0: r[0] = b[0], r[1] = b[1], r[2] = b[2], r[3] = b[3]; break;
    case 1: r[0] = neg(b[3]), r[1] = b[0], r[2] = neg(b[1]), r[3] = b[2]; break;
    case 2: r[0] = neg(b[2]), r[1] = neg(b[3]), r[2] = neg(b[0]), r[3] = neg(b[1]); break;
    default: r[0] = b[1], r[1] = neg(b[2]), r[2] = b[3], r[3] = neg(b[0]); break;
  }
  if (c & 4) {
    int32_t y1 = r[1];
    r[1] = neg(r[3]);
    r[3] = neg(y1);
  }
  // Working in r until the end lets out and b be the same array.
  std::memcpy(out, r, sizeof r);
}

// ---- blocks ------------------------------------------------------------------------------

void encode_config(const PlotterConfig& c, uint8_t* out) {
  // Bytes that no field covers, such as 28 to 35, are written as zero, and decode_config does not
  // report them.
  std::memset(out, 0, kConfigSize);
  put_i32(out + 0, c.x_dpi);
  put_i32(out + 4, c.y_dpi);
  put_i32(out + 8, c.page_width);
  put_i32(out + 12, c.page_length);
  put_i32(out + 16, c.roll_length);
  put_i32(out + 20, c.x_offset);
  put_i32(out + 24, c.top_offset);
  store_u16le(out + 36, c.options);
  out[38] = c.units;
  out[39] = c.roll;
  out[40] = c.plotter_type;
  out[41] = c.paper_index;
  put_text(out + 42, 9, c.paper_name);
}

PlotterConfig decode_config(const uint8_t* p) {
  PlotterConfig c;
  c.x_dpi = get_i32(p + 0);
  c.y_dpi = get_i32(p + 4);
  c.page_width = get_i32(p + 8);
  c.page_length = get_i32(p + 12);
  c.roll_length = get_i32(p + 16);
  c.x_offset = get_i32(p + 20);
  c.top_offset = get_i32(p + 24);
  c.options = load_u16le(p + 36);
  c.units = p[38];
  c.roll = p[39];
  c.plotter_type = p[40];
  c.paper_index = p[41];
  c.paper_name = get_text(p + 42, 9);
  return c;
}

void encode_params(const PlotParams& q, uint8_t* out) {
  // The caller must supply kParamSize bytes whatever is set in q. The fields are packed without
  // alignment, with window at 350 and div at 481, so a struct laid over the block would not match.
  std::memset(out, 0, kParamSize);
  store_u64le(out, double_to_bits(q.fscale));
  put_i32(out + 8, q.filter);
  out[12] = q.whole;
  out[13] = q.nx;
  out[14] = q.ny;
  out[15] = q.rotation;
  out[16] = q.plot_depth;
  out[17] = q.outline_depth;
  out[18] = q.array_mode;
  out[19] = q.text_options;
  put_text(out + 20, 9, q.pattern_file);
  out[29] = q.strip;
  for (int c = 0; c < 16; ++c) {
    std::memcpy(out + 30 + 4 * c, q.colours[c], 4);
    put_text(out + 94 + 16 * c, 16, q.colour_names[c]);
  }
  for (int i = 0; i < 4; ++i) put_i32(out + 350 + 4 * i, q.window[i]);
  for (int k = 0; k < 16; ++k) {
    // Each pen takes seven bytes, three flags and a four-byte cell, so sixteen of them fill 366 to
    // 477, right up to dots.
    uint8_t* e = out + 366 + 7 * k;
    e[0] = q.pens[k].one_defined;
    e[1] = q.pens[k].solid;
    e[2] = q.pens[k].four_defined;
    std::memcpy(e + 3, q.pens[k].cell, 4);
  }
  out[478] = q.dots;
  out[479] = q.highest_colour;
  out[480] = q.cell_labels;
  put_i32(out + 481, q.div);
  put_text(out + 485, 9, q.pattern_file2);
  put_text(out + 518, 33, q.plotter_name);
  out[551] = q.dither;
}

PlotParams decode_params(const uint8_t* src, size_t size) {
  uint8_t p[kParamSize] = {};
  // Fields beyond the given size read as zero or as empty text, which lets one decoder serve the
  // shorter blocks too. A block of 485 bytes ends just before pattern_file2, and one of 551 bytes
  // just before dither.
  std::memcpy(p, src, std::min(size, kParamSize));
  PlotParams q;
  q.fscale = bits_to_double(load_u64le(p));
  q.filter = get_i32(p + 8);
  q.whole = p[12];
  q.nx = p[13];
  q.ny = p[14];
  q.rotation = p[15];
  q.plot_depth = p[16];
  q.outline_depth = p[17];
  q.array_mode = p[18];
  q.text_options = p[19];
  q.pattern_file = get_text(p + 20, 9);
  q.strip = p[29];
  for (int c = 0; c < 16; ++c) {
    std::memcpy(q.colours[c], p + 30 + 4 * c, 4);
    q.colour_names[c] = get_text(p + 94 + 16 * c, 16);
  }
  for (int i = 0; i < 4; ++i) q.window[i] = get_i32(p + 350 + 4 * i);
  for (int k = 0; k < 16; ++k) {
    const uint8_t* e = p + 366 + 7 * k;
    q.pens[k].one_defined = e[0];
    q.pens[k].solid = e[1];
    q.pens[k].four_defined = e[2];
    std::memcpy(q.pens[k].cell, e + 3, 4);
  }
  q.dots = p[478];
  q.highest_colour = p[479];
  q.cell_labels = p[480];
  q.div = get_i32(p + 481);
  q.pattern_file2 = get_text(p + 485, 9);
  q.plotter_name = get_text(p + 518, 33);
  q.dither = p[551];
  return q;
}

void encode_layer(const LayerEntry& l, uint8_t* out) {
  std::memset(out, 0, kLayerSize);
  out[0] = l.layer;
  put_text(out + 1, 9, l.name);
  out[10] = l.colour;
  // The pen and the pattern are signed values in one byte: -1 is stored as 255, and the int8_t
  // casts in decode_layer bring it back.
  out[12] = uint8_t(l.pen);
  out[13] = uint8_t(l.pattern);
}

LayerEntry decode_layer(const uint8_t* p) {
  LayerEntry l;
  l.layer = p[0];
  l.name = get_text(p + 1, 9);
  l.colour = p[10];
  l.pen = int8_t(p[12]);
  l.pattern = int8_t(p[13]);
  return l;
}

void encode_pattern(const PatternEntry& e, uint8_t* out) {
  std::memset(out, 0, kPatternSize);
  out[0] = e.number;
  // Each row keeps its low 24 bits, low byte first, so 0x123456 is stored as 56 34 12 and higher
  // bits are lost. Row 23 ends at byte 75.
  for (int r = 0; r < 24; ++r)
    for (int b = 0; b < 3; ++b) out[4 + 3 * r + b] = uint8_t(e.rows[r] >> (8 * b));
}

PatternEntry decode_pattern(const uint8_t* p) {
  PatternEntry e;
  e.number = p[0];
  for (int r = 0; r < 24; ++r)
    e.rows[r] = uint32_t(p[4 + 3 * r]) | uint32_t(p[5 + 3 * r]) << 8 | uint32_t(p[6 + 3 * r]) << 16;
  return e;
}

// ---- records -------------------------------------------------------------------------------

TextRecord decode_text(const uint8_t* r, int slots) {
  TextRecord t;
  t.size = rec_i32(r, 32);
  t.length = r[48];
  t.orientation = r[49] & 7;
  // Needs at least two slots, since 32 - 50 would wrap to a huge room; items checks this before
  // calling. Two slots leave 14 bytes for the text and its NUL. The text ends at the NUL or the
  // end of the record, not at the stored length.
  size_t room = size_t(slots) * packfile::kSlot - 50;
  t.text = get_text(r + 50, room);
  return t;
}

ArrayRecord decode_array(const uint8_t* r) {
  ArrayRecord a;
  // The fields reach byte 55, so the record must have two slots, which items makes sure of.
  a.orientation = r[2] & 7;
  a.cell = rec_i32(r, 8);
  a.nx = rec_i32(r, 32);
  a.ny = rec_i32(r, 36);
  a.x = rec_i32(r, 40);
  a.y = rec_i32(r, 44);
  a.span_x = rec_i32(r, 48);
  a.span_y = rec_i32(r, 52);
  return a;
}

// ---- writing ---------------------------------------------------------------------------------

PlotWriter::~PlotWriter() { discard(); }

bool PlotWriter::open(const std::string& path) {
  // Reopening abandons an unfinished file and its temporary.
  discard();
  target_ = path;
  // The records go to a temporary of our own beside the target: the packed
  // design writer finishes its part there, and the plot blocks are added
  // behind it before the whole file takes the target's name.
  int fd = platform::create_unique(platform::directory_of(path).empty() ? "." : platform::directory_of(path),
                                   ".vec", ".tmp", &temp_);
  if (fd < 0) return false;
  ::close(fd);
  // Only the unique name was wanted from the descriptor, since the packed design writer opens the
  // file by name. On failure temp_ is cleared, which is also how finish recognises that nothing is
  // open.
  if (!pack_.open(temp_)) {
    platform::remove_file(temp_);
    temp_.clear();
    return false;
  }
  return true;
}

void PlotWriter::discard() {
  pack_.discard();
  // temp_ is empty after a successful finish, so the destructor leaves the completed file alone;
  // after a failed one it is still set and the leftover is removed.
  if (!temp_.empty()) platform::remove_file(temp_);
  temp_.clear();
}

void PlotWriter::add_text(const RecordHead& h, int32_t size, uint8_t orientation, const std::string& text) {
  // Slots for the characters from +50 and their NUL; a record stays inside one
  // block, which bounds the text.
  std::string t = text.substr(0, std::min<size_t>(text.size(), 255));
  // n counts the continuation slots, and rounding down still leaves room for the NUL. 13
  // characters give 63 / 32 = 1, two slots with the NUL in byte 63; 14 give 64 / 32 = 2, a third
  // slot. Even an empty text gets two slots, the least items accepts, and 255 characters take ten.
  int n = int((t.size() + 50) / packfile::kSlot);
  std::vector<uint8_t> r(size_t(n + 1) * packfile::kSlot, 0);
  r[0] = packfile::kText;
  store_u16le(r.data() + 2, h.layer);
  put_i32(r.data() + 4, h.id);
  put_i32(r.data() + 8, h.ref);
  put_i32(r.data() + 12, h.item);
  for (int i = 0; i < 4; ++i) put_i32(r.data() + 16 + 4 * i, h.box[i]);
  put_i32(r.data() + 32, size);
  r[48] = uint8_t(t.size());
  r[49] = orientation;
  std::memcpy(r.data() + 50, t.data(), t.size());
  pack_.add_record(r.data(), n + 1);
}

void PlotWriter::add_line(const RecordHead& h, const std::vector<Point>& points) {
  pack_.add_poly(h, points, 0, packfile::kLine);
}

void PlotWriter::add_array(const RecordHead& h, const ArrayRecord& a) {
  uint8_t r[2 * packfile::kSlot] = {};
  r[0] = packfile::kArray;
  // The orientation and the placed cell come from a; the layer and ref in h are not used for an
  // array.
  r[2] = a.orientation;
  put_i32(r + 4, h.id);
  put_i32(r + 8, a.cell);
  put_i32(r + 12, h.item);
  for (int i = 0; i < 4; ++i) put_i32(r + 16 + 4 * i, h.box[i]);
  put_i32(r + 32, a.nx);
  put_i32(r + 36, a.ny);
  put_i32(r + 40, a.x);
  put_i32(r + 44, a.y);
  put_i32(r + 48, a.span_x);
  put_i32(r + 52, a.span_y);
  pack_.add_record(r, 2);
}

bool PlotWriter::finish(Header h, const std::vector<CellEntry>& cells, const PlotterConfig& config,
                        const PlotParams& params, const std::vector<LayerEntry>& layers,
                        const std::vector<PatternEntry>& patterns) {
  // The header holds each of these two counts in a single byte.
  if (temp_.empty() || layers.size() > 255 || patterns.size() > 255) return false;
  // The positions follow from what the packed design writer will put down:
  // the records padded to whole blocks, then the cell table.
  int64_t blocks = (pack_.next_record() + packfile::kBlockSlots - 1) / packfile::kBlockSlots;
  int64_t table = packfile::kDbasePos + blocks * int64_t(packfile::kBlockSize);
  int64_t config_pos = table + int64_t(cells.size()) * int64_t(packfile::kCellEntrySize);
  int64_t param_pos = config_pos + int64_t(kConfigSize);
  int64_t layer_pos = param_pos + int64_t(kParamSize);
  int64_t pattern_pos = layer_pos + int64_t(layers.size() * kLayerSize);
  // The header stores positions as 32-bit signed numbers, so the sums are made in 64 bits and
  // tested before they are narrowed.
  if (pattern_pos + int64_t(patterns.size() * kPatternSize) > INT32_MAX) return false;
  h.file_flag = "VEC^32";
  h.file_kind = 2;
  h.flags = kVecFlags;
  h.n_layers = uint8_t(layers.size());
  h.n_patterns = uint8_t(patterns.size());
  h.plotter_config_pos = int32_t(config_pos);
  h.plot_param_pos = int32_t(param_pos);
  h.layer_pos = int32_t(layer_pos);
  h.pattern_pos = int32_t(pattern_pos);
  // The header goes out here with the positions of blocks that do not exist yet. The commit must
  // come before the file is opened again below, because only then do the records stand under the
  // name temp_.
  if (!pack_.finish(h, cells) || !pack_.commit()) return false;

  std::vector<uint8_t> tail(kConfigSize + kParamSize + layers.size() * kLayerSize +
                            patterns.size() * kPatternSize);
  uint8_t* p = tail.data();
  encode_config(config, p);
  encode_params(params, p + kConfigSize);
  p += kConfigSize + kParamSize;
  for (const LayerEntry& l : layers) encode_layer(l, p), p += kLayerSize;
  for (const PatternEntry& e : patterns) encode_pattern(e, p), p += kPatternSize;
  // Opened for update because a mode that truncates would lose the records just written.
  FILE* f = std::fopen(temp_.c_str(), "r+b");
  if (!f) return false;
  // The end of the file must be exactly where the header says the configuration starts; otherwise
  // all four stored positions would be wrong.
  bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == config_pos &&
            std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  // Closing flushes the buffered bytes, so its failure counts as a failed write. It stands first
  // in the expression so that the file is closed even when ok is already false.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return false;
  // The mode of the file replaced, as every rewritten output keeps it.
  struct stat st {};
  ::chmod(temp_.c_str(), ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  // Until this rename the target keeps its old contents, so an earlier failure costs only the
  // temporary.
  if (!platform::rename_file(temp_, target_)) return false;
  temp_.clear();
  return true;
}

// ---- reading ---------------------------------------------------------------------------------

PlotFile::PlotFile(const std::string& path) : path_(path) {
  auto data = platform::read_file(path);
  if (!data) throw PlotFileError("Could not open file: " + path);
  data_ = std::move(*data);
  const uint8_t* p = block_bytes(0, packfile::kHeaderSize, "header");
  header_ = packfile::decode_header(p);
  if (header_.file_flag != "VEC^32" && header_.file_flag != "PAK^32")
    throw PlotFileError(path + " is not a valid binary vector file");
  // A negative count would turn into a huge size in the unsigned products below.
  if (header_.n_cells < 1 || header_.n_pages < 0) throw PlotFileError(path + ": bad counts in the header");
  // Called only for its range check, which lets record compute pointers into the blocks without
  // testing the file size again. The cast through uint32_t turns a negative position into one of
  // at least 2^31 instead of sign-extending it to 64 bits.
  block_bytes(uint64_t(uint32_t(header_.dbase_pos)), uint64_t(header_.n_pages) * packfile::kBlockSize,
              "record blocks");
  const uint8_t* t = block_bytes(uint64_t(uint32_t(header_.cell_table_pos)),
                                 uint64_t(header_.n_cells) * packfile::kCellEntrySize, "cell table");
  for (int32_t i = 0; i < header_.n_cells; ++i)
    cells_.push_back(packfile::decode_cell_entry(t + size_t(i) * packfile::kCellEntrySize));
  // A plain packed design ends here, leaving the configuration, parameters, layers and patterns as
  // their members were initialised.
  if (header_.file_flag != "VEC^32") return;
  config_ = decode_config(block_bytes(uint32_t(header_.plotter_config_pos), kConfigSize, "plotter configuration"));
  size_t ps = param_size(header_);
  params_ = decode_params(block_bytes(uint32_t(header_.plot_param_pos), ps, "plot parameters"), ps);
  const uint8_t* l = block_bytes(uint32_t(header_.layer_pos), header_.n_layers * kLayerSize, "layer table");
  for (int i = 0; i < header_.n_layers; ++i) layers_.push_back(decode_layer(l + size_t(i) * kLayerSize));
  const uint8_t* e = block_bytes(uint32_t(header_.pattern_pos), header_.n_patterns * kPatternSize, "pattern table");
  for (int i = 0; i < header_.n_patterns; ++i) patterns_.push_back(decode_pattern(e + size_t(i) * kPatternSize));
}

const uint8_t* PlotFile::block_bytes(uint64_t at, uint64_t n, const char* what) const {
  // Subtracting after the first test avoids the sum at + n, which could wrap and pass.
  if (at > data_.size() || n > data_.size() - at)
    throw PlotFileError(path_ + ": the " + std::string(what) + " lies beyond the end of the file");
  return reinterpret_cast<const uint8_t*>(data_.data()) + at;
}

const uint8_t* PlotFile::record(int64_t n) const {
  if (n < 0 || n >= int64_t(header_.n_pages) * packfile::kBlockSlots)
    throw PlotFileError(path_ + ": a list runs past the last record");
  const uint8_t* r = reinterpret_cast<const uint8_t*>(data_.data()) + uint32_t(header_.dbase_pos) +
                     size_t(n / packfile::kBlockSlots) * packfile::kBlockSize +
                     size_t(n % packfile::kBlockSlots) * packfile::kSlot;
  // The whole record must lie in its block, so callers may read every slot that byte 1 counts. In
  // slot 60 two continuation slots just fit, 60 + 1 + 2 = 63, and a third is refused.
  if (n % packfile::kBlockSlots + 1 + r[1] > packfile::kBlockSlots)
    throw PlotFileError(path_ + ": a record runs past its block");
  return r;
}

std::vector<PlotItem> PlotFile::items(int cell) const {
  if (cell < 0 || cell >= int(cells_.size())) throw PlotFileError(path_ + ": no such cell");
  std::vector<PlotItem> out;
  int64_t n = cells_[size_t(cell)].first_record;
  for (;;) {
    const uint8_t* r = record(n);
    uint8_t kind = r[0];
    int slots = 1 + r[1];
    // Moved on before the kind is examined, so for a figure n already stands at its first chain
    // record. n grows with each record, so a list without an end record stops with the error from
    // record.
    n += slots;
    if (kind == packfile::kEnd) return out;
    if (kind == packfile::kPad) continue;
    // Shapes, texts and arrays have fields past the first slot.
    if (slots < 2 && kind >= packfile::kPoly && kind <= packfile::kArray && kind != packfile::kCell)
      throw PlotFileError(path_ + ": a record shorter than its kind's fields");
    PlotItem it;
    it.kind = kind;
    it.layer = rec_layer(r);
    rec_box(r, it.box);
    switch (kind) {
      case packfile::kCell:
        it.orientation = r[2] & 7;
        // The index is taken as stored; items tests it when a caller follows it into the placed
        // cell.
        it.cell = rec_i32(r, 8);
        break;
      case packfile::kArray:
        it.array = decode_array(r);
        it.orientation = it.array.orientation;
        it.cell = it.array.cell;
        break;
      case packfile::kText:
        it.text = decode_text(r, slots);
        it.orientation = it.text.orientation;
        break;
      case packfile::kPoly:
      case packfile::kWire:
      case packfile::kLine: {
        it.width = rec_i32(r, 44);
        // -1 means that no chain has been read. The first chain sets the total for the figure, and
        // the totals in later chains are ignored.
        int32_t total = -1;
        while (total < 0 || int32_t(it.points.size()) < total) {
          const uint8_t* c = record(n);
          n += 1 + c[1];
          // A pad may separate a figure from its chain, or two chains, where the next record did
          // not fit into the block.
          if (c[0] == packfile::kPad) continue;
          if (c[0] != packfile::kChain) throw PlotFileError(path_ + ": a figure's points are missing");
          ChainHead ch = decode_chain_head(c);
          if (total < 0) total = ch.total;
          // A chain has 8 bytes of head and 8 per point, so a single slot holds (32 - 8) / 8 = 3
          // points. Refusing empty chains and any excess over the total also rejects a total of
          // zero or less, so a figure that is returned has at least one point.
          if (8 + 8 * size_t(ch.points) > size_t(1 + c[1]) * packfile::kSlot || ch.points == 0 ||
              int64_t(it.points.size()) + ch.points > total)
            throw PlotFileError(path_ + ": a chain record with a bad point count");
          for (size_t k = 0; k < ch.points; ++k) it.points.push_back(chain_point(c, k));
        }
        break;
      }
      case packfile::kBox:
        break;
      default:
        // A chain record that does not follow a figure ends up here too, since the figure cases
        // consume their own.
        throw PlotFileError(path_ + ": a record of unknown kind " + std::to_string(kind));
    }
    out.push_back(std::move(it));
  }
}

}  // namespace formats::plotfile
