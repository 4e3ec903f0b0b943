// The P8K file of a layout netlist: the layout's labels with the numbers of
// the nets and devices they name, the objects that preprocessing made (merged
// and pseudo devices, virtual nets) with the layout numbers they stand for,
// and, after the comparison, the numbers of the nets and devices that stayed
// unmatched, so that a layout tool can highlight them.
//
// Layout (32-bit little-endian integers):
//   0     header, 1160 bytes: tag, writer text, version 100, upper-case flag,
//         label table position and count, pseudo table position and count,
//         error-net list position and count, error-device list position and
//         count, zeros
//   1160  label table, 40-byte entries sorted by label: label (32 bytes),
//         number, 2 for a virtual net else 1
//   then  pseudo table, 12-byte entries sorted by name: number, position of
//         its member list, member count; then the member lists
//   then  the error-net and error-device lists
// The file is built in memory and written through a temporary name when it
// is complete.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/messages.h"
#include "platform/files.h"

namespace zov {

namespace {

constexpr size_t kHeader = 1160;
constexpr size_t kLabelEntry = 40;
constexpr size_t kPseudoEntry = 12;
constexpr size_t kLabelText = 32;

int current() { return db().current; }

int32_t number_of(const char* name) { return int32_t(std::strtol(name, nullptr, 10)); }

void put_i32(std::vector<uint8_t>& b, int32_t v) {
  uint8_t x[4];
  formats::store_u32le(x, uint32_t(v));
  b.insert(b.end(), x, x + 4);
}

void patch_i32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  formats::store_u32le(b.data() + at, uint32_t(v));
}

int32_t position(const std::vector<uint8_t>& b) {
  if (b.size() > size_t(INT32_MAX)) fatal_error("^Error writing file <<%s>> while doing pseudo nodes.", "P8K");
  return int32_t(b.size());
}

struct LabelEntry {
  std::string label;
  int32_t number;
  int32_t flag;
};

void members_of(const char* text, std::vector<int32_t>* out) {
  char skip = ctl().device_cell_char;
  const char* p = text;
  while (*p) {
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      bool after_cell_char = skip && p > text && p[-1] == skip;
      long v = 0;
      while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (v < 1000000000L) v = v * 10 + (*p - '0');
        ++p;
      }
      if (!after_cell_char) out->push_back(int32_t(v));
    } else {
      ++p;
    }
  }
}
}  // namespace

int decode_pseudo_node(const char* name, std::vector<int32_t>* members) {
  auto* e = static_cast<RenameEntry*>(lookup_name(db().pseudo_names[current()], name));
  if (!e) fatal_error("^Internal error. Pseudo node not found. decode_pseudo_node.");
  std::vector<int32_t> found;
  members_of(e->old_text ? e->old_text : "", &found);
  e->member_count = int16_t(std::min<size_t>(found.size(), 32767));
  if (members) members->insert(members->end(), found.begin(), found.end());
  return int(found.size());
}

