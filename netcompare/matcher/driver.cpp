// The comparer's spine: environment and command line, control file, the two
// netlists by their kinds, and the flattening of a schematic netlist from its
// top subckt with the statements applied afterwards.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/matcher/matcher.h"
#include "netcompare/matcher/match_state.h"

namespace zov {

namespace {
// The kind each netlist has to turn out to be, 1 for a schematic and 2 for a layout.
// read_netlists() sets both entries and the labels from the comparison type before anything is
// parsed.
int g_expected_kind[2] = {1, 1};
const char* g_labels[2] = {"first schematic", "second schematic"};

// The parser fills the shared working block, so the tables are reset before it runs and the result
// is saved under index afterwards; the second netlist would otherwise land on top of the first.
void read_one_netlist(int index, const std::string& file, bool schematic) {
  DbState& D = db();
  D.current = index;
  reset_netlist_tables();
  D.block.file_name = file;
  print_message("Parsing %s netlist....\n", g_labels[index]);
  if (schematic)
    parse_schematic_netlist(file);
  else
    parse_layout_netlist(file);
  if (run().debug_level == (index == 0 ? 3 : 4)) dump_netlist_tables(D.block.subckts);
  save_netlist_block(index);
  D.read_block[index] = D.saved[index];
  if (run().debug_level == 7) log_memory_usage(index == 0 ? "first netlist" : "second netlist");
  // found_kind starts at 1 for both netlists, so a file expected to be a layout passes only if
  // reading it has changed the entry to 2.
  if (D.found_kind[index] != g_expected_kind[index]) report_command_format();
}
}  // namespace

const char* netlist_label(int index) { return g_labels[index]; }

// The order matters: the control file gives the comparison type, which gives the default
// extensions, the expected kinds and the parser for each netlist. An unknown type stops the run
// before a netlist is opened.
void read_netlists() {
  print_zov_banner();
  msg().start_time = std::time(nullptr);
  create_global_tables();
  RunSettings& R = run();
  R.control_file = apply_default_extension(R.control_file, ".zov");
  msg().control_name = R.control_file;
  std::printf("Parsing control file....\n");
  set_control_char_classes();
  read_control_file(R.control_file);
  const char* ext[2];
  bool schematic[2];
  switch (ctl().comparison) {
    case CMP_ZOV:
      ext[0] = ".net"; ext[1] = ".lay";
      g_expected_kind[0] = 1; g_expected_kind[1] = 2;
      g_labels[0] = "schematic"; g_labels[1] = "layout";
      schematic[0] = true; schematic[1] = false;
      break;
    case CMP_SVS:
      ext[0] = ".net"; ext[1] = ".net";
      g_expected_kind[0] = 1; g_expected_kind[1] = 1;
      g_labels[0] = "first schematic"; g_labels[1] = "second schematic";
      schematic[0] = schematic[1] = true;
      break;
    case CMP_LVL:
      ext[0] = ".lay"; ext[1] = ".lay";
      g_expected_kind[0] = 2; g_expected_kind[1] = 2;
      g_labels[0] = "first layout"; g_labels[1] = "second layout";
      schematic[0] = schematic[1] = false;
      set_cdl_char_classes();
      break;
    default:
      fatal_error("^Invalid comparison type.\nPlease change TYPE_OF_COMPARISON in control_file.\n");
  }
  db().found_kind[0] = db().found_kind[1] = 1;
  for (int i = 0; i < 2; ++i) R.netlist[i] = apply_default_extension(R.netlist[i], ext[i]);
  msg().first_name = R.netlist[0];
  msg().second_name = R.netlist[1];
  read_one_netlist(0, R.netlist[0], schematic[0]);
  read_one_netlist(1, R.netlist[1], schematic[1]);
  DbState& D = db();
  // New nets and devices of a layout are numbered above its highest node;
  // its P8K file is named after its top circuit.
  for (int i = 0; i < 2; ++i) {
    // New nets and devices of a schematic are numbered from 100000, as it has no highest node to
    // go by.
    D.highest_node[i] = schematic[i] ? 100000 : extracted_top_max_node(i);
    D.running_number[i] = D.highest_node[i];
    if (!schematic[i]) D.p8k_name[i] = extracted_top_name(i);
  }
  if (ctl().comparison == CMP_LVL) {
    std::string& a = D.p8k_name[0];
    std::string& b = D.p8k_name[1];
    // Two layouts whose names agree in the first eight characters get 1 and 2 as the eighth. Twice
    // COUNTER becomes COUNTER1 and COUNTER2, and twice COUNTERTOP becomes COUNTER1OP and
    // COUNTER2OP. This has to precede the adding of the extension, which would otherwise count
    // among the eight.
    if (a.substr(0, 8) == b.substr(0, 8)) {
      auto mark = [](std::string& name, char c) {
        if (name.size() < 8) name += c;
        else name[7] = c;
      };
      mark(a, '1');
      mark(b, '2');
    }
  }
  for (int i = 0; i < 2; ++i)
    if (!schematic[i]) D.p8k_name[i] += ".p8k";
}

// ---------------------------------------------------------------- flattening

namespace {
// Copies the instance tree below the top circuit into one flat circuit by recursion. flat,
// globals, top and hspice are set first, then flatten_subckt_instance() runs once on the top
// circuit, then finish_top(). The pins and globals must already be in flat, because a net created
// on the way is made a local one.
struct Flattener {
  SubcktRecord* flat = nullptr;
  const NameTable* globals = nullptr;
  bool hspice = false;
  int depth = 0;
  // The top circuit's own devices and nets are not copied but moved into the
  // flat circuit, with their connection records: the top circuit is read
  // once for this and nothing looks at its devices afterwards.  Each top net
  // met knows its flat net (in partner) until finish_top().
  SubcktRecord* top = nullptr;
  // Every top net whose partner was set, so that finish_top() can clear exactly those.
  std::vector<NetRecord*> mapped;
  bool adopted = false;  // the last device visited was taken over

