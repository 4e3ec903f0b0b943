// GDSIN's structure table and layer maps, and the two text files that fill
// them: the alias file (.ALI) that pass 1 writes as a first draft and pass 2
// reads, and the optional layer file (.LAY) that presets the layer mapping.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "convert/gdsin/gdsin_internal.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace gdsin {

namespace {

// One byte for each pair of layer and type, stored row after row, so a whole layer can be filled
// or compared as one block of kTypes bytes.
constexpr size_t kMapSize = size_t(kStreamLayers) * kTypes;
// Clean tables given back by earlier maps: layer tables hold each layer's own
// number (255 for layer 0 and layers past 255), flag tables zeros.
std::vector<std::vector<uint8_t>> spare_layer_tables, spare_flag_tables;

// Layers 1 to 255 map to themselves; 0 and everything from 256 up give 255.
uint8_t own_layer(int l) { return (l == 0 || l >= 256) ? 255 : uint8_t(l); }

// A spare table is handed out as it is, which is right only because ~LayerMap cleans tables before
// giving them back. The layers flag matters for a new table alone, so the caller must pass the
// list that matches it.
std::vector<uint8_t> take_table(std::vector<std::vector<uint8_t>>& spares, bool layers) {
  if (spares.empty()) {
    std::vector<uint8_t> v(kMapSize);
    if (layers)
      for (int l = 0; l < kStreamLayers; ++l) std::memset(v.data() + LayerMap::at(l, 0), own_layer(l), kTypes);
    return v;
  }
  std::vector<uint8_t> v = std::move(spares.back());
  spares.pop_back();
  return v;
}

// Covers the types below kDefaultType and leaves out the default slot, so any_type() answers
// whether a type of its own is set, not whether the layer has a default.
const uint8_t kNoTypes[kDefaultType] = {};

bool any_type(const std::vector<uint8_t>& v, int l) {
  return std::memcmp(v.data() + LayerMap::at(l, 0), kNoTypes, sizeof kNoTypes) != 0;
}

}  // namespace

LayerMap::LayerMap()
    : layer_(take_table(spare_layer_tables, true)),
      specified_(take_table(spare_flag_tables, false)),
      used_(take_table(spare_flag_tables, false)),
      written_(kStreamLayers) {}

// reset() must come first: it writes to the tables, and the next map takes them from the spare
// lists without cleaning them.
LayerMap::~LayerMap() {
  reset();
  spare_layer_tables.push_back(std::move(layer_));
  spare_flag_tables.push_back(std::move(specified_));
  spare_flag_tables.push_back(std::move(used_));
}

// touch() comes first because reset(), fill_defaults() and the any_ queries pass over rows not
// marked as written. The indices are not checked here, so callers keep them in range. A later call
// for the same pair replaces the earlier value.
void LayerMap::set(int l, int t, uint8_t tavo) {
  touch(l);
  layer_[size_t(at(l, t))] = tavo;
  specified_[size_t(at(l, t))] = 1;
}

void LayerMap::mark_used(int l, int t) {
  touch(l);
  used_[size_t(at(l, t))] = 1;
}

// The row mark is tested first, so layers that were never touched cost no scan.
bool LayerMap::any_used(int l) const { return written_[size_t(l)] && any_type(used_, l); }
bool LayerMap::any_specified(int l) const { return written_[size_t(l)] && any_type(specified_, l); }

// Must restore exactly what take_table() puts into a new table, since rows cleaned here are reused
// as new ones.
void LayerMap::clean_row(int l) {
  std::memset(layer_.data() + at(l, 0), own_layer(l), kTypes);
  std::memset(specified_.data() + at(l, 0), 0, kTypes);
  std::memset(used_.data() + at(l, 0), 0, kTypes);
}

void LayerMap::reset() {
  for (int l = 0; l < kStreamLayers; ++l)
    if (written_[size_t(l)]) clean_row(l), written_[size_t(l)] = 0;
}

