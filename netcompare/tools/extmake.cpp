// extmake DESCRIPTION OUT: writes an extracted netlist (.EXT) from a text
// description, for the tests of the comparer and its post-processor, which
// read what the extractor writes.  One directive a line ('#' starts a
// comment); a record's texts run to the end of its line:
//   device NAME FLAG          the next device type (1, 2, ...): FLAG is wl
//                             (width and length), ap (area and perimeter),
//                             cell, sub, none, or a number; "device - none"
//                             leaves a type number empty
//   circuit TYPE NAME [max_node=N] [max_local=N] [depth=N] [flat]
//   dev TYPE NUMBER X Y A B [shape=box|manhattan|other|N] [vertices=N] : NODE...
//   cell TYPE NUMBER X Y [name=NAME] : NODE...      a device-cell instance
//   inst CIRCUIT NUMBER BASE [name=NAME] : PARENT SUB PARENT SUB ...
//   nodetext NODE [sub] TEXT...
//   devtext NUMBER [sub] TEXT...
//   valuetext NUMBER TEXT...
//   ckttext NUMBER TEXT...
//   top TYPE                  the top circuit (default: the last circuit)
//   version N / title TEXT    header fields written as given
//   recs TYPE DELTA           the circuit's record count changed by DELTA
// TYPE of a device is its table number or its name.  The texts that follow a
// dev line (devtext) or a cell or inst line (valuetext) are its own: their
// count is written into its record.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/extfile.h"
#include "platform/files.h"

namespace ef = formats::extfile;

