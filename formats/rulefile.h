// The compiled rule file (.BB for design rules, .LL for extraction rules): the
// one output through which the rule compilers GCRULES and RULESZARN reach the
// checker and the extractor (their rule loader) and the editor's DRC command,
// which reads only the header.
//
// The file is a header written field by field, then a fixed sequence of
// serialised arrays (an int32 item count, an int16 item size, the items) and
// one raw settings block.  The records that travel in it keep their byte
// layouts: the 135-byte layer record LAYER_ID, the 479-byte action record
// ACTION, the 10,824-byte settings block rule_parameters and the 355-byte
// input-file record.  They are packed structs here, so that the compiler and
// the engine keep them in virtual arrays as they are and write them unchanged;
// never bind a reference to one of their members.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace formats::rulefile {

static_assert(std::endian::native == std::endian::little,
              "the rule file records are kept in their little-endian file layout");

constexpr const char* kDesignTitle = "RULES-TO-DRC FILE";
constexpr const char* kExtractionTitle = "RULES-TO-ZARN FILE";
constexpr int16_t kDesignKindCode = 245;
constexpr int16_t kExtractionKindCode = 228;
constexpr double kDesignVersion = 3.57;
constexpr double kExtractionVersion = 1.57;

// Rule kinds: 0 design rules (GCRULES), 1 extraction rules (RULESZARN),
// 2 area-ratio rules (carried by the shared code, selected by no program).
enum RuleKind : int32_t { kDesignRules = 0, kExtractionRules = 1, kAreaRatioRules = 2 };

constexpr int kLayerIdSize = 135;
constexpr int kActionSize = 479;
constexpr int kRuleParametersSize = 10824;
constexpr int kInputFileSize = 355;
constexpr int kMaxLayers = 5000;   // rule layers of one rule file
constexpr int kMaxPasses = 20;     // passes with a border of their own
constexpr int kMaxRuleSets = 10;
constexpr int kMaxInputFiles = 11;  // the rules file and its included files
constexpr int kArgumentNameSize = 32;

// Item sizes of the other serialised arrays.
constexpr int kPatternHolderSize = 4;
constexpr int kCellNameItemSize = 33;   // "Danger/safe", "Flatten", "No Flatten"
constexpr int kSavedLayerSize = 2;
constexpr int kPinGroupSize = 8;
constexpr int kPinListSize = 6;
constexpr int kNetNameSize = 31;        // "Disjoint nets", "Unconnected nets"
constexpr int kDeviceNameSize = 35;
constexpr int kTextHolderSize = 10;
constexpr int kTextStreamSize = 1;
constexpr int kTextAuxSize = 16;        // the compilers' text-holder aux records
constexpr int kSubcktSize = 96;
constexpr int kSubcPinSize = 10;

#pragma pack(push, 1)

// One rule layer (the first 135 bytes of the compiler's layer record).
struct LayerId {
  int32_t layer_kind;          // 0: 0 none, 1 mask, 2 outline, 3 default output
  uint8_t reserved_4;          // 4
  int16_t first_pass;          // 5
  int16_t ready_pass;          // 7
  int16_t last_pass;           // 9
  uint8_t is_input;            // 11
  uint8_t is_output;           // 12
  uint8_t net_label_kind;      // 13: 1 LABEL, 2 MUST LABEL
  uint8_t used_as_input;       // 14: the loader's connected-layer mark
  uint8_t needs[6];            // 15: set by the loading engine, 0 in the file
  uint8_t is_error_layer;      // 21
  uint8_t reserved_22[2];      // 22
  uint8_t device_restriction;  // 24: the engine's, 0 in the file
  uint8_t safe_layer;          // 25
  uint8_t danger_layer;        // 26
  int16_t connect_group;       // 27
  int16_t save_pass;           // 29: the engine's, 0 in the file
  int16_t used_index;          // 31
  int16_t editor_layer_count;  // 33
  int16_t editor_layers[5];    // 35
  int16_t text_layer;          // 45
  int16_t id_layer;            // 47
  int16_t last_operation;      // 49: the engine's, 0 in the file
  int32_t cell_spec_first;     // 51
  int32_t cell_spec_count;     // 55
  int32_t cell_spec_single;    // 59
  uint8_t cell_spec_selected;  // 63
  uint8_t reserved_64;         // 64
  uint8_t polygon_check_only;  // 65
  uint8_t area_required;       // 66
  int16_t name_rank;           // 67
  uint8_t extent_required;     // 69
  uint8_t reserved_70[21];     // 70
  char layer_name[44];         // 91
};
static_assert(sizeof(LayerId) == kLayerIdSize);
static_assert(offsetof(LayerId, first_pass) == 5 && offsetof(LayerId, last_pass) == 9);
static_assert(offsetof(LayerId, is_error_layer) == 21 && offsetof(LayerId, safe_layer) == 25);
static_assert(offsetof(LayerId, connect_group) == 27 && offsetof(LayerId, used_index) == 31);
static_assert(offsetof(LayerId, editor_layers) == 35 && offsetof(LayerId, id_layer) == 47);
static_assert(offsetof(LayerId, cell_spec_first) == 51 && offsetof(LayerId, cell_spec_selected) == 63);
static_assert(offsetof(LayerId, polygon_check_only) == 65 && offsetof(LayerId, name_rank) == 67);
static_assert(offsetof(LayerId, extent_required) == 69 && offsetof(LayerId, layer_name) == 91);