// Call this once all lines are read: afterwards a filled entry looks the same as a written one.
// With the lines "D: 5 12" and "D: 5 3 7", type 3 of layer 5 keeps 7 and the other types get 12.
// With the second line alone the others get the layer's own 5 and stay unspecified.
void LayerMap::fill_defaults() {
  // A row no line wrote holds its own layer everywhere, specified nowhere:
  // its default is already everywhere.
  for (int l = 0; l < kStreamLayers; ++l) {
    if (!written_[size_t(l)]) continue;
    size_t d = size_t(at(l, kDefaultType));
    uint8_t* row_layer = layer_.data() + at(l, 0);
    uint8_t* row_specified = specified_.data() + at(l, 0);
    // Most layers have no type of their own on any line: the whole row
    // takes the default at once.
    if (!any_type(specified_, l)) {
      std::memset(row_layer, layer_[d], kDefaultType);
      std::memset(row_specified, specified_[d], kDefaultType);
      continue;
    }
    for (int t = 0; t < kDefaultType; ++t) {
      if (!row_specified[t]) {
        row_layer[t] = layer_[d];
        // The default's flag is copied along with its layer, so a type covered by a line without a
        // type counts as specified, and one covered by nothing does not.
        row_specified[t] = specified_[d];
      }
    }
  }
}

bool is_cell_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
         c == '$';
}

// Turns "top cell?" into "TOP_CELL#". Length and remaining characters are not checked here; both
// callers do that themselves.
std::string proposed_cell_name(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '?') c = '#';
    else if (c == ' ') c = '_';
  }
  tools::to_upper_case(s);
  return s;
}

// Returns an index into r.structs, where entry 0 is not a structure: real ones start at 1. The
// name is looked up as given, so the caller folds its case beforehand. An unknown name is fatal
// unless add is set.
int find_structure(Run& r, const std::string& name, bool add) {
  auto it = r.lookup.find(name);
  if (it != r.lookup.end()) return it->second;
  if (!add) fatal(r, tools::format("Structure %s not declared in file %s", name.c_str(), r.alias_name.c_str()));
  // Entry 0 is left out of the count, so exactly kMaxStructures structures fit.
  if (int(r.structs.size()) - 1 >= kMaxStructures) {
    std::printf("***** Too many structures *****\n");
    std::printf("GDSIN cannot handle a library with more than %d structures\n", kMaxStructures);
    std::printf("Task aborted\n");
    // Both output files are dropped before leaving, so the aborted run does not keep a partial
    // one.
    r.alias_out.discard();
    r.map_out.discard();
    throw platform::ProgramExit(10);
  }
  Structure s;
  s.name = name;
  r.structs.push_back(std::move(s));
  // Callers get an index, not a pointer, because the vector may move its elements as it grows.
  int n = int(r.structs.size()) - 1;
  r.lookup.emplace(name, n);
  return n;
}

// ---- writing the alias file ----

