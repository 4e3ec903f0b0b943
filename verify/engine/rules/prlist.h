// The rule listings: one action in rule-like form, one layer record, the
// program banner, the device-cell and subcircuit listing, and the small
// routines these use (editor-layer lists, layer names with their editor
// layers, device names, connection groups).  The engine lists the loaded rule
// file with them and the rule compilers their own tables, so that a user reads
// the same text in the compiler's log and in a run log.
//
// Names and tables come from a listing source that the program sets: the
// compiler's layer table and arrays, or the loaded rule file's.
#pragma once

#include <cstdint>
#include <string>

#include "formats/rulefile.h"

namespace engine {

struct ListingSource {
  // The layer's name with its editor layers ("POLY[3+0]"), for action lines.
  const char* (*layer_name)(int layer) = nullptr;
  // Rule sets (count at 454, names at 456); none: no "In set" lines.
  const formats::rulefile::RuleParameters* parameters = nullptr;
  // Virtual arrays of the device and subcircuit records; 0 = none.
  int32_t device_names = 0;  // 35-byte names
  int32_t pin_groups = 0;    // 8-byte pin groups ("PIN_CHAINS")
  int32_t pin_list = 0;      // 6-byte pins ("PIN_LIST")
  int32_t subckts = 0;       // 96-byte device cells and subcircuits
  int32_t subc_pins = 0;     // 10-byte cell pins
  int extractor = 0;         // list the pins of device actions
};
void set_listing_source(const ListingSource& source);
const ListingSource& get_listing_source();

// The listing switches (0 at start).
void set_show_action_pass(int16_t value);
void set_show_rules_lines(int16_t value);
void set_show_action_indexes(int16_t value);

// One action into a text stream (0 = the console only), echoed to the console
// when echo is set.
void print_action(formats::rulefile::Action action, int stream, int echo);
// One layer record into the run log.
void print_layer_record(int number, formats::rulefile::LayerId layer);
// The title banner of a program into a stream (0 = none), and with the
// console flag onto the console; rules = 1 marks a rule compiler.
void print_program_banner(int stream, int console, const char* title, int rules,
                          const char* version);

// A layer's editor layers joined by '+' (256 shown as 0), right-aligned in 6
// characters; from a ring of 10 buffers.
const char* format_editor_layers(int16_t count, const int16_t* layers);
// A layer's name with its editor layers: "POLY[3+0]", "GATE" without editor
// layers, "VIA[7A]" for the first IN_CELL selection, "VIA[7~]" for the rest.
std::string format_layer_name_of(const formats::rulefile::LayerId& layer);
// A device name by its index in the device names (10 rotating buffers).
const char* devname(int32_t index);

// Puts layers a and b into one connection group: two ungrouped layers get the
// next new group number (*next_group + 1), an ungrouped layer takes the other's
// number, otherwise the higher number is replaced by the lower.  1 when
// something changed; 0 for layer 0 or a layer joined with itself.
int join_layer_groups(int a, int b, int16_t* groups, int16_t* next_group);

// The device-cell and subcircuit records into the log.
void list_subcircuits(const char* title);
void print_subcircuit(const formats::rulefile::SubcktRecord& record);

// The engine's own listings of the loaded rule file into the run log: the
// action list pass by pass (true when it holds a CONNECT action), the action
// list with the input, output and scratch layers it uses, one input layer
// with its IN_CELL cell-name patterns, the layer table, and the connection
// groups of the connected layers.
bool output_actions();
void list_actions_and_layers();
void print_input_layer(const formats::rulefile::LayerId& layer, int index);
void list_layers(const char* title);
void conngrup();

void reset_listings();

}  // namespace engine
