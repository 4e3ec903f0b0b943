// p1kmake SPEC OUT: writes a node-information file from a text description,
// through the codec's streaming writer, for the tests of OUTLGEN.  One record
// a line ('#' starts a comment); rectangles are x0,x1,y0,y1 (smallest x,
// largest x, smallest y, largest y); ranges are first,count:
//   units N | snap N | top N
//   layer NAME used=N editor=N
//   cell NAME order=N level=N nodes=N range=N conn=N box=R polys=F,N boxes=F,N
//        pairs=F,N zones=F,N subs=F,N
//   zone box=R polys=F,N boxes=F,N v=A,B
//   poly layer=N node=N chains=F,N box=R
//   chain F N
//   pos X Y
//   box layer=N node=N box=R
//   sub cell=N at=X,Y orient=N box=R node=N
//   pair A B                       (a node pair of the second pair array)
//   badsize ARRAY SIZE             (the file then gets that item size for ARRAY)
//   title TEXT                     (a header title other than the right one)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/nodeinfo.h"
#include "platform/files.h"

namespace ni = formats::nodeinfo;
namespace fld = formats::nodeinfo::field;
using formats::store_u16le;
using formats::store_u32le;

namespace {

// Splits the rest of a line at white space and each word at its first '=', so "box=0,10,0,20"
// gives key "box" with value "0,10,0,20". A value therefore can't hold spaces. A word without '='
// is dropped, and when a key occurs twice the later value wins.
std::map<std::string, std::string> keys(std::istringstream& in) {
  std::map<std::string, std::string> m;
  std::string w;
  while (in >> w) {
    size_t eq = w.find('=');
    if (eq != std::string::npos) m[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return m;
}

// Reads a comma-separated list: "0,10,0,20" gives four numbers and an empty string gives none.
// std::stol throws on a part that doesn't begin with a number.
std::vector<int32_t> ints(const std::string& s) {
  std::vector<int32_t> v;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, ',')) v.push_back(int32_t(std::stol(part)));
  return v;
}

// Offsets are bytes from the start of the record. Nothing checks them against its size, so the
// caller's vector must already be long enough.
void put32(std::vector<uint8_t>& rec, int off, int32_t v) { store_u32le(rec.data() + off, uint32_t(v)); }
void put16(std::vector<uint8_t>& rec, int off, int32_t v) { store_u16le(rec.data() + off, uint16_t(v)); }

// Stores up to n values of one key as consecutive 32-bit numbers, the i-th at off + 4 * i. It
// therefore suits only fields that lie side by side in the record. When the key is absent or its
// list is short, the remaining fields keep the zeros the record was created with; surplus values
// are ignored.
void put_ints(std::vector<uint8_t>& rec, int off, const std::map<std::string, std::string>& k, const char* key,
              size_t n) {
  auto it = k.find(key);
  if (it == k.end()) return;
  std::vector<int32_t> v = ints(it->second);
  for (size_t i = 0; i < n && i < v.size(); ++i) put32(rec, off + int(4 * i), v[i]);
}

int32_t get(const std::map<std::string, std::string>& k, const char* key, int32_t dflt = 0) {
  auto it = k.find(key);
  return it == k.end() ? dflt : int32_t(std::stol(it->second));
}

// Copies at most max bytes and writes no terminator; the bytes after a shorter name stay zero
// because the record starts zero-filled.
void put_text(std::vector<uint8_t>& rec, int off, const std::string& s, size_t max) {
  std::memcpy(rec.data() + off, s.data(), std::min(s.size(), max));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: p1kmake SPEC OUT\n");
    return 2;
  }
  std::ifstream description(argv[1]);
  if (!description) {
    std::fprintf(stderr, "p1kmake: cannot read %s\n", argv[1]);
    return 2;
  }
  ni::NodeInfo f;
  f.header.written_by = "p1kmake version 1.00";
  // Array name to item size, from the badsize lines. It is applied only after the file has been
  // written, since the writer takes part in normal output only.
  std::map<std::string, int> bad_sizes;
  // Only a pointer is passed, without a length, so each record below must be created at the full
  // item size of the array it goes to.
  auto add = [&](int id, const std::vector<uint8_t>& rec) { f.arrays[size_t(id)].add(rec.data()); };
  std::string line;
  while (std::getline(description, line)) {
    // The cut is made before any parsing, so no name or title can contain '#'.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string what;
    if (!(in >> what)) continue;
    if (what == "units") in >> f.header.units_per_user;
    else if (what == "snap") in >> f.header.internal_per_unit;
    else if (what == "top") in >> f.header.top_cell;
    else if (what == "title") in >> f.header.title;
    else if (what == "layer") {
      std::string name;
      in >> name;
      auto k = keys(in);
      std::vector<uint8_t> rec(135, 0);
      put16(rec, fld::kLayerUsedIndex, get(k, "used"));
      put16(rec, fld::kLayerEditorLayer, get(k, "editor"));
      put_text(rec, fld::kLayerName, name, 31);
      add(ni::kLayerIds, rec);
    } else if (what == "cell") {
      // The name has to be taken before keys() runs: keys() consumes the rest of the line and
      // would drop a word without '='.
      std::string name;
      in >> name;
      auto k = keys(in);
      std::vector<uint8_t> rec(844, 0);
      put32(rec, fld::kCellOrder, get(k, "order"));
      put_text(rec, fld::kCellName, name, 35);
      // The level takes one byte, so only the low eight bits are kept: level=257 would be stored
      // as 1.
      rec[fld::kCellLevel] = uint8_t(get(k, "level"));
      put32(rec, fld::kCellNodeCount, get(k, "nodes"));
      put32(rec, fld::kCellNodeRange, get(k, "range"));
      put32(rec, fld::kCellConnRange, get(k, "conn"));
      put_ints(rec, fld::kCellBox, k, "box", 4);
      put_ints(rec, fld::kCellFirstPolygon, k, "polys", 1);
      // In a cell record the polygon count has an offset of its own, so it can't be written by one
      // put_ints call with the first index, as is done for pairs, zones and subs. Both numbers
      // must be given: at(1) throws when the list has only one. The boxes below work the same way.
      if (k.count("polys")) put32(rec, fld::kCellPolygons, ints(k["polys"]).at(1));
      put_ints(rec, fld::kCellFirstBox, k, "boxes", 1);
      if (k.count("boxes")) put32(rec, fld::kCellBoxes, ints(k["boxes"]).at(1));
      put_ints(rec, fld::kCellFirstPair, k, "pairs", 2);
      put_ints(rec, fld::kCellFirstZone, k, "zones", 2);
      put_ints(rec, fld::kCellFirstSubcell, k, "subs", 2);
      add(ni::kCellRecords, rec);
    } else if (what == "zone") {
      auto k = keys(in);
      std::vector<uint8_t> rec(49, 0);
      put_ints(rec, fld::kZoneBox, k, "box", 4);
      put_ints(rec, fld::kZoneFirstPolygon, k, "polys", 2);
      put_ints(rec, fld::kZoneFirstBox, k, "boxes", 2);
      put_ints(rec, fld::kZoneValue1, k, "v", 2);
      add(ni::kZones, rec);
    } else if (what == "poly") {
      auto k = keys(in);
      std::vector<uint8_t> rec(84, 0);
      put16(rec, fld::kPolyLayer, get(k, "layer"));
      put32(rec, fld::kPolyNode, get(k, "node"));
      put_ints(rec, fld::kPolyFirstChain, k, "chains", 2);
      put_ints(rec, fld::kPolyBox, k, "box", 4);
      add(ni::kPolygons, rec);
    } else if (what == "chain" || what == "pos" || what == "pair") {
      // These three kinds share one layout, two 32-bit numbers at offsets 0 and 4, and differ only
      // in the array they are added to. A number missing from the line stays 0.
      int32_t a = 0, b = 0;
      in >> a >> b;
      std::vector<uint8_t> rec(8, 0);
      put32(rec, 0, a);
      put32(rec, 4, b);
      add(what == "chain" ? ni::kChains : what == "pos" ? ni::kPositions : ni::kNodeConn, rec);
    } else if (what == "box") {
      auto k = keys(in);
      std::vector<uint8_t> rec(54, 0);
      put16(rec, fld::kBoxLayer, get(k, "layer"));
      put32(rec, fld::kBoxNode, get(k, "node"));
      put_ints(rec, fld::kBoxBox, k, "box", 4);
      add(ni::kBoxes, rec);
    } else if (what == "sub") {
      auto k = keys(in);
      std::vector<uint8_t> rec(50, 0);
      put32(rec, fld::kSubCell, get(k, "cell"));
      put_ints(rec, fld::kSubX, k, "at", 2);
      rec[fld::kSubOrientation] = uint8_t(get(k, "orient"));
      put_ints(rec, fld::kSubBox, k, "box", 4);
      put32(rec, fld::kSubFirstNode, get(k, "node"));
      add(ni::kSubcells, rec);
    } else if (what == "badsize") {
      std::string array;
      int size = 0;
      in >> array >> size;
      bad_sizes[array] = size;
    } else {
      // The output hasn't been opened yet at this point, so a bad description leaves an existing
      // OUT file as it was.
      std::fprintf(stderr, "p1kmake: unknown line: %s\n", line.c_str());
      return 2;
    }
  }
  // Worked out after the whole description is read, because a snap line may stand anywhere in it
  // and the last one counts.
  f.header.half_internal = f.header.internal_per_unit / 2;
  ni::NodeInfoWriter w;
  if (!w.open(argv[2])) {
    std::fprintf(stderr, "p1kmake: cannot write %s\n", argv[2]);
    return 2;
  }
  w.write_header(f.header);
  // Arrays are written in index order right after the header. The size patching below walks the
  // file in this same order.
  for (int i = 0; i < ni::kArrayCount; ++i) w.write_array(i, f.arrays[size_t(i)]);
  w.write_ungroup(0, f.danger);
  if (!w.commit()) {
    std::fprintf(stderr, "p1kmake: cannot write %s\n", argv[2]);
    return 2;
  }
  // The sizes are patched in the finished file, so the items themselves keep their real length and
  // only the stated size is wrong. A name that matches no array changes nothing.
  if (!bad_sizes.empty()) {
    // Damage the item size of the named arrays in place.
    auto bytes = platform::read_file(argv[2]);
    // Each array starts with a 32-bit item count and a 16-bit item size, followed by the items.
    // With 3 items of 8 bytes the next array begins 6 + 24 = 30 bytes further on.
    size_t pos = ni::kHeaderSize;
    for (int i = 0; i < ni::kArrayCount; ++i) {
      auto* p = reinterpret_cast<uint8_t*>(bytes->data()) + pos;
      int32_t count = int32_t(formats::load_u32le(p));
      // The real size must be read before it is overwritten, because the step to the next array
      // depends on it.
      int size = formats::load_u16le(p + 4);
      auto it = bad_sizes.find(ni::kArrays[size_t(i)].name);
      if (it != bad_sizes.end()) store_u16le(p + 4, uint16_t(it->second));
      pos += 6 + size_t(count) * size_t(size);
    }
    platform::write_file_atomic(argv[2], *bytes);
  }
  return 0;
}
