/*
 * Converts a compiled rule file between its bytes and a RuleFile in memory. Reading runs from
 * read_rule_file through decode_rule_file to decode_header and then get_array for each table;
 * writing takes the same path backwards through encode_rule_file and put_array. The arrays carry
 * no tags, so reader and writer must name them in the same order and under the same conditions.
 * Those conditions come from values decoded earlier: the header's kind code, the danger/safe mode
 * and the parameters' save_layers. Malformed data is reported by throwing FormatError with a byte
 * position.
 */
#include "formats/rulefile.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace formats::rulefile {

// Stops at the first NUL, after max_length characters or at the end of the action, whichever comes
// first, so a field that fills its space needs no terminator. The offset must not lie beyond
// kActionSize.
std::string Action::text(int offset, int max_length) const {
  const char* p = reinterpret_cast<const char*>(bytes()) + offset;
  size_t room = size_t(kActionSize - offset);
  size_t limit = size_t(max_length) < room ? size_t(max_length) : room;
  size_t n = 0;
  while (n < limit && p[n]) ++n;
  return std::string(p, n);
}

// Cuts the text to max_length and then adds a NUL, so a field can take max_length + 1 bytes: 12
// characters with a limit of 8 store 8 and put the NUL at offset + 8. Near the end of the action
// the text gives up a character for the NUL. The offset must be below kActionSize, and bytes after
// the NUL keep their old values.
void Action::set_text(int offset, std::string_view text, int max_length) {
  size_t room = size_t(kActionSize - offset);
  size_t n = text.size();
  if (n > size_t(max_length)) n = size_t(max_length);
  if (n + 1 > room) n = room - 1;
  std::memcpy(bytes() + offset, text.data(), n);
  bytes()[offset + n] = 0;
}

// Copies item_size bytes from the item, so item_size must be set first and the item must be at
// least that long. Bytes and count grow together, which keeps the size rule that put_array checks.
void SerialArray::add(const void* item) {
  const uint8_t* p = static_cast<const uint8_t*>(item);
  items.insert(items.end(), p, p + item_size);
  ++count;
}

// An unknown code counts as design rules here. decode_header rejects such codes, so the fallback
// matters only for a RuleFile built in memory.
RuleKind RuleFile::kind() const {
  int k = kind_of_code(header.kind_code);
  return k < 0 ? kDesignRules : RuleKind(k);
}

int kind_of_code(int16_t kind_code) {
  if (kind_code == kDesignKindCode) return kDesignRules;
  if (kind_code == kExtractionKindCode) return kExtractionRules;
  return -1;
}

// The field may use its full size without a NUL, hence the bound on the scan.
std::string fixed_text(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n]) ++n;
  return std::string(field, n);
}

// Clearing the whole field first leaves no stale bytes after the text, and copying at most size -
// 1 characters keeps the last byte zero. The size must be at least 1.
void set_fixed_text(char* field, size_t size, std::string_view text) {
  std::memset(field, 0, size);
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
}

std::string layer_name(const LayerId& layer) {
  return fixed_text(layer.layer_name, sizeof layer.layer_name);
}

// The position in the table is the opcode, so REM is 0 and ASSIGN is 2; inserting a name in the
// middle would rename all that follow. Opcodes out of range give an empty string.
const char* opcode_name(int opcode) {
  static const char* const names[kOpcodeCount] = {
      "REM",        "DEBUG",         "ASSIGN",      "DELETE",        "AND",
      "OR",         "XOR",           "NOT",         "SHRINK",        "BLOAT",
      "TOUCHING.1", "TOUCHING.2",    "OVERLAPPING.1", "OVERLAPPING.2", "CONNECT",
      "ATTACH_TEXT", "MIN_WIDTH",    "MIN_NOTCH",   "MIN_SIDE",      "MIN_ANGLE",
      "MAX_ANGLE",  "MIN_SPACING",   "RECTANGLES",  "MAXQUAD",       "SNAP",
      "SNAP45",     "ISLANDS",       "STAMP.1",     "STAMP.2",       "DEVICE.1",
      "DEVICE.2",   "MINAREA",       "OFFGRID",     "BOUNDS",        "ASPECT_RATIO",
      "IS_BOX",     "BRIDGE.1",      "BRIDGE.2",    "IN_CELL",       "SMOOTH",
      "MASK",       "IS_CIRCLE",     "HOLE_AREA_FRACTION", "MAX_SPACING.1", "MAX_SPACING.2",
      "NODE_SELECT", "AREA_RATIO",   "MIN_FILL",    "EXTENT",        "EXTENT_IN"};
  return opcode >= 0 && opcode < kOpcodeCount ? names[opcode] : "";
}

// ---- Header -------------------------------------------------------------------------------------

