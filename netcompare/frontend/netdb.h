// The netlist database: chained hash tables of named records in the arena.
// Every netlist the comparer reads, flattens, reduces and matches lives here;
// nothing is freed before the run ends (a removed entry is only unlinked).
#pragma once

#include <cstdint>
#include <cstddef>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace zov {

struct EntryHeader {
  EntryHeader* next = nullptr;
  EntryHeader* prev = nullptr;
  char* name = nullptr;
  int32_t sequence = 0;
  uint32_t hash = 0;
};

struct NameTable {
  EntryHeader** buckets = nullptr;
  int32_t bucket_count = 0;
  int32_t entry_size = 0;
  int32_t entry_count = 0;
};

// A large table folded into one bucket keeps where each old bucket's chain
// began in the one chain, in its order, so that the chain can be walked a
// piece at a time side by side (see list_entries()); null for any other
// table.  Changes to the chain since the fold are found by the walk itself.
const std::vector<EntryHeader*>* folded_pieces(const NameTable& t);

uint32_t hash_name(const char* text);

constexpr int kStages = 12;
constexpr int kDeviceTypes = 29;

// Net kinds and flags.
enum : uint32_t {
  NET_GLOBAL = 0x2,
  NET_PIN = 0x4,
  NET_LOCAL = 0x8,
  NET_KIND = 0xe,
  NET_MATCHED = 0x10,
  NET_SYMMETRY = 0x20,
  NET_FRONTIER = 0x40,
  NET_LABELLED = 0x80,
  NET_EQUIV = 0x100,
  NET_BY_LABEL = 0x200,
  NET_SUSPICIOUS = 0x400,
  NET_NOC = 0x800,
  NET_REMOVED = 0x1000,
  NET_NO_CONNECTION = 0x2000,
  NET_ONE_CONNECTION = 0x4000,
  PAD_POWER = 0x8000,
  PAD_GROUND = 0x10000,
  PAD_CLOCK = 0x20000,
  PAD_INPUT = 0x40000,
  PAD_OUTPUT = 0x80000,
  PAD_BIDIR = 0x100000,
  PAD_TYPES = 0x1f8000,
  NET_VIRTUAL = 0x200000,
  NET_PAD_NET = 0x400000,      // a layout net a pad is tied to
  NET_MISSING_PAD = 0x800000,  // schematic: matched to a layout net without a pad
  NET_MERGED = 0x800000,       // layout: a net made of several

  NET_RENAMED = 0x1000000,
  NET_IMPLICIT_GLOBAL = 0x10000000,
};

// Device flags.
enum : uint32_t {
  DEV_PARAM_ERROR = 0x2,
  DEV_NOT_CHECKED = 0x4,
  DEV_PSEUDO = 0x8,
  DEV_MATCHED = 0x10,
  DEV_SYMMETRY = 0x20,
  DEV_FRONTIER = 0x40,
  DEV_LABELLED = 0x80,
  DEV_EQUIV = 0x100,
  DEV_BY_LABEL = 0x200,
  DEV_SUSPICIOUS = 0x400,
  DEV_NOC = 0x800,
  DEV_DELETED = 0x1000,
  DEV_LENGTH_REF = 0x2000,
  DEV_WIDTH_REF = 0x4000,
  DEV_VALUE_REF = 0x8000,
  DEV_SERIES_NODE = 0x10000,
  DEV_NO_PARAMS = 0x20000,
  DEV_DRAWN = 0x40000,
  DEV_LENGTH_EXPR = 0x80000,
  DEV_WIDTH_EXPR = 0x100000,
  DEV_VALUE_EXPR = 0x200000,
  DEV_SD_GROUP = 0x400000,  // transistor of an AD_SD group: takes the shared AD_NPN model
  DEV_MERGED = 0x800000,
  DEV_RENAMED = 0x1000000,
  DEV_IND_AREA = 0x2000000,
  DEV_OTHER_SHAPE = 0x4000000,  // layout device neither box nor Manhattan
  DEV_MIXED_SIZES = 0x8000000,
  DEV_USER_SIZE = 0x10000000,
  DEV_OUT_OF_ORDER = 0x20000000,
};

