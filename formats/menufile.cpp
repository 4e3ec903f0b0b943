/*
 * Converts between the bytes of a compiled menu file and a MenuFile. Decoding checks the tag, the
 * sizes and the index offsets, then keeps the image as raw bytes; a menu's rows are decoded only
 * when rows() passes its index offset to decode_rows. Encoding takes an image that is already
 * built, for which encode_row supplies the rows, and adds the header, index and names around it.
 * Bad input raises MenuFileError when decoding, while contents that do not fit the format raise
 * FormatError when encoding.
 */
#include "formats/menufile.h"

#include <cstring>

#include "platform/files.h"

namespace formats::menufile {

namespace {

// The position in this table is the version: tag_version returns the index plus one, so the order
// must not change.
const char* const kTags[] = {"**MENU**", "*^MENU^*", "--MENU--", "*-MENU-*",
                             "MENU---5", "MENU---6", "MENU---7", "MENU---8"};

[[noreturn]] void damaged(const std::string& what) { throw MenuFileError(MenuFileError::kDamaged, what); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// A NUL-ended text inside the image starting at r's position.
std::string take_text(ByteReader& r) {
  std::string s;
  for (;;) {
    // A text without its NUL ends in the reader's FormatError, which decode_rows turns into a
    // kDamaged error.
    char c = char(r.u8());
    if (c == 0) return s;
    s += c;
  }
}

}  // namespace

int tag_version(std::string_view tag) {
  for (int i = 0; i < 8; ++i)
    if (tag == kTags[i]) return i + 1;
  return 0;
}

// Derives all flags first, then writes the fields in the order decode_rows reads them; the two
// must change together. For example, a range row 5 to 9 with action 0, count 5 and defaults
// elsewhere gets flags 0x03 and takes three bytes: 03 05 09.
uint16_t encode_row(const Row& row, bool is_range, ByteWriter& out) {
  uint16_t f = 0;
  if (is_range) f |= kRange;
  if (row.action == 0) f |= kAction0;
  if (row.action == 1) f |= kAction1;
  if (row.has_text) f |= kText;
  if (!row.command.empty()) f |= kCommand;
  if (row.next != kReturnMenu) f |= kNext;
  if (row.push != kReturnMenu) f |= kPush;
  // The comparison is with next, not with RET: a row with next 7 and alt_next left at 255 stores
  // an alternate byte of 255. For no alternate, alt_next must equal next.
  if (row.alt_next != row.next) f |= kAltNext;
  if (row.start != 1) f |= kStart;
  if (row.step != 1) f |= kStep;
  if (row.count >= 0 && row.count != int(row.last) - int(row.first) + 1) f |= kCount;
  // A zero colour counts as white and comes back from decode_rows as 'w'.
  if (row.colour != 'w' && row.colour != 0) f |= kColour;
  if (row.justify_plus) f |= kJustifyPlus;
  // Needs every upper flag settled. A start value of 4 alone gives 0x200, which becomes 0x280 and
  // is written as 80 02. Since kAction0 and kAction1 exclude each other, the first byte of a row
  // is never 0xFF, so a row cannot be taken for the end mark.
  if (f & 0xFF00) f |= kHighByte;
  out.u8(uint8_t(f));
  if (f & kHighByte) out.u8(uint8_t(f >> 8));
  out.u8(row.first);
  if (f & kRange) out.u8(row.last);
  if (!(f & (kAction0 | kAction1))) out.u8(row.action);
  if (f & kText) {
    out.text(row.text);
    out.u8(0);
  }
  if (f & kCommand) {
    out.text(row.command);
    out.u8(0);
  }
  if (f & kNext) out.u8(row.next);
  if (f & kPush) out.u8(row.push);
  if (f & kAltNext) out.u8(row.alt_next);
  if (f & kStart) out.u8(row.start);
  if (f & kStep) out.u8(row.step);
  if (f & kCount) out.u8(uint8_t(row.count));
  if (f & kColour) out.u8(uint8_t(row.colour));
  return f;
}

std::vector<Row> decode_rows(std::span<const uint8_t> image, size_t offset) {
  std::vector<Row> rows;
  // Offset 0 means an undefined menu; an offset beyond the image also gives an empty list, not an
  // error.
  if (offset == 0 || offset >= image.size()) return rows;
  ByteReader r(image.data(), image.size());
  try {
    r.seek(offset);
    for (;;) {
      uint16_t f = r.u8();
      // The end mark has bit 0x80 in its first byte, so its second byte is read too and supplies
      // kEndOfList; the last two 0xFF bytes are left unread.
      if (f & kHighByte) f = uint16_t(f | (r.u8() << 8));
      if (f & kEndOfList) break;
      Row row;
      row.flags = f;
      row.first = r.u8();
      // A single row gets last equal to first, so entries() gives 1 when no count is stored.
      row.last = (f & kRange) ? r.u8() : row.first;
      row.action = (f & kAction0) ? 0 : (f & kAction1) ? 1 : r.u8();
      if (f & kText) {
        row.has_text = true;
        row.text = take_text(r);
      }
      if (f & kCommand) row.command = take_text(r);
      if (f & kNext) row.next = r.u8();
      if (f & kPush) row.push = r.u8();
      // Must follow the read of next, which is the value used when no alternate is stored.
      row.alt_next = (f & kAltNext) ? r.u8() : row.next;
      if (f & kStart) row.start = r.u8();
      if (f & kStep) row.step = r.u8();
      if (f & kCount) row.count = r.u8();
      if (f & kColour) row.colour = char(r.u8());
      row.justify_plus = (f & kJustifyPlus) != 0;
      rows.push_back(std::move(row));
    }
  } catch (const FormatError& e) {
    damaged(std::string("menu row list runs past the menu image: ") + e.what());
  }
  return rows;
}

std::vector<Row> MenuFile::rows(int menu) const {
  if (menu < 0 || size_t(menu) >= index.size()) return {};
  return decode_rows(image, index[size_t(menu)].offset);
}

std::vector<uint8_t> encode_menu_file(const MenuFile& file) {
  // The version alone picks the form; header.tag is not consulted. Versions below 8 are all
  // written with the "MENU---7" tag and without names.
  const bool old_form = file.header.version < 8;
  // The header stores the entry count minus one in a single byte, so 256 entries are stored as
  // 255.
  if (file.index.empty() || file.index.size() > 256)
    throw FormatError("a menu file holds 1 to 256 index entries", 0);
  size_t index_bytes = file.index.size() * kIndexEntrySize;
  if (file.image.size() > 0xFFFF || file.image.size() + index_bytes > 0xFFFF)
    throw FormatError("menu image and index are more than 65535 bytes", kHeaderSize);
  if (!old_form && file.names.size() != file.index.size())
    throw FormatError("the name table needs one name per index entry", 0);
  ByteWriter w;
  w.fixed_name(old_form ? kOldTag : kTag, 9, '\0');
  w.u8(uint8_t(file.index.size() - 1));
  w.u16le(uint16_t(file.image.size()));
  w.u16le(uint16_t(file.image.size() + index_bytes));
  w.u8(file.header.max_row);
  w.u8(file.header.notop);
  w.bytes(file.image.data(), file.image.size());
  for (const IndexEntry& e : file.index) {
    w.u16le(e.offset);
    w.u8(e.list_type);
    w.u8(e.initial_row);
    w.u8(e.width);
    w.u8(e.reserved);
  }
  if (!old_form) {
    for (const std::string& n : file.names) {
      std::string u = upper(n);
      if (u.size() > kMaxNameLength) throw FormatError("menu name \"" + n + "\" is too long", w.size());
      w.fixed_name(u, kNameSize, '\0');
    }
  }
  return w.data();
}

MenuFile decode_menu_file(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) throw MenuFileError(MenuFileError::kNotMenuFile, "file is shorter than a menu header");
  MenuFile f;
  Header& h = f.header;
  // A tag with no NUL in its nine bytes becomes a nine-character string, which matches no known
  // tag.
  size_t tag_len = 0;
  while (tag_len < 9 && bytes[tag_len]) ++tag_len;
  h.tag.assign(reinterpret_cast<const char*>(bytes.data()), tag_len);
  h.version = tag_version(h.tag);
  if (h.version == 0) throw MenuFileError(MenuFileError::kNotMenuFile, "unknown menu file tag");
  if (h.version < 5) throw MenuFileError(MenuFileError::kObsolete, "obsolete menu file");
  h.menu_count = bytes[9];
  h.image_size = load_u16le(&bytes[10]);
  h.data_size = load_u16le(&bytes[12]);
  h.max_row = bytes[14];
  h.notop = bytes[15];
  size_t entries = size_t(h.menu_count) + 1;
  size_t index_bytes = entries * kIndexEntrySize;
  // The first test guards the second: a negative difference cast to size_t would be huge and pass.
  // With menu_count 2 there are 3 entries, so at least 18 bytes must follow the image.
  if (h.data_size < h.image_size || size_t(h.data_size - h.image_size) < index_bytes)
    damaged("menu index does not fit the data block");
  if (bytes.size() - kHeaderSize < h.data_size) damaged("menu file is cut short");
  const uint8_t* data = bytes.data() + kHeaderSize;
  f.image.assign(data, data + h.image_size);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* p = data + h.image_size + i * kIndexEntrySize;
    IndexEntry e;
    e.offset = load_u16le(p);
    e.list_type = p[2];
    e.initial_row = p[3];
    e.width = p[4];
    e.reserved = p[5];
    if (e.offset >= h.image_size && e.offset != 0) damaged("menu index points past the menu image");
    f.index.push_back(e);
  }
  if (h.version == 8) {
    size_t at = kHeaderSize + h.data_size;
    // The subtraction cannot wrap, because the data block was already found to lie within the
    // file.
    if (bytes.size() - at < entries * kNameSize) damaged("menu name table is cut short");
    for (size_t i = 0; i < entries; ++i) f.names.push_back(decode_fixed_name(bytes.data() + at + i * kNameSize, kNameSize));
  }
  return f;
}

MenuFile read_menu_file(const std::string& path) {
  auto text = platform::read_file(path);
  if (!text) damaged("cannot read " + path);
  return decode_menu_file(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

bool write_menu_file(const std::string& path, const MenuFile& file) {
  // Encoding comes first, so a FormatError leaves the target file untouched.
  std::vector<uint8_t> bytes = encode_menu_file(file);
  return platform::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace formats::menufile