void write_p8k_file(SubcktRecord* c) {
  DbState& D = db();
  int idx = current();
  P8kFile& P = layout().p8k[idx];
  P.name = D.p8k_name[idx];
  // The name comes from the extracted netlist's top circuit: it must name a
  // file of the working directory and nothing else.
  std::string stem = P.name.size() > 4 ? P.name.substr(0, P.name.size() - 4) : "";
  bool plain = !stem.empty() && stem != "." && stem != ".." &&
               P.name.find_first_of("/\\:") == std::string::npos &&
               std::none_of(P.name.begin(), P.name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 32; });
  if (!plain) {
    print_message("P8K file name <<%s>> is not a plain file name. No P8K file is written.\n", P.name.c_str());
    return;
  }
  P.started = true;
  std::vector<uint8_t>& b = P.bytes;
  b.assign(kHeader, 0);
  std::memcpy(b.data(), "*** P8K FILE ***", 16);
  std::string by = format_text("%s %.2f", "ZOV version", msg().version);
  std::memcpy(b.data() + 32, by.data(), std::min<size_t>(by.size(), 63));
  patch_i32(b, 96, 100);
  patch_i32(b, 100, ctl().labels_upper ? 1 : 0);
  // Label table: labelled nets, devices and pads.
  std::vector<LabelEntry> labels;
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    if (!(n->flags & NET_LABELLED)) return;
    const char* t = first_object_text(c->object_texts, n->name);
    if (!t) fatal_error("^Internal error. While printing p8k file. Net label doesn't exist.");
    labels.push_back({t, number_of(n->name), (n->flags & NET_VIRTUAL) ? 2 : 1});
  });
  for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
    if (!(d->flags & DEV_LABELLED)) return;
    const char* t = first_object_text(device_text_table(c), d->name);
    if (!t) fatal_error("^Internal error. While printing p8k file. Device label doesn't exist.");
    labels.push_back({t, number_of(d->name), 1});
  });
  for_each_entry<PadRecord>(D.block.pads, [&](PadRecord* p) {
    if (!(p->flags & PADF_LABELLED)) return;
    const char* t = first_object_text(device_text_table(c), p->name);
    if (!t) fatal_error("^Internal error. While printing p8k file. Device label doesn't exist.");
    labels.push_back({t, number_of(p->name), 1});
  });
  std::stable_sort(labels.begin(), labels.end(),
                   [](const LabelEntry& a, const LabelEntry& x) { return a.label < x.label; });
  patch_i32(b, 104, int32_t(kHeader));
  patch_i32(b, 108, int32_t(labels.size()));
  for (const LabelEntry& l : labels) {
    uint8_t e[kLabelEntry] = {};
    // The label field holds 31 characters and its zero; a longer label is cut.
    std::memcpy(e, l.label.data(), std::min(l.label.size(), kLabelText - 1));
    formats::store_u32le(e + 32, uint32_t(l.number));
    formats::store_u32le(e + 36, uint32_t(l.flag));
    b.insert(b.end(), e, e + kLabelEntry);
  }
  // Pseudo table and the member lists behind it.
  std::vector<RenameEntry*> pseudo;
  for_each_entry<RenameEntry>(D.pseudo_names[idx], [&](RenameEntry* e) { pseudo.push_back(e); });
  std::stable_sort(pseudo.begin(), pseudo.end(), [](RenameEntry* a, RenameEntry* x) {
    return std::strcmp(a->name, x->name) < 0;
  });
  size_t table = b.size();
  patch_i32(b, 112, position(b));
  patch_i32(b, 116, int32_t(pseudo.size()));
  b.resize(table + pseudo.size() * kPseudoEntry, 0);
  for (size_t i = 0; i < pseudo.size(); ++i) {
    std::vector<int32_t> members;
    int count = decode_pseudo_node(pseudo[i]->name, &members);
    int32_t at = position(b);
    for (int32_t m : members) put_i32(b, m);
    size_t entry = table + i * kPseudoEntry;
    patch_i32(b, entry, number_of(pseudo[i]->name));
    patch_i32(b, entry + 4, at);
    patch_i32(b, entry + 8, count);
  }
  if (run().duz) complete_p8k_file(idx);
}

