// The listing blocks of the result files: one object or one pair of objects
// in two columns, 36 characters for the first netlist, " | ", the second.
#include "netcompare/matcher/listings.h"

#include <algorithm>
#include <unordered_map>
#include <string_view>
#include <cstdio>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <string>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"

namespace zov {

namespace {
// Formats devices and nets, singly or as side-by-side pairs, as fixed-width text, and provides the
// orders in which such listings are sorted. The pair printers build a block in a memory buffer
// from the put_ writers and hand it to the stream in large pieces; pieces that print straight to
// the stream must be preceded by writing out the buffer, or the lines change order. Titles, tags,
// column widths and the filter switch come from one shared context, which set_report_context fills
// and which has to be ready before printing. Sorting for a report packs the leading criteria into
// an integer key and compares names last.
ReportContext g_report;

// The listings are built in memory with these small writers instead of a
// formatted print per field: a matched-devices file of a large chip is tens
// of megabytes.  Each writes what the printf conversion named beside it
// writes.

// "%-W.Ps"
void put_text(std::string& o, std::string_view v, size_t width, size_t precision = std::string_view::npos) {
  // The cut comes before the padding, as in printf. With the default precision nothing is cut, so
  // a value longer than width is written whole and pushes the rest of the line to the right.
  if (v.size() > precision) v = v.substr(0, precision);
  o.append(v);
  if (v.size() < width) o.append(width - v.size(), ' ');
}

// "%-Wd"
void put_int(std::string& o, long v, size_t width) {
  // A 64-bit long needs at most 20 characters with its sign, so to_chars cannot run out of room.
  // It writes no terminator, hence the explicit length taken from r.ptr.
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  put_text(o, std::string_view(b, size_t(r.ptr - b)), width);
}

// "%-Wg"; the few distinct sizes of a chip are formatted once each.
void put_g(std::string& o, double v, size_t width) {
  // Keyed on the bit pattern, not on the numeric value: 0 and -0 compare equal as doubles but
  // print as "0" and "-0", and a NaN would not be found again by ==.
  static std::unordered_map<uint64_t, std::string> cache;
  // Most neighbours in a listing have the sizes of the one before.
  static uint64_t last_key[2] = {~uint64_t(0), ~uint64_t(0)};
  // These point at strings inside cache. Elements of an unordered_map keep their address when it
  // grows, so the pointers stay valid until the map is cleared. A null pointer marks an unused
  // slot, whatever last_key holds.
  static const std::string* last_text[2] = {nullptr, nullptr};
  uint64_t key;
  std::memcpy(&key, &v, sizeof key);
  // Two slots suit cells that write a length and then a width: for a run of equal devices both are
  // found here without a hash lookup.
  for (int i = 0; i < 2; ++i)
    if (last_text[i] && last_key[i] == key) return put_text(o, *last_text[i], width);
  auto it = cache.find(key);
  if (it == cache.end()) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    // Bounds the memory when a netlist has very many distinct sizes. Clearing destroys the strings
    // that last_text points at, so both pointers must be reset in the same step.
    if (cache.size() > 100000) {
      cache.clear();
      last_text[0] = last_text[1] = nullptr;
    }
    it = cache.emplace(key, b).first;
  }
  // The newest value takes slot 0 and the former one moves to slot 1, so the move has to come
  // before slot 0 is overwritten. A hit in the loop above leaves the slots as they are.
  last_key[1] = last_key[0];
  last_text[1] = last_text[0];
  last_key[0] = key;
  last_text[0] = &it->second;
  put_text(o, it->second, width);
}

// A left cell is 36 characters plus " |", a right cell a blank, 36 characters and the newline. The
// blank after the bar thus belongs to the right cell, and other cell writers have to split the
// separator in the same way.
void put_blank_cell(std::string& o, bool right) {
  if (right) {
    o += ' ';
    o.append(36, ' ');
    o += '\n';
  } else {
    o.append(36, ' ');
    o += " |";
  }
}

// print_pair_coordinates into a buffer.
void put_pair_coordinates(std::string& o, DeviceRecord* a, DeviceRecord* b) {
  // The cell comes to 36 characters: 3 + 15 + 4 + 14. Dividing by 1000 drops the remainder, so a
  // stored 12999 is shown as 12.
  if (a) o += "X :", put_int(o, a->x / 1000, 15), o += " Y :", put_int(o, a->y / 1000, 14), o += " |";
  else put_blank_cell(o, false);
  if (b) o += " X :", put_int(o, b->x / 1000, 15), o += " Y :", put_int(o, b->y / 1000, 14), o += '\n';
  else put_blank_cell(o, true);
}

// print_two_columns into a buffer.
void put_two_columns(std::string& o, std::string_view l, std::string_view r) {
  size_t off = 0;
  // The test is at the end so that two empty texts still give one blank row. A left text of 40
  // characters beside a right one of 10 gives two rows, the second with the last 4 characters and
  // a blank right column.
  do {
    // The check on off is needed because substr throws when the start lies beyond the end, which
    // happens to the shorter text once the longer one continues.
    put_text(o, off < l.size() ? l.substr(off) : std::string_view(), 36, 36);
    o += " | ";
    put_text(o, off < r.size() ? r.substr(off) : std::string_view(), 36, 36);
    o += '\n';
    off += 36;
  } while (off < l.size() || off < r.size());
}
}  // namespace

