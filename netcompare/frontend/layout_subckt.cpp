// Layout subckt instances: a model card may bind a device type of the
// extracted netlist to a subckt of the layout text, and every instance of it
// is then replaced in the flat layout by the subckt's devices (recursively
// through its X cards), with the parameters passed by the card or the X
// cards bound, and the sizes completed with the multiplier and the control
// file's scale factors.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"

namespace zov {

namespace {

bool hspice() { return db().format[db().current] == 3; }

// Parameter values live in the subckt record itself, which is shared by its instances, so every
// one goes back to its default before the card's values are laid over it. Otherwise a value bound
// for an earlier instance would leak into this one.
void bind_laymodel_parameters(SubcktRecord* s, ModelRecord* card) {
  for_each_entry<ParamRecord>(s->parameters, [](ParamRecord* p) { p->value = p->default_value; });
  int declared = 0, passed = 0;
  bool only_m = true;
  for_each_entry<ParamRecord>(s->parameters, [&](ParamRecord*) { ++declared; });
  for_each_entry<ParamRecord>(card->parameters, [&](ParamRecord* p) {
    ++passed;
    if (std::strcmp(p->name, "M") != 0) only_m = false;
  });
  // A lone M on an HSPICE card is accepted even by a subckt without parameters, because
  // expand_layout_subckt reads it from the card as a multiplier.
  if (declared == 0 && passed > 0 && !(hspice() && passed == 1 && only_m))
    fatal_error("^*.LAYMODEL %s SUBCKT %s .... has passed arguments.\nBut the subckt <<%s>> has no arguments",
                card->name, s->name, s->name);
  // The card's values were evaluated when the card was read.
  for_each_entry<ParamRecord>(card->parameters, [&](ParamRecord* p) {
    if (auto* target = static_cast<ParamRecord*>(lookup_name(s->parameters, p->name))) {
      target->value = p->value;
      return;
    }
    if (!(hspice() && !std::strcmp(p->name, "M")))
      fatal_error(
          "^Parameter <<%s>> in the argument list of *.LAYMODEL %s SUBCKT %s ....\nis not "
          "declared in the argument list of subckt <<%s>>.",
          p->name, card->name, s->name, s->name);
  });
}

// Rounds to whole thousandths, so 1.25 gives 1250. NaN becomes 0 and large values are clamped
// before the cast, since converting an out-of-range double to an integer is undefined.
int32_t thousandths(double v) {
  double t = std::nearbyint(v * 1000.0);
  if (!(t == t)) return 0;
  if (t > 2147483647.0) return 2147483647;
  if (t < -2147483648.0) return -2147483647 - 1;
  return int32_t(t);
}

// Works on double copies of the sizes and writes them back through store() at the end. The early
// returns bypass store(), so they leave the sizes as they were apart from what they set directly.
// A zero size, multiplier or scale counts as not given.
void adjust_subckt_device(DeviceRecord* d) {
  int t = device_type_of(d);
  if (t < 0 || t > 28) return;
  const ModelRecord* m = d->model;
  double M = m ? m->M : 0, A = m ? m->AREA : 0;
  const TypeControl& tc = ctl().types[t];
  double Slw = tc.length_width_scale, Sv = tc.value_scale;
  double L = d->length, W = d->width, V = d->value;
  bool sized = d->flags & DEV_DRAWN;
  // The device's own value takes precedence over the model's M, and the two are never combined: W
  // = 2, V = 3, M = 5 gives 6.
  auto multiply_width = [&]() {
    if (V != 0) W *= V;
    else if (M != 0) W *= M;
  };
  auto scale_lw = [&]() {
    if (Slw != 0) {
      L *= Slw;
      W *= Slw;
    }
  };
  auto store = [&]() {
    d->length = float(L);
    d->width = float(W);
    d->value = float(V);
  };
  bool zero = L == 0 && W == 0 && V == 0;
  if (t == 0 || t == 2 || t == 3 || t == 16) {
    if (zero) {
      d->flags |= DEV_NO_PARAMS;
      return;
    }
    // Without drawn sizes, the length field carries the quantity to be multiplied: L = 3, V = 0, M
    // = 2 gives a value of 6.
    if (!sized) {
      V = V != 0 ? V * L : M != 0 ? M * L : L;
    } else {
      multiply_width();
      scale_lw();
    }
  } else if (t == 6 || t == 7) {
    if (zero) {
      d->flags |= DEV_NO_PARAMS;
      return;
    }
    multiply_width();
    scale_lw();
  } else if (t >= 8 && t <= 15) {
    if (zero) {
      // Written straight to the device because this path returns before store().
      if (A != 0) d->value = float(A);
      else d->flags |= DEV_NO_PARAMS;
      return;
    }
    if (!sized) {
      // Value and length are folded together before L is reused for the model's AREA, or 1 without
      // one. With V = 2, L = 3 and AREA 0.5, V becomes 6, then 3, and 0.5 is stored as the length.
      // M matters only when both V and L are zero.
      if (V != 0 && L != 0) V *= L;
      if (V == 0 && L != 0) V = L;
      L = A != 0 ? A : 1;
      V = V != 0 ? V * L : M != 0 ? M * L : L;
    } else {
      multiply_width();
      scale_lw();
    }
  } else if (t == 18 || t == 25) {
    if (zero) {
      d->flags |= DEV_NO_PARAMS;
      return;
    }
    if (sized) {
      multiply_width();
      scale_lw();
      // From here W holds the area and L the perimeter: 2 by 3 gives W = 6 and L = 10. Both are
      // taken after multiplying and scaling, so the coefficients below apply to the final
      // dimensions.
      double area = L * W, perimeter = 2 * L + 2 * W;
      V = area;
      W = area;
      L = perimeter;
      if ((m->flags & MF_C_PERIMETER) && (m->flags & MF_C_AREA)) {
        if (m->c_perimeter_or_r_contact == 0 && m->c_area_or_ohms == 0) {
          d->flags |= DEV_DRAWN;
        } else {
          // The value is now computed from the model's coefficients, so the device no longer
          // counts as drawn.
          d->flags &= ~uint32_t(DEV_DRAWN);
          V = double(m->c_perimeter_or_r_contact) * perimeter + double(m->c_area_or_ohms) * area;
        }
      }
    } else {
      // The length is absorbed into the value and then cleared. The value scale applies only on
      // this path, not to drawn sizes.
      V = V != 0 ? V * L : M != 0 ? M * L : L;
      L = 0;
      if (Sv != 0) V *= Sv;
    }
  } else if (t == 20 || t == 22 || t == 27) {
    if (zero) {
      d->flags |= DEV_NO_PARAMS;
      return;
    }
    if (sized) {
      multiply_width();
      scale_lw();
      if ((m->flags & MF_R_CONTACT) && (m->flags & MF_OHMS_PER_SQUARE) && W != 0) {
        if (m->c_perimeter_or_r_contact == 0 && m->c_area_or_ohms == 0) {
          d->flags |= DEV_DRAWN;
        } else {
          d->flags &= ~uint32_t(DEV_DRAWN);
          // L = 10, W = 2, 50 per square and a contact term of 5 give 255. The length and width
          // scale cancels out in the ratio, while the multiplier, already in W, lowers the result.
          V = (L / W) * m->c_area_or_ohms + m->c_perimeter_or_r_contact;
        }
      }
    } else {
      // Here the multiplier divides: L = 100 with V = 4 gives 25.
      V = V != 0 ? L / V : M != 0 ? L / M : L;
      L = 0;
      if (Sv != 0) V *= Sv;
    }
  } else {
    return;
  }
  store();
}

struct Expander {
  SubcktRecord* flat;
  const NameTable* globals;
  int32_t x, y;