  // The first meeting of a net costs a lookup by name, later ones only read partner. A name
  // already in the flat table, such as a pin or a global, keeps its flat record.
  NetRecord* flat_net_of_top_net(SubcktRecord* s, NetRecord* src) {
    if (src->partner) return src->partner;
    NetRecord* n = static_cast<NetRecord*>(lookup_name(flat->nets, src->name));
    if (!n && (src->flags & NET_KIND) == NET_LOCAL) {  // a net of the top circuit's own table
      // Taken over as new_net() would make it.
      unlink_entry(s->nets, src);
      char* name = src->name;
      uint32_t hash = src->hash;
      // Resetting the record wipes its table links, its connections and its count. So it is
      // unlinked before this, its name and hash are carried across by hand, and the connections
      // come back one by one from adopt_top_device().
      new (src) NetRecord{};
      src->name = name;
      src->hash = hash;
      adopt_entry(flat->nets, src);
      src->flags = NET_LOCAL + uint32_t(db().current);
      n = src;
    }
    if (!n) n = new_net(flat->nets, src->name, NET_LOCAL);
    // For a net taken over this makes the record its own partner, which is how finish_top() tells
    // it from one left behind.
    src->partner = n;
    mapped.push_back(src);
    return n;
  }

  // Turns the top circuit's device record into the flat one in place. Instances flattened earlier
  // may have produced the same dotted name, such as X1.M1; the first then stays and this device
  // remains in the top circuit's table.
  void adopt_top_device(SubcktRecord* s, DeviceRecord* d, int type) {
    // A device name of the top circuit is unique there, and one without a
    // '.' cannot be the name of a device of an instance.
    if (std::strchr(d->name, '.') && lookup_name(flat->devices, d->name)) return;
    // The sizes are read before the record is reset, as field_value() needs the references and
    // flags that the reset wipes. The results are plain numbers, so the reference and expression
    // bits are dropped, and bit 0 becomes the netlist index.
    float L = field_value(d, s, 0), W = field_value(d, s, 1), V = field_value(d, s, 2);
    uint32_t flags = (d->flags & ~uint32_t(DEV_LENGTH_REF | DEV_WIDTH_REF | DEV_VALUE_REF |
                                           DEV_LENGTH_EXPR | DEV_WIDTH_EXPR | DEV_VALUE_EXPR | 1u)) |
                     uint32_t(db().current);
    ModelRecord* model = d->model;
    DeviceTemplate* templ = d->templ;
    char* name = d->name;
    uint32_t hash = d->hash;
    int32_t pin_count = d->pin_count;
    PinSlot* pins = d->pins;
    // Left in the top circuit's table, which is made again without it when
    // all are taken (finish_top_devices).
    adopted = true;
    new (d) DeviceRecord{};
    d->name = name;
    d->hash = hash;
    adopt_entry(flat->devices, d);
    d->pin_count = pin_count;
    d->pins = pins;
    d->length = L;
    d->width = W;
    d->value = V;
    d->flags = flags;
    d->model = model;
    d->templ = templ;
    for (int st : {0, 1, 8}) count_device(flat, st, type, 1);
    for (int i = 0; i < pin_count; ++i) {
      NetRecord* src = pins[i].net;
      ConnectionNode* node = pins[i].node();
      if (!src) {
        pins[i] = PinSlot{};
        continue;
      }
      NetRecord* n = flat_net_of_top_net(s, src);
      // The count is raised here in both cases, whether the connection record is reused or
      // add_connection() puts in a new one.
      ++n->connection_count;
      if (!node) {
        add_connection(n, d, i);
        continue;
      }
      // The pin's connection moves to the flat net, in front as
      // add_connection() puts a new one.
      node->device = d;
      node->pin = i;
      node->prev = nullptr;
      // The node's old neighbours are not patched, so the list of a top net left behind is broken
      // from here until finish_top() empties it.
      node->next = n->connections;
      if (n->connections) n->connections->prev = node;
      n->connections = node;
      pins[i].net = n;
    }
  }

