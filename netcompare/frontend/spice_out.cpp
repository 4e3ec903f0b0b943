// The flat SPICE netlist of the layout circuit, in any of the four dialects:
// a commented header, the model cards, the renamed virtual nets, the layout
// labels and pads, then one .SUBCKT with every device grouped by device type,
// each group followed by its totals and, when asked, its filtered devices as
// comment lines.  The comparer writes it when asked; the parasitic
// post-processor makes it its product.
#include <cctype>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"

namespace zov {

namespace {

// Indexed by the device type number, so the string must keep one letter for each of types 0 to 28,
// in step with the cases in line(). Type 6 gives M and type 20 gives R. A new type needs a letter
// here, a case there and a wider range in letter() and device_line().
const char kLetters[] = "BBJJJJMMQQQQQQQQDDCCRRLLTCCRR";
// The leading asterisks turn whatever follows on the same line into a SPICE comment, which is how
// a filtered device can be shown in full without becoming part of the circuit.
const char* kFiller = "*********     ";

// These values double as indexes into the name table of netlist_format_name, so the two must
// change together.
enum { CDL = 1, PSPICE = 2, HSPICE = 3, SPICE = 4 };

// Holds the settings of one netlist run, so that the printing methods need only a device or a
// type. Control runs from device_line, which writes the name and its comments, to line, which
// completes the same text line with nodes, model and size. pseudo_lines and totals both end up in
// device_line. The struct is filled by position, so the order of its fields matters to
// write_flat_spice_netlist.
struct Writer {
  FILE* f;
  SubcktRecord* c;
  int dialect;
  bool comments;
  bool filtered_on;
  // Chooses between the two uses of the netlist. When set, the *.MATCHED comments are left out and
  // nets keep their own names, since both of those draw on the results of a comparison.
  bool duz;

  // A character setting that is not given prints nothing.
  static std::string chr(char ch) { return ch ? std::string(1, ch) : std::string(); }

  // The value in the unit its suffix names (its first letter is the scale;
  // a blank one names none), and the suffix itself cleared when it names no
  // scale the readers know, so that a value never carries a scale it has not
  // been divided by.
  static double scaled_value(double v, std::string& suffix) {
    // A blank suffix is left as it is and so is printed after the unscaled value.
    if (suffix.empty() || suffix[0] == ' ') return v;
    double f = 0;
    // Only the first letter counts, in either case. With the suffix "PF", 2e-12 is divided by
    // 1e-12 and comes back as 2, and the caller prints "2PF".
    switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
      case 'T': f = 1e12; break;
      case 'G': f = 1e9; break;
      case 'K': f = 1e3; break;
      case 'M': f = 1e-3; break;
      case 'U': f = 1e-6; break;
      case 'N': f = 1e-9; break;
      case 'P': f = 1e-12; break;
      case 'F': f = 1e-15; break;
      default: break;
    }
    // Zero marks a letter that matched no case. It also keeps the division below from ever
    // dividing by zero.
    if (f == 0) {
      suffix.clear();
      return v;
    }
    return v / f;
  }

  // Types out of range give '?' rather than a read past the table. The device label section relies
  // on this, as it does not check the type first.
  char letter(int t) const { return t >= 0 && t <= 28 ? kLetters[t] : '?'; }

  // Asking for a pin the device lacks gives an empty string, which lets line() fetch four names
  // for every device, even one with two pins.
  std::string net_name(const DeviceRecord* d, int pin) const {
    if (pin >= d->pin_count) return "";
    NetRecord* n = d->pins[pin].net;
    if (!n) return "";
    int t = device_type_of(d);
    if (!duz && t >= 25 && t <= 28 && ctl().replace_zarn_nodes && ctl().comparison == CMP_ZOV)
      return (n->flags & NET_MATCHED) && n->partner ? n->partner->name : "????";
    return n->name;
  }

  // Adds no newline, so callers supply their own. The text goes out unformatted, and a percent
  // sign inside a net or device name is therefore harmless here.
  void out(const std::string& s) const { std::fputs(s.c_str(), f); }