// Model flags (model cards and the control words of the device types).
enum : uint32_t {
  MF_SWAP = 0x1,
  MF_SMERGE = 0x2,
  MF_PMERGE = 0x4,
  MF_DSIZE = 0x8,
  MF_SERIES = 0x10,
  MF_PARALLEL = 0x20,
  MF_MODEL = 0x40,
  MF_PARAM = 0x80,
  MF_OPEN = 0x100,
  MF_ONE_CNCT = 0x200,
  MF_SHRT = 0x400,
  MF_TWO_CNCT = 0x800,
  MF_DMODEL = 0x1000,
  MF_AREATLR = 0x2000,
  MF_VALUETLR = 0x4000,
  MF_C_PERIMETER = 0x8000,
  MF_C_AREA = 0x10000,
  MF_R_CONTACT = 0x20000,
  MF_OHMS_PER_SQUARE = 0x40000,
  MF_CHAIN = 0x80000,
  MF_DCHAIN = 0x100000,
  MF_GATE_NET = 0x200000,
  MF_SD_NET = 0x400000,
  MF_BOX_GM = 0x800000,
  MF_MANHATTAN_GM = 0x1000000,
  MF_REST_GM = 0x2000000,
  MF_DCOLLAPSE = 0x4000000,
  // Only layout model cards set these.
  MF_R2_CONTACT = 0x8000000,
  MF_R2_WIDTH = 0x10000000,
  MF_EMITTER = 0x20000000,  // numbered bipolar word ending in E
};

// Flags of label records: on object texts the ambiguous marks, on labels the
// shared marks and the virtual-connection mark.
enum : uint32_t {
  LBL_AMBIGUOUS_NET = 0x1,
  LBL_AMBIGUOUS_DEVICE = 0x2,
  LBL_SHARED_NETS = 0x4,
  LBL_SHARED_DEVICES = 0x8,
  LBL_VIRTUAL = 0x200000,
};

// Flags of pad records.
enum : uint32_t {
  PADF_TIED = 0x1,
  PADF_GOOD = 0x2,
  PADF_WRONG = 0x4,
  PADF_NET_MATCHED = 0x10,
  PADF_LABELLED = 0x80,
  PADF_LABEL_AGREES = 0x200,
  PADF_LABEL_DIFFERS = 0x400,
  PADF_NO_LABEL = 0x800,
};

struct DeviceRecord;
struct NetRecord;
struct ModelRecord;
struct SubcktRecord;

struct ConnectionNode {
  ConnectionNode* next = nullptr;
  ConnectionNode* prev = nullptr;
  DeviceRecord* device = nullptr;
  int32_t pin = 0;
  // The two template weights of the pin, copied here by the matcher so that
  // a net's refinement does not look them up through its devices.
  uint32_t weight0 = 0, weight1 = 0;
};

// A pin's net and its place in that net's list of connections, kept in the
// slot itself: a device's pins and their connections are loaded together,
// and no record of their own is taken for them.  The place is in a list
// while it names a device (the device of the connection, which the logic
// collapse may set to the pseudo device of the pin's member).
struct PinSlot {
  NetRecord* net = nullptr;
  ConnectionNode link;
  ConnectionNode* node() { return link.device ? &link : nullptr; }
  const ConnectionNode* node() const { return link.device ? &link : nullptr; }
};

struct NetRecord : EntryHeader {
  uint32_t flags = 0;
  int32_t colour0 = 1;
  int32_t colour1 = 1;
  int32_t compact_index = -1;  // the matcher's compact copy of the circuit (beside the colours)
  int32_t size_sum = 0;
  int32_t class_index = -1;  // the matcher's class of equal colours (beside the colours)
  ConnectionNode* connections = nullptr;
  NetRecord* partner = nullptr;
  NetRecord* next_listed = nullptr;  // deleted-net list
  int32_t pin_index = -1;            // position among its subckt's pins
  int32_t connection_count = 0;
};