  // The top circuit's table keeps the devices that were not taken over, in
  // their order: `all` lists the table as it was, bucket by bucket.
  void finish_top_devices(SubcktRecord* s, const std::vector<DeviceRecord*, HugePageAllocator<DeviceRecord*>>& all,
                          const std::vector<bool>& taken) {
    // The buckets are cleared as a whole because the records taken over now carry links of the
    // flat table, and the old chains can no longer be followed.
    std::fill(s->devices.buckets, s->devices.buckets + s->devices.bucket_count, nullptr);
    for (size_t i = all.size(); i-- > 0;)
      if (!taken[i]) relink_entry(s->devices, all[i]);
  }

  // The top nets left behind (pins and globals, which the flat circuit has
  // records of its own for) no longer hold their connections.
  void finish_top() {
    for (NetRecord* src : mapped) {
      if (src->partner != src) {
        src->connections = nullptr;
        src->connection_count = 0;
      }
      // Clearing partner ends its use as a shortcut; a net that still pointed to itself would look
      // as if it had a counterpart in the comparison.
      src->partner = nullptr;
    }
    mapped = {};
  }

  NetRecord* flat_net(const std::string& name) {
    NetRecord* n = static_cast<NetRecord*>(lookup_name(flat->nets, name));
    if (!n) n = new_net(flat->nets, name.c_str(), NET_LOCAL);
    return n;
  }

  // Names a net as the flat circuit knows it. A pin takes the caller's net: pin_index 1 with
  // pin_names A, B gives B. Globals and nets of the top circuit keep their own name, and any other
  // net gets the instance path, so N5 inside X2.X1 becomes X2.X1.N5.
  std::string net_name(NetRecord* src, const std::vector<std::string>& pin_names,
                       const std::string& prefix) {
    if ((src->flags & NET_KIND) == NET_PIN && src->pin_index >= 0 &&
        size_t(src->pin_index) < pin_names.size())
      return pin_names[size_t(src->pin_index)];
    if ((src->flags & NET_KIND) == NET_GLOBAL || depth == 0) return src->name;
    return prefix + "." + src->name;
  }

  // which is 0 for length, 1 for width and 2 for value. An expression goes before a parameter
  // reference, and that before the plain number. Both read the parameters of s as they stand now,
  // so for a nested circuit the call belongs after bind_xcard_parameters() and before another
  // instance binds them anew.
  float field_value(DeviceRecord* d, SubcktRecord* s, int which) {
    static const uint32_t ref_bits[] = {DEV_LENGTH_REF, DEV_WIDTH_REF, DEV_VALUE_REF};
    static const uint32_t expr_bits[] = {DEV_LENGTH_EXPR, DEV_WIDTH_EXPR, DEV_VALUE_EXPR};
    void* ref = which == 0 ? d->length_ref : which == 1 ? d->width_ref : d->value_ref;
    float num = which == 0 ? d->length : which == 1 ? d->width : d->value;
    if (d->flags & expr_bits[which])
      return float(evaluate_expression(static_cast<ParsedExpression*>(ref), s, *globals));
    if (d->flags & ref_bits[which]) return float(static_cast<ParamRecord*>(ref)->value);
    return num;
  }