namespace {

[[noreturn]] void die(int line, const std::string& why) {
  std::fprintf(stderr, "extmake: line %d: %s\n", line, why.c_str());
  std::exit(2);
}

struct Item {
  ef::Record rec;
  bool begin = false;
  ef::CircuitEntry circuit;
};

std::string rest_of(std::istringstream& in) {
  std::string s;
  std::getline(in, s);
  size_t i = s.find_first_not_of(" \t");
  return i == std::string::npos ? "" : s.substr(i);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extmake DESCRIPTION OUT\n");
    return 2;
  }
  std::ifstream description(argv[1]);
  if (!description) {
    std::fprintf(stderr, "extmake: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<ef::DeviceEntry> devices(1);
  std::map<std::string, int> device_index;
  std::vector<Item> items;
  int top = -1;
  int version = ef::kDbaseVersion;
  std::string title = ef::kFileFlag;
  std::map<int, int> recs_delta;
  std::string text;
  int line_no = 0;
  while (std::getline(description, text)) {
    ++line_no;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    size_t hash = text.find('#');
    std::string body = hash == std::string::npos ? text : text.substr(0, hash);
    std::istringstream in(body);
    std::string word;
    if (!(in >> word)) continue;
    auto type_of = [&](const std::string& t) {
      auto it = device_index.find(t);
      if (it != device_index.end()) return it->second;
      char* end = nullptr;
      long v = std::strtol(t.c_str(), &end, 10);
      if (!end || *end) die(line_no, "unknown device type " + t);
      return int(v);
    };
    auto options = [&](ef::Record& r, std::vector<int32_t>* nodes) {
      std::string w;
      while (in >> w) {
        if (w == ":") break;
        if (w.rfind("shape=", 0) == 0) {
          std::string v = w.substr(6);
          int code = v == "box" ? ef::kShapeBox : v == "manhattan" ? ef::kShapeManhattan
                   : v == "other" ? ef::kShapeOther : std::atoi(v.c_str());
          r.shape = uint8_t(code);
        } else if (w.rfind("vertices=", 0) == 0) {
          r.vertices = std::atoi(w.c_str() + 9);
        } else if (w.rfind("name=", 0) == 0) {
          r.text = w.substr(5);
        } else {
          die(line_no, "unknown option " + w);
        }
      }
      if (nodes)
        while (in >> w) nodes->push_back(int32_t(std::strtol(w.c_str(), nullptr, 10)));
    };
    Item it;
    ef::Record& r = it.rec;
    if (word == "device") {
      std::string name, flag;
      in >> name >> flag;
      ef::DeviceEntry e;
      e.dev_no = int32_t(devices.size());
      if (name != "-") {
        e.name = name;
        device_index[name] = e.dev_no;
        int code = flag == "wl" ? ef::kWidthLength : flag == "ap" ? ef::kAreaPerimeter
                 : flag == "cell" ? ef::kDeviceCell : flag == "sub" ? ef::kSubcircuit
                 : flag == "none" ? 0 : std::atoi(flag.c_str());
        e.flag = uint8_t(code);
      }
      devices.push_back(e);
      continue;
    }
    if (word == "top") {
      in >> top;
      continue;
    }
    if (word == "version") {
      in >> version;
      continue;
    }
    if (word == "title") {
      title = rest_of(in);
      continue;
    }
    if (word == "recs") {
      int t, d;
      in >> t >> d;
      recs_delta[t] += d;
      continue;
    }
    if (word == "circuit") {
      it.begin = true;
      in >> it.circuit.ckt_no >> it.circuit.name;
      std::string w;
      while (in >> w) {
        if (w.rfind("max_node=", 0) == 0) it.circuit.max_node = std::atoi(w.c_str() + 9);
        else if (w.rfind("max_local=", 0) == 0) it.circuit.max_local_node = std::atoi(w.c_str() + 10);
        else if (w.rfind("depth=", 0) == 0) it.circuit.depth = std::atoi(w.c_str() + 6);
        else if (w == "flat") it.circuit.flattened = 1;
        else die(line_no, "unknown option " + w);
      }
      top = it.circuit.ckt_no;
    } else if (word == "dev") {
      std::string t;
      r.type = ef::kDevInst;
      in >> t >> r.number >> r.x >> r.y >> r.a >> r.b;
      if (!in) die(line_no, "dev TYPE NUMBER X Y A B ... : NODES");
      r.device_type = type_of(t);
      options(r, &r.nodes);
    } else if (word == "cell") {
      std::string t;
      r.type = ef::kDevCellInst;
      in >> t >> r.number >> r.x >> r.y;
      if (!in) die(line_no, "cell TYPE NUMBER X Y ... : NODES");
      r.device_type = type_of(t);
      options(r, &r.nodes);
    } else if (word == "inst") {
      r.type = ef::kCktInst;
      in >> r.circuit_type >> r.number >> r.node_base;
      std::vector<int32_t> pairs;
      options(r, &pairs);
      for (size_t i = 0; i + 1 < pairs.size(); i += 2) r.connections.emplace_back(pairs[i], pairs[i + 1]);
    } else if (word == "nodetext" || word == "devtext" || word == "valuetext" || word == "ckttext") {
      r.type = word == "nodetext" ? ef::kNodeText : word == "devtext" ? ef::kDevText
             : word == "valuetext" ? ef::kValueText : ef::kCktText;
      in >> r.value;
      std::string t = rest_of(in);
      if (t.rfind("sub ", 0) == 0) {
        r.origin = 1;
        t = t.substr(4);
      }
      r.text = t;
    } else {
      die(line_no, "unknown directive " + word);
    }
    items.push_back(it);
  }
  // The texts that belong to an instance follow it.
  for (size_t i = 0; i < items.size(); ++i) {
    ef::Record& r = items[i].rec;
    int own = r.type == ef::kDevInst ? ef::kDevText
            : (r.type == ef::kDevCellInst || r.type == ef::kCktInst) ? ef::kValueText : 0;
    if (!own || items[i].begin) continue;
    size_t j = i + 1;
    while (j < items.size() && !items[j].begin && items[j].rec.type == own) ++j;
    r.follow = int32_t(j - i - 1);
  }
  platform::AtomicFile out;
  if (!out.open(argv[2])) {
    std::fprintf(stderr, "extmake: cannot write %s\n", argv[2]);
    return 2;
  }
  ef::Writer w(out.stream());
  long table = 0;
  std::map<int, int32_t> records;  // circuit type: records, BEGIN and END included
  try {
    w.open(devices);
    int current = -1;
    for (Item& it : items) {
      if (it.begin) {
        w.begin_circuit(it.circuit);
        current = it.circuit.ckt_no;
        records[current] = 2;
      } else {
        if (current < 0) die(0, "a record before the first circuit");
        w.write(it.rec);
        ++records[current];
      }
    }
    w.end_circuit();
    table = long(w.position());
    if (!w.close(top < 0 ? 0 : top)) die(0, "write failed");
  } catch (const formats::FormatError& e) {
    die(0, e.what());
  }
  // Header fields and record counts changed on purpose, for damaged files.
  FILE* f = out.stream();
  auto patch = [&](long at, const void* data, size_t n) {
    std::fseek(f, at, SEEK_SET);
    std::fwrite(data, 1, n, f);
  };
  uint8_t b[4];
  if (version != ef::kDbaseVersion) {
    formats::store_u32le(b, uint32_t(version));
    patch(96, b, 4);
  }
  if (title != ef::kFileFlag) {
    char t[32] = {};
    std::snprintf(t, sizeof t, "%s", title.c_str());
    patch(0, t, 32);
  }
  for (auto [type, delta] : recs_delta) {
    if (!records.count(type)) die(0, "no circuit of type " + std::to_string(type));
    formats::store_u32le(b, uint32_t(records[type] + delta));
    patch(table + long(type) * long(ef::kCircuitEntrySize) + 44, b, 4);
  }
  if (!out.commit()) {
    std::fprintf(stderr, "extmake: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