namespace {

// Each line starts with '!', so LineReader skips the text when the file is read back; a new line
// here must do the same. help_block() is given the null entry as well and the array's full length.
const char* const kAliasHelp[] = {
    "! GDSIN alias file.",
    "!",
    "! This file is the first draft prepared by pass 1 of GDSIN.  The next time",
    "! GDSIN is run on the same Stream file it finds this file and starts pass 2,",
    "! which converts the Stream structures into TAVO cell files using the cell",
    "! names and layer mappings given here.  Edit the file with a text editor",
    "! before you run pass 2.  To start over, delete this file.",
    "!",
    "! LINE KINDS",
    "!   !   A comment: everything from a '!' at the start of a line, or after a",
    "!       blank, tab, comma or parenthesis, to the end of the line.",
    "!   C:  The case line: exactly one, before the first structure line.",
    "!       C: 2 means case is significant in structure names, C: 1 that it",
    "!       is ignored (names are then taken in upper case).",
    "!   S:  A structure line: the Stream structure name, then the TAVO cell",
    "!       name it becomes.",
    "!   -:  Like S:, but the structure is skipped: no cell file is written.",
    "!   D:  A data line: Stream layer, optional data type, TAVO layer.",
    "!   T:  A text line: Stream layer, optional text type, TAVO layer.",
    "!   L:  A layer line: Stream layer, optional type, TAVO layer, for data and",
    "!       texts alike; the short form used in .LAY layer files.",
    "!",
    "! STREAM TERMS AND TAVO TERMS",
    "!   Element   = Component",
    "!   Structure = Cell",
    "!   Sref      = Cell Placement",
    "!   Array     = Array",
    "!   Aref      = Array Placement",
    "!   Boundary  = Polygon or Box",
    "!   Path      = Wire",
    "!   Box       = No Equivalent",
    "!",
    "! Stream BOXES are not boundaries: some systems use them to mark or modify",
    "! components of the cells they are placed over, and such components would",
    "! be translated incorrectly.  Files that use boxes in place of boundaries",
    "! need the answer yes to the question \"Treat BOXES as BOUNDARIES\" in",
    "! pass 2; otherwise boxes are reported as lost elements.",
    "!",
    "! DATA TYPES AND TEXT TYPES",
    "!   Every Stream boundary, path and box carries a data type (boxes a box",
    "!   type) and every text a text type, besides its layer.  Each pair of",
    "!   layer and type can go to its own TAVO layer.",
    "!",
    "! STRUCTURE LINES",
    "!   S: structure_name  cell_name",
    "!   The proposed cell name is the structure name with '?' replaced by '#',",
    "!   blanks replaced by '_' and letters in upper case.  A cell name has at",
    "!   most 32 letters, digits, '$', '#' and '_'.  Where no usable name could",
    "!   be proposed the cell name is a row of eight '*' followed by a comment",
    "!   that says why: replace the row by a valid cell name.  Do not change or",
    "!   delete the structure names: pass 2 checks every structure of the",
    "!   Stream file against them.  A structure line without a cell name uses",
    "!   the proposed name.",
    "!",
    nullptr,  // the escape sequences
    "!",
    "! DATA LINES",
    "!   D: stream_layer  data_type  tavo_layer",
    "!   D: stream_layer  tavo_layer      (every data type of the layer that has",
    "!                                     no line of its own)",
    "!   Data mapped to TAVO layer 0 is ignored.  An optional fracture code",
    "!   (N, F or A) may follow the TAVO layer; it is checked and not used.",
    "!",
    "! TEXT LINES",
    "!   T: stream_layer  text_type  tavo_layer",
    "!   T: stream_layer  tavo_layer",
    "!",
    "! LAYER LINES",
    "!   L: stream_layer  [type]  tavo_layer   maps data and texts alike.",
    "!",
};

}  // namespace

// Builds the whole draft in one string and writes it at the end. The layer section relies on
// fill_defaults() having run when a layer file was given.
void write_alias_file(Run& r) {
  std::string out;
  out += convert::help_block(kAliasHelp, std::size(kAliasHelp));
  out += "!\n";
  // The case line has to stand before the structure lines, or LineReader reports it as out of
  // order.
  out += r.case_significant ? "C: 2 ! Case is significant in structure names.\n"
                            : "C: 1 ! Case will be ignored in structure names.\n";
  out += "!\n";
  std::vector<int32_t> order;
  for (size_t i = 1; i < r.structs.size(); ++i) order.push_back(int32_t(i));
  // Sorting by name makes the draft independent of the order in which structures were found, and
  // it settles which of two clashing structures keeps the cell name.
  tools::sort_indices(order, [&](int32_t a, int32_t b) {
    return r.structs[size_t(a)].name.compare(r.structs[size_t(b)].name);
  });
  size_t width = 0;
  // The column is measured on the escaped names, since those are printed. It is capped at 32, and
  // longer names push their cell name to the right.
  for (int32_t i : order) width = std::max(width, convert::escape_structure_name(r.structs[size_t(i)].name).size());
  width = std::min<size_t>(width, 32);
  std::unordered_set<std::string> taken;
  int blanks = 0;
  for (int32_t i : order) {
    Structure& s = r.structs[size_t(i)];
    std::string esc = convert::escape_structure_name(s.name);
    // The suffix is added after the name has been converted, so it goes in as given and counts
    // towards the length limit.
    std::string cell = proposed_cell_name(s.name) + r.suffix;
    bool legal = std::all_of(cell.begin(), cell.end(), is_cell_char);
    std::string line;
    // The first reason that applies is the one reported. The row of asterisks is no valid cell
    // name, so pass 2 refuses the line until it is edited. Of "a b" and "a_b", both proposed as
    // A_B, the first sorts earlier and keeps the name; the second is flagged.
    if (cell.size() > size_t(kMaxCellName)) {
      line = tools::format(r.suffix.empty() ? "S: %-*s  ******** ! Cell name more than 32 characters long\n"
                                            : "S: %-*s  ******** ! Cell name with suffix more than 32 characters long\n",
                           int(width), esc.c_str());
      s.flagged = true;
    } else if (!legal) {
      line = tools::format("S: %-*s  ******** ! Illegal character in structure name\n", int(width), esc.c_str());
      s.flagged = true;
    } else if (taken.count(cell)) {
      line = tools::format("S: %-*s  ******** ! Cell name %s already in use\n", int(width), esc.c_str(), cell.c_str());
      s.flagged = true;
    } else {
      taken.insert(cell);
      line = tools::format("S: %-*s  %s\n", int(width), esc.c_str(), cell.c_str());
      if (s.name.find(' ') != std::string::npos) {
        s.blank = true;
        ++blanks;
      }
    }
    out += line;
  }
  out += "!\n! REMEMBER THAT ANY DATA ASSIGNED TO TAVO LAYER 0 IS IGNORED.\n!\n";
  bool first_warning = true;
  for (int l = 0; l < kStreamLayers; ++l) {
    for (int pass = 0; pass < 2; ++pass) {
      LayerMap& m = pass == 0 ? r.dmap : r.tmap;
      if (!m.any_used(l)) continue;
      // Stops before the default slot: a type in use gets a line of its own with the layer it ends
      // up on, even when that came from a default.
      for (int t = 0; t < kDefaultType; ++t) {
        size_t i = size_t(LayerMap::at(l, t));
        if (!m.used(i)) continue;
        out += tools::format(pass == 0 ? "D: %3d %3d   %3d\n" : "T: %3d %3d   %3d\n", l, t, m.layer(i));
        if (r.layer_file_given && !m.specified(i)) {
          const char* what = pass == 0 ? "data" : "text";
          out += tools::format("! Warning: layer %d %s type %d was not specified in file %s\n", l, what, t,
                               r.layer_name.c_str());
          if (first_warning) std::printf("\n");
          first_warning = false;
          std::printf("Warning: layer %d %s type %d was not specified in file %s\n", l, what, t, r.layer_name.c_str());
        }
      }
    }
  }
  bool header = false;
  for (size_t i = 1; i < r.structs.size(); ++i) {
    // A structure without the referenced bit is placed by no other one, which makes it a candidate
    // for the top level.
    if (r.structs[i].state & kReferenced) continue;
    if (!header) out += "!\n! ***** POSSIBLE TOP LEVEL STRUCTURES *****\n";
    header = true;
    // Escaped like the structure lines: a name with a line end in it must
    // not become a line of its own that pass 2 would read.
    out += tools::format("!       %s\n", convert::escape_structure_name(r.structs[i].name).c_str());
  }
  r.alias_out.write(out);
}