void encode_header(const RuleFileHeader& h, ByteWriter& out) {
  out.text(h.title);
  out.u8(0);
  out.f64le(h.version);
  out.i16le(h.kind_code);
  out.i32le(h.word_1);
  out.i32le(h.word_2);
  // The count is stored in a single byte, so 256 names would be written as 0.
  if (h.argument_names.size() > 255) throw FormatError("more than 255 rule arguments", out.size());
  out.u8(uint8_t(h.argument_names.size()));
  for (const std::string& name : h.argument_names) {
    // Shorter names are padded with zeros and longer ones cut; a name of exactly kArgumentNameSize
    // characters is stored without a NUL.
    uint8_t field[kArgumentNameSize] = {};
    std::memcpy(field, name.data(), name.size() < kArgumentNameSize ? name.size() : kArgumentNameSize);
    out.bytes(field, kArgumentNameSize);
  }
  out.i16le(h.pass_count);
  out.f64le(h.largest_border);
  // The stored count is one more than the number of layers: three layers are written as 4, an
  // empty list as 1. decode_header takes the one off again.
  out.i16le(int16_t(h.editor_layers.size() + 1));
  for (int16_t l : h.editor_layers) out.i16le(l);
  out.u8(h.no_rule_check);
  out.u8(h.platform);
}

RuleFileHeader decode_header(ByteReader& in) {
  RuleFileHeader h;
  // The title: the longer of the two titles is 18 characters; read up to its NUL.
  std::string title;
  for (;;) {
    // Bounds the search for the NUL, so that a foreign file is given up after 41 characters
    // instead of being read to its end.
    if (title.size() > 40) throw FormatError("not a compiled rule file (no title)", in.pos());
    char c = char(in.u8());
    if (c == 0) break;
    title += c;
  }
  if (title != kDesignTitle && title != kExtractionTitle)
    throw FormatError("not a compiled rule file (title \"" + title + "\")", 0);
  h.title = title;
  h.version = in.f64le();
  h.kind_code = in.i16le();
  // Must fail here, because kind() would otherwise take the code for design rules and the
  // extraction arrays would be read as something else. The position steps back over the two bytes
  // just read.
  if (kind_of_code(h.kind_code) < 0)
    throw FormatError("unknown rule kind code " + std::to_string(h.kind_code), in.pos() - 2);
  h.word_1 = in.i32le();
  h.word_2 = in.i32le();
  int n = in.u8();
  for (int k = 0; k < n; ++k) {
    std::string name = in.text(kArgumentNameSize);
    // Drops the zero padding; c_str() supplies the terminator when the name fills its field.
    h.argument_names.push_back(name.substr(0, std::strlen(name.c_str())));
  }
  h.pass_count = in.i16le();
  h.largest_border = in.f64le();
  int16_t m = in.i16le();
  if (m < 1) throw FormatError("bad editor-layer count " + std::to_string(m), in.pos() - 2);
  for (int k = 0; k < m - 1; ++k) h.editor_layers.push_back(in.i16le());
  h.no_rule_check = in.u8();
  h.platform = in.u8();
  return h;
}

// ---- Body ---------------------------------------------------------------------------------------

namespace {

// Layout of an array: a 32-bit item count, a 16-bit item size, then the items back to back. Three
// items of 20 bytes must hold exactly 60, or the reader would lose its place in all that follows.
void put_array(ByteWriter& out, const SerialArray& a) {
  if (a.items.size() != size_t(a.count) * size_t(a.item_size))
    throw FormatError("serialised array holds the wrong number of bytes", out.size());
  out.i32le(a.count);
  out.i16le(a.item_size);
  out.bytes(a.items.data(), a.items.size());
}

// expected 0: any item size; an array of no items may also carry size 0.
SerialArray get_array(ByteReader& in, int expected, const char* name) {
  // Kept so that errors point at the start of the array, not past its count and size.
  size_t at = in.pos();
  SerialArray a;
  a.count = in.i32le();
  a.item_size = in.i16le();
  if (a.count < 0)
    throw FormatError(std::string("array ") + name + " has a negative item count", at);
  if (expected > 0 && a.item_size != expected && !(a.count == 0 && a.item_size == 0))
    throw FormatError(std::string("array ") + name + " has " + std::to_string(a.item_size) +
                          "-byte items, " + std::to_string(expected) + " expected",
                      at);
  // Needed mainly when expected is 0, where the check above does not look at the size.
  if (a.item_size < 0 || (a.item_size == 0 && a.count != 0))
    throw FormatError(std::string("array ") + name + " has a bad item size", at);
  // Both factors are non-negative by now and the 64-bit product cannot overflow. Comparing it with
  // the remaining input before the resize keeps a corrupt count from causing a huge allocation.
  uint64_t bytes = uint64_t(a.count) * uint64_t(a.item_size);
  if (bytes > in.remaining())
    throw FormatError(std::string("array ") + name + " is cut short", at);
  a.items.resize(size_t(bytes));
  in.read(a.items.data(), size_t(bytes));
  // Gives an empty array stored with size 0 its proper item size, so that add works on it later.
  // Encoding it again therefore writes the expected size instead of 0.
  if (expected > 0) a.item_size = int16_t(expected);
  return a;
}

}  // namespace