  // Writes what follows the device name: nodes, model and value or dimensions, ending the line. It
  // must come straight after the name has been written, as device_line does.
  void line(DeviceRecord* d) const {
    int t = device_type_of(d);
    // An unknown dialect is written in the CDL form, though the header then shows an empty format
    // name.
    int dl = dialect >= CDL && dialect <= SPICE ? dialect : CDL;
    std::string n1 = net_name(d, 0), n2 = net_name(d, 1), n3 = net_name(d, 2), n4 = net_name(d, 3);
    const char* a = n1.c_str();
    const char* b = n2.c_str();
    const char* e3 = n3.c_str();
    const char* e4 = n4.c_str();
    const char* m = d->model ? d->model->name : "";
    bool drawn = d->flags & DEV_DRAWN;
    if (t == 0 || t == 1) {
      // This changes the device record itself, not a copy, so the width stays as its value after
      // the netlist is written. It has to come before V is read below, because the PSPICE forms of
      // types 0 and 1 print V.
      if (dl == PSPICE && drawn) d->value = d->width;
    }
    double L = d->length, W = d->width, V = d->value;
    // Values are held in ohms, farads and henries: a value written with a
    // scale suffix is written in the suffix's unit, never both at once.
    std::string c_suffix = ctl().capacitor_scale, i_suffix = ctl().inductor_scale;
    std::string r = chr(ctl().resistor_scale);
    // Each call may clear its suffix, so the character pointers below are taken only afterwards.
    // Taken earlier, they could point at text that has since changed.
    double Vc = scaled_value(V, c_suffix), Vi = scaled_value(V, i_suffix), Vr = scaled_value(V, r);
    const char* cs = c_suffix.c_str();
    const char* is = i_suffix.c_str();
    const char* rs = r.c_str();
    std::string s;
    // Where a form has a node in square brackets, or after $SUB= in CDL, it is the last node,
    // which the neighbouring simpler type lacks. As an example, type 18 in HSPICE with a value of
    // 2e-12 and the scale "P" ends in "C=2P", while CDL puts the value before the model as "2P
    // $[model]".
    switch (t) {
      case 0:
        if (dl == HSPICE) s = drawn ? format_text("%s %s %s %s L=%gU W=%gU\n", a, b, e3, m, L, W)
                                    : format_text("%s %s %s %s AREA=%g\n", a, b, e3, m, V);
        else s = format_text("%s %s %s %s %g\n", a, b, e3, m, V);
        break;
      case 1:
        if (dl == HSPICE) s = drawn ? format_text("%s %s %s [%s] %s L=%gU W=%gU\n", a, b, e3, e4, m, L, W)
                                    : format_text("%s %s %s [%s] %s AREA=%g\n", a, b, e3, e4, m, V);
        else s = format_text("%s %s %s [%s] %s %g\n", a, b, e3, e4, m, V);
        break;
      // CDL prints length and width whether or not the device is drawn. HSPICE does so only for
      // drawn devices and otherwise gives the area, and the other two dialects print the bare
      // value.
      case 2: case 3:
        if (dl == CDL || (dl == HSPICE && drawn)) s = format_text("%s %s %s %s L=%gU W=%gU\n", a, b, e3, m, L, W);
        else if (dl == HSPICE) s = format_text("%s %s %s %s AREA=%g\n", a, b, e3, m, V);
        else s = format_text("%s %s %s %s %g\n", a, b, e3, m, V);
        break;
      case 4: case 5:
        if (dl == CDL || (dl == HSPICE && drawn)) s = format_text("%s %s %s [%s] %s L=%gU W=%gU\n", a, b, e3, e4, m, L, W);
        else if (dl == HSPICE) s = format_text("%s %s %s [%s] %s AREA=%g\n", a, b, e3, e4, m, V);
        else s = format_text("%s %s %s [%s] %s %g\n", a, b, e3, e4, m, V);
        break;
      case 6: case 7:
        s = format_text("%s %s %s %s %s L=%gU W=%gU\n", a, b, e3, e4, m, L, W);
        break;
      case 8: case 9: case 10: case 11:
        if (dl == CDL) s = format_text("%s %s %s %s $EA=%g\n", a, b, e3, m, V);
        else if (dl == HSPICE) s = format_text("%s %s %s %s AREA=%g\n", a, b, e3, m, V);
        else s = format_text("%s %s %s %s %g\n", a, b, e3, m, V);
        break;
      case 12: case 13: case 14: case 15:
        if (dl == CDL) s = format_text("%s %s %s [%s] %s $EA=%g\n", a, b, e3, e4, m, V);
        else if (dl == HSPICE) s = format_text("%s %s %s [%s] %s AREA=%g\n", a, b, e3, e4, m, V);
        else s = format_text("%s %s %s [%s] %s %g\n", a, b, e3, e4, m, V);
        break;
      case 16:
        s = dl == HSPICE ? format_text("%s %s %s AREA=%g\n", a, b, m, V) : format_text("%s %s %s %g\n", a, b, m, V);
        break;
      case 17:
        s = dl == HSPICE ? format_text("%s %s [%s] %s AREA=%g\n", a, b, e3, m, V)
                         : format_text("%s %s [%s] %s %g\n", a, b, e3, m, V);
        break;
      case 18: case 25:
        if (dl == CDL) s = format_text("%s %s %g%s $[%s]\n", a, b, Vc, cs, m);
        else if (dl == PSPICE) s = format_text("%s %s %s %g%s\n", a, b, m, Vc, cs);
        else if (dl == HSPICE) s = format_text("%s %s %s C=%g%s\n", a, b, m, Vc, cs);
        else s = format_text("%s %s %g%s %s\n", a, b, Vc, cs, m);
        break;
      case 19: case 26:
        if (dl == CDL) s = format_text("%s %s %g%s $[%s] $SUB=%s\n", a, b, Vc, cs, m, e3);
        else if (dl == PSPICE) s = format_text("%s %s [%s] %s %g%s\n", a, b, e3, m, Vc, cs);
        else if (dl == HSPICE) s = format_text("%s %s [%s] %s C=%g%s\n", a, b, e3, m, Vc, cs);
        else s = format_text("%s %s [%s] %g%s %s\n", a, b, e3, Vc, cs, m);
        break;
      // The order of the tests matters: PSPICE is tested before drawn, so it gets the resistance
      // even for a drawn device, while the other three dialects describe a drawn one by length and
      // width.
      case 20: case 27:
        if (dl == CDL) s = drawn ? format_text("%s %s $[%s] $L=%gU $W=%gU\n", a, b, m, L, W)
                                 : format_text("%s %s %g%s $[%s]\n", a, b, Vr, rs, m);
        else if (dl == PSPICE) s = format_text("%s %s %s %g%s\n", a, b, m, Vr, rs);
        else if (drawn) s = format_text("%s %s %s L=%gU W=%gU\n", a, b, m, L, W);
        else if (dl == HSPICE) s = format_text("%s %s %s R=%g%s\n", a, b, m, Vr, rs);
        else s = format_text("%s %s %g%s %s\n", a, b, Vr, rs, m);
        break;
      // Types 21 and 28 share every form. They differ by one trailing blank, in the CDL line of a
      // device that is not drawn.
      case 21: case 28:
        if (dl == CDL) s = drawn ? format_text("%s %s $[%s] $SUB=%s $L=%gU $W=%gU\n", a, b, m, e3, L, W)
                                 : format_text(t == 21 ? "%s %s %g%s $[%s] $SUB=%s \n" : "%s %s %g%s $[%s] $SUB=%s\n",
                                               a, b, Vr, rs, m, e3);
        else if (dl == PSPICE) s = format_text("%s %s [%s] %s %g%s\n", a, b, e3, m, Vr, rs);
        else if (drawn) s = format_text("%s %s [%s] %s L=%gU W=%gU\n", a, b, e3, m, L, W);
        else if (dl == HSPICE) s = format_text("%s %s [%s] %s R=%g%s\n", a, b, e3, m, Vr, rs);
        else s = format_text("%s %s [%s] %g%s %s\n", a, b, e3, Vr, rs, m);
        break;
      case 22:
        if (dl == CDL) s = format_text("%s %s %g%s $[%s]\n", a, b, Vi, is, m);
        else if (dl == PSPICE) s = format_text("%s %s %s %g%s\n", a, b, m, Vi, is);
        else if (dl == HSPICE) s = format_text("%s %s %s L=%g%s\n", a, b, m, Vi, is);
        else s = format_text("%s %s %g%s %s\n", a, b, Vi, is, m);
        break;
      case 23:
        if (dl == CDL) s = format_text("%s %s %g%s $[%s] $SUB=%s\n", a, b, Vi, is, m, e3);
        else if (dl == PSPICE) s = format_text("%s %s [%s] %s %g%s\n", a, b, e3, m, Vi, is);
        else if (dl == HSPICE) s = format_text("%s %s [%s] %s L=%g%s\n", a, b, e3, m, Vi, is);
        else s = format_text("%s %s [%s] %g%s %s\n", a, b, e3, Vi, is, m);
        break;
      // This form is the same in every dialect, and its value is printed without any scale.
      case 24:
        s = format_text("%s %s %s %s Z0=%g\n", a, b, e3, e4, V);
        break;
      default:
        fatal_error("^Internal error. Unknown device type.");
    }
    out(s);
  }

