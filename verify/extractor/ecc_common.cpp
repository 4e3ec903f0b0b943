// Small services of the electrical checks: texts, names and their tags,
// terminal labels, figure descriptions and outlines.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/extractor/ecc_internal.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using namespace engine;

namespace {
// Storage behind unconnected_size(), which hands out a reference, so callers read and set this
// variable directly.
int32_t unconnected_node_size = 0;

// A name takes up to 31 bytes and needs no terminating zero when it fills them all; a shorter one
// ends at its first zero byte.
std::string net_name_item(const uint8_t* item) {
  return std::string(reinterpret_cast<const char*>(item), strnlen(reinterpret_cast<const char*>(item), 31));
}

// Linear search that answers false when the array has no items or when its items would not fit the
// 64-byte buffer.
bool in_net_list(int32_t array, const std::string& name) {
  const int32_t n = runtime::number_of_items_or_zero(array);
  uint8_t item[64] = {};
  const int size = n > 0 ? runtime::item_size(array, "netlist--1") : 0;
  if (size <= 0 || size > int(sizeof item)) return false;
  for (int32_t k = 0; k < n; ++k) {
    runtime::get_item(array, k, item, "netlist--2");
    const std::string other = net_name_item(item);
    // Without case sensitivity both sides are folded to upper case, so "Vdd" matches "VDD".
    if (loaded_rules.parameters.case_sensitive ? other == name : fold(other) == fold(name)) return true;
  }
  return false;
}

// A run of decimal digits at pos; an absent number reads as 0.
int32_t read_number(const std::string& t, size_t& pos) {
  // On return pos stands behind the whole run of digits, so the caller can go on with the next
  // part of the label.
  int64_t v = 0;
  while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos])) && v < 1000000000)
    v = v * 10 + (t[pos++] - '0');
  while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) ++pos;
  return int32_t(v);
}

// The colon is optional: labels with and without separators parse alike.
void skip_colon(const std::string& t, size_t& pos) {
  if (pos < t.size() && t[pos] == ':') ++pos;
}

}  // namespace

// A holder of zero or less, or one without text, gives an empty string, so callers need no test of
// their own.
std::string holder_text(int32_t holder) {
  if (holder <= 0) return {};
  int32_t n = 0;
  const char* t = runtime::get_text_holder_and_length(holder, &n);
  return t ? std::string(t, size_t(std::max(n, 0))) : std::string();
}