  // Picks length, width or value for which = 0, 1 or 2. References and expressions are resolved
  // against the values bound in s at this moment, so s must be bound before its devices are
  // expanded.
  float field(DeviceRecord* d, SubcktRecord* s, int which) {
    static const uint32_t ref_bits[] = {DEV_LENGTH_REF, DEV_WIDTH_REF, DEV_VALUE_REF};
    static const uint32_t expr_bits[] = {DEV_LENGTH_EXPR, DEV_WIDTH_EXPR, DEV_VALUE_EXPR};
    void* ref = which == 0 ? d->length_ref : which == 1 ? d->width_ref : d->value_ref;
    float num = which == 0 ? d->length : which == 1 ? d->width : d->value;
    if (d->flags & expr_bits[which])
      return float(evaluate_expression(static_cast<ParsedExpression*>(ref), s, *globals));
    if (d->flags & ref_bits[which]) return float(static_cast<ParamRecord*>(ref)->value);
    return num;
  }

  // A pin takes the caller's net name and any other net gets the instance prefix. With prefix 12
  // and args 5 and 7, pin index 1 yields 7 and an inner net A yields 12.A.
  std::string net_name(NetRecord* n, const std::vector<std::string>& args, const std::string& prefix) {
    if ((n->flags & NET_KIND) == NET_PIN && n->pin_index >= 0 && size_t(n->pin_index) < args.size())
      return args[size_t(n->pin_index)];
    return prefix + "." + n->name;
  }