// ---- reading the alias and layer files ----

namespace {

// Lines of the alias and layer files are read up to this length: the
// structure lines that pass 1 writes must be read back whole, and a
// structure name of 200 characters may take four characters a byte when
// escaped.
constexpr size_t kMaxAliasLine = 1024;

// Commas and parentheses separate like blanks, so "D: (5,3) 12" reads as 5, 3 and 12.
bool is_token_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')'; }

struct LineReader {
  // The reader works on the Run itself: valid lines go straight into its maps and structure list.
  // An error is logged and counted, and reading goes on, so one run reports all bad lines; the
  // caller must look at errors afterwards.
  LineReader(Run& run, bool is_alias) : r(run), alias(is_alias) {}
  Run& r;
  bool alias;  // false: the layer file
  int line_no = 0;
  int errors = 0;
  // Positions passed to error() are indices into this text.
  std::string line;  // without its comment
  bool case_line = false;
  // Set by the first S: or -: line even when that line is faulty, so a C: line after it is still
  // out of order.
  bool any_structure = false;

  // Logs the message and the part of the line around [from, to), with that range between << and
  // >>. A message that starts with '^' brings its own ending and gets no closing asterisks; a '^'
  // after a line end inside it is removed.
  void error(size_t from, size_t to, const std::string& message) {
    ++errors;
    std::string m = message;
    for (size_t p; (p = m.find("\n^")) != std::string::npos;) m.erase(p + 1, 1);
    if (!message.empty() && message[0] == '^') {
      log(r, tools::format("***** Line %d -- %s\n", line_no, m.c_str() + 1));
    } else {
      log(r, tools::format("***** Line %d -- %s *****\n", line_no, m.c_str()));
    }
    // Both ends are clamped before any substr, which would throw on a start past the end of the
    // line.
    to = std::min(to, line.size());
    from = std::min(from, to);
    // Shows about 60 characters and always the whole marked range. For a range of 100 to 105 in a
    // line of 200 the excerpt runs from 45 to 105; for one of 5 to 10 it runs from 0 to 60.
    size_t start = to > 60 ? to - 60 : 0;
    start = std::min(start, from);
    size_t end = std::max(std::min(line.size(), start + 60), to);
    std::string shown =
        line.substr(start, from - start) + "<<" + line.substr(from, to - from) + ">>" + line.substr(to, end - to);
    log(r, "^" + shown + "\n\n");
  }