ReportContext& report() { return g_report; }

void set_report_context(int comparison) {
  // Starts from defaults, so a setting made earlier, filter_listing included, is lost; make such
  // settings after this call. A comparison that is neither of the two below keeps the defaults
  // throughout.
  g_report = ReportContext{};
  if (comparison == CMP_ZOV) {
    g_report.title[0] = "SCHEMATIC";
    g_report.title[1] = "LAYOUT";
    g_report.tag[0] = "S :";
    g_report.tag[1] = "L :";
    g_report.width[0] = 46;
    g_report.width[1] = 18;
  } else if (comparison == CMP_LVL) {
    g_report.title[0] = "LAYOUT_1";
    g_report.title[1] = "LAYOUT_2";
    g_report.tag[0] = "L1:";
    g_report.tag[1] = "L2:";
  }
}

// Gives an empty string, not null, when the device has no template or the template names fewer
// pins, so the result can go straight to a %s. pin must not be negative.
const char* pin_name(const DeviceRecord* d, int pin) {
  return d->templ && pin < d->templ->pin_count ? d->templ->pin_names[pin] : "";
}

// Prints the part of name that begins at from, width characters to a row, after the caller has
// printed the start. With from 70, indent 5, width 70 and tail 0, a name of 150 characters gives
// two rows, holding 70 and 10 characters.
void print_continued_lines(FILE* f, std::string_view name, size_t from, size_t indent, size_t width,
                           size_t tail) {
  // A zero width would never advance off, and the loop below would not end.
  if (width == 0 || from >= name.size()) return;
  // Exact length of a row with its newline, since short rows are padded to the full width. The
  // block holds at least one such row, so the buffer never outgrows its reservation.
  const size_t line = indent + width + tail + 1;
  const size_t block = std::max(line, size_t(64) << 10);
  std::string o;
  o.reserve(block);
  for (size_t off = from; off < name.size(); off += width) {
    if (o.size() + line > block) {
      std::fwrite(o.data(), 1, o.size(), f);
      o.clear();
    }
    o.append(indent, ' ');
    const size_t n = std::min(width, name.size() - off);
    o.append(name.data() + off, n);
    o.append(width - n + tail, ' ');
    o += '\n';
  }
  // Writes the rows still held; there is at least one, because a flush in the loop is followed by
  // appending a row.
  std::fwrite(o.data(), 1, o.size(), f);
}

// Writes the same rows as put_two_columns, directly to a stream, and takes a null pointer as an
// empty text.
void print_two_columns(FILE* f, const char* left, const char* right) {
  std::string l = left ? left : "", r = right ? right : "";
  size_t off = 0;
  do {
    std::fprintf(f, "%-36.36s | %-36.36s\n", off < l.size() ? l.c_str() + off : "",
                 off < r.size() ? r.c_str() + off : "");
    off += 36;
  } while (off < l.size() || off < r.size());
}