  // pin_names holds the caller's flat net names in pin order. Bit 0 of s->flags marks a circuit as
  // being open while its contents are walked; meeting the mark on a called circuit means that it
  // contains itself, which would recurse without end. The mark is cleared on leaving, so the same
  // circuit can be instantiated again side by side.
  void flatten_subckt_instance(SubcktRecord* s, double multiplier, const std::string& prefix,
                               const std::vector<std::string>& pin_names) {
    s->flags |= 1;
    auto visit = [&](DeviceRecord* d) {
      if (d->call) {
        SubcktRecord* t = d->call->called;
        check_xcard_arguments(s, d);
        std::vector<std::string> names;
        for (int i = 0; i < d->pin_count; ++i) names.push_back(net_name(d->pins[i].net, pin_names, prefix));
        std::string inst = depth == 0 ? std::string(d->name) : prefix + "." + d->name;
        // The binding comes before the recursion, because the sizes inside t are worked out from
        // these parameters.
        bind_xcard_parameters(t, s, d, multiplier);
        // An HSPICE M multiplies everything below the instance, nested
        // instances included.
        double m = multiplier;
        // The multiplier is cut to a whole number, 2.7 to 2. An instance that gives none, shown by
        // 0, passes on the one it was called with, and outside HSPICE it stays 1.
        if (hspice && d->call->multiplier != 0) m = std::trunc(d->call->multiplier);
        if (!hspice) m = 1;
        if (t->flags & 1)
          fatal_error("^FATAL ERROR :Nested Subckts\n<<%s>> in subckt <<%s>> calls subckt <<%s>>",
                      d->name, s->name, t->name);
        ++depth;
        flatten_subckt_instance(t, m, inst, names);
        --depth;
        return;
      }
      int type = device_type_of(d);
      if (type >= 25 && type <= 28) {
        // Devices of types 25 to 28 are only counted here; they get no flat record and take no
        // part in what follows.
        for (int st : {0, 1, 8, 2}) count_device(flat, st, type, 1);
        return;
      }
      // The top circuit is entered with multiplier 1, so its devices need none of the multiplier
      // steps below and can be taken over as they are.
      if (depth == 0 && top == s) {
        adopt_top_device(s, d, type);
        return;
      }
      std::string name = depth == 0 ? std::string(d->name) : prefix + "." + d->name;
      DeviceRecord* f = static_cast<DeviceRecord*>(lookup_name(flat->devices, name));
      if (f) return;  // the same flat name twice: keep the first
      f = new_device(flat->devices, name.c_str(), d->pin_count);
      f->length = field_value(d, s, 0);
      f->width = field_value(d, s, 1);
      f->value = field_value(d, s, 2);
      // The value field of a schematic device holds its own multiplier (0:
      // none given, so once).  An HSPICE M on the instances above it makes
      // that many copies, so a sized device without a multiplier of its own
      // takes the instance multiplier itself.
      if (hspice && f->value != 0) f->value = float(f->value * multiplier);
      else if (hspice && multiplier != 1 && (f->length != 0 || f->width != 0))
        f->value = float(multiplier);
      // With an instance multiplier of 3 an own value of 2 has become 6, and a sized device
      // without a value has got 3. The reference bits go, as the fields now hold numbers, and bit
      // 0 becomes the netlist index.
      f->flags = (d->flags & ~uint32_t(DEV_LENGTH_REF | DEV_WIDTH_REF | DEV_VALUE_REF |
                                       DEV_LENGTH_EXPR | DEV_WIDTH_EXPR | DEV_VALUE_EXPR | 1u)) |
                 uint32_t(db().current);
      f->model = d->model;
      f->templ = d->templ;
      for (int st : {0, 1, 8}) count_device(flat, st, type, 1);
      for (int i = 0; i < d->pin_count; ++i) {
        NetRecord* src = d->pins[i].net;
        if (!src) continue;
        NetRecord* n = flat_net(net_name(src, pin_names, prefix));
        ++n->connection_count;
        add_connection(n, f, i);
      }
    };
    if (depth != 0 || top != s) {
      for_each_entry<DeviceRecord>(s->devices, visit);
    } else {
      // The top circuit's records are taken over where they lie, anywhere
      // in memory: listed first, they are loaded a few ahead of their turn.
      std::vector<DeviceRecord*, HugePageAllocator<DeviceRecord*>> all;
      all.reserve(size_t(s->devices.entry_count));
      list_entries<DeviceRecord>(s->devices, all);
      std::vector<bool> taken(all.size());
      // Then its pins' nets and, for a net met for the first time, where it
      // goes in the flat table and its neighbours in the top table (when
      // there are so many nets that they do not stay in the cache).
      const bool nets_ahead = s->nets.entry_count >= (1 << 16);
      for (size_t i = 0; i < all.size(); ++i) {
        // Each stage reads what an earlier one has loaded: the record eight ahead, its pins four
        // ahead, the nets two ahead, and the bucket and neighbours one ahead. Changing the
        // distances affects speed only, but the order of the stages has to stay.
        if (i + 8 < all.size()) prefetch_device_record(all[i + 8]);
        if (i + 4 < all.size()) {
          const DeviceRecord* d = all[i + 4];
          if (!d->call) prefetch_device_pins(d);
        }
        if (nets_ahead && i + 2 < all.size()) {
          const DeviceRecord* d = all[i + 2];
          if (!d->call)
            for (int p = 0; p < d->pin_count; ++p)
              if (const NetRecord* n = d->pins[p].net) __builtin_prefetch(n);
        }
        if (nets_ahead && i + 1 < all.size()) {
          const DeviceRecord* d = all[i + 1];
          const NameTable& nets = flat->nets;
          if (!d->call && nets.buckets)
            for (int p = 0; p < d->pin_count; ++p) {
              const NetRecord* n = d->pins[p].net;
              if (!n || n->partner) continue;
              // The mask finds the bucket only because the number of buckets is a power of two.
              __builtin_prefetch(&nets.buckets[n->hash & uint32_t(nets.bucket_count - 1)]);
              if (n->prev) __builtin_prefetch(n->prev, 1);
              if (n->next) __builtin_prefetch(n->next, 1);
            }
        }
        // Reset before every visit, since calls, counted-only types and repeated names return
        // without touching it and would otherwise repeat the last answer.
        adopted = false;
        visit(all[i]);
        taken[i] = adopted;
      }
      finish_top_devices(s, all, taken);
    }
    s->flags &= ~1u;
  }
};

NetRecord* flat_lookup(SubcktRecord* c, const std::string& name) {
  return static_cast<NetRecord*>(lookup_name(c->nets, name));
}

// Takes the net out of the name table and leaves the record in place, so a pointer still held
// elsewhere can recognise it by NET_REMOVED.
void remove_flat_net(SubcktRecord* c, NetRecord* n) {
  unlink_entry(c->nets, n);
  n->flags |= NET_REMOVED;
}

// Re-reads a stored statement line with the netlist's lexer.
void reread(StatementItem* item) {
  LexState& L = lex();
  L.file_name = item->file_name;
  L.line_number = item->line_number;
  set_current_line(item->line_text);
}

// Gives an empty list when the netlist has no statement of this kind, so callers loop over it
// without a test.
std::vector<StatementItem*> statement_items(const NameTable& t, const char* kind) {
  std::vector<StatementItem*> v;
  if (auto* s = static_cast<StatementList*>(lookup_name(t, kind)))
    for (StatementItem* i = s->first; i; i = i->next) v.push_back(i);
  return v;
}

// star admits the power, ground and clock words as well. An unknown word gives all bits set, which
// callers must test for before they combine the result with net flags.
uint32_t external_type(const std::string& w, bool star) {
  if (w == "INPUT") return PAD_INPUT;
  if (w == "OUTPUT") return PAD_OUTPUT;
  if (w == "BIDIRECTIONAL") return PAD_BIDIR;
  if (star && w == "POWER") return PAD_POWER;
  if (star && w == "GROUND") return PAD_GROUND;
  if (star && w == "CLOCK") return PAD_CLOCK;
  return uint32_t(-1);
}

// Called after a whole group of statements, so that several errors can be reported before the run
// stops. Warnings alone do not stop it.
void check_statement_errors() {
  if (msg().errors > 0)
    fatal_error("^There are %d warning(s) and %d error(s).\nCannot run ZOV.", msg().warnings,
                msg().errors);
}

void missing_net(const std::string& name) {
  report_error_or_warning("Net <<%s>> does not exist in schematic netlist.", name.c_str());
}

// Brings the sizes of each flat device to the form the size comparison reads. L, W and V are
// worked on as copies and stored together at the end; the early returns leave the record's own
// sizes as they were, apart from a value taken from the model's area.
void scale_device_parameters(SubcktRecord* flat) {
  auto scale = [](DeviceRecord* d) {
    int t = device_type_of(d);
    if (t < 0 || t > 28) return;
    ModelRecord* m = d->model;
    const TypeControl& tc = ctl().types[t];
    float Fs = tc.length_width_scale, Fv = tc.value_scale;
    float mM = m ? m->M : 0, area = m ? m->AREA : 0;
    float lo = m ? m->LOFFSET : 0, wo = m ? m->WOFFSET : 0;
    float L = d->length, W = d->width, V = d->value;
    bool sized = L != 0 || W != 0 || V != 0;
    bool drawn = d->flags & DEV_DRAWN;
    auto scale_lw = [&]() {
      if (Fs != 0) {
        L *= Fs;
        W *= Fs;
      }
      // The offsets are added after the scale, so they are in scaled units, and the multiplier
      // then widens the result. L = 2 and W = 10 with scale 0.5, offsets 0.1 and -0.5 and
      // multiplier 3 give L = 1.1 and W = 13.5.
      L += lo;
      W += wo;
      // The instance multiplier, else the model's: the same on both sides.
      if (V != 0) W *= V;
      else if (mM != 0) W *= mM;
    };
    bool cap = t == 18 || t == 19 || t == 25 || t == 26;
    bool res = (t >= 20 && t <= 23) || t == 27 || t == 28;
    if (t == 24) return;
    // A device without any size takes the model's area as its value where the type allows it.
    // Otherwise DEV_NO_PARAMS marks the sizes as unknown, which compare_device_parameters() treats
    // as an error instead of comparing zeros.
    if (!sized) {
      if (t == 6 || t == 7 || cap || res) d->flags |= DEV_NO_PARAMS;
      else if (area != 0) d->value = area;
      else d->flags |= DEV_NO_PARAMS;
      return;
    }
    if (t == 6 || t == 7) {
      scale_lw();
    } else if (cap || res) {
      if (drawn) {
        scale_lw();
        if (cap) {
          // From here the width holds the area and the length the perimeter, which is why the
          // comparison looks at the width alone. L = 2 and W = 3 give A = 6 and P = 10; with
          // coefficients 0.5 and 0.1 the value is 3 + 1 = 4.
          float A = L * W, P = 2 * L + 2 * W;
          V = A;
          W = A;
          L = P;
          if ((m->flags & MF_C_PERIMETER) && (m->flags & MF_C_AREA)) {
            if (m->c_area_or_ohms != 0 || m->c_perimeter_or_r_contact != 0) {
              // With a value worked out the device no longer counts as drawn, so it is compared by
              // value with the other side.
              d->flags &= ~uint32_t(DEV_DRAWN);
              V = A * m->c_area_or_ohms + m->c_perimeter_or_r_contact * P;
            } else {
              d->flags |= DEV_DRAWN;
            }
          }
        } else if ((m->flags & MF_R_CONTACT) && (m->flags & MF_OHMS_PER_SQUARE) && W != 0) {
          if (m->c_area_or_ohms != 0 || m->c_perimeter_or_r_contact != 0) {
            d->flags &= ~uint32_t(DEV_DRAWN);
            // The length over the width is the number of squares: L = 10 and W = 2 at 100 ohms per
            // square and a contact of 5 give 505. A zero width never gets here, and the device
            // then stays drawn.
            V = (L / W) * m->c_area_or_ohms + m->c_perimeter_or_r_contact;
          } else {
            d->flags |= DEV_DRAWN;
          }
        }
      } else {
        // Given by value: the instance multiplier V, else the model's M,
        // scales the value as on the layout side.
        if (cap) V = V != 0 ? V * L : mM != 0 ? mM * L : L;
        else V = V != 0 ? L / V : mM != 0 ? L / mM : L;
        // The given value came in the length field and has moved to V. Multiplied copies add up
        // for capacitors and divide for resistors: 2 times 3 gives 6, while 600 with 3 gives 200.
        L = 0;
        if (Fv != 0) V *= Fv;
      }
    } else if (drawn) {
      scale_lw();
    } else {
      // For the remaining types the result is the given length, times the multiplier, times the
      // model's area and M where there are any. L = 2, V = 3 and an area of 5 give 6, then 30, and
      // an M of 2 makes the value 60.
      if (V != 0 && L != 0) V = V * L;
      if (V == 0) V = L;
      L = area != 0 ? area : 1.0f;
      if (V != 0) L = V * L;
      V = mM != 0 ? L * mM : L;
    }
    d->length = L;
    d->width = W;
    d->value = V;
  };
  // The devices listed first, in the table's order, each record loaded a
  // few ahead of its turn (the table is not changed meanwhile).
  std::vector<DeviceRecord*, HugePageAllocator<DeviceRecord*>> all;
  all.reserve(size_t(std::max(flat->devices.entry_count, 0)));
  list_entries<DeviceRecord>(flat->devices, all);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i + 8 < all.size()) prefetch_device_record(all[i + 8]);
    scale(all[i]);
  }
}

