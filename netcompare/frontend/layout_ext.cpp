// The extracted netlist read into the flat layout circuit: the file opened and
// checked at the .EXT line, the top circuit's records read in one pass when
// the netlist is flattened, and every device instance turned into devices of
// the ordinary types with their sizes from the extractor's measurements, the
// model cards and the value texts; pads, compound devices (multi-emitter and
// multi-collector transistors and the fixed AD_ groups) and instances of
// device types bound to subckts are made here too.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "platform/files.h"

namespace zov {

namespace ef = formats::extfile;

namespace {

// Leaves a billion running numbers above the layout's nodes.
constexpr int32_t kHighestLayoutNode = (int32_t(1) << 30) - 1;

// Works on the netlist whose index is in db().current, so that index must be set before anything
// here is called. open_extracted_netlist checks the file and keeps its tables and reader in
// layout().ext; build_flat_layout later reads the top circuit's records through RecordReader,
// which makes the nets, devices, pads and labels, and then closes the reader. Names of nets and
// devices are the extractor's numbers written as text, which is how later text records find their
// device or net.
int current() { return db().current; }
ExtractedNetlist& ext() { return layout().ext[current()]; }

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Device and pad coordinates are kept in thousandths of a user unit.
int32_t thousandths(double v) {
  // Values beyond 32 bits are clamped, because converting them directly would be undefined
  // behaviour. A NaN is the one value that differs from itself and becomes 0. For example, 2.5
  // gives 2500.
  double t = std::nearbyint(v * 1000.0);
  if (!(t == t)) return 0;
  if (t > double(INT32_MAX)) return INT32_MAX;
  if (t < double(INT32_MIN)) return INT32_MIN;
  return int32_t(t);
}

// Names part i of an instance that is split into several devices. With '_' as the cell character,
// part 3 of device 12 is "12_3"; a zero character is left out.
std::string split_name(int32_t number, int i) {
  std::string s = std::to_string(number);
  if (char c = ctl().device_cell_char) s += c;
  return s + std::to_string(i);
}

// Searches the saved model table of the current netlist, whereas the check in
// open_extracted_netlist uses the table of the block being read. Type names are put in upper case
// for both.
ModelRecord* layout_model(const std::string& type_name) {
  return static_cast<ModelRecord*>(lookup_name(db().saved[current()].models, upper(type_name)));
}

[[noreturn]] void undefined_model(const std::string& name) {
  fatal_error("^Model <<%s>> referenced but not defined.\nDefine using *.LAYMODEL card.",
              name.c_str());
}

// ---------------------------------------------------------------- dumps

void dump_ext_header(const ExtractedNetlist& E) {
  const ef::Header& h = E.header;
  print_to_log("\n*************** HEADER OF EXT FILE ***************\n");
  print_to_log("FILE HEADER:\n");
  print_to_log("    file_flag: %s\n", h.file_flag.c_str());
  print_to_log("   written_by: %s\n", h.written_by.c_str());
  print_to_log("dbase version: %d\n", int(h.dbase_version));
  print_to_log("  top circuit: %d\n", int(h.top_circuit));
  print_to_log("       n_ckts=%-4d  ckt_table_pos=%x\n", int(h.n_ckts), unsigned(h.ckt_table_pos));
  print_to_log("       n_devs=%-4d  dev_table_pos=%x\n", int(h.n_devs), unsigned(h.dev_table_pos));
  print_to_log("CIRCUIT TABLE:\n");
  print_to_log("ckt_no n_recs start_pos max_local_node max_node       name           depth flattened\n");
  for (const ef::CircuitEntry& c : E.circuits)
    print_to_log("%-6d %-6d %-9x %-14d %-14d %-14s %-5d %-5d\n", int(c.ckt_no), int(c.n_recs),
                 unsigned(c.start_pos), int(c.max_local_node), int(c.max_node), c.name.c_str(),
                 int(c.depth), int(c.flattened));
  print_to_log("DEVICE TABLE:\n");
  print_to_log("dev_no name           flag\n");
  for (const ef::DeviceEntry& d : E.devices)
    print_to_log("%-6d %-14s %-2d\n", int(d.dev_no), d.name.c_str(), int(d.flag));
}

[[noreturn]] void record_read_error(const ExtractedNetlist& E, const formats::FormatError& e) {
  fatal_error("^Error reading file <<%s>>: %s.", E.name.c_str(), e.what());
}

// Writes to standard output and moves the reader. That does not disturb the later reading, since
// RecordReader::read seeks to the start of its circuit first.
void dump_ext_records(ExtractedNetlist& E) {
  for (size_t t = 0; t < E.circuits.size(); ++t) {
    const ef::CircuitEntry& c = E.circuits[t];
    if (c.n_recs <= 0) continue;
    std::printf("CKT_TYPE: %d NAME: %s RECS: %d START: %x\n", int(t), c.name.c_str(), int(c.n_recs),
                unsigned(c.start_pos));
    std::printf("%-10s %-10s %s\n", "BASE", "INST", "RECORD");
    try {
      E.reader.seek(uint64_t(c.start_pos));
      for (int32_t k = 0; k < c.n_recs; ++k) {
        ef::Record r = E.reader.next();
        const char* kind = ef::record_type_name(r.type);
        switch (r.type) {
          case ef::kBegin:
          case ef::kEnd:
            std::printf("%-10s %-10s %s %s\n", "", "", kind, r.text.c_str());
            break;
          case ef::kDevInst:
          case ef::kDevCellInst: {
            std::printf("%-10s %-10d %s type %d pins %d", "", int(r.number), kind,
                        int(r.device_type), int(r.nodes.size()));
            for (int32_t n : r.nodes) std::printf(" %d", int(n));
            std::printf("\n");
            break;
          }
          case ef::kCktInst:
            std::printf("%-10d %-10d %s circuit %d connections %d\n", int(r.node_base),
                        int(r.number), kind, int(r.circuit_type), int(r.connections.size()));
            break;
          default:
            std::printf("%-10s %-10d %s %s\n", "", int(r.value), kind[0] ? kind : "?",
                        r.text.c_str());
        }
      }
    } catch (const formats::FormatError& e) {
      record_read_error(E, e);
    }
  }
}

// ---------------------------------------------------------------- templates

struct Family {
  // The _s names are taken when the model has MF_SWAP, the _a names otherwise. A null small name
  // with type -1 means that the family has just the larger template.
  const char* small_s;
  const char* small_a;
  int small_type;
  const char* large_s;
  const char* large_a;
  int large_type;
};

// The templates of each layout device type (smaller and larger pin count);
// the first name is used when the model's SWAP bit is set.
bool family_of(int code, Family* f) {
  switch (code) {
    case 0: *f = {"gfet_s", "gfet_a", 0, "gfet4_s", "gfet4_a", 1}; return true;
    case 2: *f = {"nfet_s", "nfet_a", 2, "nfet4_s", "nfet4_a", 4}; return true;
    case 3: *f = {"pfet_s", "pfet_a", 3, "pfet4_s", "pfet4_a", 5}; return true;
    case 6: *f = {nullptr, nullptr, -1, "nmos_s", "nmos_a", 6}; return true;
    case 7: *f = {nullptr, nullptr, -1, "pmos_s", "pmos_a", 7}; return true;
    case 8: *f = {"npn_s", "npn_a", 8, "npn4_s", "npn4_a", 12}; return true;
    case 9: *f = {"pnp_s", "pnp_a", 9, "pnp4_s", "pnp4_a", 13}; return true;
    case 10: *f = {"lnpn_s", "lnpn_a", 10, "lnpn4_s", "lnpn4_a", 14}; return true;
    case 11: *f = {"lpnp_s", "lpnp_a", 11, "lpnp4_s", "lpnp4_a", 15}; return true;
    case 16: *f = {"diode_a", "diode_a", 16, "diode3_a", "diode3_a", 17}; return true;
    case 18: *f = {"cap_s", "cap_a", 18, "cap3_s", "cap3_a", 19}; return true;
    case 20: *f = {"res_s", "res_s", 20, "res3_s", "res3_s", 21}; return true;
    case 22: *f = {"ind_s", "ind_s", 22, "ind3_s", "ind3_s", 23}; return true;
    case 24: *f = {nullptr, nullptr, -1, "txln_a", "txln_a", 24}; return true;
    case 25: *f = {"pcap_s", "pcap_a", 25, "pcap3_s", "pcap3_a", 26}; return true;
    case 27: *f = {"pres_s", "pres_s", 27, "pres3_s", "pres3_s", 28}; return true;
    default: return false;
  }
}

[[noreturn]] void pin_count_error(int pins, const char* must, const ModelRecord* m) {
  fatal_error("^Inconsistent number of pins[= %d]. Must be %s.\nDevice name : <<%s>>", pins, must,
              m->name);
}

// The pin-count check and the template; *used is the number of the record's
// pins that are connected.
DeviceTemplate* select_layout_template(const ModelRecord* m, int code, int pins, int* used) {
  // The number of pins used comes from the record and the control setting. A two-terminal family
  // with 3 pins and setting 2 uses 2, dropping the third; with 2 pins and setting 3 it is an
  // error; with other settings the record's count stands. The three-terminal families follow the
  // same pattern with 3 and 4.
  Family f{};
  if (!family_of(code, &f)) fatal_error("^Internal error. Unknown device type. Device: %d.", code);
  const ControlSettings& C = ctl();
  int n;
  if (code == 6 || code == 7 || code == 24) {
    if (pins != 4) pin_count_error(pins, "4", m);
    n = 4;
  } else if (f.small_type == 16 || f.small_type == 18 || f.small_type == 20 ||
             f.small_type == 22 || f.small_type == 25 || f.small_type == 27) {
    int setting = code == 16   ? C.pins_diode
                  : code == 22 ? C.pins_inductor
                  : (code == 18 || code == 25) ? C.pins_capacitor
                                                : C.pins_resistor;
    if (pins != 2 && pins != 3) pin_count_error(pins, "2 or 3", m);
    n = pins;
    if (setting == 2) n = 2;
    else if (setting == 3 && pins == 2) pin_count_error(pins, "3", m);
  } else {
    int setting = code == 0 ? C.pins_gaasfet : (code == 2 || code == 3) ? C.pins_jfet : C.pins_bipolar;
    if (pins != 3 && pins != 4) pin_count_error(pins, "3 or 4", m);
    n = pins;
    if (setting == 3) n = 3;
    else if (setting == 4 && pins == 3) pin_count_error(pins, "4", m);
  }
  // A three-terminal family takes its larger template for any count other
  // than 3, a two-terminal family for any other than 2.
  bool two_terminal = f.small_type >= 16;
  bool small = f.small_s && (two_terminal ? n == 2 : n == 3);
  // Applies to both sizes of a family, so the pin count and the swap bit pick the template
  // independently of each other.
  bool swap = m->flags & MF_SWAP;
  const char* base = small ? (swap ? f.small_s : f.small_a) : (swap ? f.large_s : f.large_a);
  int type = small ? f.small_type : f.large_type;
  *used = n;
  return get_device_template(base, type, n);
}

// ---------------------------------------------------------------- devices

DeviceRecord* create_layout_device(SubcktRecord* flat, const std::string& name, int pins,
                                   int32_t x, int32_t y) {
  if (lookup_name(flat->devices, name)) {
    // A repeated device number ends the run except at debug level 1, where it is reported and a
    // device is created all the same.
    if (run().debug_level != 1)
      fatal_error("^Internal error. Multiple instances of device <<%s>>.", name.c_str());
    print_message("Internal error. Multiple instances of device <<%s>>.\n", name.c_str());
  }
  DeviceRecord* d = new_device(flat->devices, name.c_str(), pins);
  d->x = x;
  d->y = y;
  return d;
}

// Adds the device to the counts of slots 0, 1 and 8, the same slots whose totals build_flat_layout
// fills in. The callers set the template before they call this, and the count is kept by device
// type.
void count_new_device(SubcktRecord* flat, DeviceRecord* d) {
  for (int st : {0, 1, 8}) count_device(flat, st, device_type_of(d), 1);
}

void connect_layout_pins(SubcktRecord* flat, DeviceRecord* d, const std::vector<int32_t>& nodes,
                         int count) {
  // count can be smaller than the record's node list when the pin setting drops a pin. The surplus
  // nodes are then not connected, and no net is made for them on this account.
  for (int i = 0; i < count && size_t(i) < nodes.size(); ++i) {
    // Nodes 0 and -1 mark a pin the extractor found open: it gets a net of
    // its own, numbered above the layout's nodes, and is shorted to nothing.
    int32_t node = nodes[size_t(i)];
    std::string name = node > 0 ? std::to_string(node) : std::to_string(++db().running_number[db().current]);
    // A net comes into being when the first pin refers to its node number, and later pins find it
    // by that name. A node given twice for one device counts as two connections.
    auto* n = static_cast<NetRecord*>(lookup_name(flat->nets, name));
    if (!n) n = new_net(flat->nets, name.c_str(), NET_LOCAL);
    ++n->connection_count;
    add_connection(n, d, i);
  }
}

enum Kind { K_FET, K_MOS, K_CAP, K_RES, K_IND, K_TXLN, K_OTHER };
// K_FET is wider than its name: besides types 0 to 5 it takes in the bipolar types 8 to 15 and the
// diodes 16 and 17, which are sized by the same rules.
Kind kind_of_type(int t) {
  if ((t >= 0 && t <= 5) || (t >= 8 && t <= 17)) return K_FET;
  if (t == 6 || t == 7) return K_MOS;
  if (t == 18 || t == 19 || t == 25 || t == 26) return K_CAP;
  if (t == 20 || t == 21 || t == 27 || t == 28) return K_RES;
  if (t == 22 || t == 23) return K_IND;
  if (t == 24) return K_TXLN;
  return K_OTHER;
}

// Length, width and value of a device instance from its measurements: F the
// measurement flag of its type, K its shape, A and B the two measurements and
// n the vertices of its outline.
void set_layout_device_sizes(DeviceRecord* d, const ModelRecord* m, int F, int K, double A,
                             double B, int n) {
  int t = device_type_of(d);
  double L = 0, W = 0, V = 0;
  uint32_t add = 0;
  // Card sizes count only if both are given, since 0 means that a field is not set. In the
  // measurements B is the length and A the width, and the model's offsets are added to either
  // source.
  bool card_lw = m->L != 0 && m->W != 0;
  double ML = double(m->L) + m->LOFFSET, MW = double(m->W) + m->WOFFSET;
  double OL = B + m->LOFFSET, OW = A + m->WOFFSET;
  bool done = false;  // "nothing more is done": the multiplier is not applied again
  auto no_params = [&]() { add |= DEV_NO_PARAMS; };
  auto area_fallback = [&]() {
    if (m->AREA != 0) V = m->AREA;
    else no_params();
  };
  switch (kind_of_type(t)) {
    case K_FET:
    case K_MOS:
      // Without measurements the model card supplies the size: length and width first, then an
      // area. If it has neither, the device is marked as having no parameters.
      if (F == 0) {
        if (card_lw) {
          L = ML;
          W = MW;
          add |= DEV_USER_SIZE | DEV_DRAWN;
        } else if (m->AREA != 0) {
          V = m->AREA;
          add |= DEV_USER_SIZE;
        } else {
          no_params();
        }
      } else if (F == 2) {
        // With area and perimeter measured, just the area is used for these types. A measured 0
        // falls back to the card's area.
        V = A;
        if (A == 0) area_fallback();
      } else if (F == 1) {
        // A zero length or width counts as not measured, so the card's pair is used if it is
        // complete.
        if (A == 0 || B == 0) {
          if (card_lw) {
            L = ML;
            W = MW;
            add |= DEV_DRAWN;
          } else {
            add |= DEV_NO_PARAMS | (K == 4 ? DEV_OTHER_SHAPE : 0u);
          }
        } else if (K == 1) {
          // Each outline shape has its own permission bit on the model card. Without it the
          // measured size is discarded and the device carries no parameters.
          if (m->flags & MF_BOX_GM) {
            L = OL;
            W = OW;
            add |= DEV_DRAWN;
          } else {
            no_params();
          }
        } else if (K == 2) {
          if (m->flags & MF_MANHATTAN_GM) {
            L = OL;
            W = OW;
            add |= DEV_DRAWN;
            if (n >= 5) {
              // n / 2 - 2 is the number of bends in a right-angled outline: 4 vertices give 0, 6
              // give 1 and 8 give 2. With 8 vertices, BENDS_CR 0.5, L 2 and W 20, the correction
              // is 2 * 0.5 * 2 = 2 and W becomes 18. A correction below 0 or above W is ignored.
              double c = double(n / 2 - 2) * m->BENDS_CR * L;
              if (c >= 0 && c <= W) W -= c;
            }
          } else {
            no_params();
          }
        } else if (K == 4) {
          if (m->flags & MF_REST_GM) {
            L = OL;
            W = OW;
            add |= DEV_OTHER_SHAPE | DEV_DRAWN;
          } else {
            add |= DEV_OTHER_SHAPE | DEV_NO_PARAMS;
          }
        }
      } else if (kind_of_type(t) == K_MOS) {
        fatal_error("^Internal error. MOSFETs should have l and w. Flag: %d.", F);
      } else {
        fatal_error("^Internal error. Should have area and perimeter. Flag: %d.", F);
      }
      break;
    case K_CAP: {
      bool sized = true;
      if (F == 1) {
        add |= DEV_DRAWN;
        // Just a length and a width are known here, so their product stands in for the area and
        // the perimeter stays 0.
        W = A * B;
      } else if (F == 2) {
        L = B;
        W = A;
      } else if (F == 0) {
        if (m->AREA != 0 && m->PERIMETER != 0) {
          add |= DEV_USER_SIZE;
          L = m->PERIMETER;
          W = m->AREA;
        } else if (card_lw) {
          add |= DEV_USER_SIZE | DEV_DRAWN;
          W = double(m->L) * m->W;
        } else if (m->VALUE != 0) {
          // The multiplier is already in this value. Setting done keeps the common step at the end
          // from applying it a second time.
          V = m->M != 0 ? double(m->VALUE) * m->M : double(m->VALUE);
          add |= DEV_USER_SIZE;
          done = true;
          sized = false;
        } else {
          no_params();
          sized = false;
        }
      } else {
        fatal_error("^Internal error. CAPACITOR should have area and perimeter. Flag: %d.", F);
      }
      if (sized) {
        // Area in the width, perimeter in the length.
        if ((m->flags & MF_C_PERIMETER) && (m->flags & MF_C_AREA) &&
            (m->c_area_or_ohms != 0 || m->c_perimeter_or_r_contact != 0))
          V = double(m->c_area_or_ohms) * W + double(m->c_perimeter_or_r_contact) * L;
        else
          add |= DEV_DRAWN;
      }
      break;
    }
    case K_RES: {
      // Raw length and width without offsets. They are tested for zero first, because an offset
      // added earlier could hide a missing measurement.
      double WL = 0, WW = 0;
      bool from_card = false;
      if (F == 1) {
        WL = B;
        WW = A;
      } else if (F == 0) {
        if (card_lw) {
          WL = m->L;
          WW = m->W;
          add |= DEV_USER_SIZE;
          from_card = true;
        } else if (m->VALUE != 0) {
          V = m->M != 0 ? double(m->VALUE) * m->M : double(m->VALUE);
          add |= DEV_USER_SIZE;
          done = true;
        } else {
          no_params();
          done = true;
        }
      } else {
        fatal_error("^Internal error. RESISTOR should have l and w. Flag: %d.", F);
      }
      // A value from the card, or no data at all, leaves nothing to derive from geometry.
      if (done) break;
      if (from_card) {
        // Given by the card: its length and width with their offsets.
        L = ML;
        W = MW;
      } else if (WL == 0 || WW == 0) {
        if (card_lw) {
          L = ML;
          W = MW;
        } else {
          add |= DEV_NO_PARAMS | (K == 4 ? DEV_OTHER_SHAPE : 0u);
          break;
        }
      } else if (K == 1) {
        if (!(m->flags & MF_BOX_GM)) {
          no_params();
          break;
        }
        L = WL + m->LOFFSET;
        W = WW + m->WOFFSET;
      } else if (K == 2) {
        if (!(m->flags & MF_MANHATTAN_GM)) {
          no_params();
          break;
        }
        L = WL + m->LOFFSET;
        W = WW + m->WOFFSET;
        if (n > 4) {
          // The mirror image of the transistor case: the bends shorten the length in proportion to
          // the width. With 6 vertices, BENDS_CR 0.5, W 2 and L 10, the correction is 1 and L
          // becomes 9. Here a correction outside 0 to L makes the device lose its parameters
          // instead of being ignored.
          double c = double(n / 2 - 2) * m->BENDS_CR * W;
          if (c >= 0 && c <= L) L -= c;
          else {
            no_params();
            break;
          }
        }
      } else if (K == 4) {
        if (!(m->flags & MF_REST_GM)) {
          add |= DEV_OTHER_SHAPE | DEV_NO_PARAMS;
          break;
        }
        L = WL + m->LOFFSET;
        W = WW + m->WOFFSET;
        add |= DEV_OTHER_SHAPE;
      } else {
        L = WL;
        W = WW;
      }
      double ops = m->c_area_or_ohms, rc = m->c_perimeter_or_r_contact;
      if ((m->flags & MF_OHMS_PER_SQUARE) && W != 0 && (rc != 0 || m->R2_CONTACT != 0 || ops != 0)) {
        // The enclosing test has ruled out W = 0. With L 20 and W 2 there are 10 squares; at 50
        // ohms per square and a contact resistance of 5 the first form gives 505.
        double squares = L / W;
        if (m->flags & MF_R_CONTACT) {
          V = squares * ops + rc;
        } else if (m->flags & MF_R2_CONTACT) {
          // Contact resistance that shrinks with the width: with R2_CONTACT 6, W 2 and R2_WIDTH 1
          // it adds 6 / 3 = 2. If the offset makes the width zero or negative, the plain W, known
          // to be nonzero, divides instead.
          double wide = W + m->R2_WIDTH;
          V = double(m->R2_CONTACT) / (wide > 0 ? wide : W) + squares * ops;
        } else {
          V = squares;
        }
      } else {
        add |= DEV_DRAWN;
      }
      break;
    }
    case K_IND:
      if (F == 1) {
        L = OL;
        W = OW;
        add |= DEV_DRAWN;
      } else if (F == 2) {
        W = A;
        L = B;
        // Tells that width and length hold an area and a perimeter here, unlike the other measured
        // case, where they are a real width and length.
        add |= DEV_IND_AREA;
      } else if (F == 0) {
        if (m->AREA != 0 && m->PERIMETER != 0) {
          W = m->AREA;
          L = m->PERIMETER;
          add |= DEV_USER_SIZE | DEV_IND_AREA;
        } else if (card_lw) {
          L = ML;
          W = MW;
          add |= DEV_USER_SIZE | DEV_DRAWN;
        } else if (m->VALUE != 0) {
          V = m->M != 0 ? double(m->VALUE) * m->M : double(m->VALUE);
          add |= DEV_USER_SIZE;
          done = true;
        } else {
          no_params();
        }
      }
      break;
    case K_TXLN:
      if (F == 0 && m->VALUE != 0) V = m->VALUE;
      else no_params();
      break;
    default:
      fatal_error("^Internal error. Unknown device type. Device %d.", t);
  }
  d->flags |= add;
  // The multiplier scales whatever describes the device: the width if it is marked DEV_DRAWN,
  // otherwise the value. With M = 2 a drawn width of 5 becomes 10. An M of 0 means that none was
  // given and is not applied.
  if (!done && !(d->flags & DEV_NO_PARAMS) && m->M != 0) {
    if (d->flags & DEV_DRAWN) W *= m->M;
    else V *= m->M;
  }
  d->length = float(L);
  d->width = float(W);
  d->value = float(V);
}

// The measurement flag of a device type: width and length, area and
// perimeter, or neither.  A type that may carry either (both bits) is read by
// its record: the extractor gives a shape only with a width and a length.
int measurement_flag(uint8_t table_flag, uint8_t shape) {
  int f = table_flag & (ef::kWidthLength | ef::kAreaPerimeter);
  // When both bits are set, a nonzero shape in the record selects 1, length and width, and shape 0
  // selects 2, area and perimeter.
  if (f == (ef::kWidthLength | ef::kAreaPerimeter)) f = shape ? 1 : 2;
  return f;
}

void log_text(const char* kind, const std::string& text, int value) {
  if (run().debug_level == 7) print_to_log("%-15s %-20s %d\n", kind, text.c_str(), value);
}

// A parameter text (VALUE, AREA, L or W and a value) applied to a device; the
// bits say whether the device then has given parameters.
void apply_parameter_text(DeviceRecord* d, const std::string& text) {
  if (!apply_value_text(d, text)) return;
  // A text that sets its field to 0 on a device without sizes changes no flags, so the device
  // still counts as having no parameters.
  if (d->length != 0 || d->width != 0 || d->value != 0) {
    d->flags &= ~uint32_t(DEV_NO_PARAMS);
    d->flags |= DEV_USER_SIZE;
  }
}

// Reads one circuit's records in order. Both next and next_text advance count, so records that an
// instance consumes itself are included when the main loop compares count with total.
struct RecordReader {
  SubcktRecord* flat;
  ExtractedNetlist& E;
  int32_t count = 0;   // records read of the circuit
  int32_t total = 0;   // records of the circuit