// One rule action.  The common part has named fields; the per-opcode part
// (bytes 52-478) is reached by offset through the accessors, with the offsets
// named in namespace act below.
struct Action {
  int32_t opcode;            // 0: 0-49
  int32_t action_index;      // 4: 0-based position in the written list
  uint8_t reserved_8;        // 8
  uint8_t in_rule_set[10];   // 9
  uint8_t conditional;       // 19
  uint8_t early_separation;  // 20: the engine's, 0 in the file
  uint8_t dangerous_only;    // 21
  int16_t reserved_22;       // 22
  int16_t rules_line;        // 24: 0 = generated by the compiler
  int16_t operation_number;  // 26
  int16_t pass;              // 28
  int16_t action_pass_type;  // 30: 1 geometry, 2 connection, 4 error pass, 16 area ratio
  int16_t reserved_32;       // 32
  int16_t action_serial;     // 34
  int16_t timer_id;          // 36: the loading program's, 0 in the file
  int16_t in_layer_1;        // 38
  int16_t in_layer_2;        // 40
  int16_t in_layer_3;        // 42
  int16_t out_layer;         // 44
  int16_t out_layer_2;       // 46
  int16_t sense_1;           // 48
  int16_t sense_2;           // 50
  uint8_t param[427];        // 52-478

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
  template <class T>
  T get(int offset) const {
    T v;
    std::memcpy(&v, bytes() + offset, sizeof v);
    return v;
  }
  template <class T>
  void set(int offset, T v) {
    std::memcpy(bytes() + offset, &v, sizeof v);
  }
  int16_t i16(int offset) const { return get<int16_t>(offset); }
  int32_t i32(int offset) const { return get<int32_t>(offset); }
  double f64(int offset) const { return get<double>(offset); }
  uint8_t u8(int offset) const { return bytes()[offset]; }
  void set_i16(int offset, int16_t v) { set<int16_t>(offset, v); }
  void set_i32(int offset, int32_t v) { set<int32_t>(offset, v); }
  void set_f64(int offset, double v) { set<double>(offset, v); }
  void set_u8(int offset, uint8_t v) { bytes()[offset] = v; }
  // A NUL-terminated text of the per-opcode part, at most max_length characters.
  std::string text(int offset, int max_length) const;
  void set_text(int offset, std::string_view text, int max_length);
};
static_assert(sizeof(Action) == kActionSize);
static_assert(offsetof(Action, rules_line) == 24 && offsetof(Action, pass) == 28);
static_assert(offsetof(Action, action_serial) == 34 && offsetof(Action, in_layer_1) == 38);
static_assert(offsetof(Action, out_layer) == 44 && offsetof(Action, sense_2) == 50);
static_assert(offsetof(Action, param) == 52);

struct RuleSetEntry {
  char name[32];
  int16_t ever_on;  // 1 once an action of the set was added (the file's "used" state)
};
static_assert(sizeof(RuleSetEntry) == 34);

