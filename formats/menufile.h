// The menu file (.MEN, or .MNU): the compiled menus that TRAYGEN writes and
// the editor loads into its menu box.  This module is the one codec of the
// format: TRAYGEN encodes rows and writes the file through it, the editor's
// menu loader reads the header, the index, the name table and the rows
// through it.
//
// Layout (all integers little-endian):
//   header      16 bytes: tag "MENU---8" ("MENU---7" for the old form) and
//               its NUL, the highest menu number n, the size of the menu
//               image, the size of the image plus the index, the maximum row
//               number of the menu window and the NOTOP flag
//   image       byte 0 is 0; then each menu's rows in source order, each
//               menu closed by four bytes 0xFF
//   index       n + 1 entries of 6 bytes, entry i for menu number i: offset
//               of the menu's first row in the image (0: no such menu), list
//               type code, initial row (255 none), menu width, 0
//   names       "MENU---8" only: n + 1 names of 34 bytes, entry 0 "UNNAMED"
//
// So the data block that follows the header is the image and the index
// together (header bytes 12-13), and the index starts inside it at the image
// size (header bytes 10-11).  Offsets in the index are unsigned 16-bit.
//
// A row starts with its flags (one byte, or two when bit 0x80 is set); the
// flags say which fields follow.  Flag bit 0x8000 (first byte 0xFF) ends a
// menu's row list.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace formats::menufile {

constexpr size_t kHeaderSize = 16;
constexpr const char* kTag = "MENU---8";
constexpr const char* kOldTag = "MENU---7";
constexpr size_t kIndexEntrySize = 6;
constexpr size_t kNameSize = 34;
constexpr size_t kMaxNameLength = 33;
constexpr size_t kImageCapacity = 65472;  // TRAYGEN's menu image buffer
constexpr size_t kImageLimit = 65272;     // a menu is too long once the image reaches this
constexpr int kMaxMenus = 200;
constexpr int kMaxDisplayText = 16;
constexpr int kMaxCommandText = 100;

// Menu numbers outside the table.
constexpr uint8_t kSameMenu = 253;    // the editor: the current menu again
constexpr uint8_t kStackMenu = 254;   // "STK": back to the menu on the stack
constexpr uint8_t kReturnMenu = 255;  // "RET": end, or back to the previous menu
constexpr uint8_t kNoInitialRow = 255;

// Row flags.
enum RowFlag : uint16_t {
  kRange = 0x01,         // the row stands for a range of rows filled from a list
  kAction0 = 0x02,       // action code 0 (no action byte)
  kAction1 = 0x04,       // action code 1 (no action byte)
  kText = 0x08,          // display text or search name follows
  kCommand = 0x10,       // a command text that is not empty follows
  kNext = 0x20,          // the destination is not RET
  kPush = 0x40,          // a stack menu other than RET was named
  kHighByte = 0x80,      // a second flag byte follows
  kAltNext = 0x100,      // the alternate destination differs from the destination
  kStart = 0x200,        // initial list value is not 1
  kStep = 0x400,         // step is not 1
  kCount = 0x800,        // number of list entries is not last - first + 1
  kColour = 0x1000,      // a colour other than white
  kJustifyPlus = 0x2000, // justification '+' (no field)
  kEndOfList = 0x8000,
};

// The menu image ends every menu with these.
constexpr uint8_t kEndMark[4] = {0xFF, 0xFF, 0xFF, 0xFF};

struct MenuFileError : std::runtime_error {
  enum Kind { kNotMenuFile, kObsolete, kDamaged };
  Kind kind;
  MenuFileError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

struct Header {
  std::string tag;          // one of the eight tags below
  int version = 8;          // 1-8 from the tag
  uint8_t menu_count = 0;   // the highest menu number n
  uint16_t image_size = 0;  // bytes of the menu image
  uint16_t data_size = 0;   // bytes of the image and the index
  uint8_t max_row = 27;     // rows of the menu window
  uint8_t notop = 0;        // 1: the file holds no top-level menus
};

// The version of a tag: "**MENU**" 1, "*^MENU^*" 2, "--MENU--" 3, "*-MENU-*" 4,
// "MENU---5" to "MENU---8" 5 to 8; 0 for anything else.
int tag_version(std::string_view tag);

struct IndexEntry {
  uint16_t offset = 0;               // of the menu's first row in the image; 0: none
  uint8_t list_type = 0;             // list type code (low 4 bits the list kind)
  uint8_t initial_row = kNoInitialRow;
  uint8_t width = 0;                 // longest display text, at least 6 (8 for cell lists)
  uint8_t reserved = 0;
};

// One row, every field decoded.  `flags` is what the row's flag bytes hold
// after decoding; encoding derives the flags from the fields (see encode_row).
struct Row {
  uint16_t flags = 0;
  uint8_t first = 0;               // row number
  uint8_t last = 0;                // last row of a range row
  uint8_t action = 0;              // 0-11
  std::string text;                // display text or search name
  bool has_text = false;
  std::string command;             // empty: no command text
  uint8_t next = kReturnMenu;      // destination menu
  uint8_t push = kReturnMenu;      // stack menu; RET: none
  uint8_t alt_next = kReturnMenu;  // alternate destination; equal to next when there is none
  uint8_t start = 1;               // initial list value
  uint8_t step = 1;
  int count = -1;                  // number of list entries; -1: last - first + 1
  char colour = 'w';               // lower-case colour letter; 'w' white
  bool justify_plus = false;

  bool range() const { return (flags & kRange) != 0; }
  int entries() const { return count >= 0 ? count : int(last) - int(first) + 1; }
};

// Encodes a row, deriving its flags: kRange when `is_range`, the action
// flags from `action`, kText from has_text, kCommand for a command text that
// is not empty, kNext when next is not RET, kPush when push is not RET,
// kAltNext when alt_next differs from next, kStart/kStep/kCount for values
// other than the defaults, kColour for a colour other than 'w', kJustifyPlus.
// Returns the flags written.
uint16_t encode_row(const Row& row, bool is_range, ByteWriter& out);
// Decodes the rows of one menu from its first row to its end mark.  Throws
// MenuFileError (kDamaged) on a row that runs past the image.
std::vector<Row> decode_rows(std::span<const uint8_t> image, size_t offset);

struct MenuFile {
  Header header;
  std::vector<uint8_t> image;       // byte 0 is 0
  std::vector<IndexEntry> index;    // n + 1 entries
  std::vector<std::string> names;   // n + 1 names ("MENU---8"), entry 0 "UNNAMED"

  // The rows of menu number `menu` (none for a menu that is not defined).
  std::vector<Row> rows(int menu) const;
};

// The file's bytes.  The header's sizes and menu count come from the image,
// the index and the names; throws FormatError when they do not fit the
// 16-bit fields or the counts disagree.  Names are written in upper case.
std::vector<uint8_t> encode_menu_file(const MenuFile& file);
// Decodes a whole file.  Throws MenuFileError: kNotMenuFile for an unknown
// tag, kObsolete for versions 1 to 4, kDamaged for sizes that do not fit
// the file.
MenuFile decode_menu_file(std::span<const uint8_t> bytes);
// Reads and decodes; throws MenuFileError (kDamaged also when unreadable).
MenuFile read_menu_file(const std::string& path);
// Writes through a temporary name and a rename; false (target untouched) on
// failure.
bool write_menu_file(const std::string& path, const MenuFile& file);

}  // namespace formats::menufile
