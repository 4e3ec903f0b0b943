// The node-information file (.P1K): the extractor's snapshot of the connected
// design after its last pass, which OUTLGEN turns into the outline file.
// This module is the one codec of the format: the extractor writes through
// NodeInfoWriter, OUTLGEN reads through NodeInfoReader.
//
// Layout (all integers little-endian):
//   header   408 bytes: the title "ZOV NODE INFORMATION " (zero-padded to 32),
//            the writer's text (64), 100, the pass number, database units per
//            user unit, internal units per database unit and half of it, the
//            internal units per user unit and its inverse (doubles), the top
//            cell number, the top cell's box, 256 zero bytes
//   arrays   eighteen serialised arrays (i32 item count, i16 item size, the
//            items) in the order of `kArrays`
//   ungroup  an i16 ungroup mode and, for modes 3 and 4, the "DANGER" array
//            of 33-byte cell names as a serialised array
//
// The records inside the arrays belong to the engine (cells, zones, figures,
// connections); this codec fixes their order, sizes and framing, and names
// the fields that the outline generator reads (namespace `field`).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/rulefile.h"
#include "platform/files.h"

namespace formats::nodeinfo {

constexpr size_t kHeaderSize = 408;
constexpr const char* kTitle = "ZOV NODE INFORMATION ";
constexpr int kArrayCount = 18;
constexpr int kDangerItemSize = 33;

// The arrays in file order.
enum ArrayId : int {
  kLayerIds = 0,
  kZones,
  kNodeNames,
  kCellRecords,
  kPolygons,
  kChains,
  kPositions,
  kBoxes,
  kTexts,
  kSubcells,
  kTavoNumbers,
  kTextHolders,
  kTextChars,
  kTextAux,
  kPolyConn,
  kNodeConn,   // the node pairs that the cell records index
  kStampConn,
  kPairs,
};

struct ArrayKind {
  const char* name;  // the record kind, as messages name it
  int item_size;     // 0: any size
};
extern const std::array<ArrayKind, kArrayCount> kArrays;

struct Header {
  std::string title = kTitle;
  std::string written_by;          // "%s version %0.2lf"
  int32_t word_96 = 100;
  int32_t pass = 0;                // the pass running when the file was written
  int32_t units_per_user = 0;      // database units per user unit
  int32_t internal_per_unit = 0;   // the engine's coordinate factor (OUTLGEN: the snap grid)
  int32_t half_internal = 0;
  double internal_per_user = 0;
  double user_per_internal = 0;
  int32_t top_cell = 0;
  int32_t top_box[4] = {0, 0, 0, 0};
};

void encode_header(const Header& h, uint8_t out[kHeaderSize]);
Header decode_header(const uint8_t in[kHeaderSize]);
// The header's title up to its NUL is exactly kTitle.
bool title_ok(const uint8_t in[kHeaderSize]);

// A whole file in memory (tests and small designs).
struct NodeInfo {
  Header header;
  std::array<rulefile::SerialArray, kArrayCount> arrays;
  int16_t ungroup_mode = 0;
  rulefile::SerialArray danger{kDangerItemSize};  // modes 3 and 4

  NodeInfo();
};

struct NodeInfoError : std::runtime_error {
  enum Kind { kOpen, kNotNodeInfo, kSizeTrap, kShort, kRange, kWrite };
  Kind kind;
  int array = -1;       // kSizeTrap, kRange
  int expected = 0;     // kSizeTrap: item size
  int found = 0;
  NodeInfoError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

std::vector<uint8_t> encode_node_info(const NodeInfo& file);
NodeInfo decode_node_info(std::span<const uint8_t> bytes);

// Writes a file array by array, as the extractor produces them from its
// virtual arrays: the header, then each array in order (begin_array with its
// count, then exactly that many items through put_items), then the ungroup
// state.  Output goes to a temporary name that commit() installs.
class NodeInfoWriter {
 public:
  bool open(const std::string& path);  // false and errno on failure
  void write_header(const Header& h);
  // Starts array `id`, which must be the next in order; item_size must be
  // its kind's size (any for kTextAux).
  void begin_array(int id, int32_t count, int item_size);
  void put_items(const void* items, int32_t n);
  void write_array(int id, const rulefile::SerialArray& a);
  void write_ungroup(int16_t mode, const rulefile::SerialArray& danger);
  bool failed() const { return file_.failed(); }
  bool commit(std::string_view backup = {});
  void discard() { file_.discard(); }