void apply_subckt_external_statements(SubcktRecord* top, SubcktRecord* flat) {
  std::string buf;
  // Kept outside the loop, so a statement whose type word is not recognised takes the type of the
  // one before it.
  uint32_t type = 0;
  for (StatementItem* item : statement_items(top->statements, "EXTERNAL")) {
    reread(item);
    next_token(buf);
    next_token(buf);
    uint32_t t = external_type(buf, false);
    if (t != uint32_t(-1)) type = t;
    next_token(buf);
    std::string name = normalize_node_name(buf);
    NetRecord* n = flat_lookup(flat, name);
    if (!n) {
      missing_net(name);
      break;
    }
    n->flags = (n->flags & ~uint32_t(NET_LOCAL)) | NET_PIN | type;
  }
  check_statement_errors();
}

// The groups run in a fixed order on the same flat nets. VIRTUAL removes the nets it merges from
// the name table, so the POWER and GROUND statements after it find only the surviving name, while
// NOC, EXTERNAL2 and PINS still find every net.
void apply_schematic_statements(SubcktRecord* flat) {
  DbState& D = db();
  const NameTable& st = D.statements[D.current];
  std::string buf;
  // Skips the statement's keyword and hands each further word to f until f returns false. A
  // LineAbort gives up this one statement, and the caller goes on with the next.
  auto for_names = [&](StatementItem* item, auto&& f) {
    try {
      reread(item);
      next_word(buf);
      while (!at_line_end()) {
        next_word(buf);
        if (!f(buf)) return;
      }
    } catch (const LineAbort&) {
    }
  };
  for (StatementItem* item : statement_items(st, "NOC"))
    for_names(item, [&](std::string& name) {
      NetRecord* n = flat_lookup(flat, normalize_node_name(name));
      if (!n) { missing_net(name); return false; }
      n->flags |= NET_NOC;
      // The devices on the net are marked from its connections as they are now, before any virtual
      // merge adds to them.
      for (ConnectionNode* c = n->connections; c; c = c->next) c->device->flags |= DEV_NOC;
      return true;
    });
  uint32_t type = 0;
  for (StatementItem* item : statement_items(st, "EXTERNAL2")) try {
    reread(item);
    next_word(buf);
    next_word(buf);
    std::string name = normalize_node_name(buf);
    NetRecord* n = flat_lookup(flat, name);
    if (!n) { missing_net(name); continue; }
    n->flags = (n->flags & ~uint32_t(NET_LOCAL)) | NET_PIN;
    // A line that ends after the name makes the net a pin without a pad type. A word that is not a
    // type repeats the last type recognised.
    if (!at_line_end()) {
      next_word(buf);
      uint32_t t = external_type(buf, true);
      if (t != uint32_t(-1)) type = t;
      n->flags |= type;
    }
  } catch (const LineAbort&) {
  }
for (StatementItem* item : statement_items(st, "PINS"))
    for_names(item, [&](std::string& raw) {
      std::string name = raw;
      // The suffix is cut off before the name is normalized, so that the lookup sees the bare net
      // name.
      uint32_t pad = strip_pad_suffix(name);
      name = normalize_node_name(name);
      NetRecord* n = flat_lookup(flat, name);
      if (!n) { missing_net(name); return false; }
      n->flags = (n->flags & ~uint32_t(NET_LOCAL)) | NET_PIN | pad;
      return true;
    });
  if (ctl().virtual_connections) {
    for (StatementItem* item : statement_items(st, "VIRTUAL")) try {
      reread(item);
      next_word(buf);
      // All names are resolved before anything is merged, so a statement with a missing or
      // repeated net changes no connection.
      std::vector<NetRecord*> nets;
      std::vector<std::string> names;
      bool bad = false;
      while (!at_line_end()) {
        next_word(buf);
        std::string name = normalize_node_name(buf);
        NetRecord* n = flat_lookup(flat, name);
        if (!n) { missing_net(name); bad = true; break; }
        for (NetRecord* o : nets)
          if (o == n) { report_error_or_warning("Duplicate Net."); bad = true; }
        if (bad) break;
        nets.push_back(n);
        names.push_back(name);
      }
      if (bad || nets.size() < 2) continue;
      NetRecord* first = nets[0];
      ++flat->net_totals[10];
      first->flags |= NET_VIRTUAL;
      print_message("  Processing net: %s\n  Net[%s] <= Nets[%s", first->name, first->name,
                    first->name);
      for (size_t i = 1; i < nets.size(); ++i) {
        NetRecord* o = nets[i];
        print_message(" : %s", o->name);
        ConnectionNode* c = o->connections;
        while (c) {
          // The successor is read first, because the node's links are overwritten as it moves to
          // the front of the first net's list.
          ConnectionNode* next = c->next;
          c->device->pins[c->pin].net = first;
          c->prev = nullptr;
          c->next = first->connections;
          if (first->connections) first->connections->prev = c;
          first->connections = c;
          c = next;
        }
        first->connection_count += o->connection_count;
        o->connections = nullptr;
        o->connection_count = 0;
        remove_flat_net(flat, o);
        // Entries 1 and 8 follow the merge while entry 0 keeps the count from before it.
        --flat->net_totals[1];
        --flat->net_totals[8];
      }
      print_message("]\n");
    } catch (const LineAbort&) {
    }
  }
  for (StatementItem* item : statement_items(st, "POWER"))
    for_names(item, [&](std::string& name) {
      NetRecord* n = flat_lookup(flat, normalize_node_name(name));
      if (!n) { missing_net(name); return false; }
      n->flags |= PAD_POWER;
      return true;
    });
  for (StatementItem* item : statement_items(st, "GROUND"))
    for_names(item, [&](std::string& name) {
      NetRecord* n = flat_lookup(flat, normalize_node_name(name));
      if (!n) { missing_net(name); return false; }
      n->flags |= PAD_GROUND;
      return true;
    });
  for (StatementItem* item : statement_items(st, "RENAME")) {
    ClassSave save;
    // With '=' read as a blank, a pair written as A=B comes out as two words.
    lex().cls[static_cast<unsigned char>('=')] |= CC_BLANK;
    reread(item);
    next_word(buf);
    next_word(buf);
    std::string from = buf;
    next_word(buf);
    NameTable& models = D.saved[D.current].models;
    auto* m = static_cast<ModelRecord*>(lookup_name(models, from));
    if (!m) fatal_error("^Internal error. Model name <<%s>> not found.", from.c_str());
    // The model is unlinked while its old hash still leads to its bucket and linked in again under
    // the new one. Devices refer to the record itself, so they see the new name without being
    // touched.
    unlink_entry(models, m);
    m->name = store_name(buf.c_str());
    m->hash = hash_name(m->name);
    relink_entry(models, m);
  }
  check_statement_errors();
}