  ef::Record next() {
    try {
      ef::Record r = E.reader.next();
      ++count;
      return r;
    } catch (const formats::FormatError& e) {
      record_read_error(E, e);
    }
  }

  // The records that come with an instance: value texts and pad texts.
  ef::Record next_text() {
    ef::Record r = next();
    // Called where the instance has announced texts that belong to it. Another record type at this
    // point means that the announced number and the stream disagree, so reading stops.
    if (r.type != ef::kValueText && r.type != ef::kDevText && r.type != ef::kNodeText &&
        r.type != ef::kCktText)
      fatal_error("^Internal error. Unexpected record type: %d", int(r.type));
    return r;
  }

  DeviceRecord* device(const std::string& name) {
    return static_cast<DeviceRecord*>(lookup_name(flat->devices, name));
  }

  // The value records of a device cell instance applied to a device.
  void read_device_cell_values(DeviceRecord* d, const ModelRecord* m, int32_t follow) {
    for (int32_t i = 0; i < follow; ++i) {
      ef::Record v = next_text();
      apply_value_text(d, v.text);
      d->flags |= DEV_USER_SIZE;
    }
    // No text gave a usable size, so the model card is consulted as for a device without
    // measurements.
    if (d->length == 0 && d->width == 0 && d->value == 0) {
      set_layout_device_sizes(d, m, 0, 0, 0, 0, 0);
      return;
    }
    switch (kind_of_type(device_type_of(d))) {
      case K_FET: case K_MOS: case K_RES: case K_IND:
        // One given dimension is enough to mark these kinds as drawn.
        if (d->length != 0 || d->width != 0) d->flags |= DEV_DRAWN;
        break;
      case K_CAP:
        if (d->length != 0 && d->width != 0) {
          d->flags |= DEV_DRAWN;
          d->length = d->length * d->width;
        }
        break;
      case K_TXLN:
        break;
      default:
        fatal_error("^Internal error. Unknown device type");
    }
  }