  // The next token from pos: [start, end).
  bool token(size_t& pos, size_t& start, size_t& end) {
    while (pos < line.size() && is_token_separator(line[pos])) ++pos;
    // Even on failure pos has moved over the separators, so a caller that wants to go back must
    // have saved it.
    if (pos >= line.size()) return false;
    start = pos;
    while (pos < line.size() && !is_token_separator(line[pos])) ++pos;
    end = pos;
    return true;
  }

  // At most nine digits are taken, so the value stays below 10^9 and fits a 32-bit long. A sign or
  // an empty text is refused, which is why callers test only the upper bound.
  static bool number(const std::string& s, long& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  }

  // Two numbers mean layer and TAVO layer, three mean layer, type and TAVO layer, so the second
  // number gets its meaning only after a third has been looked for. In "D: 5 12" the 12 is the
  // TAVO layer; in "D: 5 3 7" the 3 is a type.
  void layer_line(char kind, size_t pos) {
    size_t s0, e0;
    long n[3];
    int count = 0;
    size_t starts[3], ends[3];
    if (!token(pos, s0, e0) || !number(line.substr(s0, e0 - s0), n[0])) {
      size_t at = std::min(pos, line.size());
      error(at, token_end(at), "Expected stream layer number");
      return;
    }
    starts[0] = s0, ends[0] = e0, count = 1;
    if (n[0] > 511) return error(s0, e0, "Stream layer number out of range [0:511]");
    size_t save = pos;
    if (!token(pos, s0, e0) || !number(line.substr(s0, e0 - s0), n[1])) {
      return error(std::min(save, line.size()), token_end(std::min(save, line.size())),
                   "Expected stream data type or TAVO layer number");
    }
    starts[1] = s0, ends[1] = e0, count = 2;
    save = pos;
    if (token(pos, s0, e0) && number(line.substr(s0, e0 - s0), n[2])) {
      starts[2] = s0, ends[2] = e0, count = 3;
    } else {
      // The third word was missing or no number. Going back lets the check below read it again as
      // a fracture code, as in "D: 5 12 N".
      pos = save;
    }
    int type = kDefaultType;
    long tavo;
    size_t ts, te;
    if (count == 3) {
      if (n[1] > 511) return error(starts[1], ends[1], "Stream data type out of range [0:511]");
      type = int(n[1]);
      tavo = n[2], ts = starts[2], te = ends[2];
    } else {
      tavo = n[1], ts = starts[1], te = ends[1];
    }
    // The maps store the TAVO layer in one byte, so a larger number would be cut off by the cast
    // below.
    if (tavo > 255) return error(ts, te, tools::format("TAVO layer number out of range [0:%d]", 255));
    if (token(pos, s0, e0)) {
      char f = char(line[s0] & ~0x20);
      if (f != 'N' && f != 'F' && f != 'A')
        return error(s0, e0, "Expected '!', end of line or fracture code (N, F or A)");
      if (token(pos, s0, e0)) return error(s0, e0, "Expected '!' or end of line");
    }
    // The maps change only after every check has passed, so a faulty line leaves both untouched.
    // An L: line sets the two alike.
    if (kind == 'D' || kind == 'L') r.dmap.set(int(n[0]), type, uint8_t(tavo));
    if (kind == 'T' || kind == 'L') r.tmap.set(int(n[0]), type, uint8_t(tavo));
  }

  size_t token_end(size_t from) const {
    size_t p = from;
    while (p < line.size() && !is_token_separator(line[p])) ++p;
    // Takes in at least one character unless the line ends here, so the mark in the log is not
    // empty when from is on a separator.
    return std::max(p, std::min(from + 1, line.size()));
  }

