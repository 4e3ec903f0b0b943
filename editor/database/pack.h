// Packing the store (PACK, and before the edited cell is saved or its edit
// ends), the hierarchy walk that marks the cells and layers in use
// (MARK_SUBCELLS and the outputs), KEEP_LIBRARY_CELLS, and component
// properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor::db {

// Where each record went in the last pack: every reference that names a
// record by its place (named lists, the change list) follows it through
// this table, which grows with the design.
struct RecordMove {
  int32_t from_page = 0;
  uint8_t from_slot = 0;
  int32_t to_page = 0;
  uint8_t to_slot = 0;
};

struct PackState {
  std::vector<RecordMove> moves;
  int32_t positive_pages = 0;  // in use after the last pack
  int32_t other_pages = 0;
};
extern PackState packs;

void pack_database();
void exec_pack_cmd();

// The hierarchy walk over the cell being edited: cells reached get 0x004,
// their level and flattened count; mask (256 bytes, all set when null)
// selects the layers that count, and each layer holding a component gets
// bit 4 in it.
void mark_used_subcells(uint8_t* mask);
void exec_mark_subcells_cmd();
void exec_keep_library_cells_cmd();
void undo_keep_library_cells_cmd();

// Properties of a component: the block is the bytes at the record's
// property offset.
struct PropertyEntry {
  int number = 0;
  std::string text;
};
std::vector<PropertyEntry> read_property_block(const std::vector<uint8_t>& block);
// Adds one property; a command error when it is there already or the block
// would pass its limits.
void add_property(std::vector<uint8_t>& block, const PropertyEntry& p, int component_type);
int32_t tag_value(const std::vector<uint8_t>& block);
// One or more quoted strings (a text, a property value), joined by a
// carriage return and journaled as typed (with `between` between them):
// printable characters only, upper-cased when asked, at most max in all
// (too_long takes max).  Returns how many were read.
int read_quoted_strings(std::string& out, const char* prompt, size_t max, const char* too_long, bool upper,
                        const char* between);
// ADD's PROPERTY keyword: reads a property and its strings; false when the
// text is blank.
bool read_property_value(PropertyEntry& p);

}  // namespace editor::db