// The settings block, written raw.
struct RuleParameters {
  uint8_t reserved_0;              // 0
  uint8_t conn_option_used;        // 1
  uint8_t case_sensitive;          // 2
  uint8_t no_ecc;                  // 3
  uint8_t reserved_4;              // 4
  uint8_t check_input;             // 5
  uint8_t no_rule_check;           // 6
  uint8_t stop_on_max_count;       // 7
  uint8_t allow_quick;             // 8
  uint8_t panel_size_given;        // 9
  uint8_t no_panels;               // 10
  int32_t max_count;               // 11
  double panel_x;                  // 15
  double panel_y;                  // 23
  int32_t panel_vertices;          // 31
  double reach_limits[2];          // 35
  int16_t error_layer;             // 51
  int16_t path_layer;              // 53
  int16_t skipped_poly_layer;      // 55
  int16_t bad_poly_layer;          // 57
  int16_t device_mask_layer;       // 59
  double pad_size;                 // 61
  int16_t list_nodes;              // 69
  int16_t acute_warning_layer;     // 71: 99 not set, -1 after NOWARNACUTE
  uint8_t log_acute;               // 73
  double cut_resolution;           // 74
  double pass_border[21];          // 82: index = pass 1-20, 0 for every pass
  double pass_min_border[21];      // 250
  int16_t save_layers;             // 418: 0 none, 1 SAVE, 2 NOSAVE
  int16_t comment_prefix_count;    // 420
  char comment_prefixes[4][8];     // 422
  int16_t rule_set_count;          // 454
  RuleSetEntry rule_sets[10];      // 456
  int16_t oops_layers[5000];       // 796
  int16_t oops_layer_count;        // 10796
  uint8_t no_hier_warning;         // 10798
  int32_t acute_tag;               // 10799: tag of the acute-angle warnings, 0 none
  int32_t max_tag;                 // 10803: the largest tag
  double wire_width;               // 10807
  double min_memory;               // 10815: megabytes
  uint8_t extent_used;             // 10823
};
static_assert(sizeof(RuleParameters) == kRuleParametersSize);
static_assert(offsetof(RuleParameters, max_count) == 11 && offsetof(RuleParameters, panel_x) == 15);
static_assert(offsetof(RuleParameters, panel_vertices) == 31 && offsetof(RuleParameters, error_layer) == 51);
static_assert(offsetof(RuleParameters, device_mask_layer) == 59 && offsetof(RuleParameters, pad_size) == 61);
static_assert(offsetof(RuleParameters, acute_warning_layer) == 71 && offsetof(RuleParameters, log_acute) == 73);
static_assert(offsetof(RuleParameters, pass_border) == 82 && offsetof(RuleParameters, pass_min_border) == 250);
static_assert(offsetof(RuleParameters, save_layers) == 418 && offsetof(RuleParameters, comment_prefixes) == 422);
static_assert(offsetof(RuleParameters, rule_set_count) == 454 && offsetof(RuleParameters, rule_sets) == 456);
static_assert(offsetof(RuleParameters, oops_layers) == 796 && offsetof(RuleParameters, oops_layer_count) == 10796);
static_assert(offsetof(RuleParameters, no_hier_warning) == 10798 && offsetof(RuleParameters, acute_tag) == 10799);
static_assert(offsetof(RuleParameters, wire_width) == 10807 && offsetof(RuleParameters, min_memory) == 10815);
static_assert(offsetof(RuleParameters, extent_used) == 10823);

// One rule source file read by the compiler: its full name, its date as text
// and as numbers, and its size, which the loading programs compare with the
// file on disc.
struct InputFileRecord {
  char file_name[258];  // 0
  char date_text[80];   // 258
  int32_t date;         // 338: yyyymmdd
  int32_t seconds;      // 342: seconds of the day
  int32_t size;         // 346: bytes
  uint8_t spare[5];     // 350
};
static_assert(sizeof(InputFileRecord) == kInputFileSize);
static_assert(offsetof(InputFileRecord, date) == 338 && offsetof(InputFileRecord, size) == 346);

// A device cell or subcircuit declaration ("Subckts").
struct SubcktRecord {
  char name[35];          // 0
  char cells[33];         // 35
  int32_t first_pin;      // 68: -1 with a pin format
  int32_t pin_count;      // 72: 0 for a subcircuit
  int32_t device_number;  // 76
  uint8_t safe;           // 80
  uint8_t flatten;        // 81
  uint8_t nonpins;        // 82
  uint8_t pattern;        // 83
  int32_t label_prefix;   // 84: text holder
  int32_t label_suffix;   // 88: text holder
  int16_t value_layer;    // 92
  int16_t pin_layer;      // 94
};
static_assert(sizeof(SubcktRecord) == kSubcktSize);
static_assert(offsetof(SubcktRecord, first_pin) == 68 && offsetof(SubcktRecord, value_layer) == 92);

