/*
 * Stores named netlist records in hash tables whose chains are linked through the records
 * themselves, and builds the records, connections and device templates that go into them. New
 * named records pass through add_name_entry() to adopt_entry(), which numbers them, puts them at
 * the head of a bucket's chain and grows the table when it fills. Shared state sits in one DbState
 * reached through db(), whose current index says which of the two netlists is being worked on.
 * After reset_database(), create_global_tables() and reset_netlist_tables() have to run again, and
 * save_netlist_block() sets a block aside before the next reset_netlist_tables() clears it.
 */
#include "netcompare/frontend/netdb.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"

namespace zov {

namespace {
DbState* g_db = new DbState;
}

DbState& db() { return *g_db; }

// Replaces the whole state, so references taken from db() and pointers got from folded_pieces()
// earlier dangle afterwards. The records themselves lie in the arena and are not released here.
// tables_made is false again, which lets create_global_tables() do its work anew.
void reset_database() {
  delete g_db;
  g_db = new DbState;
}

// Each step multiplies by 9 and adds the next byte, wrapping at 32 bits; an empty name hashes to
// 0. For "A1" this is 65 * 9 + 49 = 634, which in a table of 16 buckets selects bucket 634 & 15 =
// 10. Bytes are read as unsigned so that the hash does not depend on the sign of char.
uint32_t hash_name(const char* text) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    h = h * 9u + *p;
  return h;
}

void* arena_alloc_for_entry(size_t n) { return arena_alloc(n); }

// bucket_count must be a power of two, because buckets are chosen by masking the hash with
// bucket_count - 1. The heads are not cleared here: the code relies on arena_alloc() giving zeroed
// memory, as chains are walked until a null link.
void init_name_table(NameTable& t, int32_t entry_size, int32_t bucket_count) {
  t.buckets = static_cast<EntryHeader**>(arena_alloc(sizeof(EntryHeader*) * size_t(bucket_count)));
  t.bucket_count = bucket_count;
  // Only recorded here: add_entry() takes the size of a record from its type.
  t.entry_size = entry_size;
  t.entry_count = 0;
}