  void make_layout_pad(ModelRecord* m, const ef::Record& r) {
    // A pad is a single connection and is kept in the block's pad table, not among the devices.
    // Its net is remembered by name, which is the node number as text.
    if (r.nodes.size() != 1) pin_count_error(int(r.nodes.size()), "1", m);
    std::string name = std::to_string(r.number);
    NameTable& pads = db().block.pads;
    if (lookup_name(pads, name)) {
      if (run().debug_level != 1)
        fatal_error("^Internal error. Multiple instances of pad device <<%s>>.", name.c_str());
      print_message("Internal error. Multiple instances of pad device <<%s>>.\n", name.c_str());
    }
    PadRecord* p = new_pad(pads, name.c_str());
    p->pad_types = m->pad_types;
    std::string net = std::to_string(r.nodes[0]);
    p->net_name = store_name(net.c_str());
    p->x = thousandths(r.x);
    p->y = thousandths(r.y);
    for (int32_t i = 0; i < r.follow; ++i) {
      // Read before the origin is tested, because a text that is not wanted must still be taken
      // from the stream.
      ef::Record t = next_text();
      log_text("DEV_TEXT_REC", t.text, t.origin);
      std::string text = ctl().labels_upper ? upper(t.text) : t.text;
      if (t.origin != 0) continue;
      // A pad's text labels both the pad, as kind 5, and the net it sits on, as kind 4.
      add_label_text(device_text_table(flat), name.c_str(), text.c_str(), 5);
      add_label_text(flat->object_texts, net.c_str(), text.c_str(), 4);
    }
  }