struct SubcPinRecord {
  int16_t layer;        // 0
  int32_t pin_number;   // 2
  int32_t label;        // 6: text holder
};
static_assert(sizeof(SubcPinRecord) == kSubcPinSize);

struct PinGroupRecord {
  int32_t first;  // first entry in "Pin list"
  int32_t count;
};
static_assert(sizeof(PinGroupRecord) == kPinGroupSize);

struct PinRecord {
  int16_t terminal;  // 0 = the ID layer
  int32_t label;     // text holder, 0 = none
};
static_assert(sizeof(PinRecord) == kPinListSize);

#pragma pack(pop)

// Offsets of the per-opcode fields of an action (byte offsets in the record).
namespace act {
// Sizing, checks and the spacing family.
constexpr int kValue = 52;             // f64
constexpr int kValue2 = 60;            // f64: bloat angle, LENGTH, BORDER
constexpr int kMode1 = 68;             // i16
constexpr int kMode2 = 70;             // i16
constexpr int kConnMode = 72;          // i16
constexpr int kPerp = 74;              // i16
constexpr int kOver = 76;
constexpr int kCross = 78;
constexpr int kTee = 80;
constexpr int kEnd = 82;
constexpr int kDetail = 84;            // i16
constexpr int kCap1 = 86;              // f64
constexpr int kCap2 = 94;              // f64
constexpr int kTwoStepIndex = 102;     // i16
constexpr int kMaxSpacingNumber = 104; // i16
// Two-step touching and overlapping.
constexpr int kTouchIndex = 52;        // i16
constexpr int kTouchText = 54;         // i32 text holder
constexpr int kTouchCountMin = 58;     // i16
constexpr int kTouchCountMax = 60;     // i16
// CONNECT.
constexpr int kKeepContacts = 52;      // u8
// ATTACH_TEXT.
constexpr int kTextLayers = 52;        // i16 list
constexpr int kMaxTextLayers = 213;
// Range checks.
constexpr int kRangeLongReach = 52;    // i16
constexpr int kMaxDimension = 54;      // f64
constexpr int kRangeCount = 62;        // i16
constexpr int kRanges = 64;            // 10 x (4 f64)
constexpr int kMaxRanges = 10;
// STAMP.
constexpr int kStampGroup = 52;        // i16
// Devices and bridges.
constexpr int kDeviceNameFirst = 52;   // i32
constexpr int kDeviceNameCount = 56;   // i32
constexpr int kDeviceNumber = 60;      // i16
constexpr int kDeviceClass = 62;       // i16
constexpr int kTerminalCount = 64;     // i16
constexpr int kWidthComponent1 = 66;   // i16
constexpr int kWidthComponent2 = 68;   // i16
constexpr int kAreaComponent = 70;     // i16
constexpr int kExtendedWidth = 72;     // i16
constexpr int kPlasmaComponent = 74;   // i16
constexpr int kWidthTolerance = 76;    // f64
constexpr int kPinGroupFirst = 84;     // i32
constexpr int kPinGroupCount = 88;     // i32
constexpr int kHasLabeledPins = 92;    // u8
constexpr int kSizeLimitsGiven = 93;   // u8
constexpr int kVariableCount = 94;     // i16
constexpr int kVariableComponents = 96;  // i16[10]
constexpr int kTerminals = 116;        // 16-byte entries 0..10
constexpr int kTerminalSize = 16;
constexpr int kMaxTerminals = 10;
constexpr int kWidthLimits = 292;      // f64 min, max
constexpr int kLengthLimits = 308;
constexpr int kLbywLimits = 324;
constexpr int kPointTolerance = 340;   // bridges
constexpr int kPostTolerance = 348;
// Offsets inside a terminal entry.
constexpr int kTermLayer = 0;          // i16
constexpr int kTermGiven = 2;          // u8
constexpr int kTermCountMode = 3;      // u8: 1 polygons, 2 nodes
constexpr int kTermPinList = 4;        // u8
constexpr int kTermLabeled = 5;        // u8
constexpr int kTermTouchMin = 6;       // i32
constexpr int kTermTouchMax = 10;      // i32
constexpr int kTermSerial = 14;        // i16
inline constexpr int terminal(int k) { return kTerminals + kTerminalSize * k; }
// MINAREA uses kValue, kValue2 (border) and kMode1 ('+').
// IN_CELL.
constexpr int kCellName = 52;          // text
constexpr int kMaxCellNameText = 256;
// IS_CIRCLE.
constexpr int kMinRadius = 52;
constexpr int kMaxRadius = 60;
constexpr int kMinSides = 68;          // i32
constexpr int kMaxSides = 72;          // i32
constexpr int kVertexTolerance = 76;   // f64
constexpr int kCircleLongReach = 84;   // u8
constexpr int kPolygonSide = 85;       // u8
// HOLE_AREA_FRACTION.
constexpr int kMinFraction = 52;
constexpr int kMaxFraction = 60;
constexpr int kFractionBorder = 68;
// NODE_SELECT.
constexpr int kNodeLabel = 52;         // char[81]
constexpr int kMaxNodeLabel = 80;
constexpr int kNodeNumber = 134;       // i32
constexpr int kNodeLayerCount = 138;   // i16
constexpr int kNodeLayers = 140;       // i16[160]
constexpr int kMaxNodeLayers = 160;
constexpr int kNodeX = 460;            // f64
constexpr int kNodeY = 468;
constexpr int kNodePositionLayer = 476;  // i16
constexpr int kNodeMode = 478;         // u8: 1 NODE, 2 SAME_POLYGON
// AREA_RATIO.
constexpr int kRatioCount1 = 52;       // gate
constexpr int kRatioCount2 = 54;       // antenna
constexpr int kRatioCount4 = 56;       // mark
constexpr int kRatioCount3 = 58;       // ground
constexpr int kRatioLayers1 = 60;
constexpr int kRatioLayers2 = 80;
constexpr int kRatioLayers3 = 100;
constexpr int kRatioLayers4 = 120;
constexpr int kRatioWeights1 = 140;
constexpr int kRatioWeights2 = 220;
constexpr int kMaxRatioLayers = 10;
// The four layer lists of AREA_RATIO (gate, antenna, ground, mark):
// {count offset, first layer offset}.
constexpr int kRatioLists[4][2] = {{kRatioCount1, kRatioLayers1},
                                   {kRatioCount2, kRatioLayers2},
                                   {kRatioCount3, kRatioLayers3},
                                   {kRatioCount4, kRatioLayers4}};
// MIN_FILL.
constexpr int kFillFraction = 52;
constexpr int kLeftMargin = 60;
constexpr int kRightMargin = 68;
constexpr int kTopMargin = 76;
constexpr int kBottomMargin = 84;
constexpr int kFillIndex = 92;         // i16, the engine's
constexpr int kWindowX = 94;           // XP
constexpr int kWindowY = 102;          // YP
constexpr int kStepX = 110;            // DX
constexpr int kStepY = 118;            // DY
constexpr int kFillTextSize = 126;
constexpr int kFillBox = 142;          // u8
constexpr int kShowPanels = 143;       // u8
}  // namespace act