  // Comment lines that show a long text 55 characters a line.
  void long_comment(const std::string& first, const std::string& text) const {
    // The precision cuts the text at 55 characters and the width pads shorter text. A text of 120
    // characters thus gives lines of 55, 55 and 10, and one of exactly 55 gets no continuation
    // line. Each continuation starts with "*+" so that it stays a comment.
    out(first + format_text("%-55.55s\n", text.c_str()));
    for (size_t at = 55; at < text.size(); at += 55)
      out(format_text("*+%-15s%-55.55s\n", "", text.c_str() + at));
  }

  // Prints one device under a short name, preceded, when comments are on, by lines that tie that
  // name to the full one and to its partner. A filtered device is printed entirely as comment
  // lines.
  void device_line(DeviceRecord* d, bool filtered) const {
    int t = device_type_of(d);
    // Checked before the letter is looked up, so that '?' is never printed as the first character
    // of a device line.
    if (t < 0 || t > 28) fatal_error("^Internal error. Unknown device type.");
    char L = letter(t);
    std::string full = d->name;
    std::string printed = full;
    char sc = ctl().series_char, pc = ctl().parallel_char;
    // npos is the largest size_t, so std::min keeps the earliest position found and ignores a
    // character that is absent. If the two collapse characters were '/' and '-', the name "7/9-12"
    // would be cut at position 1 and printed as "7".
    size_t cut = std::string::npos;
    if (sc) cut = std::min(cut, full.find(sc));
    if (pc) cut = std::min(cut, full.find(pc));
    std::string stars = filtered ? std::string(kFiller) + "  " : "";
    if (cut != std::string::npos) {
      printed = full.substr(0, cut);
      if (comments) long_comment(stars + format_text("*.DEVICE %c%-5s  =  ", L, printed.c_str()), full);
    } else if (d->flags & DEV_MERGED) {
      // A merged device whose name holds neither collapse character already carries a short name,
      // and its full text is kept in the rename table under that name. The lookup is made even
      // with comments off, so a missing entry is an error in either case.
      auto* e = static_cast<RenameEntry*>(lookup_name(db().pseudo_names[1], d->name));
      if (!e) fatal_error("^Internal error. Pseudo node not found. modify_names.");
      if (comments)
        long_comment(stars + format_text("*.DEVICE %c%-6s  =  ", L, d->name), e->old_text ? e->old_text : "");
    }
    // Returns before the *.MATCHED part, so a filtered device never shows a partner.
    if (filtered) {
      out(format_text("%s  %c%s ", kFiller, L, printed.c_str()));
      line(d);
      return;
    }
    if (comments && !duz) {
      std::string partner = (d->flags & DEV_MATCHED) && d->partner ? d->partner->name : "?????";
      // The coordinates are divided by 1000 and cut to whole numbers, so an x of 12345 prints as
      // 12. A partner name longer than 38 characters runs on in "*+" lines, in the same way as
      // long_comment.
      out(format_text("*.MATCHED %c%-5s(%d,%d)  =  %-38.38s\n", L, printed.c_str(), int(d->x / 1000),
                      int(d->y / 1000), partner.c_str()));
      for (size_t at = 38; at < partner.size(); at += 38)
        out(format_text("*+%-35s%-38.38s\n", "", partner.c_str() + at));
    }
    out(format_text("%c%s ", L, printed.c_str()));
    line(d);
  }

