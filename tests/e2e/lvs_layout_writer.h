// Builds extracted netlists for the comparer's layout tests: devices on named
// nets (numbered as the extractor numbers nodes), texts, and any other record,
// written as a description that the test-only tool extmake turns into a .EXT
// file; and the layout netlist text that names it.
#pragma once

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace lvs_test {

class Layout {
 public:
  explicit Layout(std::string top = "TOP", int type = 0) : top_(std::move(top)), type_(type) {}

  // A device type of the extracted netlist (wl, ap, cell, sub, none).
  Layout& type(const std::string& name, const std::string& flag = "wl") {
    types_ += "device " + name + " " + flag + "\n";
    return *this;
  }

  int node(const std::string& net) {
    auto it = nodes_.find(net);
    if (it != nodes_.end()) return it->second;
    // A net named by a number keeps it (-1, 0: the extractor's marks).
    if (!net.empty() && (std::isdigit(static_cast<unsigned char>(net[0])) || net[0] == '-'))
      return nodes_[net] = std::stoi(net);
    return nodes_[net] = ++last_node_;
  }

  // A device instance; returns its number.  a and b: width and length (or
  // area and perimeter); options as extmake takes them.
  int device(const std::string& type, const std::vector<std::string>& nets, double a, double b,
             const std::string& options = "shape=box vertices=4", int number = 0) {
    int n = number ? number : ++last_device_;
    std::string s = "dev " + type + " " + std::to_string(n) + " " + std::to_string(n) + " 0 " +
                    num(a) + " " + num(b) + " " + options + " :";
    for (const std::string& net : nets) s += " " + std::to_string(node(net));
    records_ += s + "\n";
    return n;
  }

  // A device-cell instance.
  int cell(const std::string& type, const std::vector<std::string>& nets,
           const std::vector<std::string>& values = {}) {
    int n = ++last_device_;
    std::string s = "cell " + type + " " + std::to_string(n) + " " + std::to_string(n) + " 1 :";
    for (const std::string& net : nets) s += " " + std::to_string(node(net));
    records_ += s + "\n";
    for (const std::string& v : values) records_ += "valuetext " + std::to_string(n) + " " + v + "\n";
    return n;
  }

  // A text on a net (the net's name when no text is given); sub: placed in a subcell.
  Layout& label(const std::string& net, const std::string& text = "", bool sub = false) {
    records_ += "nodetext " + std::to_string(node(net)) + (sub ? " sub " : " ") +
                (text.empty() ? net : text) + "\n";
    return *this;
  }

  Layout& device_text(int number, const std::string& text) {
    records_ += "devtext " + std::to_string(number) + " " + text + "\n";
    return *this;
  }

  // Nets named from now on are numbered after n.
  Layout& numbered_after(int n) {
    last_node_ = n;
    return *this;
  }

  // Any extmake line, written as it stands.
  Layout& raw(const std::string& line) {
    records_ += line + "\n";
    return *this;
  }
  // A line before the top circuit (another circuit, header changes).
  Layout& before(const std::string& line) {
    before_ += line + "\n";
    return *this;
  }
  Layout& after(const std::string& line) {
    after_ += line + "\n";
    return *this;
  }

  std::string description() const {
    return types_ + before_ + "circuit " + std::to_string(type_) + " " + top_ +
           " max_node=" + std::to_string(last_node_) + "\n" + records_ + "top " +
           std::to_string(type_) + "\n" + after_;
  }

  // Writes NAME.ext into dir through extmake.
  void write(const e2e::TempDir& dir, const std::string& name) const {
    dir.write(name + ".txt", description());
    e2e::RunOptions o;
    o.args = {name + ".txt", name + ".ext"};
    e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/extmake", dir, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

 private:
  static std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
  }

  std::string top_;
  int type_;
  std::string types_, before_, records_, after_;
  std::map<std::string, int> nodes_;
  int last_node_ = 0, last_device_ = 0;
};

}  // namespace lvs_test