  // Makes one part of a multi-emitter or multi-collector transistor. The part gets its position,
  // model, template and connections here; its value is left to the caller, which knows the total
  // area and the number of parts.
  DeviceRecord* make_split_device(ModelRecord* m, const std::string& name, int code,
                                  const std::vector<int32_t>& nodes, const ef::Record& r) {
    int used;
    DeviceTemplate* t = select_layout_template(m, code, int(nodes.size()), &used);
    DeviceRecord* d = create_layout_device(flat, name, used, thousandths(r.x), thousandths(r.y));
    d->model = m;
    d->templ = t;
    count_new_device(flat, d);
    connect_layout_pins(flat, d, nodes, used);
    return d;
  }

  void numbered_bipolar(ModelRecord* m, const ef::Record& r, int F, int follow) {
    int k = m->compound_count;
    int pins = int(r.nodes.size());
    // There are k pins for the split terminal and two shared ones. One further pin, if present,
    // goes to every part as its fourth.
    if (pins != k + 2 && pins != k + 3)
      fatal_error("^Insufficient number of pins. Must be %d (or) %d.\nDevice name : <<%s>>", k + 2,
                  k + 3, m->name);
    static const int kPlain[] = {8, 9, 11, 10};  // NPN, PNP, LPNP, LNPN
    // Types 30 to 33 index this table directly. The last two entries are not in numeric order, so
    // type 32 maps to 11 and type 33 to 10.
    int code = kPlain[m->device_type - 30];
    bool emitters = m->flags & MF_EMITTER;
    bool fourth = pins == k + 3;
    const std::vector<int32_t>& p = r.nodes;
    std::vector<DeviceRecord*> made;
    for (int i = 1; i <= k; ++i) {
      std::vector<int32_t> nodes;
      // With k = 3 and MF_EMITTER the parts get pins 0, 1, 2, then 0, 1, 3, then 0, 1, 4. Without
      // it they get 0, 3, 4, then 1, 3, 4, then 2, 3, 4. The shared pins come first in the one
      // layout and last in the other.
      if (emitters) nodes = {p[0], p[1], p[size_t(1 + i)]};
      else nodes = {p[size_t(i - 1)], p[size_t(k)], p[size_t(k + 1)]};
      if (fourth) nodes.push_back(p[size_t(k + 2)]);
      made.push_back(make_split_device(m, split_name(r.number, i), code, nodes, r));
    }
    // The first part collects the value texts meant for the whole instance, and its value is
    // spread over the parts below. This takes compound_count to be at least 1.
    DeviceRecord* first = made[0];
    for (int i = 0; i < follow; ++i) {
      ef::Record v = next_text();
      apply_value_text(first, v.text);
      first->flags |= DEV_USER_SIZE;
    }
    first->length = first->width = 0;
    double area = first->value;
    // A value text outranks the measurement, and the measurement outranks the card's AREA. Flag 1
    // yields the product of the two measurements, flag 2 the first of them.
    if (area == 0) area = F == 1 ? double(r.a) * r.b : F == 2 ? double(r.a) : 0;
    if (area == 0 && m->AREA != 0) {
      area = m->AREA;
      first->flags |= DEV_USER_SIZE;
    }
    bool user = first->flags & DEV_USER_SIZE;
    if (area == 0) {
      for (DeviceRecord* d : made) d->flags |= DEV_NO_PARAMS;
      return;
    }
    // The total is shared equally and then multiplied: an area of 12 over 3 parts with M = 2
    // leaves 8 on each.
    area /= k;
    if (m->M != 0) area *= m->M;
    for (DeviceRecord* d : made) {
      d->value = float(area);
      d->length = d->width = 0;
      // The mark was set on the first part alone, so it is copied to the others along with the
      // value.
      if (user) d->flags |= DEV_USER_SIZE;
    }
  }