std::string fold(const std::string& text) {
  std::string out = text;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<uint8_t> net_label_flags() {
  // Indexed by layer number. Entry 0 stays 0, and the size is at least 2 even when there are no
  // layers.
  std::vector<uint8_t> flags(size_t(std::max(layer_count(), 1)) + 1, 0);
  for (int l = 1; l < layer_count(); ++l) flags[size_t(l)] = loaded_rules.layers[size_t(l)].net_label_kind != 0;
  return flags;
}

std::vector<CONNECTED_PAIR> read_pairs(int32_t array) {
  const int32_t n = runtime::number_of_items_or_zero(array);
  std::vector<CONNECTED_PAIR> out(static_cast<size_t>(std::max(n, 0)));
  if (n > 0) runtime::get_items(array, 0, n, out.data(), n, "pairs--1");
  return out;
}

// Reads "XOR<group>" or "OR<group>:<count>", then the node prefix, node number and name. With
// prefix "N", "OR2:3:N15:ABC" gives or_group 2, or_count 3, node 15 and name "ABC"; "XOR4:N7"
// gives xor_group 4, node 7 and an empty name.
bool parse_terminal(const std::string& text, TERMINAL* record) {
  std::memset(record, 0, sizeof *record);
  const std::string& prefix = check_settings().node_prefix;
  if (prefix.empty()) return false;
  // Parts are gathered in a local record and copied out at the end, so a label that fails halfway
  // leaves the caller's record all zero.
  TERMINAL t{};
  size_t pos = 0;
  if (text.compare(0, 3, "XOR") == 0) {
    pos = 3;
    skip_colon(text, pos);
    t.xor_group = read_number(text, pos);
  } else if (text.compare(0, 2, "OR") == 0) {
    pos = 2;
    t.or_group = read_number(text, pos);
    skip_colon(text, pos);
    t.or_count = read_number(text, pos);
  } else {
    return false;
  }
  skip_colon(text, pos);
  if (text.compare(pos, prefix.size(), prefix) != 0) return false;
  pos += prefix.size();
  t.node = read_number(text, pos);
  skip_colon(text, pos);
  const std::string name = text.substr(std::min(pos, text.size()));
  // At most 81 bytes of the name are kept; bytes after a shorter name stay zero from the
  // initialisation.
  std::memcpy(t.name, name.data(), std::min(name.size(), size_t(81)));
  *record = t;
  return true;
}

int extrterm(const FIGURE_INSTANCE& figure, TERMINAL* record) {
  // Polygons, boxes and kinds whose low seven bits are zero carry no label text.
  const bool text = figure.kind != kPolygonKind && figure.kind != kBoxKind && (figure.kind & 0x7f);
  if (!text || check_settings().node_prefix.empty()) {
    std::memset(record, 0, sizeof *record);
    return 0;
  }
  std::string t = holder_text(figure.holder);
  if (t.size() > 255) t.resize(255);
  if (!parse_terminal(t, record)) return 0;
  // Must follow the parse, which overwrites the whole record.
  record->figure = figure.figure;
  return 1;
}

// Returns the node number of a label, -100 for the prefix followed by "NC", and -1 for an ordinary
// name. With prefix "N", "N12" gives 12, "NNC" gives -100 and "NET" gives -1.
int32_t node_tag(const char* name, int want_terminals) {
  const CheckSettings& cs = check_settings();
  const std::string text = name ? name : "";
  if (want_terminals && cs.optional_terminals) {
    TERMINAL t;
    if (parse_terminal(text, &t)) return t.node;
  }
  const std::string& prefix = cs.node_prefix;
  if (prefix.empty() || text.compare(0, prefix.size(), prefix) != 0) return -1;
  std::string rest = text.substr(prefix.size());
  // Tested before the digits, since the digit test below would class "NC" as an ordinary name.
  if (rest.compare(0, 2, "NC") == 0) return -100;
  size_t pos = 0;
  while (pos < rest.size() && rest[pos] == ' ') ++pos;
  if (pos < rest.size() && (rest[pos] == '+' || rest[pos] == '-')) ++pos;
  while (pos < rest.size() && rest[pos] == ' ') ++pos;
  // A label that only begins like a numbered node is an ordinary name.
  if (pos >= rest.size() || !std::isdigit(static_cast<unsigned char>(rest[pos]))) return -1;
  return int32_t(std::strtol(rest.c_str(), nullptr, 10));
}

std::string describe_item(const ANY_INSTANCE& item) { return itemstr(&item); }

void outline_found(const ANY_INSTANCE& item, int layer, const char* label) {
  // A layer of zero or less means that no outline is wanted.
  if (layer <= 0) return;
  outline_any(layer, 0, item.kind, any_placement(item), item.figure.bytes, driver.CHAIN1, driver.POS1, label);
}

bool is_unconnected_net(const std::string& name) { return in_net_list(check_settings().unconnected_nets, name); }

bool may_lie_on_several_nodes(const std::string& name) {
  const CheckSettings& cs = check_settings();
  // This comparison is exact, whereas the two lists below follow the case_sensitive setting.
  if (!cs.nc_name.empty() && name == cs.nc_name) return true;
  return in_net_list(cs.disjoint_nets, name) || in_net_list(cs.unconnected_nets, name);
}

int32_t& unconnected_size() { return unconnected_node_size; }

}  // namespace extractor