namespace {
// One parameter cell; right cells begin with a blank and end the line.
void put_parameter_cell(std::string& o, DeviceRecord* d, bool right) {
  if (!d) return put_blank_cell(o, right);
  int t = device_type_of(d);
  bool unknown = d->flags & DEV_NO_PARAMS, drawn = d->flags & DEV_DRAWN;
  double L = d->length, W = d->width, V = d->value;
  // Remembered so that a type without a parameter line can take back the leading blank as well.
  size_t at = o.size();
  if (right) o += ' ';
  // Set by value_two, whose text is 37 characters (7 + 10 + 3 + 7 + 3 + 7) instead of 36. The
  // closing bar then goes without its blank, which keeps it in the same column.
  bool tight = false;
  auto length_width = [&]() {  // "LENGTH :%-10g WIDTH :%-10g"
    o += "LENGTH :";
    put_g(o, L, 10);
    o += " WIDTH :";
    put_g(o, W, 10);
  };
  auto value_two = [&](const char* a, const char* b) {  // "VALUE :%-10g a:%-7g b:%-7g"
    o += "VALUE :";
    put_g(o, V, 10);
    o += a;
    put_g(o, L, 7);
    o += b;
    put_g(o, W, 7);
    tight = true;
  };
  // For these types width holds the area and length the perimeter, so W is written first.
  auto area_peri = [&]() {  // "AREA :%-12g PERI :%-11g"
    o += "AREA :";
    put_g(o, W, 12);
    o += " PERI :";
    put_g(o, L, 11);
  };
  // In this and the following branches DEV_NO_PARAMS is tested before DEV_DRAWN, so a device with
  // both flags shows asterisks. The field widths fill 36 characters, for example 6 + 30 for AREA
  // and 7 + 29 for VALUE.
  if (t >= 2 && t <= 7) {
    if (unknown) o += "LENGTH :", put_text(o, "***", 10), o += " WIDTH :", put_text(o, "***", 10);
    else if (drawn) length_width();
    else o += "AREA :", put_g(o, V, 30);
  } else if (t == 0 || t == 1 || (t >= 8 && t <= 17)) {
    if (unknown) o += "AREA :", put_text(o, "***", 30);
    else if (drawn) length_width();
    else o += "AREA :", put_g(o, V, 30);
  } else if (t == 18 || t == 19 || t == 25 || t == 26) {
    if (unknown) o += "VALUE :", put_text(o, "***", 29);
    else if (drawn) area_peri();
    else value_two(" P:", " A:");
  } else if (t == 20 || t == 21 || t == 27 || t == 28) {
    if (unknown) o += "VALUE :", put_text(o, "***", 29);
    else if (drawn) length_width();
    else value_two(" L:", " W:");
  } else if (t == 22 || t == 23) {
    if (unknown) o += "VALUE :", put_text(o, "***", 29);
    else if (drawn) length_width();
    else if (d->flags & DEV_IND_AREA) area_peri();
    else value_two(" L:", " W:");
  } else if (t == 24) {
    // The number shown as Z0 is kept in length; DEV_DRAWN makes no difference for this type.
    o += "Z0 :";
    if (unknown) put_text(o, "***", 32);
    else put_g(o, L, 32);
  } else {
    // Any other type adds nothing at all, neither bar nor newline.
    o.resize(at);
    return;
  }
  o += right ? "\n" : tight ? "|" : " |";
}

std::string parameter_cell(DeviceRecord* d, bool right) {
  std::string o;
  put_parameter_cell(o, d, right);
  return o;
}
}  // namespace

void print_pair_parameters(FILE* f, DeviceRecord* a, DeviceRecord* b) {
  if (!a && !b) fatal_error("^Internal error. Both are null. It shouldn't happen.");
  std::fputs(parameter_cell(a, false).c_str(), f);
  std::fputs(parameter_cell(b, true).c_str(), f);
}