struct DeviceTemplate : EntryHeader {
  int16_t pin_count = 0;
  int16_t device_type = 0;
  int32_t asymmetric = 0;
  int32_t* weights0 = nullptr;
  int32_t* weights1 = nullptr;
  const char** pin_names = nullptr;
};

struct ParamRecord : EntryHeader {
  int32_t kind = 0;  // passed parameters: 1 reference, 2 expression, other a number
  double value = 0;
  double default_value = 0;
  ParamRecord* ref = nullptr;
  struct ParsedExpression* expression = nullptr;
};

struct SubcktCall {
  SubcktRecord* called = nullptr;
  int32_t pin_count = 0;
  NameTable parameters;
  double multiplier = 0;  // the resolved M of the last binding (HSPICE)
};

// A member's position along the series chains of its pseudo device, one
// position per chain level (level 1 first); positions have no upper limit.
struct ChainCode {
  int32_t pos[4];  // zero in ChainCode{} and in a new device record
  bool operator==(const ChainCode&) const = default;
  // Ordered as a packed code would be: the deepest level counts most.
  bool operator<(const ChainCode& o) const {
    for (int i = 3; i >= 0; --i)
      if (pos[i] != o.pos[i]) return pos[i] < o.pos[i];
    return false;
  }
};

struct NameJoin;

// Fields that are set only before flattening (the parameter references and
// the called subckt) share their room with fields that are set only in the
// flat circuit (the merges', the filter's and the gate-tree check's): the
// flat circuit's records start zeroed, those taken over from the top circuit
// are cleared first.
struct DeviceRecord : EntryHeader {
  uint32_t flags = 0;
  int16_t member_count = 0;
  int8_t chain_level = 0;
  int8_t filter_reason = 0;
  // Beside the flags and the colours: the matcher reads the type of every
  // member of a class with them.
  DeviceTemplate* templ = nullptr;
  int32_t colour0 = 1;
  int32_t colour1 = 1;
  int32_t compact_index = -1;  // the matcher's compact copy of the circuit (beside the colours)
  int32_t class_index = -1;    // the matcher's class of equal colours
  float length = 0, width = 0, value = 0;
  int32_t pin_count = 0;
  int32_t x = 0, y = 0;
  PinSlot* pins = nullptr;
  ModelRecord* model = nullptr;
  DeviceRecord* partner = nullptr;
  DeviceRecord* left = nullptr;
  DeviceRecord* right = nullptr;
  union {
    struct {
      // Parameter references or expressions given before flattening.
      void* length_ref;
      void* width_ref;
      void* value_ref;
      SubcktCall* call;  // X instances
    };
    struct {
      ChainCode chain_code;
      // A merged device's name while its merge step runs: the two members'
      // names joined (name stays null until the step writes it out).
      NameJoin* name_join;
      DeviceRecord* next_listed;  // filtered list, or the records given back
    };
  };
};

// The name of a merged device as the join of its two members' names, kept
// until the merges end: a chain merged one device at a time would otherwise
// keep every partial name.  Each member's name is a text, or the join of
// a member merged in the same step.
struct NameJoin {
  const void* first = nullptr;   // a NameJoin or a text, as the bits say
  const void* second = nullptr;
  // Bit 0: first is a join; bit 1: second is a join; bits 8-15: the
  // separator (0: none); from bit 16: the joined name's length.
  uint64_t bits = 0;
  const NameJoin* first_join() const { return bits & 1 ? static_cast<const NameJoin*>(first) : nullptr; }
  const NameJoin* second_join() const { return bits & 2 ? static_cast<const NameJoin*>(second) : nullptr; }
  const char* first_name() const { return bits & 1 ? nullptr : static_cast<const char*>(first); }
  const char* second_name() const { return bits & 2 ? nullptr : static_cast<const char*>(second); }
  char separator() const { return char((bits >> 8) & 0xff); }
  uint64_t length() const { return bits >> 16; }
};