  // The collapsed device itself is not printed. Its leaves are, each as a device of its own with
  // the letter and form of its own type, so the netlist holds the real elements and not the group.
  void pseudo_lines(DeviceRecord* d, bool filtered) const {
    std::vector<DeviceRecord*> leaves;
    collect_pseudo_leaves(d, leaves);
    for (DeviceRecord* l : leaves) device_line(l, filtered);
  }

  // Ends the group of one type. The numbers come from the circuit's count tables and not from the
  // list, which holds filtered devices of all types and is therefore searched for those of type t.
  void totals(const std::vector<DeviceRecord*>& filtered, int t) const {
    out(format_text("\n*********       Device type              = %s\n", device_type_name(t)));
    out(format_text("*********       Total extracted devices  = %d\n", int(c->dev_counts[0][t])));
    out(format_text("*********       Total after merges       = %d\n", int(c->dev_counts[8][t])));
    out(format_text("*********       Total filtered devices   = %d\n", int(c->dev_counts[2][t])));
    // The count guards the search: with a zero count for this type nothing is listed, whatever the
    // list holds.
    if (filtered_on && c->dev_counts[2][t]) {
      out("*********    ** Following are filtered devices. **    *******\n");
      for (DeviceRecord* d : filtered) {
        if (device_type_of(d) != t) continue;
        if (d->flags & DEV_PSEUDO) {
          if (comments) out("*********    The following group of devices were collapsed for ZOV.\n");
          pseudo_lines(d, true);
          if (comments) out("*********    End group\n");
        } else {
          device_line(d, true);
        }
      }
    }
    out("\n");
  }
};

// Orders by type, then model name, then matched devices before unmatched ones, then name. A device
// without a model sorts as if its name were empty, so it leads its type. Names compare as text,
// which puts "10" before "2".
bool compare_output_devices(const DeviceRecord* x, const DeviceRecord* y) {
  int tx = device_type_of(x), ty = device_type_of(y);
  if (tx != ty) return tx < ty;
  int m = std::strcmp(x->model ? x->model->name : "", y->model ? y->model->name : "");
  if (m) return m < 0;
  bool mx = x->flags & DEV_MATCHED, my = y->flags & DEV_MATCHED;
  if (mx != my) return mx;
  return std::strcmp(x->name, y->name) < 0;
}

// Groups the model cards by device type and then by keyword, with a missing keyword taken as
// empty. Models equal in both keep the order in which they were collected, because the sort is
// stable.
bool compare_models_by_type(const ModelRecord* a, const ModelRecord* b) {
  int16_t ta = a->device_type, tb = b->device_type;
  if (ta != tb) return ta < tb;
  return std::strcmp(a->type_keyword ? a->type_keyword : "", b->type_keyword ? b->type_keyword : "") < 0;
}
}  // namespace