  void case_line_(size_t pos) {
    size_t s0, e0;
    long v = 0;
    if (!token(pos, s0, e0) || !number(line.substr(s0, e0 - s0), v) || (v != 1 && v != 2))
      return error(std::min(pos, line.size()), token_end(std::min(pos, line.size())), "Expected 1 or 2");
    // Structure names are folded as their lines are read, so a later change of the case rule would
    // leave the earlier names in the wrong form.
    if (any_structure) return error(s0, e0, "C: line out of order -- must precede first S: line");
    if (case_line) return error(s0, e0, "C: line already defined");
    case_line = true;
    r.case_significant = v == 2;
    if (token(pos, s0, e0)) error(s0, e0, "Expected '!' or end of line");
  }

  void structure_line(bool skip, size_t pos) {
    any_structure = true;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // Only blanks and tabs were skipped, unlike in token(), so a comma or parenthesis at the start
    // is left for the name decoder to judge.
    size_t start = pos;
    convert::NameDecode d = convert::decode_escaped_name(line, pos, false);
    if (d.error) return error(start, pos, d.error);
    if (d.name.empty()) return error(start, token_end(start), "Expected 'old' structure name");
    if (d.name.size() > convert::kMaxStructureName)
      return error(start, pos,
                   tools::format("Structure name more than %d characters long", int(convert::kMaxStructureName)));
    // The spelling from the file is kept for alias_name; the folded copy is the key that lookups
    // use.
    std::string written = d.name;
    std::string name = d.name;
    if (!r.case_significant) tools::to_upper_case(name);
    // token() moves pos on, so the end of the name is kept for the messages below that mark the
    // name.
    size_t name_end = pos;
    size_t s0, e0;
    std::string cell;
    if (token(pos, s0, e0)) {
      cell = line.substr(s0, e0 - s0);
      if (cell.size() > size_t(kMaxCellName)) return error(s0, e0, "Cell name more than 32 characters long");
      if (!std::all_of(cell.begin(), cell.end(), is_cell_char)) return error(s0, e0, "Illegal character in cell name");
      tools::to_upper_case(cell);
      if (token(pos, s0, e0)) return error(s0, e0, "Expected '!' or end of line");
    } else {
      cell = proposed_cell_name(name);
      if (cell.size() > size_t(kMaxCellName))
        return error(start, name_end,
                     "^Structure name more than 32 characters long *****\n^(Stucture name cannot be used as a cell name.)");
      if (!std::all_of(cell.begin(), cell.end(), is_cell_char))
        return error(start, name_end,
                     "^Illegal character in structure name *****\n^(Stucture name cannot be used as a cell name.)");
    }
    // Must be tested before find_structure(), which would quietly return the existing entry and
    // let this line overwrite it. When case is ignored, "Top" and "TOP" are duplicates.
    if (r.lookup.count(name)) return error(start, name_end, "Duplicate declaration of structure name");
    int n = find_structure(r, name, true);
    // The reference is taken after the insertion, which may have moved the vector's elements.
    Structure& s = r.structs[size_t(n)];
    s.cell = cell;
    s.skip = skip;
    s.alias_name = written;
  }

  void read(FILE* f) {
    std::string raw;
    while (tools::read_text_line(f, raw, kMaxAliasLine)) {
      ++line_no;
      // The comment: a '!' at the start of the data or after a separator.
      size_t p = 0;
      while (p < raw.size() && (raw[p] == ' ' || raw[p] == '\t')) ++p;
      size_t cut = raw.size();
      for (size_t i = p; i < raw.size(); ++i) {
        // A backslash takes the next character with it, so an escaped '!' does not start a
        // comment. An unescaped one inside a word, as in "A!B", does not either, because no
        // separator stands before it.
        if (raw[i] == '\\') {
          ++i;
          continue;
        }
        if (raw[i] == '!' && (i == p || is_token_separator(raw[i - 1]))) {
          cut = i;
          break;
        }
      }
      line = raw.substr(0, cut);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (p >= line.size()) continue;
      // Clearing bit 0x20 folds letters to upper case but would turn '-' into another character,
      // so the next line restores it.
      char kind = char(line[p] & ~0x20);
      if (line[p] == '-') kind = '-';
      // The colon must follow the letter directly. The C:, S: and -: lines count only in an alias
      // file.
      bool ok_kind = p + 1 < line.size() && line[p + 1] == ':' &&
                     (kind == 'D' || kind == 'T' || kind == 'L' ||
                      (alias && (kind == 'C' || kind == 'S' || kind == '-')));
      if (!ok_kind) {
        error(p, token_end(p),
              alias ? "does not start with 'D:', 'T:', 'L:', 'C:', 'S:' or '!'"
                    : "Line does not start with 'D:', 'T:', 'L:',  or '!'");
        continue;
      }
      size_t pos = p + 2;
      switch (kind) {
        case 'C':
          case_line_(pos);
          break;
        case 'S':
        case '-':
          structure_line(kind == '-', pos);
          break;
        default:
          layer_line(kind, pos);
          break;
      }
    }
  }
};

}  // namespace