// The one-column form for a single device. It has no 36-character limit, so it spells out
// PERIMETER and uses wider fields than the pair cells. A type outside 0 to 28 prints nothing.
void print_device_parameters(FILE* f, DeviceRecord* d) {
  int t = device_type_of(d);
  bool unknown = d->flags & DEV_NO_PARAMS, drawn = d->flags & DEV_DRAWN;
  double L = d->length, W = d->width, V = d->value;
  if (t >= 0 && t <= 17) {
    // The AREA format uses one of the two asterisk arguments; printf ignores a surplus one.
    if (unknown) std::fprintf(f, t >= 2 && t <= 7 ? "LENGTH :%-10s WIDTH :%-14s\n" : "AREA :%-30s\n", "***", "***");
    else if (drawn) std::fprintf(f, "LENGTH :%-10g WIDTH :%-14g\n", L, W);
    else std::fprintf(f, "AREA :%-30g\n", V);
  } else if (t == 18 || t == 19 || t == 25 || t == 26) {
    if (unknown) std::fprintf(f, "VALUE :%-29s\n", "***");
    else if (drawn) std::fprintf(f, "AREA :%-12g PERIMETER :%-10g\n", W, L);
    else std::fprintf(f, "VALUE :%-11g PERIMETER :%-10g AREA :%-12g\n", V, L, W);
  } else if (t == 22 || t == 23) {
    if (unknown) std::fprintf(f, "VALUE :%-29s\n", "***");
    else if (drawn) std::fprintf(f, "LENGTH :%-10g WIDTH :%-13g\n", L, W);
    else if (d->flags & DEV_IND_AREA) std::fprintf(f, "AREA :%-12g PERIMETER :%-10g\n", W, L);
    else std::fprintf(f, "VALUE :%-11g LENGTH :%-13g WIDTH :%-11g\n", V, L, W);
  } else if (t >= 20 && t <= 28 && t != 24) {
    // Types 20, 21, 27 and 28 get here: the range also covers 22, 23, 25 and 26, but earlier
    // branches have taken those, so the order of the tests matters.
    if (unknown) std::fprintf(f, "VALUE :%-29s\n", "***");
    else if (drawn) std::fprintf(f, "LENGTH :%-10g WIDTH :%-14g\n", L, W);
    else std::fprintf(f, "VALUE :%-11g LENGTH :%-13g WIDTH :%-11g\n", V, L, W);
  } else if (t == 24) {
    if (unknown) std::fprintf(f, "Z0 :%-30s\n", "***");
    else std::fprintf(f, "Z0 :%-30g\n", L);
  }
}

void print_pair_coordinates(FILE* f, DeviceRecord* a, DeviceRecord* b) {
  // An empty string under %-36.36s gives the 36 blanks of an absent device. The casts match the
  // int that %d expects.
  if (a) std::fprintf(f, "X :%-15d Y :%-14d |", int(a->x / 1000), int(a->y / 1000));
  else std::fprintf(f, "%-36.36s |", "");
  if (b) std::fprintf(f, " X :%-15d Y :%-14d\n", int(b->x / 1000), int(b->y / 1000));
  else std::fprintf(f, " %-36.36s\n", "");
}

void print_device_coordinates(FILE* f, DeviceRecord* d) {
  std::fprintf(f, "X :%-15d Y :%-18d\n", int(d->x / 1000), int(d->y / 1000));
}