  void ad_group(ModelRecord* m, const ef::Record& r, int follow) {
    struct Part {
      int code;             // plain type code
      std::vector<int> pins;  // indexes into the record's pins
    };
    // Required pin counts for types 35 to 41, in that order. They protect the fixed indexes in the
    // part lists below, so the two must be changed together.
    static const int kPins[] = {7, 7, 37, 3, 5, 2, 2};
    int which = m->device_type - 35;
    int pins = int(r.nodes.size());
    if (pins != kPins[which])
      fatal_error("^Insufficient number of pins. Must be %d.\nDevice name : <<%s>>", kPins[which],
                  m->name);
    std::vector<Part> parts;
    double divide = 1;
    switch (m->device_type) {
      case 35:
        parts = {{8, {2, 0, 1}}, {8, {2, 5, 4}}, {8, {2, 5, 6}}};
        divide = 3;
        // The first type 35 model met is remembered, and share_ad_npn_model later gives it to the
        // devices marked DEV_SD_GROUP.
        if (!layout().ad_npn_model) layout().ad_npn_model = m;
        break;
      case 36: parts = {{9, {0, 2, 3}}, {9, {5, 2, 3}}}; divide = 2; break;
      case 37:
        // Builds 24 transistors on 37 pins. Pin 0 is common, pins 1 to 12 serve two transistors
        // each, and pins 13 to 36 serve one each. For j = 1 and 2 the middle index is 1, and for j
        // = 23 and 24 it is 12.
        for (int j = 1; j <= 24; ++j) parts.push_back({8, {0, (j + 1) / 2, 12 + j}});
        divide = 24;
        break;
      case 38: parts = {{9, {0, 1, 2}}}; break;
      // The diode, part 0, has an area of its own. The divisor 2 therefore counts just the two
      // transistors.
      case 39: parts = {{16, {0, 1}}, {8, {1, 3, 2}}, {8, {1, 3, 4}}}; divide = 2; break;
      // Types 40 and 41 repeat an index, which ties two terminals of the transistor to one node.
      case 40: parts = {{3, {0, 0, 1}}}; break;
      case 41: parts = {{2, {0, 1, 1}}}; break;
    }
    std::vector<DeviceRecord*> made;
    for (size_t j = 0; j < parts.size(); ++j) {
      Family f{};
      family_of(parts[j].code, &f);
      bool two = parts[j].code == 16;
      bool swap = m->flags & MF_SWAP;
      // Group parts have 2 or 3 pins, so the smaller template of the family fits and the pin
      // settings are not consulted.
      const char* base = swap ? f.small_s : f.small_a;
      DeviceRecord* d = create_layout_device(flat, split_name(r.number, int(j) + 1),
                                             two ? 2 : 3, thousandths(r.x), thousandths(r.y));
      d->model = m;
      d->templ = get_device_template(base, f.small_type, two ? 2 : 3);
      count_new_device(flat, d);
      std::vector<int32_t> nodes;
      for (int k : parts[j].pins) nodes.push_back(r.nodes[size_t(k)]);
      connect_layout_pins(flat, d, nodes, int(nodes.size()));
      made.push_back(d);
    }
    bool sd = m->device_type == 39;
    if (sd) made[1]->flags |= DEV_SD_GROUP, made[2]->flags |= DEV_SD_GROUP;
    // The target receives the instance's value texts. In type 39 that is the first transistor,
    // since the diode is addressed separately.
    DeviceRecord* target = sd ? made[1] : made[0];
    for (int i = 0; i < follow; ++i) {
      ef::Record v = next_text();
      // The prefix is cut off so that the ordinary parser accepts the rest: "D_AREA=4" is applied
      // to the diode as "AREA=4".
      if (sd && v.text.compare(0, 6, "D_AREA") == 0) {
        apply_value_text(made[0], v.text.substr(2));
        made[0]->flags |= DEV_USER_SIZE;
      } else {
        apply_value_text(target, v.text);
        target->flags |= DEV_USER_SIZE;
      }
    }
    target->length = target->width = 0;
    if (target->value == 0) {
      if (m->AREA != 0) target->value = m->AREA;
      else target->flags |= DEV_NO_PARAMS;
    }
    if (sd && made[0]->value == 0) made[0]->flags |= DEV_NO_PARAMS;
    // In type 39 the diode is left out, so the division below does not touch its area.
    std::vector<DeviceRecord*> group(made.begin() + (sd ? 1 : 0), made.end());
    if (target->value == 0) {
      for (DeviceRecord* d : group) d->flags |= DEV_NO_PARAMS;
      return;
    }
    // An area of 6 on a type 35 instance leaves 2 on each of its three transistors. Lengths and
    // widths are cleared, so the value alone describes a part.
    float v = float(target->value / divide);
    for (DeviceRecord* d : group) {
      d->value = v;
      d->length = d->width = 0;
      d->flags &= ~uint32_t(DEV_NO_PARAMS);
    }
  }

