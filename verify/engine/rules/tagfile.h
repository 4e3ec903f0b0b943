// The rule tag list: which tag (the operation number of the rule that found an
// error) belongs to which error layer, and which editor layers hold error
// wires, error polygons and ordinary outputs, as editor command lines that set
// or remove GLOBAL variables under a macro prefix.  The checker writes it into
// its result command file; the design-rule compiler writes the same lines as
// the rule file's tag file.
#pragma once

#include <cstdint>
#include <string>

#include "formats/rulefile.h"

namespace engine {

// What an action produces: 0 nothing the tag list counts, 1 a layer output,
// 2 error edges (drawn as wires).  An opcode above 49 is listed into the log
// and stops the run with "Internal error contents--1".
int contents(const formats::rulefile::Action& action);
int contents_of_opcode(int32_t opcode);  // -1 for an opcode outside 0-49

struct TagSource {
  int32_t actions = 0;  // virtual array of ACTION records
  int layer_count = 0;  // entries of the layer table including entry 0
  formats::rulefile::LayerId (*get_layer)(int layer) = nullptr;
  const char* (*layer_name)(int layer) = nullptr;  // the plain name
  const formats::rulefile::RuleParameters* parameters = nullptr;
  std::string source_name;       // the rule source file
  std::string source_date_text;  // its creation text
};

// Writes the tag lines into a text output stream with the macro prefix.
void write_rule_tags(const TagSource& source, int stream, const char* prefix);

}  // namespace engine