struct ModelRecord : EntryHeader {
  int32_t instances_before = 0;
  int32_t instances_after = 0;
  uint32_t flags = 0;
  int32_t spare = 0;
  int16_t device_type = -1;
  char* type_keyword = nullptr;
  char* bulk = nullptr;
  float L = 0, W = 0, M = 0, AREA = 0, PERIMETER = 0, VALUE = 0, BENDS_CR = 0;
  float c_perimeter_or_r_contact = 0;
  float c_area_or_ohms = 0;
  float R2_CONTACT = 0, R2_WIDTH = 0;
  float tolerance1 = 0.0005f, tolerance2 = 0.0005f;
  float LOFFSET = 0, WOFFSET = 0;
  NameTable parameters;
  // Layout model cards: the count of a numbered bipolar word, the pad types
  // of a PAD card and the subckt a SUBCKT card binds.
  int16_t compound_count = 0;
  uint32_t pad_types = 0;
  char* subckt_name = nullptr;
};

struct PadRecord : EntryHeader {
  uint32_t pad_types = 0;
  char* label = nullptr;
  char* net_name = nullptr;  // layout pads: the node of its pin
  NetRecord* net = nullptr;
  int32_t x = 0, y = 0;
  uint32_t flags = 0;
};

struct StatementItem {
  StatementItem* next = nullptr;
  int32_t line_number = 0;
  char* file_name = nullptr;
  char* line_text = nullptr;
};

struct StatementList : EntryHeader {
  int32_t count = 0;
  StatementItem* first = nullptr;
};

struct ChainItem {
  ChainItem* next = nullptr;
  int32_t device_count = 0;
  DeviceRecord** devices = nullptr;
};

struct ChainList : EntryHeader {
  int32_t count = 0;
  ChainItem* first = nullptr;
};

struct TextNode {
  char* text = nullptr;
  TextNode* next = nullptr;
};

struct LabelRecord : EntryHeader {
  uint32_t flags = 0;
  int16_t text_count = 0;
  int16_t kind = 0;  // 4 net, 5 device, 50 both
  TextNode* tail = nullptr;
  TextNode* texts = nullptr;
  void* other = nullptr;  // the equivalent object of the other netlist
};

struct EquivEntry : EntryHeader {
  char* other_name = nullptr;
  uint16_t flags = 0;  // 0x1 forced, 0x2 devices, 0x4 initial match
  void* first_object = nullptr;
  void* second_object = nullptr;
};

struct NumberItem {
  NumberItem* next = nullptr;
  int32_t value = 0;
};

struct NumberList : EntryHeader {
  NumberItem* first = nullptr;
  NumberItem* last = nullptr;
};

struct RenameEntry : EntryHeader {  // the pseudo-device names (renaming) table
  char* old_text = nullptr;
  int32_t kind = 0;  // 1 nets, 2 devices
  int16_t member_count = 0;
};

struct SubcktRecord : EntryHeader {
  NameTable parameters, models, object_texts, labels, devices, nets, statements;
  // A layout circuit keeps the texts of its devices and pads apart from those
  // of its nets, since both are known by numbers (node 5 and device 5 are
  // different objects); a schematic circuit keeps all in object_texts.
  NameTable device_texts;
  int32_t pin_count = 0;
  NetRecord** pins = nullptr;
  int32_t dev_counts[kStages][kDeviceTypes] = {};
  int32_t dev_totals[kStages] = {};
  int32_t net_totals[kStages] = {};
  int32_t statistics[5] = {};
  int32_t pad_devices = 0, matched_pads = 0, missing_pads = 0;
  int32_t shorted_label_errors = 0, open_label_errors = 0;
  uint32_t flags = 0;
  int32_t defined = 0;
  int32_t referenced_at = 0;
};

// The netlist block: what is read for one netlist, selected by the current
// netlist index.
struct NetlistBlock {
  std::string file_name;
  NameTable params, models, nets, pads, subckts;
};