// Any format outside 1 to 4 gives an empty string, never null, so the result can go straight into
// a format.
const char* netlist_format_name(int format) {
  static const char* kNames[] = {"", "CDL", "PSPICE", "HSPICE", "SPICE"};
  return format >= 0 && format <= 4 ? kNames[format] : "";
}

// Writes the whole netlist to a file that the caller has opened and must close. Nothing at all is
// written for an SVS comparison outside duz, or when there is no flat layout circuit.
void write_flat_spice_netlist(FILE* f) {
  DbState& D = db();
  const ControlSettings& S = ctl();
  bool duz = run().duz;
  if (!duz && S.comparison == CMP_SVS) return;
  SubcktRecord* c = D.flat[1];
  if (!c) return;
  Writer w{f, c, S.spice_format, duz ? S.spice_comments_duz : S.spice_comments_zov,
           duz ? S.spice_filtered_duz : S.spice_filtered_zov, duz};
  // The temporary strings from chr live until the end of this full statement, which is long enough
  // for the c_str pointers passed here. The arguments must keep the order of the four conversions
  // in the text.
  w.out(format_text(
      "* This is flat spice netlist generated from the extractor output.\n* Format : %s\n* Total "
      "number of devices = %d.\n* Virtual nets are shortened and the actual net name is printed "
      "as\n*     **.VIRTUAL <index name> = <actual_name>.\n* Long device names are shortened and "
      "actual device name is printed as\n*     *.DEVICE <index name> = <actual name>.\n*     %s "
      "indicates SERIES collapse.\n*     %s indicates PARALLEL collapse.\n* The net labels are "
      "recorded as *.NETLABEL <net name> = <layout label>.\n* The device labels are recorded as "
      "*.DEVLABEL <device name> = <layout label>.\n*\n",
      netlist_format_name(S.spice_format), int(c->dev_totals[8]), Writer::chr(S.series_char).c_str(),
      Writer::chr(S.parallel_char).c_str()));
  w.out("*.INCLUDE  \n*\n");
  w.out("* MODEL CARDS\n*\n");
  std::vector<ModelRecord*> models;
  // The models come from two tables, and one whose buckets were not allocated is passed over.
  for (const NameTable* t : {&D.read_block[1].models, &D.saved[1].models})
    if (t->buckets) for_each_entry<ModelRecord>(*t, [&](ModelRecord* m) { models.push_back(m); });
  std::stable_sort(models.begin(), models.end(), compare_models_by_type);
  for (ModelRecord* m : models)
    if (m->device_type != 34 && (m->instances_before || m->instances_after))
      w.out(format_text("*.SCHMODEL %-15s %-15s\n", m->name, m->type_keyword ? m->type_keyword : ""));
  w.out("*\n");
  w.out("* VIRTUAL NETS\n*\n");
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    if (!(n->flags & NET_VIRTUAL)) return;
    // The net's current name is the short one, and the rename table leads from it to the real
    // name. Every virtual net must have an entry there, because the result is used right after the
    // check.
    auto* e = static_cast<RenameEntry*>(lookup_name(D.pseudo_names[1], n->name));
    if (!e) fatal_error("^Internal error. Virtual net not found in pseudo[1].");
    w.out(format_text("**.VIRTUAL %-7s = %s\n", n->name, e->old_text ? e->old_text : ""));
  });
  w.out("*\n");
  // Prints the nets' or the devices' labels, first one line for each labelled object and then the
  // ambiguities in both directions. The flag selects the table, the wording and the label kind
  // together, so these must stay in step.
  auto label_section = [&](const char* title, bool nets) {
    w.out(title);
    NameTable& texts = nets ? c->object_texts : device_text_table(c);
    if (nets) {
      for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
        if (!(n->flags & NET_LABELLED)) return;
        const char* t = first_object_text(texts, n->name);
        if (!t) fatal_error("^Internal error. While printing spice file. Net label doesn't exist.");
        w.out(format_text("*.NETLABEL %-8s  =  %-15s\n", n->name, t));
      });
    } else {
      for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
        if (!(d->flags & DEV_LABELLED)) return;
        const char* t = first_object_text(texts, d->name);
        if (!t) fatal_error("^Internal error. While printing spice file. Net label doesn't exist.");
        w.out(format_text("*.DEVLABEL %c%-8s  =  %-15s\n", w.letter(device_type_of(d)), d->name, t));
      });
    }
    int kind = nets ? 4 : 5;
    // This table is keyed by object, so an entry with two or more texts is one net or device that
    // carries several labels. Entries with a single text are skipped, as they are no ambiguity.
    for_each_entry<LabelRecord>(texts, [&](LabelRecord* l) {
      if (l->kind != kind || l->text_count < 2) return;
      std::string s = format_text(nets ? "*.AMBIGUOUS_NETLABEL %-8s  =  " : "*.AMBIGUOUS_DEVLABEL %-8s  =  ", l->name);
      for (TextNode* t = l->texts; t; t = t->next) s += std::string(t->text) + "  ";
      w.out(s + "\n");
    });
    // Here the key is the label and the texts are the objects that bear it. The name is therefore
    // printed last, which keeps objects on the left and labels on the right as in the lines above,
    // for example "A  B  =  VDD".
    for_each_entry<LabelRecord>(c->labels, [&](LabelRecord* l) {
      if (l->kind != kind || l->text_count < 2) return;
      std::string s = nets ? "*.AMBIGUOUS_NETLABEL  " : "*.AMBIGUOUS_DEVLABEL  ";
      for (TextNode* t = l->texts; t; t = t->next) s += std::string(t->text) + "  ";
      w.out(s + format_text("=  %-8s\n", l->name));
    });
    w.out("*\n");
  };
  label_section("* LAYOUT NET LABELS\n*\n", true);
  label_section("* LAYOUT DEVICE LABELS\n*\n", false);
  const NameTable& pads = D.saved[1].pads;
  w.out("* LAYOUT PAD LABELS\n*\n");
  for_each_entry<PadRecord>(pads, [&](PadRecord* p) {
    if (!(p->flags & PADF_LABELLED)) return;
    // Pad labels are looked up by pad name in the same table as device labels.
    const char* t = first_object_text(device_text_table(c), p->name);
    if (!t) fatal_error("^Internal error. While printing spice file. Net label doesn't exist.");
    w.out(format_text("*.PADLABEL P%-8s  =  %-15s\n", p->name, t));
  });
  w.out("*\n");
  w.out("* PADS\n*\n");
  for_each_entry<PadRecord>(pads, [&](PadRecord* p) {
    // A tied pad shows its net's name. Without the flag or the net it falls back to its label, and
    // then to an empty string.
    const char* what = (p->flags & PADF_TIED) && p->net ? p->net->name : p->label ? p->label : "";
    w.out(format_text("P%-8s %-15s\n", p->name, what));
  });
  w.out("*\n");
  std::string head = format_text(".SUBCKT  %s ", c->name);
  for (int i = 0; i < c->pin_count; ++i) {
    const char* n = c->pins[i] ? c->pins[i]->name : "";
    // The first line holds 7 pins, since it also carries the subcircuit name, and each later line
    // holds 8. Breaks come before pins 7, 15, 23 and so on, so 20 pins are split 7, 8 and 5. The
    // leading '+' is SPICE's continuation mark.
    head += (i >= 7 && (i - 7) % 8 == 0) ? format_text("\n+        %-8s", n) : format_text(" %-8s", n);
  }
  w.out(head + "\n*\n");
  std::vector<DeviceRecord*> devices, filtered;
  for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) { devices.push_back(d); });
  // Filtered devices are kept on a linked list of their own, so they are copied to a vector to be
  // sorted without disturbing its links.
  for (DeviceRecord* d = D.filtered[1]; d; d = d->next_listed) filtered.push_back(d);
  std::stable_sort(devices.begin(), devices.end(), compare_output_devices);
  std::stable_sort(filtered.begin(), filtered.end(), compare_output_devices);
  for (int t = 0; t < kDeviceTypes; ++t) {
    // The count decides whether the devices of a type are looked for, so it must agree with the
    // device table: a device whose type has a zero count here would be left out of the netlist. A
    // type that has only filtered devices still gets its totals, and one with neither prints
    // nothing.
    if (c->dev_counts[1][t]) {
      for (DeviceRecord* d : devices) {
        if (device_type_of(d) != t) continue;
        // The group appears under the type of the collapsed device, even if its leaves are of
        // other types.
        if (d->flags & DEV_PSEUDO) {
          if (w.comments) w.out("* The following group of devices were collapsed for ZOV.\n");
          w.pseudo_lines(d, false);
          if (w.comments) w.out("* End group\n");
        } else {
          w.device_line(d, false);
        }
      }
      w.totals(filtered, t);
    } else if (c->dev_counts[2][t]) {
      w.totals(filtered, t);
    }
  }
  w.out(format_text(".ENDS %s\n", c->name));
  w.out("*\n.END\n*\n");
}

}  // namespace zov