namespace {
// Writes 15 characters for codes that fit: a dotted code padded to 14 and a blank, or 3 + 11 + 1
// for a single number. Levels other than 2, 3 and 4 show the first position alone.
void print_position_code(FILE* f, DeviceRecord* m) {
  const int32_t* c = m->chain_code.pos;
  std::string s;
  switch (m->chain_level) {
    case 2: s = format_text("%d.%d", int(c[0]), int(c[1])); break;
    case 3: s = format_text("%d.%d.%d", int(c[0]), int(c[1]), int(c[2])); break;
    case 4: s = format_text("%d.%d.%d.%d", int(c[0]), int(c[1]), int(c[2]), int(c[3])); break;
    default: std::fprintf(f, "%-3d%11s ", int(c[0]), ""); return;
  }
  std::fprintf(f, "%-14s ", s.c_str());
}

void print_gate_signal_pair(FILE* f, DeviceRecord* a, DeviceRecord* b) {
  if (a) {
    std::fputs("GATE SIGNAL POSITION :", f);
    print_position_code(f, a);
    // The caption has 22 characters and the code 15, 37 together, so the bar follows without a
    // blank to stay in its column.
    std::fputs("|", f);
  } else {
    std::fprintf(f, "%-36.36s |", "");
  }
  if (b) {
    std::fputs(" GATE SIGNAL POSITION :", f);
    print_position_code(f, b);
    std::fputs("\n", f);
  } else {
    std::fprintf(f, " %-36.36s\n", "");
  }
  bool sa = a && (a->flags & DEV_OUT_OF_ORDER), sb = b && (b->flags & DEV_OUT_OF_ORDER);
  if (sa || sb) {
    // The string made by format_text lives until the end of the whole statement, so its c_str() is
    // still valid while fputs reads it.
    std::fputs(sa ? "-----** GATE SIGNAL SWITCHED **----- |" : format_text("%-36.36s |", "").c_str(), f);
    std::fputs(sb ? " -----** GATE SIGNAL SWITCHED **-----\n" : format_text(" %-36.36s\n", "").c_str(), f);
  }
}

// Orders by position in the chain; devices at the same position go by the sum of length and width,
// smaller first.
bool by_position(const DeviceRecord* x, const DeviceRecord* y) {
  if (!(x->chain_code == y->chain_code)) return x->chain_code < y->chain_code;
  return x->length + x->width < y->length + y->width;
}

// Sorts a member by the place of its partner, or by its own if it has none. Used for the right
// column, it brings matched members toward the row of their partners in the left one.
bool by_partner_position(const DeviceRecord* x, const DeviceRecord* y) {
  const DeviceRecord* a = x->partner ? x->partner : x;
  const DeviceRecord* b = y->partner ? y->partner : y;
  return by_position(a, b);
}

// The members of a pseudo device pair, appended to o; what is rare (gate
// signal positions) is printed on f after o has been written out.
void put_pseudo_pair_members(FILE* f, std::string& o, DeviceRecord* a, DeviceRecord* b) {
  std::vector<DeviceRecord*> ma, mb;
  if (a && (a->flags & DEV_PSEUDO)) collect_pseudo_leaves(a, ma);
  if (b && (b->flags & DEV_PSEUDO)) collect_pseudo_leaves(b, mb);
  if (ma.empty() && mb.empty()) return;
  // The sorts are stable, so members that tie keep the order in which collect_pseudo_leaves
  // delivered them.
  std::stable_sort(ma.begin(), ma.end(), by_position);
  std::stable_sort(mb.begin(), mb.end(), by_partner_position);
  put_two_columns(o, ma.empty() ? "" : "[This is PSEUDO DEVICE and", mb.empty() ? "" : "[This is PSEUDO DEVICE and");
  // "includes following %d devices]"
  auto count_line = [](const std::vector<DeviceRecord*>& m) {
    return m.empty() ? std::string() : "includes following " + std::to_string(int(m.size())) + " devices]";
  };
  std::string c2a = count_line(ma), c2b = count_line(mb);
  put_two_columns(o, c2a, c2b);
  // One out-of-order member on either side turns on the gate position lines for all rows of this
  // block.
  bool gates = false;
  for (DeviceRecord* m : ma) gates |= (m->flags & DEV_OUT_OF_ORDER) != 0;
  for (DeviceRecord* m : mb) gates |= (m->flags & DEV_OUT_OF_ORDER) != 0;
  for (size_t i = 0; i < ma.size() || i < mb.size(); ++i) {
    DeviceRecord* x = i < ma.size() ? ma[i] : nullptr;
    DeviceRecord* y = i < mb.size() ? mb[i] : nullptr;
    std::string_view nx = x ? x->name : "", ny = y ? y->name : "";
    // "%-2d:%-33.33s |" and " %-2d:%-33.33s\n"
    if (x) put_int(o, long(i + 1), 2), o += ':', put_text(o, nx, 33, 33), o += " |";
    else put_blank_cell(o, false);
    if (y) o += ' ', put_int(o, long(i + 1), 2), o += ':', put_text(o, ny, 33, 33), o += '\n';
    else put_blank_cell(o, true);
    // The first row held 33 characters after the number and colon; the rest follows under 3 blanks
    // to line up. Names of 70 and 20 characters take two more rows, with 33 and 4 characters on
    // the left.
    for (size_t off = 33; off < nx.size() || off < ny.size(); off += 33) {
      o.append(3, ' ');
      put_text(o, off < nx.size() ? nx.substr(off) : std::string_view(), 33, 33);
      o += " | ";
      o.append(3, ' ');
      put_text(o, off < ny.size() ? ny.substr(off) : std::string_view(), 33, 33);
      o += '\n';
    }
    put_pair_coordinates(o, x, y);
    put_parameter_cell(o, x, false);
    put_parameter_cell(o, y, true);
    if (gates) {
      // print_gate_signal_pair writes to f directly, so the text collected so far must go out
      // first and the buffer be emptied, or it would appear later or twice.
      std::fwrite(o.data(), 1, o.size(), f);
      o.clear();
      print_gate_signal_pair(f, x, y);
    }
    bool ex = x && (x->flags & DEV_PARAM_ERROR), ey = y && (y->flags & DEV_PARAM_ERROR);
    if (ex || ey) {
      if (ex) o += "-------** PARAMETER  ERROR **------- |";
      else put_blank_cell(o, false);
      if (ey) o += " -------** PARAMETER  ERROR **-------\n";
      else put_blank_cell(o, true);
    }
  }
}

// Gives one entry per leaf, in the order of collect_pseudo_leaves rather than the sorted order of
// the member list. A leaf with fewer than two pins gives null, so entries still correspond to
// leaves.
std::vector<NetRecord*> member_gate_nets(DeviceRecord* d) {
  std::vector<DeviceRecord*> leaves;
  collect_pseudo_leaves(d, leaves);
  std::vector<NetRecord*> v;
  for (DeviceRecord* l : leaves) v.push_back(l->pin_count > 1 ? l->pins[1].net : nullptr);
  return v;
}

void print_terminal_pair(FILE* f, DeviceRecord* a, DeviceRecord* b) {
  std::fprintf(f, "%-9s %-26.26s |", a ? "TERMINAL" : "", a ? "NET_NAME" : "");
  std::fprintf(f, " %-9s %-26.26s\n", b ? "TERMINAL" : "", b ? "NET_NAME" : "");
  int n = std::max(a ? a->pin_count : 0, b ? b->pin_count : 0);
  for (int p = 0; p < n; ++p) {
    std::vector<std::string> left, right;
    auto rows = [p](DeviceRecord* d, std::vector<std::string>& out) {
      if (!d || p >= d->pin_count) return;
      // Pin 1 of a pseudo device stands for the second pins of all its leaves, so it expands to a
      // row per leaf. Three leaves beside a plain device give three rows, with the right column
      // filled in the first.
      if ((d->flags & DEV_PSEUDO) && p == 1) {
        for (NetRecord* g : member_gate_nets(d)) out.push_back(g ? g->name : "");
      } else {
        out.push_back(d->pins[p].net ? d->pins[p].net->name : "");
      }
    };
    rows(a, left);
    rows(b, right);
    for (size_t r = 0; r < left.size() || r < right.size(); ++r) {
      std::string ln = r < left.size() ? left[r] : "", rn = r < right.size() ? right[r] : "";
      // A row within left.size() implies that a is not null, because rows adds nothing for a null
      // device; the same holds for b. That makes the pin_name calls valid.
      const char* lp = r < left.size() ? pin_name(a, p) : "";
      const char* rp = r < right.size() ? pin_name(b, p) : "";
      std::fprintf(f, "%-9s %-26.26s | %-9s %-26.26s\n", lp, ln.c_str(), rp, rn.c_str());
      for (size_t off = 26; off < ln.size() || off < rn.size(); off += 26)
        std::fprintf(f, "%-9s %-26.26s | %-9s %-26.26s\n", "", off < ln.size() ? ln.c_str() + off : "", "",
                     off < rn.size() ? rn.c_str() + off : "");
    }
  }
}
}  // namespace