struct DbState {
  int current = 0;  // current netlist index
  NetlistBlock block;
  NetlistBlock saved[2];
  // Each netlist's block as read: the matcher saves the flattened and
  // preprocessed block over it, and the reports list the models of both.
  NetlistBlock read_block[2];
  SubcktRecord* current_subckt = nullptr;
  SubcktRecord* flat[2] = {nullptr, nullptr};
  int format[2] = {0, 0};
  bool first_subckt[2] = {true, true};
  NameTable templates, number_lists, layout_labels[2], equivalences[2], expressions,
      symbols, statements[2], pseudo_names[2], chains[4];
  int32_t highest_node[2] = {100000, 100000};
  int32_t running_number[2] = {100000, 100000};
  DeviceRecord* filtered[2] = {nullptr, nullptr};
  DeviceRecord* filtered_tail[2] = {nullptr, nullptr};
  NetRecord* deleted_nets[2] = {nullptr, nullptr};
  NetRecord* deleted_tail[2] = {nullptr, nullptr};
  // Nets without connections, left out of the comparison.
  std::vector<NetRecord*> left_out_nets[2];
  // Records that a merge step gave back, used again by the next merges.
  DeviceRecord* spare_devices[8] = {};  // by pin count
  bool tables_made = false;
  // The device template found last: a netlist asks for the same one line
  // after line.
  DeviceTemplate* last_template = nullptr;
  // Kind of each netlist as found while reading it: 1 schematic, 2 layout
  // (the extracted-netlist reader sets 2).
  int16_t found_kind[2] = {1, 1};
  // The P8K file of each layout netlist.
  std::string p8k_name[2];
  // The pieces of the tables folded into one bucket (folded_pieces()), by
  // their buckets.
  std::unordered_map<EntryHeader* const*, std::vector<EntryHeader*>> fold_pieces;
};

DbState& db();
void reset_database();

void init_name_table(NameTable& t, int32_t entry_size, int32_t bucket_count);
EntryHeader* lookup_name(const NameTable& t, const char* name);
inline EntryHeader* lookup_name(const NameTable& t, const std::string& name) {
  return lookup_name(t, name.c_str());
}
EntryHeader* add_name_entry(NameTable& t, const char* name, void* storage);
void resize_name_table(NameTable& t, int32_t bucket_count);
void insert_entry(NameTable& t, EntryHeader* e);
// Enters a record that already has its name and hash as add_name_entry()
// enters a new one.
void adopt_entry(NameTable& t, EntryHeader* e);
void unlink_entry(NameTable& t, EntryHeader* e);
void move_entry(NameTable& to, NameTable& from, EntryHeader* e);
void relink_entry(NameTable& to, EntryHeader* e);
void rename_net(SubcktRecord* c, NetRecord* n, const char* name);
void rename_device(SubcktRecord* c, DeviceRecord* d, const char* name);