std::vector<uint8_t> encode_rule_file(const RuleFile& f) {
  ByteWriter out;
  encode_header(f.header, out);
  const RuleKind kind = f.kind();
  put_array(out, f.input_files);
  put_array(out, f.pattern_holders);
  put_array(out, f.layer_ids);
  out.i16le(f.danger_safe_mode);
  // The array is present in modes 3 and 4 only; in other modes its contents in memory are not
  // written.
  if (f.danger_safe_mode == 3 || f.danger_safe_mode == 4) put_array(out, f.danger_safe);
  put_array(out, f.flatten);
  put_array(out, f.no_flatten);
  // Written as it lies in memory, so the struct's layout is the file format: moving or resizing a
  // member changes the files.
  out.bytes(&f.parameters, sizeof f.parameters);
  if (f.parameters.save_layers != 0) put_array(out, f.saved_layers);
  if (kind == kExtractionRules) {
    put_array(out, f.pin_groups);
    put_array(out, f.pin_list);
  }
  if (kind == kExtractionRules || kind == kAreaRatioRules) {
    put_array(out, f.disjoint_nets);
    put_array(out, f.unconnected_nets);
  }
  put_array(out, f.device_names);
  put_array(out, f.text_holders);
  put_array(out, f.text_stream);
  put_array(out, f.text_aux);
  put_array(out, f.actions);
  if (kind == kExtractionRules) {
    put_array(out, f.subckts);
    put_array(out, f.subc_pins);
  }
  return std::move(out.data());
}

RuleFile decode_rule_file(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  RuleFile f;
  f.header = decode_header(in);
  const RuleKind kind = f.kind();
  f.input_files = get_array(in, kInputFileSize, "Input files");
  f.pattern_holders = get_array(in, kPatternHolderSize, "spec hold");
  f.layer_ids = get_array(in, kLayerIdSize, "layer_ids");
  // Checked before use, since the mode decides whether another array follows.
  f.danger_safe_mode = in.i16le();
  if (f.danger_safe_mode < 0 || f.danger_safe_mode > 4)
    throw FormatError("bad danger/safe mode " + std::to_string(f.danger_safe_mode), in.pos() - 2);
  if (f.danger_safe_mode == 3 || f.danger_safe_mode == 4)
    f.danger_safe = get_array(in, kCellNameItemSize, "Danger/safe");
  f.flatten = get_array(in, kCellNameItemSize, "Flatten");
  f.no_flatten = get_array(in, kCellNameItemSize, "No Flatten");
  in.read(&f.parameters, sizeof f.parameters);
  // Depends on the parameters block, which must therefore be read first.
  if (f.parameters.save_layers != 0) f.saved_layers = get_array(in, kSavedLayerSize, "Saved layers");
  if (kind == kExtractionRules) {
    f.pin_groups = get_array(in, kPinGroupSize, "Pin groups");
    f.pin_list = get_array(in, kPinListSize, "Pin list");
  }
  if (kind == kExtractionRules || kind == kAreaRatioRules) {
    f.disjoint_nets = get_array(in, kNetNameSize, "Disjoint nets");
    f.unconnected_nets = get_array(in, kNetNameSize, "Unconnected nets");
  }
  f.device_names = get_array(in, kDeviceNameSize, "Device names");
  f.text_holders = get_array(in, kTextHolderSize, "TEXT_HOLDERS");
  f.text_stream = get_array(in, kTextStreamSize, "TEXT_STREAM");
  // Passing 0 accepts the item size the file states.
  f.text_aux = get_array(in, 0, "TEXT AUX INFO");
  f.actions = get_array(in, kActionSize, "ACTIONS");
  if (kind == kExtractionRules) {
    f.subckts = get_array(in, kSubcktSize, "Subckts");
    f.subc_pins = get_array(in, kSubcPinSize, "Subc pins");
  }
  // Leftover bytes mean that the arrays were not laid out as this kind expects.
  if (!in.at_end()) throw FormatError("bytes after the last array", in.pos());
  return f;
}

RuleFile read_rule_file(const std::string& path) {
  auto data = platform::read_file(path);
  if (!data)
    throw FormatError("cannot read " + path + ": " + std::strerror(errno), 0);
  return decode_rule_file(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data->data()), data->size()));
}

// Encodes before opening the output, so a FormatError from inconsistent data leaves the path
// untouched. Failures to open, write or commit return false instead, and callers have to handle
// both.
bool write_rule_file(const std::string& path, const RuleFile& file) {
  std::vector<uint8_t> bytes = encode_rule_file(file);
  platform::AtomicFile out;
  if (!out.open(path)) return false;
  if (!out.write(bytes.data(), bytes.size())) return false;
  return out.commit();
}

}  // namespace formats::rulefile