namespace {
// The flags say which side exists; callers pass the record pointers, which convert to bool.
void put_pair_number(std::string& o, bool a, bool b, int number) {
  if (a) o += "# :", put_int(o, number, 33), o += " |";
  else put_blank_cell(o, false);
  if (b) o += " # :", put_int(o, number, 33), o += '\n';
  else put_blank_cell(o, true);
}

void put_blank_pair_line(std::string& o) {
  o.append(36, ' ');
  o += " | ";
  o.append(36, ' ');
  o += '\n';
}
}  // namespace

void print_device_pair(FILE* f, DeviceRecord* a, DeviceRecord* b, int number) {
  // Kept between calls so that its capacity is reused; clear empties it without giving the memory
  // back.
  thread_local std::string o;
  o.clear();
  put_pair_number(o, a, b, number);
  put_two_columns(o, a ? a->name : "", b ? b->name : "");
  put_pair_coordinates(o, a, b);
  // "MODEL :%-11.11s TYPE :%-11.11s"
  for (int side = 0; side < 2; ++side) {
    DeviceRecord* d = side ? b : a;
    bool right = side == 1;
    if (!d) {
      put_blank_cell(o, right);
      continue;
    }
    if (right) o += ' ';
    o += "MODEL :";
    put_text(o, d->model ? d->model->name : "", 11, 11);
    o += " TYPE :";
    put_text(o, d->model && d->model->type_keyword ? d->model->type_keyword : "", 11, 11);
    o += right ? "\n" : " |";
  }
  // Nothing of this block has reached the stream yet, since the cells above went into the buffer
  // and accept null records.
  if (!a && !b) fatal_error("^Internal error. Both are null. It shouldn't happen.");
  put_parameter_cell(o, a, false);
  put_parameter_cell(o, b, true);
  // May write the buffer to f and empty it on the way, so from here on o holds just the part not
  // yet written.
  put_pseudo_pair_members(f, o, a, b);
  if (g_report.filter_listing) {
    // The filter and terminal lines are printed straight to f, so the buffered part has to precede
    // them.
    std::fwrite(o.data(), 1, o.size(), f);
    o.clear();
    {
      std::fprintf(f, "FILTER :%-28.28s |", a ? filter_reason_text(a->filter_reason) : "");
      std::fprintf(f, " FILTER :%-28.28s\n", b ? filter_reason_text(b->filter_reason) : "");
      print_terminal_pair(f, a, b);
    }
  }
  put_blank_pair_line(o);
  std::fwrite(o.data(), 1, o.size(), f);
}