// A table whose buckets were not yet made counts as empty. Comparing the full hash first keeps
// strcmp() to likely matches. With duplicate names the one nearest the chain's head is returned.
EntryHeader* lookup_name(const NameTable& t, const char* name) {
  if (!t.buckets) return nullptr;
  uint32_t h = hash_name(name);
  for (EntryHeader* e = t.buckets[h & uint32_t(t.bucket_count - 1)]; e; e = e->next)
    if (e->hash == h && std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

namespace {
// The bucket follows from e->hash, so the hash must be set before and stay unchanged while the
// entry is linked. The old links of e are overwritten, so it must not be in a chain already. The
// count is left to the caller.
void push_head(NameTable& t, EntryHeader* e) {
  EntryHeader*& head = t.buckets[e->hash & uint32_t(t.bucket_count - 1)];
  e->prev = nullptr;
  e->next = head;
  if (head) head->prev = e;
  head = e;
}

// Keeps an average of at most four entries a bucket: the 65th entry in 16 buckets makes 65 > 64
// and the table grows to 64 buckets. The count is not lowered by unlink_entry(), so it tells how
// many entries were counted in, not how many are linked now.
void count_and_grow(NameTable& t) {
  ++t.entry_count;
  if (t.entry_count > 4 * t.bucket_count) resize_name_table(t, 4 * t.bucket_count);
}
}  // namespace

// storage must already hold a constructed record whose EntryHeader lies at its start, as
// add_entry() provides. Existing entries of the same name are not looked for, so callers that want
// one record per name look it up first.
EntryHeader* add_name_entry(NameTable& t, const char* name, void* storage) {
  EntryHeader* e = static_cast<EntryHeader*>(storage);
  e->name = store_name(name);
  e->hash = hash_name(name);
  adopt_entry(t, e);
  return e;
}

namespace {
// Tables of this many buckets and more keep their pieces when folded.
constexpr int32_t kFoldPieces = 1024;

// Folds a table into one bucket as shrinking does (the chains from the
// highest bucket's down to the first's, each in its order), recording where
// each chain begins.  The chains' ends are found 32 chains at a time side
// by side: the entries lie anywhere in memory.
void fold_into_one(NameTable& t) {
  constexpr int32_t kWindow = 32;
  std::vector<EntryHeader*> firsts, lasts;
  // Windows run from the highest bucket down, so firsts and lasts come out in the order of the
  // final chain. If buckets 0, 2 and 3 of four hold chains a, b and c, firsts holds the heads of
  // c, b and a.
  for (int32_t b0 = t.bucket_count; b0 > 0; b0 -= kWindow) {
    const int32_t w = b0 < kWindow ? b0 : kWindow;
    EntryHeader* cur[kWindow];
    for (int32_t i = 0; i < w; ++i) {
      cur[i] = t.buckets[b0 - 1 - i];
      if (b0 - 1 - kWindow - i >= 0)
        if (EntryHeader* h = t.buckets[b0 - 1 - kWindow - i]) __builtin_prefetch(h);
    }
    // Each round moves every unfinished chain on by one link and stops at its last entry, not at
    // null, since that entry is what the next chain is tied to. Empty buckets stay null and are
    // skipped below.
    for (bool any = true; any;) {
      any = false;
      for (int32_t i = 0; i < w; ++i)
        if (cur[i] && cur[i]->next) {
          cur[i] = cur[i]->next;
          any = true;
        }
    }
    for (int32_t i = 0; i < w; ++i)
      if (cur[i]) {
        firsts.push_back(t.buckets[b0 - 1 - i]);
        lasts.push_back(cur[i]);
      }
  }
  for (int32_t i = 1; i < t.bucket_count; ++i) t.buckets[i] = nullptr;
  // Joins the end of each chain to the start of the next in both directions; the prev links are
  // needed later by unlink_entry().
  for (size_t k = 0; k + 1 < firsts.size(); ++k) {
    lasts[k]->next = firsts[k + 1];
    firsts[k + 1]->prev = lasts[k];
  }
  if (!firsts.empty()) firsts[0]->prev = nullptr;
  t.buckets[0] = firsts.empty() ? nullptr : firsts[0];
  t.bucket_count = 1;
  // Kept beside the netlists rather than in them: they are the walk's, not
  // the circuit's.  A table that grows again takes new buckets, and the
  // pieces are no longer its.
  if (firsts.size() >= 2) db().fold_pieces[t.buckets] = std::move(firsts);
}
}  // namespace

// Pieces are found by the buckets array, not by the address of the table, so a copy of the table
// that shares its buckets finds the same ones. They are not updated when entries are unlinked or
// added, so a walk has to check them against the chain, as list_folded_entries() does.
const std::vector<EntryHeader*>* folded_pieces(const NameTable& t) {
  if (t.bucket_count != 1) return nullptr;
  auto& pieces = db().fold_pieces;
  auto it = pieces.find(t.buckets);
  return it == pieces.end() ? nullptr : &it->second;
}

// count must be a power of two. The entry count and the sequence numbers are kept, except that a
// table without buckets is set up afresh with a count of zero.
void resize_name_table(NameTable& t, int32_t count) {
  if (!t.buckets) {
    init_name_table(t, t.entry_size, count);
    return;
  }
  if (count == t.bucket_count) return;
  if (count > t.bucket_count) {
    EntryHeader** old = t.buckets;
    int32_t old_count = t.bucket_count;
    t.buckets = static_cast<EntryHeader**>(arena_alloc(sizeof(EntryHeader*) * size_t(count)));
    t.bucket_count = count;
    // Each old chain goes, in its order, to buckets of its own (its bucket's
    // number and those above it by the old count): chains are walked
    // kWindow at a time side by side, as the entries lie anywhere in memory,
    // and the heads of the next window are loaded meanwhile.
    constexpr int32_t kWindow = 16;
    for (int32_t b0 = 0; b0 < old_count; b0 += kWindow) {
      const int32_t w = old_count - b0 < kWindow ? old_count - b0 : kWindow;
      EntryHeader* cur[kWindow];
      for (int32_t i = 0; i < w; ++i) {
        cur[i] = old[b0 + i];
        if (b0 + kWindow + i < old_count)
          if (EntryHeader* h = old[b0 + kWindow + i]) __builtin_prefetch(h);
      }
      for (bool any = true; any;) {
        any = false;
        for (int32_t i = 0; i < w; ++i)
          if (EntryHeader* e = cur[i]) {
            // The next link is read first because push_head() overwrites it.
            cur[i] = e->next;
            // Pushing at the head turns the order round: entries of one old chain that meet again
            // in a new bucket end up reversed, so A, B, C becomes C, B, A. Any change here would
            // alter the order in which tables are walked.
            push_head(t, e);
            any = true;
          }
      }
    }
    return;
  }
  if (count == 1 && t.bucket_count >= kFoldPieces) return fold_into_one(t);
  // Shrinking: each higher bucket's chain goes in front of its new bucket's
  // chain, keeping its order.
  for (int32_t i = count; i < t.bucket_count; ++i) {
    EntryHeader* chain = t.buckets[i];
    if (!chain) continue;
    EntryHeader* last = chain;
    while (last->next) last = last->next;
    // Masking the old bucket's number gives the same bucket as masking the hash, as both counts
    // are powers of two: going from 64 to 16 buckets, chain 37 moves to 37 & 15 = 5.
    EntryHeader*& head = t.buckets[i & (count - 1)];
    last->next = head;
    if (head) head->prev = last;
    chain->prev = nullptr;
    head = chain;
    t.buckets[i] = nullptr;
  }
  t.bucket_count = count;
}

// Finds the bucket from e->hash, so it must run before the hash is changed and with the table the
// entry is really in. An entry without prev that is not the head either is taken as not linked,
// and the head is left alone. The links are cleared at the end, so a second call changes nothing.
void unlink_entry(NameTable& t, EntryHeader* e) {
  EntryHeader*& head = t.buckets[e->hash & uint32_t(t.bucket_count - 1)];
  if (e->prev)
    e->prev->next = e->next;
  else if (head == e)
    head = e->next;
  if (e->next) e->next->prev = e->prev;
  e->next = e->prev = nullptr;
}

// Counts the entry but keeps the sequence number it already has, unlike adopt_entry(). The table
// must have its buckets.
void insert_entry(NameTable& t, EntryHeader* e) {
  push_head(t, e);
  count_and_grow(t);
}

void adopt_entry(NameTable& t, EntryHeader* e) {
  if (!t.buckets) init_name_table(t, 0, 16);
  // The count before this entry is its number, so the first entry adopted by an empty table gets
  // 0. It has to be taken before count_and_grow() raises the count.
  e->sequence = t.entry_count;
  push_head(t, e);
  count_and_grow(t);
}

// Neither table's count changes, and the entry keeps its sequence number. The target must have
// buckets and is not grown by this.
void move_entry(NameTable& to, NameTable& from, EntryHeader* e) {
  unlink_entry(from, e);
  push_head(to, e);
}

// For an entry that was unlinked before; it goes to the head of its chain, not back to its old
// place. The count is left alone because unlinking did not lower it.
void relink_entry(NameTable& to, EntryHeader* e) { push_head(to, e); }

// The net must be unlinked while it still has its old hash, as the hash tells which chain it is
// in. The sequence number stays, but the net moves to the head of its new chain.
void rename_net(SubcktRecord* c, NetRecord* n, const char* name) {
  unlink_entry(c->nets, n);
  n->name = store_name(name);
  n->hash = hash_name(name);
  push_head(c->nets, n);
}

void rename_device(SubcktRecord* c, DeviceRecord* d, const char* name) {
  unlink_entry(c->devices, d);
  d->name = store_name(name);
  d->hash = hash_name(name);
  push_head(c->devices, d);
}

// device_texts is left without buckets on purpose of the lookup rule in device_text_table(), which
// then falls back to object_texts. pins stays null for a subckt without pins.
SubcktRecord* new_subckt(NameTable& t, const char* name, int32_t pin_count) {
  SubcktRecord* s = add_entry<SubcktRecord>(t, name);
  init_name_table(s->parameters, sizeof(ParamRecord), 16);
  init_name_table(s->models, sizeof(ModelRecord), 16);
  init_name_table(s->object_texts, sizeof(LabelRecord), 16);
  init_name_table(s->labels, sizeof(LabelRecord), 16);
  init_name_table(s->devices, sizeof(DeviceRecord), 16);
  init_name_table(s->nets, sizeof(NetRecord), 16);
  init_name_table(s->statements, sizeof(StatementList), 16);
  s->pin_count = pin_count;
  if (pin_count > 0)
    s->pins = static_cast<NetRecord**>(arena_alloc(sizeof(NetRecord*) * size_t(pin_count)));
  return s;
}

NetRecord* new_net(NameTable& t, const char* name, uint32_t kind) {
  NetRecord* n = add_entry<NetRecord>(t, name);
  // Bit 0 of the flags holds the netlist index, which is why the flag values start at 0x2: a
  // NET_PIN net of netlist 1 gets 0x4 + 1 = 0x5.
  n->flags = kind + uint32_t(db().current);
  return n;
}

DeviceRecord* new_device(NameTable& t, const char* name, int32_t pin_count) {
  DeviceRecord* d = add_entry<DeviceRecord>(t, name);
  d->flags = uint32_t(db().current);
  d->pin_count = pin_count;
  if (pin_count > 0)
    d->pins = static_cast<PinSlot*>(arena_alloc(sizeof(PinSlot) * size_t(pin_count)));
  return d;
}

// Puts the record at the front of the spare list for its pin count. pin_count must still fit its
// pins array, since new_unnamed_device() reuses that array by this number. Records with eight or
// more pins are not kept for reuse.
void release_device(DeviceRecord* d) {
  DbState& D = db();
  if (d->pin_count < 0 || d->pin_count >= 8) return;
  d->next_listed = D.spare_devices[d->pin_count];
  D.spare_devices[d->pin_count] = d;
}

// Links entries that new_unnamed_device() has already numbered and counted, so it neither counts
// nor grows; the mask therefore holds for the whole loop. The list is emptied, ready for the next
// batch.
void push_pending_entries(NameTable& t, std::vector<EntryHeader*>& pending) {
  // The records and their buckets' heads lie anywhere in memory: each is
  // loaded a few entries ahead of its turn.
  const size_t n = pending.size();
  const uint32_t mask = uint32_t(t.bucket_count - 1);
  for (size_t j = 0; j < n; ++j) {
    if (j + 16 < n) __builtin_prefetch(pending[j + 16], 1);
    if (j + 8 < n) __builtin_prefetch(&t.buckets[pending[j + 8]->hash & mask], 1);
    if (j + 4 < n)
      if (EntryHeader* h = t.buckets[pending[j + 4]->hash & mask]) __builtin_prefetch(h, 1);
    push_head(t, pending[j]);
  }
  pending.clear();
}

DeviceRecord* new_unnamed_device(NameTable& t, uint32_t hash, int32_t pin_count,
                                 std::vector<EntryHeader*>* pending) {
  DbState& D = db();
  DeviceRecord* d;
  // A given-back record of the same pin count keeps its pins.
  if (pin_count >= 0 && pin_count < 8 && D.spare_devices[pin_count]) {
    d = D.spare_devices[pin_count];
    D.spare_devices[pin_count] = d->next_listed;
    // The pins array is the one thing saved from the old record; the assignment below resets
    // everything else, including the link of the spare list, which was read just before.
    PinSlot* pins = d->pins;
    *d = DeviceRecord{};
    d->pins = pins;
    for (int32_t i = 0; i < pin_count; ++i) pins[i] = PinSlot{};
  } else {
    d = new (arena_alloc_for_entry(sizeof(DeviceRecord))) DeviceRecord{};
    if (pin_count > 0)
      d->pins = static_cast<PinSlot*>(arena_alloc(sizeof(PinSlot) * size_t(pin_count)));
  }
  d->hash = hash;
  if (!pending) {
    adopt_entry(t, d);
  } else {
    if (!t.buckets) init_name_table(t, 0, 16);
    d->sequence = t.entry_count;
    pending->push_back(d);
    // The same test that count_and_grow() is about to make. Growth moves only entries in the
    // chains and reverses their order, so pending ones have to be linked first to end up where
    // they would have been without the delay. With 16 buckets this happens at the 65th entry.
    if (t.entry_count + 1 > 4 * t.bucket_count) push_pending_entries(t, *pending);
    count_and_grow(t);
  }
  d->flags = uint32_t(db().current);
  d->pin_count = pin_count;
  return d;
}

ModelRecord* new_model(NameTable& t, const char* name) {
  ModelRecord* m = add_entry<ModelRecord>(t, name);
  // Starts with a single bucket, unlike the other tables here, and grows to four at the fifth
  // parameter.
  init_name_table(m->parameters, sizeof(ParamRecord), 1);
  return m;
}

ParamRecord* new_parameter(NameTable& t, const char* name) {
  return add_entry<ParamRecord>(t, name);
}

SubcktCall* new_subckt_call(SubcktRecord* called, int32_t pin_count) {
  SubcktCall* c = arena_new<SubcktCall>();
  c->called = called;
  c->pin_count = pin_count;
  init_name_table(c->parameters, sizeof(ParamRecord), 16);
  return c;
}

PadRecord* new_pad(NameTable& t, const char* name) { return add_entry<PadRecord>(t, name); }

// Collects the texts of one object in the order given, duplicates included, so that
// first_object_text() returns the earliest.
LabelRecord* add_label_text(NameTable& t, const char* object, const char* text, int kind) {
  LabelRecord* l = static_cast<LabelRecord*>(lookup_name(t, object));
  if (!l) {
    l = add_entry<LabelRecord>(t, object);
    l->kind = int16_t(kind);
  } else if (l->kind != kind) {
    // Once an object has been seen with two kinds it stays at 50, since a later 4 or 5 differs
    // from 50 and sets it again.
    l->kind = 50;
  }
  TextNode* node = arena_new<TextNode>();
  node->text = store_name(text);
  if (l->tail)
    l->tail->next = node;
  else
    l->texts = node;
  l->tail = node;
  ++l->text_count;
  return l;
}

// Statements of one kind share a list, newest first: a reader that wants file order has to turn it
// round. Without a table, the one of the current netlist is used.
StatementList* append_statement(const char* kind, const std::string& line, int line_number,
                                const std::string& file_name, NameTable* table) {
  NameTable& t = table ? *table : db().statements[db().current];
  StatementList* s = static_cast<StatementList*>(lookup_name(t, kind));
  if (!s) s = add_entry<StatementList>(t, kind);
  StatementItem* item = arena_new<StatementItem>();
  item->line_number = line_number;
  item->file_name = store_text(file_name);
  item->line_text = store_text(line);
  item->next = s->first;
  s->first = item;
  ++s->count;
  return s;
}

// All chains of a table hang under the one entry "CHAIN", newest first. The device pointers are
// copied, so the caller may reuse its array.
void add_chain(NameTable& t, int32_t count, DeviceRecord** devices) {
  ChainList* c = static_cast<ChainList*>(lookup_name(t, "CHAIN"));
  if (!c) c = add_entry<ChainList>(t, "CHAIN");
  ChainItem* item = arena_new<ChainItem>();
  item->device_count = count;
  item->devices = static_cast<DeviceRecord**>(arena_alloc(sizeof(DeviceRecord*) * size_t(count)));
  for (int32_t i = 0; i < count; ++i) item->devices[i] = devices[i];
  item->next = c->first;
  c->first = item;
  ++c->count;
}

RenameEntry* new_flagged_text(NameTable& t, const char* name, const char* text, int kind) {
  RenameEntry* r = add_entry<RenameEntry>(t, name);
  r->old_text = store_text(text);
  r->kind = kind;
  return r;
}

void push_number(NumberList* list, int32_t value) {
  NumberItem* item = arena_new<NumberItem>();
  item->value = value;
  if (list->last)
    list->last->next = item;
  else
    list->first = item;
  list->last = item;
}

namespace {
// A pin connected again while its slot still holds a connection: that
// connection stays where it is in its net's list, in a node of its own.
void move_out_of_slot(PinSlot& slot) {
  ConnectionNode* link = &slot.link;
  ConnectionNode* node = arena_new<ConnectionNode>();
  *node = *link;
  if (link->prev && link->prev->next == link) link->prev->next = node;
  if (link->next && link->next->prev == link) link->next->prev = node;
  if (!link->prev && slot.net && slot.net->connections == link) slot.net->connections = node;
}
}  // namespace

// Puts the connection at the front of the net's list. It uses the pin's own slot where there is
// one and a separate node otherwise, as when d is null or pin is beyond the device's pins. The
// net's connection_count is not raised here, though unlink_connection() lowers it.
void add_connection(NetRecord* net, DeviceRecord* d, int32_t pin) {
  ConnectionNode* node;
  if (d && pin < d->pin_count) {
    PinSlot& slot = d->pins[pin];
    // Must come before slot.net is changed: the old net is needed to mend the head of its list.
    if (slot.link.device) move_out_of_slot(slot);
    slot.net = net;
    node = &slot.link;
  } else {
    node = arena_new<ConnectionNode>();
  }
  *node = ConnectionNode{};
  node->device = d;
  node->pin = pin;
  node->next = net->connections;
  if (net->connections) net->connections->prev = node;
  net->connections = node;
}

// Call it once for a linked node: the count is lowered even if the node was in no list.
// node->device stays set, so PinSlot::node() still returns a slot's link until the device is
// cleared.
void unlink_connection(NetRecord* net, ConnectionNode* node) {
  if (!node) return;
  if (node->prev)
    node->prev->next = node->next;
  else if (net->connections == node)
    net->connections = node->next;
  if (node->next) node->next->prev = node->prev;
  node->next = node->prev = nullptr;
  --net->connection_count;
}

// ---------------------------------------------------------------- templates

namespace {
// Indexed by device type, so the order is fixed by the numbers used in family_pins(),
// is_transistor() and get_builtin_model(): 6 is NMOS, 18 is CAP/2 and 24 is TxLn.
const char* kTypeNames[kDeviceTypes] = {
    "GASFET/3", "GASFET/4", "NJF/3",  "PJF/3",  "NJF/4",   "PJF/4",  "NMOS",   "PMOS",
    "NPN/3",    "PNP/3",    "LNPN/3", "LPNP/3", "NPN/4",   "PNP/4",  "LNPN/4", "LPNP/4",
    "D/2",      "D/3",      "CAP/2",  "CAP/3",  "RES/2",   "RES/3",  "IND/2",  "IND/3",
    "TxLn",     "PCAP/2",   "PCAP/3", "PRES/2", "PRES/3"};

// The pin count of the type itself, which tells whether there is a substrate pin. A device may
// have more pins than this, as further gates.
int family_pins(int t) {
  if (t == 0 || t == 2 || t == 3 || (t >= 8 && t <= 11)) return 3;
  if (t == 1 || (t >= 4 && t <= 7) || (t >= 12 && t <= 15) || t == 24) return 4;
  if (t == 17 || t == 19 || t == 21 || t == 23 || t == 26 || t == 28) return 3;
  return 2;
}

bool is_transistor(int t) { return t >= 0 && t <= 15; }
}  // namespace

const char* device_type_name(int type) {
  return type >= 0 && type < kDeviceTypes ? kTypeNames[type] : "";
}

// Without a template the type is -1, which count_device() adds to the stage's total but to no
// single type.
int device_type_of(const DeviceRecord* d) { return d->templ ? d->templ->device_type : -1; }
int template_pin_count(const DeviceRecord* d) { return d->templ ? d->templ->pin_count : 0; }

// Returns the one shared template for a base and pin count, making it on first use. device_type is
// not part of the key: a template found by name keeps the type it was made with.
DeviceTemplate* get_device_template(const char* base, int device_type, int pin_count) {
  if (device_type > 28 || device_type < 0) fatal_error("^Invalid device type");
  DbState& D = db();
  // A template is named by its base and its pin count.
  char count[16];
  *std::to_chars(count, count + sizeof count - 1, pin_count).ptr = '\0';
  if (const DeviceTemplate* t = D.last_template) {
    size_t bl = std::strlen(base);
    // Compares in two parts so that the usual repeated request needs no string built: base "NMOS"
    // with 4 pins matches the name "NMOS4".
    if (std::strncmp(t->name, base, bl) == 0 && std::strcmp(t->name + bl, count) == 0)
      return D.last_template;
  }
  std::string name = std::string(base) + count;
  if (DeviceTemplate* t = static_cast<DeviceTemplate*>(lookup_name(D.templates, name)))
    return D.last_template = t;
  DeviceTemplate* t = add_entry<DeviceTemplate>(D.templates, name.c_str());
  D.last_template = t;
  t->pin_count = int16_t(pin_count);
  t->device_type = int16_t(device_type);
  size_t bl = std::strlen(base);
  // A base ending in a small 'a' asks for a template whose two ends are told apart.
  t->asymmetric = bl > 0 && base[bl - 1] == 'a' ? 1 : 0;
  int n = pin_count;
  t->weights0 = static_cast<int32_t*>(arena_alloc(sizeof(int32_t) * size_t(n > 0 ? n : 1)));
  t->weights1 = static_cast<int32_t*>(arena_alloc(sizeof(int32_t) * size_t(n > 0 ? n : 1)));
  t->pin_names = static_cast<const char**>(arena_alloc(sizeof(char*) * size_t(n > 0 ? n : 1)));
  int fam = family_pins(device_type);
  // Pin roles: drain (first), gates, source, substrate.
  bool has_sub = (fam == 4 && device_type != 24) ||
                 (!is_transistor(device_type) && fam == 3);
  int last = n - 1;
  // The gates fill the pins between drain and source, however many there are. An NMOS with 6 pins
  // has its substrate at 5, source at 4 and gates at 1 to 3; an NPN/3 with 3 pins has no substrate
  // and its source role at 2.
  int source = has_sub ? n - 2 : n - 1;
  if (!is_transistor(device_type)) source = 1;
  // Classes in draw order; each class a list of pins.
  std::vector<std::vector<int>> classes;
  std::vector<int> gates;
  if (is_transistor(device_type))
    for (int p = 1; p < source; ++p) gates.push_back(p);
  bool sym = !t->asymmetric;
  if (device_type == 24) {
    for (int p = 0; p < n; ++p) classes.push_back({p});
  } else if (is_transistor(device_type)) {
    bool mos = device_type == 6 || device_type == 7;
    if (!sym) {
      classes.push_back(gates);
      classes.push_back({0});
      classes.push_back({source});
    } else if (mos) {
      classes.push_back(gates);
      classes.push_back({0, source});
    } else {
      classes.push_back({0, source});
      classes.push_back(gates);
    }
    if (has_sub) classes.push_back({last});
  } else {
    if (sym)
      classes.push_back({0, 1});
    else {
      classes.push_back({0});
      classes.push_back({1});
    }
    for (int p = 2; p < n; ++p) classes.push_back({p});
  }
  for (int c = 0; c < 2; ++c) {
    int32_t* w = c == 0 ? t->weights0 : t->weights1;
    for (const auto& cl : classes) {
      // An empty class, such as the gates of a transistor with none, must not draw a number, or
      // the weights drawn after it would change.
      if (cl.empty()) continue;
      int32_t v = unique_random(c);
      for (int p : cl)
        if (p < n) w[p] = v;
    }
  }
  // Pin names for the reports.
  static const char* fet[] = {"DRAIN", "GATE", "SOURCE", "SUBSTRATE"};
  static const char* bip[] = {"COLLECTOR", "BASE", "EMITTER", "SUBSTRATE"};
  static const char* pas[] = {"+ve NODE", "-ve NODE", "SUBSTRATE"};
  static const char* txl[] = {"PIN_1", "PIN_2", "PIN_3", "PIN_4"};
  for (int p = 0; p < n; ++p) {
    const char* nm;
    if (device_type == 24)
      nm = p < 4 ? txl[p] : "PIN";
    else if (is_transistor(device_type)) {
      const char** set = (device_type >= 8 && device_type <= 15) ? bip : fet;
      nm = p == 0 ? set[0] : p < source ? set[1] : p == source ? set[2] : set[3];
    } else
      nm = p < 3 ? pas[p] : "PIN";
    t->pin_names[p] = nm;
  }
  return t;
}

// Looks in the saved block if asked, then in the block being read, and makes the model there if
// neither has it. A model found by name is returned as it is, without comparing type_word.
ModelRecord* get_builtin_model(const char* name, const char* type_word, bool look_in_saved) {
  DbState& D = db();
  if (look_in_saved) {
    if (EntryHeader* e = lookup_name(D.saved[D.current].models, name))
      return static_cast<ModelRecord*>(e);
  }
  if (EntryHeader* e = lookup_name(D.block.models, name)) return static_cast<ModelRecord*>(e);
  ModelRecord* m = new_model(D.block.models, name);
  m->type_keyword = store_name(type_word);
  // Type words not listed below keep 18, the same type as "CAP".
  int type = 18;
  if (!std::strcmp(type_word, "CAP")) type = 18;
  else if (!std::strcmp(type_word, "IND")) type = 22;
  else if (!std::strcmp(type_word, "RES")) type = 20;
  else if (!std::strcmp(type_word, "TxLn")) type = 24;
  else if (!std::strcmp(type_word, "PCAP")) type = 25;
  else if (!std::strcmp(type_word, "PRES")) type = 27;
  m->device_type = int16_t(type);
  // Copied once when the model is made, so control words for the type have to be set before that
  // to take effect.
  m->flags = ctl().types[type].flags;
  return m;
}

void check_undefined_subckts(const NameTable& subckts) {
  for_each_entry<SubcktRecord>(subckts, [](SubcktRecord* s) {
    if (s->referenced_at != 0 && s->defined == 0)
      fatal_error(
          "^FATAL ERROR :Undefined subckt.\nSubckt <<%s>> was refered at line# %d, but never "
          "defined.\nAborting ZOV run.",
          s->name, int(s->referenced_at));
  });
}

// Gives different spellings of a node one name: "000" becomes "GND" and "007" becomes "7", while
// "0A" and names not starting with a digit stay as they are.
std::string normalize_node_name(const std::string& name) {
  if (db().format[db().current] == 3 && name == "!GND") return "GND";
  if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) return name;
  bool all_zero = true, all_digits = true;
  for (char c : name) {
    if (c != '0') all_zero = false;
    if (!std::isdigit(static_cast<unsigned char>(c))) all_digits = false;
  }
  if (all_zero) return "GND";
  if (all_digits) {
    size_t i = 0;
    while (i + 1 < name.size() && name[i] == '0') ++i;
    return name.substr(i);
  }
  return name;
}

// Cuts a suffix such as ":P" off the name and returns its pad bit, so "VDD:P" becomes "VDD" with
// PAD_POWER. Something must stand before the colon. A character after it that is not a letter
// leaves the name whole and returns 0, while an unknown letter aborts the line.
uint32_t strip_pad_suffix(std::string& name) {
  if (name.size() < 3 || name[name.size() - 2] != ':') return 0;
  char c = char(std::toupper(static_cast<unsigned char>(name.back())));
  uint32_t bit = 0;
  switch (c) {
    case 'P': case 'S': bit = PAD_POWER; break;
    case 'G': bit = PAD_GROUND; break;
    case 'C': bit = PAD_CLOCK; break;
    case 'I': bit = PAD_INPUT; break;
    case 'O': bit = PAD_OUTPUT; break;
    case 'B': bit = PAD_BIDIR; break;
    default:
      if (!std::isalpha(static_cast<unsigned char>(c))) return 0;
      abort_line_with_message("Not a valid PAD type. Valid PAD types are <<PSGCIOB>>.");
  }
  name.resize(name.size() - 2);
  return bit;
}

// 'S' is read as PAD_POWER, so it is written back as 'P'.
std::string format_pad_types(uint32_t bits) {
  std::string s;
  if (bits & PAD_POWER) s += 'P';
  if (bits & PAD_GROUND) s += 'G';
  if (bits & PAD_CLOCK) s += 'C';
  if (bits & PAD_INPUT) s += 'I';
  if (bits & PAD_OUTPUT) s += 'O';
  if (bits & PAD_BIDIR) s += 'B';
  return s.empty() ? "***" : s;
}

// Joins the bits of all letters, so order and repeats do not matter: "PI" gives 0x8000 | 0x40000 =
// 0x48000. The word must be the lexer's current token, since error positions are counted from its
// start.
uint32_t parse_pad_types(const std::string& word) {
  if (word.empty()) abort_line_with_message("No PAD type given. Valid PAD types are <<PSGCIOB>>.");
  if (word == "*") return PAD_TYPES;
  LexState& L = lex();
  size_t start = L.tok_start;
  uint32_t bits = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    switch (std::toupper(static_cast<unsigned char>(word[i]))) {
      case 'P': case 'S': bits |= PAD_POWER; break;
      case 'G': bits |= PAD_GROUND; break;
      case 'C': bits |= PAD_CLOCK; break;
      case 'I': bits |= PAD_INPUT; break;
      case 'O': bits |= PAD_OUTPUT; break;
      case 'B': bits |= PAD_BIDIR; break;
      default:
        // The error points at the letter.
        L.tok_start = start + i;
        L.tok_end = start + i + 1;
        abort_line_with_message("Not a valid PAD type. Valid PAD types are <<PSGCIOB>>.");
    }
  }
  return bits;
}