 private:
  void put(const void* p, size_t n);
  platform::AtomicFile file_;
  int next_ = 0;           // the next array expected
  int64_t pending_ = 0;    // items still owed to the current array
  int item_size_ = 0;
};

// Reads a file by seeking: open() reads the header and walks the arrays,
// noting where each one's items lie, so that a reader can take the records
// of one cell or zone at a time.
class NodeInfoReader {
 public:
  struct ArrayPos {
    int32_t count = 0;
    int item_size = 0;
    uint64_t pos = 0;  // of item 0
  };
  // Throws NodeInfoError: kOpen, kNotNodeInfo (title), kSizeTrap (an item
  // size other than the kind's), kShort (an array runs past the file).
  void open(const std::string& path);
  const Header& header() const { return header_; }
  const ArrayPos& array(int id) const { return arrays_[size_t(id)]; }
  // Items [first, first + n) of an array; throws NodeInfoError kRange when
  // they are not all there.
  std::vector<uint8_t> read_items(int id, int64_t first, int64_t n);

 private:
  FileReader in_;
  std::string path_;
  Header header_;
  std::array<ArrayPos, kArrayCount> arrays_{};
};

// The fields of the records that the outline generator reads (byte offsets
// in the record).  Rectangles are smallest x, largest x, smallest y, largest y.
namespace field {
// LAYER_ID (135 bytes): the rule file's layer record.
constexpr int kLayerUsedIndex = 31;      // i16
constexpr int kLayerEditorLayer = 35;    // i16
constexpr int kLayerName = 91;           // text, at most 31 characters
// CELL_RECORD (844 bytes)
constexpr int kCellOrder = 4;            // i32
constexpr int kCellName = 30;            // text, at most 35 characters
constexpr int kCellLevel = 66;           // u8
constexpr int kCellNodeCount = 73;       // i32: node numbers one instance occupies
constexpr int kCellNodeRange = 77;       // i32
constexpr int kCellConnRange = 81;       // i32
constexpr int kCellFirstPolygon = 105;   // i32
constexpr int kCellPolygons = 113;       // i32
constexpr int kCellFirstBox = 137;       // i32
constexpr int kCellBoxes = 145;          // i32
constexpr int kCellFirstPair = 205;      // i32, in the node pairs (kNodeConn)
constexpr int kCellPairs = 209;          // i32
constexpr int kCellBox = 241;            // 4 x i32
constexpr int kCellFirstZone = 561;      // i32
constexpr int kCellZones = 565;          // i32
constexpr int kCellFirstSubcell = 569;   // i32
constexpr int kCellSubcells = 573;       // i32
// ZONE (49 bytes)
constexpr int kZoneBox = 0;              // 4 x i32
constexpr int kZoneFirstPolygon = 16;
constexpr int kZonePolygons = 20;
constexpr int kZoneFirstBox = 24;
constexpr int kZoneBoxes = 28;
constexpr int kZoneValue1 = 32;
constexpr int kZoneValue2 = 36;
// POLYGON_INSTANCE (84 bytes)
constexpr int kPolyLayer = 0;            // i16
constexpr int kPolyNode = 10;            // i32
constexpr int kPolyFirstChain = 38;
constexpr int kPolyChains = 42;
constexpr int kPolyBox = 54;             // 4 x i32
// CHAIN_LIST (8 bytes): first L_POSITION, number of positions
// L_POSITION (8 bytes): x, y
// BOX_INSTANCE (54 bytes)
constexpr int kBoxLayer = 0;             // i16
constexpr int kBoxNode = 10;             // i32
constexpr int kBoxBox = 38;              // 4 x i32
// SUBCELL_INSTANCE (50 bytes)
constexpr int kSubCell = 0;              // i32
constexpr int kSubX = 4;
constexpr int kSubY = 8;
constexpr int kSubOrientation = 12;      // low byte, 0-7
constexpr int kSubBox = 14;              // 4 x i32
constexpr int kSubFirstNode = 30;        // i32
}  // namespace field

}  // namespace formats::nodeinfo
