// The listing blocks of the result files: one object or one pair of objects
// in two columns, 36 characters for the first netlist, " | ", the second.
#include "netcompare/matcher/listings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"

namespace zov {

namespace {
ReportContext g_report;
}

ReportContext& report() { return g_report; }

void set_report_context(int comparison) {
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

const char* pin_name(const DeviceRecord* d, int pin) {
  return d->templ && pin < d->templ->pin_count ? d->templ->pin_names[pin] : "";
}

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
std::string parameter_cell(DeviceRecord* d, bool right) {
  if (!d) return right ? format_text(" %-36.36s\n", "") : format_text("%-36.36s |", "");
  int t = device_type_of(d);
  bool unknown = d->flags & DEV_NO_PARAMS, drawn = d->flags & DEV_DRAWN;
  double L = d->length, W = d->width, V = d->value;
  std::string s;
  bool tight = false;
  if (t >= 2 && t <= 7) {
    if (unknown) s = format_text("LENGTH :%-10s WIDTH :%-10s", "***", "***");
    else if (drawn) s = format_text("LENGTH :%-10g WIDTH :%-10g", L, W);
    else s = format_text("AREA :%-30g", V);
  } else if (t == 0 || t == 1 || (t >= 8 && t <= 17)) {
    if (unknown) s = format_text("AREA :%-30s", "***");
    else if (drawn) s = format_text("LENGTH :%-10g WIDTH :%-10g", L, W);
    else s = format_text("AREA :%-30g", V);
  } else if (t == 18 || t == 19 || t == 25 || t == 26) {
    if (unknown) s = format_text("VALUE :%-29s", "***");
    else if (drawn) s = format_text("AREA :%-12g PERI :%-11g", W, L);
    else s = format_text("VALUE :%-10g P:%-7g A:%-7g", V, L, W), tight = true;
  } else if (t == 20 || t == 21 || t == 27 || t == 28) {
    if (unknown) s = format_text("VALUE :%-29s", "***");
    else if (drawn) s = format_text("LENGTH :%-10g WIDTH :%-10g", L, W);
    else s = format_text("VALUE :%-10g L:%-7g W:%-7g", V, L, W), tight = true;
  } else if (t == 22 || t == 23) {
    if (unknown) s = format_text("VALUE :%-29s", "***");
    else if (drawn) s = format_text("LENGTH :%-10g WIDTH :%-10g", L, W);
    else if (d->flags & DEV_IND_AREA) s = format_text("AREA :%-12g PERI :%-11g", W, L);
    else s = format_text("VALUE :%-10g L:%-7g W:%-7g", V, L, W), tight = true;
  } else if (t == 24) {
    s = unknown ? format_text("Z0 :%-32s", "***") : format_text("Z0 :%-32g", L);
  } else {
    return "";
  }
  return right ? " " + s + "\n" : s + (tight ? "|" : " |");
}
}  // namespace

void print_pair_parameters(FILE* f, DeviceRecord* a, DeviceRecord* b) {
  if (!a && !b) fatal_error("^Internal error. Both are null. It shouldn't happen.");
  std::fputs(parameter_cell(a, false).c_str(), f);
  std::fputs(parameter_cell(b, true).c_str(), f);
}

void print_device_parameters(FILE* f, DeviceRecord* d) {
  int t = device_type_of(d);
  bool unknown = d->flags & DEV_NO_PARAMS, drawn = d->flags & DEV_DRAWN;
  double L = d->length, W = d->width, V = d->value;
  if (t >= 0 && t <= 17) {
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
    if (unknown) std::fprintf(f, "VALUE :%-29s\n", "***");
    else if (drawn) std::fprintf(f, "LENGTH :%-10g WIDTH :%-14g\n", L, W);
    else std::fprintf(f, "VALUE :%-11g LENGTH :%-13g WIDTH :%-11g\n", V, L, W);
  } else if (t == 24) {
    if (unknown) std::fprintf(f, "Z0 :%-30s\n", "***");
    else std::fprintf(f, "Z0 :%-30g\n", L);
  }
}

void print_pair_coordinates(FILE* f, DeviceRecord* a, DeviceRecord* b) {
  if (a) std::fprintf(f, "X :%-15d Y :%-14d |", int(a->x / 1000), int(a->y / 1000));
  else std::fprintf(f, "%-36.36s |", "");
  if (b) std::fprintf(f, " X :%-15d Y :%-14d\n", int(b->x / 1000), int(b->y / 1000));
  else std::fprintf(f, " %-36.36s\n", "");
}

void print_device_coordinates(FILE* f, DeviceRecord* d) {
  std::fprintf(f, "X :%-15d Y :%-18d\n", int(d->x / 1000), int(d->y / 1000));
}

namespace {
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
    std::fputs(sa ? "-----** GATE SIGNAL SWITCHED **----- |" : format_text("%-36.36s |", "").c_str(), f);
    std::fputs(sb ? " -----** GATE SIGNAL SWITCHED **-----\n" : format_text(" %-36.36s\n", "").c_str(), f);
  }
}