const char* first_object_text(const NameTable& t, const char* name) {
  auto* l = static_cast<LabelRecord*>(lookup_name(t, name));
  return l && l->texts ? l->texts->text : nullptr;
}

void create_global_tables() {
  DbState& D = db();
  // Later calls return here; setting the tables up again would drop what they hold.
  if (D.tables_made) return;
  D.tables_made = true;
  init_name_table(D.templates, sizeof(DeviceTemplate), 16);
  init_name_table(D.number_lists, sizeof(NumberList), 16);
  init_name_table(D.expressions, 32, 16);
  init_name_table(D.symbols, 28, 16);
  for (int i = 0; i < 2; ++i) {
    init_name_table(D.layout_labels[i], sizeof(LabelRecord), 16);
    init_name_table(D.equivalences[i], sizeof(EquivEntry), 16);
    init_name_table(D.statements[i], sizeof(StatementList), 16);
    init_name_table(D.pseudo_names[i], sizeof(RenameEntry), 16);
  }
  for (int i = 0; i < 4; ++i) init_name_table(D.chains[i], sizeof(ChainList), 16);
}

// Starts an empty block for the next netlist. The old records stay in the arena, so a block saved
// before is not affected; current_subckt is cleared because it pointed into the old block.
void reset_netlist_tables() {
  DbState& D = db();
  D.block = NetlistBlock{};
  init_name_table(D.block.params, sizeof(ParamRecord), 16);
  init_name_table(D.block.models, sizeof(ModelRecord), 16);
  init_name_table(D.block.nets, sizeof(NetRecord), 16);
  init_name_table(D.block.pads, sizeof(PadRecord), 16);
  init_name_table(D.block.subckts, sizeof(SubcktRecord), 16);
  D.current_subckt = nullptr;
}

// Copies the table headers, not the entries: both blocks share buckets and records until one table
// grows or is reset. index is 0 or 1.
void save_netlist_block(int index) { db().saved[index] = db().block; }

// Adds to the counts without clearing them, so running the same pass twice over a circuit counts
// its devices twice. Pass 0 fills instances_before, and any other value instances_after.
void count_model_instances(SubcktRecord* c, int pass) {
  for_each_entry<DeviceRecord>(c->devices, [pass](DeviceRecord* d) {
    if (!d->model) return;
    if (pass == 0)
      ++d->model->instances_before;
    else
      ++d->model->instances_after;
  });
}

}  // namespace zov
