// The two-column listing blocks of the result files and their sort orders.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "netcompare/frontend/netdb.h"

namespace zov {

struct ReportContext {
  const char* title[2] = {"SCHEMATIC_1", "SCHEMATIC_2"};
  const char* tag[2] = {"S1:", "S2:"};
  int width[2] = {32, 32};
  bool filter_listing = false;
};

ReportContext& report();
void set_report_context(int comparison);

void print_pair_parameters(FILE* f, DeviceRecord* a, DeviceRecord* b);
void print_device_parameters(FILE* f, DeviceRecord* d);
void print_pair_coordinates(FILE* f, DeviceRecord* a, DeviceRecord* b);
void print_device_coordinates(FILE* f, DeviceRecord* d);
void print_device_pair(FILE* f, DeviceRecord* a, DeviceRecord* b, int number);
void print_net_pair(FILE* f, NetRecord* a, NetRecord* b, int number);
void print_pseudo_members(FILE* f, DeviceRecord* d);
void print_tree_gate_nets(FILE* f, DeviceRecord* d, int circuit);
void print_two_columns(FILE* f, const char* left, const char* right);
// The rest of a long name from `from` on, `width` bytes a line, each line
// after `indent` blanks and padded with blanks to `width` and `tail` more:
// what printf("%-{indent}s%-{width}.{width}s%-{tail}s\n", "", name + off, "")
// writes for off = from, from + width, ... below the name's length.  A name
// of a bank merged from a million devices takes a million lines.
void print_continued_lines(FILE* f, std::string_view name, size_t from, size_t indent, size_t width,
                           size_t tail);

bool compare_devices_for_report(const DeviceRecord* x, const DeviceRecord* y);
bool compare_nets_by_degree(const NetRecord* x, const NetRecord* y);
bool compare_nets_by_partner_name(const NetRecord* x, const NetRecord* y);
const char* pin_name(const DeviceRecord* d, int pin);

// Devices in the order of compare_devices_for_report, nets in that of
// compare_nets_by_degree, sorted on packed keys.
void sort_devices_for_report(std::vector<DeviceRecord*>& v);
void sort_nets_by_degree(std::vector<NetRecord*>& v);

template <class T, class Less>
void report_sort(std::vector<T*>& v, Less less) {
  if constexpr (std::is_same_v<T, DeviceRecord> && std::is_convertible_v<Less, bool (*)(const DeviceRecord*, const DeviceRecord*)>) {
    if (static_cast<bool (*)(const DeviceRecord*, const DeviceRecord*)>(less) == &compare_devices_for_report)
      return sort_devices_for_report(v);
  }
  if constexpr (std::is_same_v<T, NetRecord> && std::is_convertible_v<Less, bool (*)(const NetRecord*, const NetRecord*)>) {
    if (static_cast<bool (*)(const NetRecord*, const NetRecord*)>(less) == &compare_nets_by_degree)
      return sort_nets_by_degree(v);
  }
  std::stable_sort(v.begin(), v.end(), less);
}

}  // namespace zov