bool by_position(const DeviceRecord* x, const DeviceRecord* y) {
  if (!(x->chain_code == y->chain_code)) return x->chain_code < y->chain_code;
  return x->length + x->width < y->length + y->width;
}

bool by_partner_position(const DeviceRecord* x, const DeviceRecord* y) {
  const DeviceRecord* a = x->partner ? x->partner : x;
  const DeviceRecord* b = y->partner ? y->partner : y;
  return by_position(a, b);
}

void print_pseudo_pair_members(FILE* f, DeviceRecord* a, DeviceRecord* b) {
  std::vector<DeviceRecord*> ma, mb;
  if (a && (a->flags & DEV_PSEUDO)) collect_pseudo_leaves(a, ma);
  if (b && (b->flags & DEV_PSEUDO)) collect_pseudo_leaves(b, mb);
  if (ma.empty() && mb.empty()) return;
  std::stable_sort(ma.begin(), ma.end(), by_position);
  std::stable_sort(mb.begin(), mb.end(), by_partner_position);
  std::string c1a = ma.empty() ? "" : "[This is PSEUDO DEVICE and";
  std::string c1b = mb.empty() ? "" : "[This is PSEUDO DEVICE and";
  print_two_columns(f, c1a.c_str(), c1b.c_str());
  std::string c2a = ma.empty() ? "" : format_text("includes following %d devices]", int(ma.size()));
  std::string c2b = mb.empty() ? "" : format_text("includes following %d devices]", int(mb.size()));
  print_two_columns(f, c2a.c_str(), c2b.c_str());
  bool gates = false;
  for (DeviceRecord* m : ma) gates |= (m->flags & DEV_OUT_OF_ORDER) != 0;
  for (DeviceRecord* m : mb) gates |= (m->flags & DEV_OUT_OF_ORDER) != 0;
  for (size_t i = 0; i < ma.size() || i < mb.size(); ++i) {
    DeviceRecord* x = i < ma.size() ? ma[i] : nullptr;
    DeviceRecord* y = i < mb.size() ? mb[i] : nullptr;
    std::string nx = x ? x->name : "", ny = y ? y->name : "";
    if (x) std::fprintf(f, "%-2d:%-33.33s |", int(i + 1), nx.c_str());
    else std::fprintf(f, "%-36.36s |", "");
    if (y) std::fprintf(f, " %-2d:%-33.33s\n", int(i + 1), ny.c_str());
    else std::fprintf(f, " %-36.36s\n", "");
    for (size_t off = 33; off < nx.size() || off < ny.size(); off += 33)
      std::fprintf(f, "%-3s%-33.33s | %-3s%-33.33s\n", "", off < nx.size() ? nx.c_str() + off : "", "",
                   off < ny.size() ? ny.c_str() + off : "");
    print_pair_coordinates(f, x, y);
    print_pair_parameters(f, x, y);
    if (gates) print_gate_signal_pair(f, x, y);
    bool ex = x && (x->flags & DEV_PARAM_ERROR), ey = y && (y->flags & DEV_PARAM_ERROR);
    if (ex || ey) {
      std::fputs(ex ? "-------** PARAMETER  ERROR **------- |" : format_text("%-36.36s |", "").c_str(), f);
      std::fputs(ey ? " -------** PARAMETER  ERROR **-------\n" : format_text(" %-36.36s\n", "").c_str(), f);
    }
  }
}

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