void print_net_pair(FILE* f, NetRecord* a, NetRecord* b, int number) {
  thread_local std::string o;
  o.clear();
  put_pair_number(o, a, b, number);
  put_two_columns(o, a ? a->name : "", b ? b->name : "");
  put_blank_pair_line(o);
  std::fwrite(o.data(), 1, o.size(), f);
}

void print_pseudo_members(FILE* f, DeviceRecord* d) {
  std::vector<DeviceRecord*> m;
  collect_pseudo_leaves(d, m);
  std::stable_sort(m.begin(), m.end(), by_position);
  std::fprintf(f, "[This is PSEUDO DEVICE and includes following %d devices]\n", int(m.size()));
  for (size_t i = 0; i < m.size(); ++i) {
    std::string n = m[i]->name;
    std::fprintf(f, "%-3d: %-70.70s\n", int(i + 1), n.c_str());
    // The first row spends 5 characters on the number, colon and blank and shows 70 of the name;
    // the continuation starts at 70 with the same indent.
    print_continued_lines(f, n, 70, 5, 70, 0);
    print_device_coordinates(f, m[i]);
    print_device_parameters(f, m[i]);
  }
}

void print_tree_gate_nets(FILE* f, DeviceRecord* d, int circuit) {
  // circuit must be 0 or 1: it selects the column width for the device's own nets, and the other
  // circuit's width serves for the partners. With widths 46 and 18, circuit 1 gets 18 for its own
  // names and 46 for the partners.
  int w1 = g_report.width[circuit], w2 = g_report.width[1 - circuit];
  std::vector<DeviceRecord*> leaves;
  collect_pseudo_leaves(d, leaves);
  for (DeviceRecord* l : leaves) {
    NetRecord* g = l->pin_count > 1 ? l->pins[1].net : nullptr;
    std::string n = g ? g->name : "";
    // A partner is named when the net carries NET_MATCHED as well as a partner pointer; a pointer
    // alone still shows question marks.
    std::string p = g && (g->flags & NET_MATCHED) && g->partner ? g->partner->name : "?????";
    std::fprintf(f, "%-9s %-*.*s %-*.*s\n", pin_name(d, 1), w1, w1, n.c_str(), w2, w2, p.c_str());
    for (size_t off = size_t(w1); off < n.size() || off + size_t(w2 - w1) < p.size(); off += size_t(w1))
      std::fprintf(f, "%-9s %-*.*s %-*.*s\n", "", w1, w1, off < n.size() ? n.c_str() + off : "", w2, w2, "");
  }
}

// Orders by type, then devices with parameter errors first and among these the checked ones, then
// by member count and name. sort_devices_for_report encodes the same order in its key, so change
// both together.
bool compare_devices_for_report(const DeviceRecord* x, const DeviceRecord* y) {
  int tx = device_type_of(x), ty = device_type_of(y);
  if (tx != ty) return tx < ty;
  bool ex = x->flags & DEV_PARAM_ERROR, ey = y->flags & DEV_PARAM_ERROR;
  if (ex != ey) return ex;
  if (ex) {
    bool nx = x->flags & DEV_NOT_CHECKED, ny = y->flags & DEV_NOT_CHECKED;
    if (nx != ny) return ny;
  }
  if (x->member_count != y->member_count) return x->member_count < y->member_count;
  return std::strcmp(x->name, y->name) < 0;
}