void complete_p8k_file(int index) {
  DbState& D = db();
  P8kFile& P = layout().p8k[index];
  if (!P.started) return;
  std::vector<uint8_t>& b = P.bytes;
  SubcktRecord* c = D.flat[index];
  int saved = D.current;
  D.current = index;
  if (!run().duz && c) {
    int32_t n = 0;
    int32_t at = position(b);
    if (c->net_totals[1] != c->net_totals[3])
      for_each_entry<NetRecord>(c->nets, [&](NetRecord* net) {
        if (net->flags & NET_MATCHED) return;
        std::vector<int32_t> members;
        if (net->flags & NET_VIRTUAL) decode_pseudo_node(net->name, &members);
        else members.push_back(number_of(net->name));
        for (int32_t m : members) put_i32(b, m);
        n += int32_t(members.size());
      });
    patch_i32(b, 120, n ? at : 0);
    patch_i32(b, 124, n);
    n = 0;
    at = position(b);
    if (c->dev_totals[1] != c->dev_totals[3])
      for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
        if (d->flags & DEV_MATCHED) return;
        std::vector<int32_t> members;
        if (d->flags & (DEV_MERGED | DEV_PSEUDO)) decode_pseudo_node(d->name, &members);
        else members.push_back(number_of(d->name));
        for (int32_t m : members) put_i32(b, m);
        n += int32_t(members.size());
      });
    patch_i32(b, 128, n ? at : 0);
    patch_i32(b, 132, n);
  }
  D.current = saved;
  platform::AtomicFile file;
  if (!file.open(P.name) || !file.write(b.data(), b.size()) || !file.commit())
    fatal_error("^Error writing file <<%s>> while doing header.", P.name.c_str());
  P.started = false;
  print_message("Generated <<%s>> file.\n", P.name.c_str());
  if (run().debug_level == 9) dump_p8k_file(index);
}

void dump_p8k_file(int index) {
  const std::string& name = layout().p8k[index].name;
  auto data = platform::read_file(name);
  auto fail = []() { fatal_error("^Internal error. Error reading p8k file. dump records."); };
  if (!data || data->size() < kHeader) fail();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data->data());
  size_t size = data->size();
  auto i32 = [&](size_t at) {
    if (at + 4 > size) fail();
    return int32_t(formats::load_u32le(p + at));
  };
  std::printf("\n*************** HEADER OF P8K FILE ***************\n");
  std::printf("FILE HEADER:\n");
  std::printf("       file_flag: %s\n", formats::decode_fixed_name(p, 32).c_str());
  std::printf("      written_by: %s\n", formats::decode_fixed_name(p + 32, 64).c_str());
  static const char* kFields[] = {"dbase version", "label_upper_case", "label_table_pos", "n_labels",
                                  "pseudo_table_pos", "n_pseudo", "error_nets_pos", "n_nets",
                                  "error_devs_pos", "n_devs"};
  for (int k = 0; k < 10; ++k) {
    bool offset = k == 2 || k == 4 || k == 6 || k == 8;
    std::printf(offset ? "%16s: %x\n" : "%16s: %d\n", kFields[k], unsigned(i32(96 + 4 * size_t(k))));
  }
  std::printf("LABEL TABLE:\n%-32s %-10s %s\n", "LABEL", "NODE_NO", "PSEUDO_FLAG");
  size_t lp = size_t(i32(104));
  for (int32_t k = 0; k < i32(108); ++k) {
    size_t at = lp + size_t(k) * kLabelEntry;
    if (at + kLabelEntry > size) fail();
    std::printf("%-32s %-10d %d\n", formats::decode_fixed_name(p + at, 32).c_str(), int(i32(at + 32)),
                int(i32(at + 36)));
  }
  std::printf("PSEUDO TABLE:\n%-10s %s\n", "NODE_NO", "NODES");
  size_t pp = size_t(i32(112));
  for (int32_t k = 0; k < i32(116); ++k) {
    size_t at = pp + size_t(k) * kPseudoEntry;
    std::printf("%-10d", int(i32(at)));
    size_t list = size_t(i32(at + 4));
    for (int32_t m = 0; m < i32(at + 8); ++m) std::printf(" %d", int(i32(list + 4 * size_t(m))));
    std::printf("\n");
  }
  auto numbers = [&](const char* title, size_t pos_at, size_t count_at) {
    std::printf("%s\n", title);
    size_t at = size_t(i32(pos_at));
    int32_t n = i32(count_at);
    for (int32_t k = 0; k < n; ++k) {
      std::printf("%-10d ", int(i32(at + 4 * size_t(k))));
      if (k % 7 == 6) std::printf("\n");
    }
    std::printf("\n");
  };
  numbers("ERROR NETS:", 120, 124);
  numbers("ERROR DEVS:", 128, 132);
}

}  // namespace zov