// Marks the usual supply names, with or without a trailing colon, on top of what the statements
// gave. Names that are not in the circuit are passed over without a message.
void mark_power_ground_nets(SubcktRecord* flat) {
  for (const char* n : {"VCC", "VDD", "VCC:", "VDD:"})
    if (NetRecord* net = flat_lookup(flat, n)) net->flags |= PAD_POWER;
  for (const char* n : {"GND", "VSS", "GND:", "VSS:"})
    if (NetRecord* net = flat_lookup(flat, n)) net->flags |= PAD_GROUND;
}
}  // namespace

// Flattens the netlist that D.current selects, from its saved block into the working block, and
// records the result in D.flat. The steps build on each other: pins and globals, devices, scaling,
// statements, supply names, and only then the pads, which are made from the final pin flags.
SubcktRecord* build_flat_schematic() {
  DbState& D = db();
  int idx = D.current;
  NetlistBlock& saved = D.saved[idx];
  const std::string& top_name = ctl().top_subckt[idx];
  SubcktRecord* top = static_cast<SubcktRecord*>(lookup_name(saved.subckts, top_name));
  // A subckt that has a record but no definition counts as not found. The message names the
  // command line option or the control file variable, whichever gave the name.
  if (!top || !top->defined) {
    bool from_option = bool(run().opt.top[idx]);
    if (idx == 0 && from_option)
      fatal_error("^Wrong TOPLEVEL subckt. Check -t option in command line.\nError token is  -t<<%s>>.",
                  top_name.c_str());
    if (idx == 0)
      fatal_error(
          "^SUBCKT <<%s>> not found in the schematic file.\nPlease change variable "
          "'TOP_LEVEL_SUBCKT_IN_SCHEMATIC_FILE' in\ncontrol file to appropriate subcircuit.",
          top_name.c_str());
    if (from_option)
      fatal_error("^Wrong TOPLEVEL subckt. Check -t2 option in command line.\nError token is  -t2<<%s>>.",
                  top_name.c_str());
    fatal_error(
        "^SUBCKT <<%s>> not found in the second schematic file.\nPlease change variable "
        "'TOP_LEVEL_SUBCKT_IN_SECOND_SCHEMATIC_FILE' in\ncontrol file to appropriate subcircuit.",
        top_name.c_str());
  }
  D.block.file_name = saved.file_name;
  // Errors met while flattening (an expression dividing by zero) name the
  // netlist being flattened, not the last file read.
  lex().file_name = saved.file_name;
  lex().line_number = 0;
  set_current_line("");
  lex().format = D.format[idx];
  set_char_classes_for_format(D.format[idx]);
  SubcktRecord* flat = new_subckt(D.block.subckts, top->name, top->pin_count);
  D.current_subckt = flat;
  std::vector<std::string> pin_names;
  for (int i = 0; i < top->pin_count; ++i) {
    const char* name = top->pins[i] ? top->pins[i]->name : "";
    // Pins are entered before anything else, so that later steps find them as pins. A name that
    // occurs twice in the pin list shares one net.
    NetRecord* n = static_cast<NetRecord*>(lookup_name(flat->nets, name));
    if (!n) n = new_net(flat->nets, name, NET_PIN);
    flat->pins[i] = n;
    pin_names.push_back(name);
  }
  for_each_entry<NetRecord>(saved.nets, [&](NetRecord* g) {
    // A global that is also a pin of the top circuit stays a pin. An unconnected GND is left out
    // here, and one that is still unconnected after flattening is removed below.
    if (lookup_name(flat->nets, g->name)) return;
    if (!std::strcmp(g->name, "GND") && g->connection_count == 0) return;
    NetRecord* n = new_net(flat->nets, g->name, NET_GLOBAL);
    n->flags |= g->flags & PAD_TYPES;
  });
  Flattener fl;
  fl.flat = flat;
  fl.top = top;
  fl.globals = &saved.params;
  fl.hspice = D.format[idx] == 3;
  fl.flatten_subckt_instance(top, 1, "", pin_names);
  // This has to follow directly, while the top nets still carry the shortcut in partner.
  fl.finish_top();
  for (int st : {0, 1, 8}) {
    // The totals are taken from the tables themselves, so names met twice are counted once.
    flat->dev_totals[st] = flat->devices.entry_count;
    flat->net_totals[st] = flat->nets.entry_count;
  }
  if (NetRecord* gnd = flat_lookup(flat, "GND"))
    if (gnd->connection_count == 0) {
      remove_flat_net(flat, gnd);
      for (int st : {0, 1, 8}) --flat->net_totals[st];
    }
  scale_device_parameters(flat);
  apply_subckt_external_statements(top, flat);
  apply_schematic_statements(flat);
  mark_power_ground_nets(flat);
  for_each_entry<NetRecord>(flat->nets, [&](NetRecord* n) {
    if ((n->flags & NET_KIND) == NET_PIN) {
      PadRecord* p = new_pad(D.block.pads, n->name);
      p->net = n;
      p->pad_types = n->flags & PAD_TYPES;
    }
  });
  // Statements can turn further nets into pins: two pins and one more from PINS make three pads.
  // The pin array is then made anew and filled in the order of the pad table, so the pins no
  // longer stand in the order of the subckt line.
  if (D.block.pads.entry_count > flat->pin_count) {
    flat->pin_count = D.block.pads.entry_count;
    flat->pins = static_cast<NetRecord**>(arena_alloc(sizeof(NetRecord*) * size_t(flat->pin_count)));
    int i = 0;
    for_each_entry<PadRecord>(D.block.pads, [&](PadRecord* p) { flat->pins[i++] = p->net; });
  }
  D.flat[idx] = flat;
  return flat;
}

}  // namespace zov