// Opcodes.
enum Opcode : int32_t {
  kREM = 0, kDEBUG = 1, kASSIGN = 2, kDELETE = 3, kAND = 4, kOR = 5, kXOR = 6, kNOT = 7,
  kSHRINK = 8, kBLOAT = 9, kTOUCHING1 = 10, kTOUCHING2 = 11, kOVERLAPPING1 = 12,
  kOVERLAPPING2 = 13, kCONNECT = 14, kATTACH_TEXT = 15, kMIN_WIDTH = 16, kMIN_NOTCH = 17,
  kMIN_SIDE = 18, kMIN_ANGLE = 19, kMAX_ANGLE = 20, kMIN_SPACING = 21, kRECTANGLES = 22,
  kMAXQUAD = 23, kSNAP = 24, kSNAP45 = 25, kISLANDS = 26, kSTAMP1 = 27, kSTAMP2 = 28,
  kDEVICE1 = 29, kDEVICE2 = 30, kMINAREA = 31, kOFFGRID = 32, kBOUNDS = 33, kASPECT_RATIO = 34,
  kIS_BOX = 35, kBRIDGE1 = 36, kBRIDGE2 = 37, kIN_CELL = 38, kSMOOTH = 39, kMASK = 40,
  kIS_CIRCLE = 41, kHOLE_AREA_FRACTION = 42, kMAX_SPACING1 = 43, kMAX_SPACING2 = 44,
  kNODE_SELECT = 45, kAREA_RATIO = 46, kMIN_FILL = 47, kEXTENT = 48, kEXTENT_IN = 49,
};
constexpr int kOpcodeCount = 50;