bool compare_nets_by_degree(const NetRecord* x, const NetRecord* y) {
  if (x->connection_count != y->connection_count) return x->connection_count < y->connection_count;
  return std::strcmp(x->name, y->name) < 0;
}

namespace {
// The first eight characters of a name, compared as strcmp compares them.
uint64_t name_prefix(const char* s) {
  uint64_t k = 0;
  int i = 0;
  // The first character ends up in the highest byte, so comparing integers compares names. The
  // cast to unsigned char matters for bytes above 127, which strcmp also treats as unsigned.
  for (; i < 8 && s[i]; ++i) k = (k << 8) | static_cast<unsigned char>(s[i]);
  // Short names are shifted up and filled with zeros: "AB" gives 0x4142000000000000, which is
  // below "ABC" with 0x4142430000000000. The empty name needs its own case because shifting a
  // 64-bit value by 64 is undefined.
  return i == 0 ? 0 : k << (8 * (8 - i));  // an empty name sorts first
}

int compare_names(uint64_t px, const char* x, uint64_t py, const char* y) {
  if (px != py) return px < py ? -1 : 1;
  // A zero low byte means that the name ended within eight characters. Otherwise both names have
  // at least eight, so x + 8 and y + 8 lie within the strings, at worst on the terminator.
  if ((px & 0xff) == 0) return 0;  // both shorter than eight: equal
  return std::strcmp(x + 8, y + 8);
}

template <class T>
struct ReportKey {
  int64_t major;  // what precedes the name
  uint64_t prefix;
  T* record;
};

// Computes each key once and sorts the keys instead of the records, so a name is read during
// sorting just when major and prefix both tie. major must map the leading criteria to integers in
// ascending order; full ties keep their earlier order.
template <class T, class Major>
void sort_on_keys(std::vector<T*>& v, Major major) {
  std::vector<ReportKey<T>> keys(v.size());
  for (size_t i = 0; i < v.size(); ++i) keys[i] = {major(v[i]), name_prefix(v[i]->name), v[i]};
  std::stable_sort(keys.begin(), keys.end(), [](const ReportKey<T>& x, const ReportKey<T>& y) {
    if (x.major != y.major) return x.major < y.major;
    return compare_names(x.prefix, x.record->name, y.prefix, y.record->name) < 0;
  });
  for (size_t i = 0; i < v.size(); ++i) v[i] = keys[i].record;
}
}  // namespace

void sort_devices_for_report(std::vector<DeviceRecord*>& v) {
  sort_on_keys(v, [](const DeviceRecord* d) {
    // Type, then parameter errors (checked ones first), then member count.
    int64_t type = device_type_of(d) + 1;
    // Rank 0 is a checked error, 1 an unchecked one and 2 no error; DEV_NOT_CHECKED has no effect
    // without an error.
    int64_t rank = (d->flags & DEV_PARAM_ERROR) ? ((d->flags & DEV_NOT_CHECKED) ? 1 : 0) : 2;
    // Type sits from bit 40 up, rank from bit 32 and the count below. The offset keeps negative
    // counts in order, for counts from -0x40000000 to 0x3fffffff. Type 3 with a checked error and
    // 2 members gives 0x40040000002; without the error it gives 0x40240000002 and comes later.
    return (type << 40) | (rank << 32) | int64_t(uint32_t(int32_t(d->member_count) + 0x40000000));
  });
}

// Gives the order of compare_nets_by_degree: fewest connections first, then by name.
void sort_nets_by_degree(std::vector<NetRecord*>& v) {
  sort_on_keys(v, [](const NetRecord* n) { return int64_t(n->connection_count); });
}

// A net without a partner counts as having an empty partner name and so comes before nets whose
// partner has a name.
bool compare_nets_by_partner_name(const NetRecord* x, const NetRecord* y) {
  const char* a = x->partner ? x->partner->name : "";
  const char* b = y->partner ? y->partner->name : "";
  return std::strcmp(a, b) < 0;
}

}  // namespace zov