// Fills the maps and the structure list from the alias file, then checks what no single line can
// show: cell names used twice and a file without structures. With errors it throws after the whole
// file has been read, so the log holds them all.
void read_alias_file(Run& r) {
  std::printf("File %s exists -- begin pass 2\n\n", r.alias_name.c_str());
  // Anything the maps held before is dropped, so the alias file alone decides the mapping.
  r.dmap.reset();
  r.tmap.reset();
  open_error_log(r);
  std::printf("   Reading alias file %s\n", r.alias_name.c_str());
  FILE* f = tools::open_file(r.alias_name, "r");
  if (!f) fatal(r, tools::format("Could not open file %s", r.alias_name.c_str()));
  LineReader lr(r, true);
  lr.read(f);
  std::fclose(f);
  // Converted structures must not share a cell name.
  std::vector<int32_t> order;
  for (size_t i = 1; i < r.structs.size(); ++i)
    if (!r.structs[i].skip) order.push_back(int32_t(i));
  // Sorting brings equal cell names together, so each run from i to j is one name. PAD, PAD, TOP
  // gives a run of two and then a run of one, and a shared name counts as one error however many
  // structures use it.
  tools::sort_indices(order, [&](int32_t a, int32_t b) {
    return r.structs[size_t(a)].cell.compare(r.structs[size_t(b)].cell);
  });
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && r.structs[size_t(order[j])].cell == r.structs[size_t(order[i])].cell) ++j;
    if (j - i > 1) {
      log(r, tools::format("***** Cell name %s used for more than one structure *****\n",
                           r.structs[size_t(order[i])].cell.c_str()));
      ++lr.errors;
    }
    i = j;
  }
  // Entry 0 is always there, so a size of 1 means that nothing was declared.
  if (r.structs.size() <= 1) {
    std::printf("*** No structures names declared in file %s ***\ntask aborted\n", r.alias_name.c_str());
    // The log is closed before it is removed, since some systems refuse to delete an open file.
    if (r.err) std::fclose(r.err);
    r.err = nullptr;
    platform::remove_file(r.err_name);
    throw platform::ProgramExit(10);
  }
  if (lr.errors) {
    if (lr.errors == 1) {
      std::printf("1 error in alias file %s -- task aborted\n", r.alias_name.c_str());
    } else {
      std::printf("%d errors in alias file %s -- task aborted\n", lr.errors, r.alias_name.c_str());
    }
    std::printf("Error log in file %s\n", r.err_name.c_str());
    throw platform::ProgramExit(10);
  }
  // Done only after the last line, so a layer's default line may come before or after the lines
  // for its types.
  r.dmap.fill_defaults();
  r.tmap.fill_defaults();
  std::printf("   Alias file loaded              \n\n");
}

// Takes a file that the caller has opened and does not close it. Errors end the run and keep the
// log, whose name is printed.
void read_layer_file(Run& r, FILE* f) {
  open_error_log(r);
  LineReader lr(r, false);
  lr.read(f);
  if (lr.errors) {
    if (lr.errors == 1) {
      std::printf("1 error in layer file %s -- task aborted\n", r.layer_name.c_str());
    } else {
      std::printf("%d errors in layer file %s -- task aborted\n", lr.errors, r.layer_name.c_str());
    }
    std::printf("Error log in file %s\n", r.err_name.c_str());
    // The draft is dropped as well, because a later run that finds an alias file would start pass
    // 2 from it.
    r.alias_out.discard();
    throw platform::ProgramExit(10);
  }
  if (r.err) std::fclose(r.err);
  r.err = nullptr;
  // A log to which nothing was written is not left behind.
  if (!r.logged) platform::remove_file(r.err_name);
  // Gives write_alias_file() its final layers and flags, so its warnings name just the types that
  // neither a line of their own nor a default covers.
  r.dmap.fill_defaults();
  r.tmap.fill_defaults();
}

}  // namespace gdsin