  void expand(SubcktRecord* s, double multiplier, const std::string& prefix,
              const std::vector<std::string>& args) {
    // This bit marks s as being expanded, so a call leading back to it is caught as nesting. It is
    // cleared at the end so that sibling instances can use the same subckt again.
    s->flags |= 1;
    for_each_entry<DeviceRecord>(s->devices, [&](DeviceRecord* d) {
      if (d->call) {
        SubcktRecord* t = d->call->called;
        check_xcard_arguments(s, d);
        std::vector<std::string> names;
        // Names are resolved in the caller's context, so they are already flat names at any depth.
        // An unconnected pin still gets an entry, which keeps later pins at their index.
        for (int i = 0; i < d->pin_count; ++i)
          names.push_back(d->pins[i].net ? net_name(d->pins[i].net, args, prefix) : "");
        // Binding comes right before the recursion because another X card may rebind the same
        // record.
        bind_xcard_parameters(t, s, d, multiplier);
        // As in the schematic: an HSPICE M multiplies everything below it.
        double m = hspice() ? (d->call->multiplier != 0 ? std::trunc(d->call->multiplier) : multiplier) : 1;
        if (t->flags & 1)
          fatal_error("^FATAL ERROR :Nested Subckts\n<<%s>> in subckt <<%s>> calls subckt <<%s>>",
                      d->name, s->name, t->name);
        expand(t, m, prefix + "." + d->name, names);
        return;
      }
      int type = device_type_of(d);
      int card = d->model ? d->model->device_type : -1;
      // These devices are only counted, never added to the flat netlist.
      if ((type >= 25 && type <= 28) || card == 25 || card == 27) {
        int counted = type >= 25 && type <= 28 ? type : card;
        for (int st : {0, 1, 8, 2}) count_device(flat, st, counted, 1);
        return;
      }
      std::string name = prefix + "." + d->name;
      if (lookup_name(flat->devices, name)) {
        if (run().debug_level != 1)
          fatal_error("^Internal error. Multiple instances of device <<%s>>.", name.c_str());
        print_message("Internal error. Multiple instances of device <<%s>>.\n", name.c_str());
      }
      int pins = template_pin_count(d);
      DeviceRecord* f = new_device(flat->devices, name.c_str(), pins);
      f->length = field(d, s, 0);
      f->width = field(d, s, 1);
      f->value = field(d, s, 2);
      // Applied before adjust_subckt_device, which may use the value as a width multiplier. A zero
      // stays zero and still counts as not given there.
      if (hspice() && f->value != 0) f->value = float(f->value * multiplier);
      // The fields now hold plain numbers, so the reference and expression bits must go. The low
      // bit is replaced by the current netlist index.
      f->flags = (d->flags & ~uint32_t(DEV_LENGTH_REF | DEV_WIDTH_REF | DEV_VALUE_REF |
                                       DEV_LENGTH_EXPR | DEV_WIDTH_EXPR | DEV_VALUE_EXPR | 1u)) |
                 uint32_t(db().current);
      f->model = d->model;
      f->templ = d->templ;
      f->x = x;
      f->y = y;
      for (int st : {0, 1, 8}) count_device(flat, st, type, 1);
      // Needs the model, flags and sizes of f already filled in.
      adjust_subckt_device(f);
      for (int i = 0; i < pins && i < d->pin_count; ++i) {
        NetRecord* src = d->pins[i].net;
        if (!src) continue;
        std::string nn = net_name(src, args, prefix);
        auto* n = static_cast<NetRecord*>(lookup_name(flat->nets, nn));
        // The first device to touch a net creates it, and later ones join it by name.
        if (!n) n = new_net(flat->nets, nn.c_str(), NET_LOCAL);
        ++n->connection_count;
        add_connection(n, f, i);
      }
    });
    s->flags &= ~1u;
  }
};
}  // namespace

void expand_layout_subckt(ModelRecord* m, int32_t number, const std::vector<int32_t>& nodes,
                          double x, double y) {
  DbState& D = db();
  NetlistBlock& saved = D.saved[D.current];
  auto* s = static_cast<SubcktRecord*>(lookup_name(saved.subckts, m->subckt_name ? m->subckt_name : ""));
  if (!s || !s->defined)
    fatal_error(
        "^FATAL ERROR :Undefined subckt.\nSubckt <<%s>> was refered in line \"*.LAYMODEL %s SUBCKT "
        "%s ....\"\nbut never defined.",
        m->subckt_name, m->name, m->subckt_name);
  // Nodes are matched to pins by position, so the counts must agree.
  if (int32_t(nodes.size()) != s->pin_count)
    fatal_error(
        "^FATAL ERROR :Inconsistent number of pins.\nNumber of pins for cell <<%s>>[= %d] and\nnumber "
        "of arguments for subckt <<%s>>[= %d] are different.\nCannot run ZOV.",
        m->name, int(nodes.size()), s->name, int(s->pin_count));
  bind_laymodel_parameters(s, m);
  double multiplier = 1;
  if (hspice())
    if (auto* p = static_cast<ParamRecord*>(lookup_name(m->parameters, "M")))
      multiplier = std::trunc(p->value);
  std::vector<std::string> args;
  // Node numbers in decimal serve as the net names of the top level, and the instance number
  // starts the prefix: device R1 of instance 12 becomes 12.R1.
  for (int32_t n : nodes) args.push_back(std::to_string(n));
  Expander e{D.current_subckt, &saved.params, thousandths(x), thousandths(y)};
  e.expand(s, multiplier, std::to_string(number), args);
}

}  // namespace zov