// Device classes of the device actions.
enum DeviceClass : int16_t { kClassDevice = 0, kClassTransistor = 1, kClassResistor = 2,
                             kClassCapacitor = 3, kClassBridge = 4 };

// ---- Serialised arrays ----------------------------------------------------------------------

struct SerialArray {
  int16_t item_size = 0;
  int32_t count = 0;
  std::vector<uint8_t> items;  // count x item_size bytes

  SerialArray() = default;
  explicit SerialArray(int size) : item_size(int16_t(size)) {}
  const uint8_t* item(int32_t i) const { return items.data() + size_t(i) * size_t(item_size); }
  void add(const void* item);
  template <class T>
  T record(int32_t i) const {
    T r;
    std::memcpy(&r, item(i), sizeof r);
    return r;
  }
};

// ---- The file ---------------------------------------------------------------------------------

struct RuleFileHeader {
  std::string title;                        // "RULES-TO-DRC FILE" or "RULES-TO-ZARN FILE"
  double version = 0;                       // of the compiler
  int16_t kind_code = 0;                    // 245 or 228
  int32_t word_1 = 1;
  int32_t word_2 = 1;
  std::vector<std::string> argument_names;  // %1 .. %N, at most 31 characters each
  int16_t pass_count = 0;
  double largest_border = 0;
  std::vector<int16_t> editor_layers;       // editor layers 1-255 that the rules read, ascending
  uint8_t no_rule_check = 0;
  uint8_t platform = 1;
};

struct RuleFile {
  RuleFileHeader header;
  SerialArray input_files{kInputFileSize};
  SerialArray pattern_holders{kPatternHolderSize};
  SerialArray layer_ids{kLayerIdSize};        // item 0 is all zero
  int16_t danger_safe_mode = 0;               // 0-4
  SerialArray danger_safe{kCellNameItemSize}; // written for modes 3 and 4 only
  SerialArray flatten{kCellNameItemSize};
  SerialArray no_flatten{kCellNameItemSize};
  RuleParameters parameters{};
  SerialArray saved_layers{kSavedLayerSize};  // written when save_layers is not 0
  SerialArray pin_groups{kPinGroupSize};      // extraction rules
  SerialArray pin_list{kPinListSize};         // extraction rules
  SerialArray disjoint_nets{kNetNameSize};    // extraction and area-ratio rules
  SerialArray unconnected_nets{kNetNameSize};
  SerialArray device_names{kDeviceNameSize};
  SerialArray text_holders{kTextHolderSize};  // the three text-holder arrays
  SerialArray text_stream{kTextStreamSize};
  SerialArray text_aux{0};                    // item size 0 and no items: none
  SerialArray actions{kActionSize};
  SerialArray subckts{kSubcktSize};           // extraction rules
  SerialArray subc_pins{kSubcPinSize};

  RuleKind kind() const;
};

// The rule kind that a header's kind code stands for; -1 for an unknown code.
int kind_of_code(int16_t kind_code);

// The header alone (what the editor's DRC command reads).
void encode_header(const RuleFileHeader& header, ByteWriter& out);
RuleFileHeader decode_header(ByteReader& in);

std::vector<uint8_t> encode_rule_file(const RuleFile& file);
// Throws FormatError on a file that is cut short, holds an unknown title or
// kind, an array of the wrong item size or bytes after the last array.
RuleFile decode_rule_file(std::span<const uint8_t> bytes);
RuleFile read_rule_file(const std::string& path);  // FormatError also when unreadable

// Writes the file through a temporary name and a rename; false (the target
// untouched) on failure.
bool write_rule_file(const std::string& path, const RuleFile& file);

// Small helpers over the records.
std::string layer_name(const LayerId& layer);
std::string fixed_text(const char* field, size_t size);
void set_fixed_text(char* field, size_t size, std::string_view text);

// The opcode names that listings print, indexed by opcode; "" beyond 49.
const char* opcode_name(int opcode);

}  // namespace formats::rulefile