  void instance(const ef::Record& r) {
    const std::vector<ef::DeviceEntry>& table = E.devices;
    // Type 0 is refused as well; the model check in open_extracted_netlist likewise starts at
    // entry 1.
    if (r.device_type <= 0 || size_t(r.device_type) >= table.size())
      fatal_error("^Error reading file <<%s>>: device type %d at byte %llu is not in its device "
                  "table.",
                  E.name.c_str(), int(r.device_type), static_cast<unsigned long long>(r.pos));
    const ef::DeviceEntry& entry = table[size_t(r.device_type)];
    ModelRecord* m = layout_model(entry.name);
    if (!m) undefined_model(entry.name);
    bool cell = r.type == ef::kDevCellInst;
    // A device cell instance is treated as unmeasured, and its size comes from its value texts or
    // the card.
    int F = cell ? 0 : measurement_flag(entry.flag, r.shape);
    int follow = r.follow > 0 ? r.follow : 0;
    int code = m->device_type;
    // The model's type code decides the route: 29 is a pad, 34 a type bound to a subckt, 30 to 33
    // a transistor split by count and the higher ones a fixed group. Codes below 29 give one
    // ordinary device.
    if (code == 29) {
      make_layout_pad(m, r);
      return;
    }
    if (code == 34) {
      expand_layout_subckt(m, r.number, r.nodes, r.x, r.y);
      if (cell)
        for (int i = 0; i < follow; ++i) next_text();
      return;
    }
    if (code >= 30) {
      // Only a cell instance hands on its number of following texts. For a plain instance 0 is
      // passed, and texts in the stream are left to the main loop.
      if (code <= 33) numbered_bipolar(m, r, F, cell ? follow : 0);
      else ad_group(m, r, cell ? follow : 0);
      return;
    }
    int used;
    DeviceTemplate* t = select_layout_template(m, code, int(r.nodes.size()), &used);
    DeviceRecord* d = create_layout_device(flat, std::to_string(r.number), used, thousandths(r.x),
                                           thousandths(r.y));
    d->templ = t;
    d->model = m;
    // Sizing asks for the device type, so it comes after the template and model have been set.
    if (cell) read_device_cell_values(d, m, follow);
    else set_layout_device_sizes(d, m, F, r.shape, r.a, r.b, r.vertices);
    count_new_device(flat, d);
    connect_layout_pins(flat, d, r.nodes, used);
  }