void print_device_pair(FILE* f, DeviceRecord* a, DeviceRecord* b, int number) {
  if (a) std::fprintf(f, "# :%-33d |", number);
  else std::fprintf(f, "%-36.36s |", "");
  if (b) std::fprintf(f, " # :%-33d\n", number);
  else std::fprintf(f, " %-36.36s\n", "");
  print_two_columns(f, a ? a->name : "", b ? b->name : "");
  print_pair_coordinates(f, a, b);
  auto model_cell = [](DeviceRecord* d, bool right) {
    if (!d) return right ? format_text(" %-36.36s\n", "") : format_text("%-36.36s |", "");
    const char* m = d->model ? d->model->name : "";
    const char* t = d->model && d->model->type_keyword ? d->model->type_keyword : "";
    return right ? format_text(" MODEL :%-11.11s TYPE :%-11.11s\n", m, t)
                 : format_text("MODEL :%-11.11s TYPE :%-11.11s |", m, t);
  };
  std::fputs(model_cell(a, false).c_str(), f);
  std::fputs(model_cell(b, true).c_str(), f);
  print_pair_parameters(f, a, b);
  print_pseudo_pair_members(f, a, b);
  if (g_report.filter_listing) {
    std::fprintf(f, "FILTER :%-28.28s |", a ? filter_reason_text(a->filter_reason) : "");
    std::fprintf(f, " FILTER :%-28.28s\n", b ? filter_reason_text(b->filter_reason) : "");
    print_terminal_pair(f, a, b);
  }
  std::fprintf(f, "%-36.36s | %-36.36s\n", "", "");
}

void print_net_pair(FILE* f, NetRecord* a, NetRecord* b, int number) {
  if (a) std::fprintf(f, "# :%-33d |", number);
  else std::fprintf(f, "%-36.36s |", "");
  if (b) std::fprintf(f, " # :%-33d\n", number);
  else std::fprintf(f, " %-36.36s\n", "");
  print_two_columns(f, a ? a->name : "", b ? b->name : "");
  std::fprintf(f, "%-36.36s | %-36.36s\n", "", "");
}

void print_pseudo_members(FILE* f, DeviceRecord* d) {
  std::vector<DeviceRecord*> m;
  collect_pseudo_leaves(d, m);
  std::stable_sort(m.begin(), m.end(), by_position);
  std::fprintf(f, "[This is PSEUDO DEVICE and includes following %d devices]\n", int(m.size()));
  for (size_t i = 0; i < m.size(); ++i) {
    std::string n = m[i]->name;
    std::fprintf(f, "%-3d: %-70.70s\n", int(i + 1), n.c_str());
    for (size_t off = 70; off < n.size(); off += 70) std::fprintf(f, "%-5s%-70.70s\n", "", n.c_str() + off);
    print_device_coordinates(f, m[i]);
    print_device_parameters(f, m[i]);
  }
}

void print_tree_gate_nets(FILE* f, DeviceRecord* d, int circuit) {
  int w1 = g_report.width[circuit], w2 = g_report.width[1 - circuit];
  std::vector<DeviceRecord*> leaves;
  collect_pseudo_leaves(d, leaves);
  for (DeviceRecord* l : leaves) {
    NetRecord* g = l->pin_count > 1 ? l->pins[1].net : nullptr;
    std::string n = g ? g->name : "";
    std::string p = g && (g->flags & NET_MATCHED) && g->partner ? g->partner->name : "?????";
    std::fprintf(f, "%-9s %-*.*s %-*.*s\n", pin_name(d, 1), w1, w1, n.c_str(), w2, w2, p.c_str());
    for (size_t off = size_t(w1); off < n.size() || off + size_t(w2 - w1) < p.size(); off += size_t(w1))
      std::fprintf(f, "%-9s %-*.*s %-*.*s\n", "", w1, w1, off < n.size() ? n.c_str() + off : "", w2, w2, "");
  }
}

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

bool compare_nets_by_partner_name(const NetRecord* x, const NetRecord* y) {
  const char* a = x->partner ? x->partner->name : "";
  const char* b = y->partner ? y->partner->name : "";
  return std::strcmp(a, b) < 0;
}

}  // namespace zov