// The helpers that start loads are inlined always: a call of one only reads
// and starts loads, and the compiler may drop it as doing nothing.
//
// Starts loading a whole record of type T (its lines from the header on).
template <class T>
[[gnu::always_inline]] inline void prefetch_record(const EntryHeader* e) {
  const char* r = reinterpret_cast<const char*>(e);
  for (size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(r + at);
  if (sizeof(T) % 64 != 0) __builtin_prefetch(r + sizeof(T) - 1);
}

// Walks every entry of a table, bucket by bucket along the chains.  The
// entries lie anywhere in memory, so the walk starts loading the chains a
// few buckets ahead, one link deeper every few buckets: the heads 16 buckets
// on, the second entries 12 on, the third 8 on and the fourth 4 on (a full
// table holds up to four entries a bucket), each from the link loaded
// before.  The whole record is loaded, not only its header: f reads it.
template <class T, class F>
void for_each_entry(const NameTable& t, F f) {
  for (int32_t b = 0; b < t.bucket_count; ++b) {
    if (b + 16 < t.bucket_count) {
      if (EntryHeader* h = t.buckets[b + 16]) prefetch_record<T>(h);
      if (EntryHeader* h = t.buckets[b + 12]; h && h->next) prefetch_record<T>(h->next);
      if (EntryHeader* h = t.buckets[b + 8]; h && h->next && h->next->next)
        prefetch_record<T>(h->next->next);
      if (EntryHeader* h = t.buckets[b + 4]; h && h->next && h->next->next && h->next->next->next)
        prefetch_record<T>(h->next->next->next);
    }
    for (EntryHeader* e = t.buckets[b]; e;) {
      EntryHeader* next = e->next;  // f may unlink e
      f(static_cast<T*>(e));
      e = next;
    }
  }
}

// Appends the entries of the one chain of a folded table to `out` in its
// order, following the pieces the fold recorded 32 at a time side by side.
// Each piece runs up to the next one's first entry; false, and `out` as it
// was, when the chain was changed since the fold so that the pieces no
// longer make it up (a piece's walk ends without meeting the next piece).
template <class T, class Out>
bool list_folded_entries(const NameTable& t, Out& out) {
  constexpr int32_t kWindow = 32;
  const std::vector<EntryHeader*>* pieces = folded_pieces(t);
  if (!pieces || pieces->size() < 2 || !t.buckets[0]) return false;
  // The pieces, after any entries put in front of the first since.
  std::vector<EntryHeader*> starts;
  starts.reserve(pieces->size() + 1);
  if (t.buckets[0] != pieces->front()) starts.push_back(t.buckets[0]);
  starts.insert(starts.end(), pieces->begin(), pieces->end());
  const size_t size_before = out.size();
  const int32_t count = int32_t(starts.size());
  EntryHeader* cur[kWindow];
  EntryHeader* stop[kWindow];
  std::vector<EntryHeader*> links;
  std::vector<EntryHeader*> piece[kWindow];
  for (int32_t p0 = 0; p0 < count; p0 += kWindow) {
    const int32_t w = count - p0 < kWindow ? count - p0 : kWindow;
    for (int32_t i = 0; i < w; ++i) {
      cur[i] = starts[size_t(p0 + i)];
      stop[i] = p0 + i + 1 < count ? starts[size_t(p0 + i + 1)] : nullptr;
      piece[i].clear();
      if (p0 + kWindow + i < count) __builtin_prefetch(starts[size_t(p0 + kWindow + i)]);
    }
    for (bool any = true; any;) {
      any = false;
      for (int32_t i = 0; i < w; ++i) {
        if (cur[i] == stop[i]) continue;
        if (!cur[i]) {  // ran off the chain's end before the next piece
          out.resize(size_before);
          return false;
        }
        piece[i].push_back(cur[i]);
        cur[i] = cur[i]->next;
        any = true;
      }
    }
    for (int32_t i = 0; i < w; ++i)
      for (EntryHeader* e : piece[i]) out.push_back(static_cast<T*>(e));
  }
  return true;
}

// Appends every entry of a table to `out` in the order of for_each_entry().
// The chains of 32 buckets at a time are followed side by side, one link of
// each in turn, so that the records, lying anywhere in memory, are loaded
// together rather than one after another.  Nothing may change the table
// meanwhile.
template <class T, class Out>
void list_entries(const NameTable& t, Out& out) {
  constexpr int32_t kWindow = 32;
  if (list_folded_entries<T>(t, out)) return;
  EntryHeader* cur[kWindow];
  std::vector<EntryHeader*> links;  // round after round, kWindow links each
  for (int32_t b0 = 0; b0 < t.bucket_count; b0 += kWindow) {
    const int32_t w = t.bucket_count - b0 < kWindow ? t.bucket_count - b0 : kWindow;
    for (int32_t i = 0; i < w; ++i) {
      cur[i] = t.buckets[b0 + i];
      if (b0 + kWindow + i < t.bucket_count)
        if (EntryHeader* h = t.buckets[b0 + kWindow + i]) __builtin_prefetch(h);
    }
    links.clear();
    for (bool any = true; any;) {
      any = false;
      for (int32_t i = 0; i < w; ++i) {
        links.push_back(cur[i]);
        if (cur[i]) {
          cur[i] = cur[i]->next;
          any = any || cur[i];
        }
      }
    }
    const size_t rounds = links.size() / size_t(w);
    for (int32_t i = 0; i < w; ++i)
      for (size_t r = 0; r < rounds; ++r) {
        EntryHeader* e = links[r * size_t(w) + size_t(i)];
        if (!e) break;
        out.push_back(static_cast<T*>(e));
      }
  }
}

// Starts loading a device record whose turn comes soon: the record and the
// line behind it, where the reader puts its name and pins.
[[gnu::always_inline]] inline void prefetch_device_record(const DeviceRecord* d) {
  const char* r = reinterpret_cast<const char*>(d);
  for (size_t at = 0; at < sizeof(DeviceRecord) + 64; at += 64) __builtin_prefetch(r + at);
}

// Starts loading a device's pins (and their places in their nets' lists),
// which are about to be changed.
[[gnu::always_inline]] inline void prefetch_device_pins(const DeviceRecord* d) {
  const char* pins = reinterpret_cast<const char*>(d->pins);
  for (size_t at = 0; at < sizeof(PinSlot) * size_t(d->pin_count); at += 64)
    __builtin_prefetch(pins + at, 1);
}

void* arena_alloc_for_entry(size_t n);
template <class T>
T* add_entry(NameTable& t, const char* name) {
  void* mem = arena_alloc_for_entry(sizeof(T));
  T* e = new (mem) T{};
  add_name_entry(t, name, e);
  return e;
}

SubcktRecord* new_subckt(NameTable& t, const char* name, int32_t pin_count);
NetRecord* new_net(NameTable& t, const char* name, uint32_t kind);
DeviceRecord* new_device(NameTable& t, const char* name, int32_t pin_count);
// A device whose name is written later; hash is that of the name to come.
// With `pending`, the device takes its number in the table at once but is
// put at the head of its bucket's chain only by push_pending_entries(),
// which puts the pending ones there in the order made, as if each had been
// put there when made: a table about to grow gets them first.  Nothing may
// walk or change the table's chains in between but to unlink entries that
// are not pending.
DeviceRecord* new_unnamed_device(NameTable& t, uint32_t hash, int32_t pin_count,
                                 std::vector<EntryHeader*>* pending = nullptr);
void push_pending_entries(NameTable& t, std::vector<EntryHeader*>& pending);
ModelRecord* new_model(NameTable& t, const char* name);
ParamRecord* new_parameter(NameTable& t, const char* name);
SubcktCall* new_subckt_call(SubcktRecord* called, int32_t pin_count);
PadRecord* new_pad(NameTable& t, const char* name);
LabelRecord* add_label_text(NameTable& t, const char* object, const char* text, int kind);
StatementList* append_statement(const char* kind, const std::string& line, int line_number,
                                const std::string& file_name, NameTable* table = nullptr);
void add_chain(NameTable& t, int32_t count, DeviceRecord** devices);
RenameEntry* new_flagged_text(NameTable& t, const char* name, const char* text, int kind);
void push_number(NumberList* list, int32_t value);
void add_connection(NetRecord* net, DeviceRecord* d, int32_t pin);
// A device record that nothing refers to any more (out of every table and
// list), for new_unnamed_device to use again.
void release_device(DeviceRecord* d);
void unlink_connection(NetRecord* net, ConnectionNode* node);

DeviceTemplate* get_device_template(const char* base, int device_type, int pin_count);
ModelRecord* get_builtin_model(const char* name, const char* type_word, bool look_in_saved);
void check_undefined_subckts(const NameTable& subckts);
std::string normalize_node_name(const std::string& name);
uint32_t strip_pad_suffix(std::string& name);
void create_global_tables();
void reset_netlist_tables();
void save_netlist_block(int index);
void count_model_instances(SubcktRecord* c, int pass);
const char* device_type_name(int type);
int template_pin_count(const DeviceRecord* d);
int device_type_of(const DeviceRecord* d);
std::string format_pad_types(uint32_t bits);
uint32_t parse_pad_types(const std::string& word);

// The table of device and pad texts of a circuit (see SubcktRecord).
inline NameTable& device_text_table(SubcktRecord* c) {
  return c->device_texts.buckets ? c->device_texts : c->object_texts;
}
// The first text of an object's text record, or null.
const char* first_object_text(const NameTable& t, const char* name);

// Stage counters.
inline void count_device(SubcktRecord* c, int stage, int type, int delta) {
  if (type >= 0 && type < kDeviceTypes) c->dev_counts[stage][type] += delta;
  c->dev_totals[stage] += delta;
}

}  // namespace zov