  void read(int32_t c) {
    // The table must be indexed by circuit number; an entry that carries another number is refused
    // before its position is used.
    if (c < 0 || size_t(c) >= E.circuits.size() || E.circuits[size_t(c)].ckt_no != c)
      fatal_error("^Expected [%d] ckt-inst, found [%d] instead", int(c),
                  c >= 0 && size_t(c) < E.circuits.size() ? int(E.circuits[size_t(c)].ckt_no) : -1);
    const ef::CircuitEntry& entry = E.circuits[size_t(c)];
    total = entry.n_recs;
    ef::Record begin;
    try {
      E.reader.seek(uint64_t(entry.start_pos < 0 ? 0 : entry.start_pos));
      begin = E.reader.next();
    } catch (const formats::FormatError&) {
      fatal_error("^Error reading ext-netlist while doing begin-ckt.");
    }
    if (begin.type != ef::kBegin)
      fatal_error("^At file position %d, BEGIN_REC [%d] expected, found [%d] instead.",
                  int(entry.start_pos), int(ef::kBegin), int(begin.type));
    if (begin.text.size() > 1024) fatal_error("^Text string length greater than %d", 1024);
    // BEGIN was read straight from the reader, bypassing next, so it is counted by hand.
    count = 1;
    bool upper_labels = ctl().labels_upper;
    uint8_t last = ef::kBegin;
    while (count < total) {
      ef::Record r = next();
      last = r.type;
      switch (r.type) {
        case ef::kDevInst:
        case ef::kDevCellInst:
          instance(r);
          break;
        case ef::kNodeText: {
          log_text("NODE_TEXT_REC", r.text, r.origin);
          std::string text = upper_labels ? upper(r.text) : r.text;
          bool keep = r.origin == 0;
          // Text with origin 1 is kept if it ends in "::", and if it ends in a single ':' only
          // when global_text is set. So "VDD::" is kept either way, while "VDD" is dropped. Origin
          // 0 keeps the text whatever its ending.
          if (r.origin == 1) {
            size_t n = text.size();
            bool two = n >= 2 && text[n - 1] == ':' && text[n - 2] == ':';
            bool one = n >= 1 && text[n - 1] == ':';
            keep = two || (one && ctl().global_text);
          }
          if (keep)
            add_label_text(flat->object_texts, std::to_string(r.value).c_str(), text.c_str(), 4);
          break;
        }
        case ef::kDevText: {
          log_text("DEV_TEXT_REC", r.text, r.origin);
          std::string name = std::to_string(r.value);
          // Tested before the text is used as a label, so "W=2" sizes the device and does not name
          // it. The device must have been read by now; otherwise the text has no effect.
          if (is_parameter_text(r.text)) {
            if (DeviceRecord* d = device(name)) apply_parameter_text(d, r.text);
            break;
          }
          std::string text = upper_labels ? upper(r.text) : r.text;
          if (r.origin == 0) add_label_text(device_text_table(flat), name.c_str(), text.c_str(), 5);
          break;
        }
        case ef::kCktText:
          log_text("CKT_TEXT_REC", r.text, r.origin);
          if (r.origin == 0)
            add_label_text(flat->object_texts, std::to_string(r.value).c_str(), r.text.c_str(), 6);
          break;
        case ef::kValueText:
          if (DeviceRecord* d = device(std::to_string(r.value))) apply_parameter_text(d, r.text);
          break;
        case ef::kCktInst:
          // A subcircuit instance and the value texts of its cell: the layout
          // is read flat from the top circuit's own records.
          for (int32_t i = 0; i < r.follow && count < total; ++i) next_text();
          break;
        case ef::kBegin:
          fatal_error("^Internal error. Unexpected BEGIN_REC.");
        case ef::kEnd:
          // END must be the last record the circuit table counts, so an early one is an error.
          if (count != total) fatal_error("^Internal error. Unexpected END_REC.");
          break;
        default:
          fatal_error("^Internal error. Unexpected record type: %d", int(r.type));
      }
    }
    // A circuit counted short would lose its last records unnoticed.
    if (last != ef::kEnd)
      fatal_error("^Internal error. END_REC expected, found [%d] instead.", int(last));
  }
};

// Swaps the model of the marked transistors for the remembered type 35 one. It runs after all
// records are read, because the type 35 instance may come later than the marked devices. Without
// such a model they keep their own.
void share_ad_npn_model(SubcktRecord* flat) {
  ModelRecord* m = layout().ad_npn_model;
  if (!m) return;
  for_each_entry<DeviceRecord>(flat->devices, [m](DeviceRecord* d) {
    if (d->flags & DEV_SD_GROUP) d->model = m;
  });
}
}  // namespace

// ---------------------------------------------------------------- value texts

namespace {
bool split_parameter_text(const std::string& text, std::string* key, std::string* value) {
  // Blanks, tabs and '=' separate alike, so "W = 2.5", "w=2.5" and "W 2.5" all give key W and
  // value 2.5. What follows the value is ignored: "L=2 W=3" yields just L and 2. A key without a
  // value is not a parameter text.
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '='; };
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t k = i;
  while (i < text.size() && !sep(text[i])) ++i;
  *key = upper(text.substr(k, i - k));
  if (*key != "VALUE" && *key != "AREA" && *key != "L" && *key != "W") return false;
  while (i < text.size() && sep(text[i])) ++i;
  size_t v = i;
  while (i < text.size() && !sep(text[i])) ++i;
  *value = text.substr(v, i - v);
  return !value->empty();
}
}  // namespace

bool is_parameter_text(const std::string& text) {
  std::string k, v;
  return split_parameter_text(text, &k, &v);
}

bool apply_value_text(DeviceRecord* d, const std::string& text) {
  std::string key, value;
  if (!split_parameter_text(text, &key, &value)) return false;
  // A value that is no number is reported as a line error of the text; the
  // run stops once the extracted netlist has been read.
  LexState& L = lex();
  // parse_number reports against the lexer's current line, so the text takes its place for the
  // call and both ways out put the old line back. For "W=2.5" the token bounds become 2 and 5.
  std::string saved_line = L.line;
  set_current_line(text);
  L.tok_start = text.find(value);
  L.tok_end = L.tok_start + value.size();
  double v;
  try {
    v = parse_number(value, false);
  } catch (const LineAbort&) {
    set_current_line(saved_line);
    return false;
  }
  set_current_line(saved_line);
  // VALUE and AREA share one field, so the later of two such texts wins.
  if (key == "VALUE" || key == "AREA") d->value = float(v);
  else if (key == "L") d->length = float(v);
  else d->width = float(v);
  if (run().debug_level == 7) print_to_log("%-15s %-20s Device :%s\n", "VALUE_TEXT_REC", text.c_str(), d->name);
  return true;
}

// ---------------------------------------------------------------- opening

void open_extracted_netlist(const std::string& name) {
  int idx = current();
  ExtractedNetlist& E = ext();
  // A netlist read earlier under this index is closed first. E.open turns true again only at the
  // very end, after the checks have passed.
  E.reader.close();
  E.open = false;
  std::string path = input_file_path(name);
  if (platform::is_directory(path) || !E.reader.open(path))
    fatal_error("^FATAL ERROR :<<%s>> cannot be opened for reading.", path.c_str());
  E.name = path;
  try {
    E.header = E.reader.read_header();
  } catch (const formats::FormatError&) {
    fatal_error("^Error reading file <<%s>> while doing header", path.c_str());
  }
  if (E.header.file_flag != ef::kFileFlag)
    fatal_error("^File <<%s>> is not extracted netlist.\nAborting.\n", path.c_str());
  if (E.header.dbase_version != ef::kDbaseVersion)
    fatal_error(
        "^The ZOV and ZARN versions are incompatible.\nZOV Dbaseversion : %d ZARN Dbaseversion : "
        "%d\nAborting ZOV.\n",
        int(ef::kDbaseVersion), int(E.header.dbase_version));
  try {
    E.circuits = E.reader.read_circuit_table(E.header);
  } catch (const formats::FormatError&) {
    fatal_error("^Error reading file <<%s>> while doing ckt-tables", path.c_str());
  }
  if (E.header.top_circuit < 0 || size_t(E.header.top_circuit) >= E.circuits.size())
    fatal_error("^Error reading file <<%s>> while doing ckt-tables", path.c_str());
  // The nets and devices made from the layout are numbered on from its
  // highest node, in 32 bits: a file that leaves them too little room is
  // refused before any number can run over.
  int32_t highest = E.circuits[size_t(E.header.top_circuit)].max_node;
  if (highest > kHighestLayoutNode)
    fatal_error(
        "^The highest node number of file <<%s>> is %d.\nNets made from it are numbered above it, "
        "which needs it to be at most %d.\nAborting.\n",
        path.c_str(), int(highest), int(kHighestLayoutNode));
  try {
    E.devices = E.reader.read_device_table(E.header);
  } catch (const formats::FormatError&) {
    fatal_error("^Error reading file <<%s>> while doing dev-tables.", path.c_str());
  }
  // Every device type needs a model card.  The table's empty entries (type
  // numbers nothing defines) and its subcircuit cells, which no device record
  // names, need none.
  for (size_t i = 1; i < E.devices.size(); ++i) {
    const ef::DeviceEntry& d = E.devices[i];
    if (d.name.empty() || (d.flag & ef::kSubcircuit)) continue;
    if (!lookup_name(db().block.models, upper(d.name))) undefined_model(d.name);
  }
  // Both dumps need the tables loaded above. Level 7 writes the header and tables to the log, and
  // level 2 lists the records.
  int level = run().debug_level;
  if (level == 7) dump_ext_header(E);
  if (level == 2) dump_ext_records(E);
  db().found_kind[idx] = 2;
  E.open = true;
}

std::string extracted_top_name(int index) {
  const ExtractedNetlist& E = layout().ext[index];
  // Gives an empty name once build_flat_layout has closed the netlist, so callers must ask between
  // opening and flattening. The highest node number below behaves the same way with 0.
  return E.open ? E.circuits[size_t(E.header.top_circuit)].name : "";
}

int32_t extracted_top_max_node(int index) {
  const ExtractedNetlist& E = layout().ext[index];
  return E.open ? E.circuits[size_t(E.header.top_circuit)].max_node : 0;
}

// ---------------------------------------------------------------- flattening

SubcktRecord* build_flat_layout() {
  DbState& D = db();
  int idx = D.current;
  ExtractedNetlist& E = ext();
  // Reading clears E.open, so a netlist can be flattened once for each time it is opened.
  if (!E.open) fatal_error("^Internal error. The layout netlist names no extracted netlist.");
  // The format setting is replaced by the netlist's own format while records are read, and is put
  // back as soon as the reader is done.
  int setting = ctl().format[idx];
  ctl().format[idx] = D.format[idx];
  LexState& L = lex();
  L.format = D.format[idx];
  L.file_name = E.name;
  // The records have no text lines, so the line number and line are cleared and no earlier input
  // line shows up in messages.
  L.line_number = 0;
  set_current_line("");
  const ef::CircuitEntry& top = E.circuits[size_t(E.header.top_circuit)];
  SubcktRecord* flat = new_subckt(D.block.subckts, top.name.c_str(), 0);
  // Must precede the reading, which adds device labels to this table.
  init_name_table(flat->device_texts, sizeof(LabelRecord), 16);
  D.current_subckt = flat;
  if (run().debug_level == 7)
    print_to_log(
        "\n*************** TEXT RECORDS IN EXT FILE ***************\n%-15s %-20s %-15s\n%-15s "
        "%-20s %-15s\n",
        "RECORD_TYPE", "TEXT_STRING", "IN_SUB_CELL", "-----------", "-----------", "-----------");
  // Errors from before this point do not count against the layout; the test after reading looks at
  // new ones alone.
  int errors = msg().errors;
  RecordReader reader{flat, E};
  reader.read(E.header.top_circuit);
  E.reader.close();
  E.open = false;
  ctl().format[idx] = setting;
  // A value text whose value is no number was reported; the layout cannot be
  // read as the extractor meant it.
  if (msg().errors > errors)
    fatal_error("^There are %d warning(s) and %d error(s).\nCannot run ZOV.", msg().warnings,
                msg().errors);
  for (int st : {0, 1, 8}) {
    // Totals are taken when the records are in but before labels and virtual connections are
    // processed, so they count the nets as the extractor gave them.
    flat->dev_totals[st] = flat->devices.entry_count;
    flat->net_totals[st] = flat->nets.entry_count;
  }
  process_layout_labels(flat);
  attach_layout_pads(flat);
  share_ad_npn_model(flat);
  mark_layout_power_ground(flat);
  std::vector<NetRecord*> pins;
  // Collected after the label, pad and power steps, so a NET_PIN mark set by then is included.
  for_each_entry<NetRecord>(flat->nets, [&](NetRecord* n) {
    if (n->flags & NET_PIN) pins.push_back(n);
  });
  flat->pin_count = int32_t(pins.size());
  // The extra slot keeps the allocation from being empty when the layout has no pins.
  flat->pins = static_cast<NetRecord**>(arena_alloc(sizeof(NetRecord*) * (pins.size() + 1)));
  for (size_t i = 0; i < pins.size(); ++i) {
    flat->pins[i] = pins[i];
    // pin_index must equal the net's place in flat->pins, so the array and the index are filled
    // together.
    pins[i]->pin_index = int32_t(i);
  }
  // Entered in D.flat as the last step, when the circuit is complete.
  D.flat[idx] = flat;
  return flat;
}

}  // namespace zov
