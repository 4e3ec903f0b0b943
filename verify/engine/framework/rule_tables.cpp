/*
 * Reads and writes rule layer records by value and turns layer numbers into names for messages.
 * The names lie in a ring of eight buffers, so a returned pointer holds only until the eighth slot
 * taken after it. rule_layer_text uses two slots per call.
 */
#include "verify/engine/framework/rule_tables.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "verify/runtime/runtime.h"

namespace engine {

RuleTables rule_tables;

namespace {

char name_ring[8][128];
int name_slot = 0;

char* next_slot() {
  name_slot = (name_slot + 1) % 8;
  return name_ring[name_slot];
}

}  // namespace

formats::rulefile::LayerId get_layer_id(int32_t layer) {
  formats::rulefile::LayerId record{};
  if (rule_tables.layer_ids == 0 || layer < 0 ||
      layer >= runtime::number_of_items(rule_tables.layer_ids, "getlayerid--1"))
    runtime::abort_run("Internal error getlayerid--2, layer %ld", long(layer));
  runtime::get_item(rule_tables.layer_ids, layer, &record, "getlayerid--3");
  return record;
}

void put_layer_id(int32_t layer, const formats::rulefile::LayerId& record) {
  runtime::set_item(rule_tables.layer_ids, layer, &record, "putlayerid--1");
}

const char* rule_layer_name(int32_t layer) {
  char* out = next_slot();
  // A layer without a usable record is shown as its number instead of reaching the abort in
  // get_layer_id.
  if (rule_tables.layer_ids == 0 || layer <= 0 ||
      layer >= runtime::number_of_items_or_zero(rule_tables.layer_ids)) {
    std::snprintf(out, 128, "%ld", long(layer));
    return out;
  }
  formats::rulefile::LayerId id = get_layer_id(layer);
  // The precision stops the copy at the field's end, even if the name fills it without a
  // terminator.
  std::snprintf(out, 128, "%.*s", int(sizeof id.layer_name), id.layer_name);
  return out;
}

const char* rule_layer_text(int32_t layer) {
  std::string text = rule_layer_name(layer);
  if (rule_tables.layer_ids != 0 && layer > 0 &&
      layer < runtime::number_of_items_or_zero(rule_tables.layer_ids)) {
    formats::rulefile::LayerId id = get_layer_id(layer);
    int n = id.editor_layer_count;
    if (n > 0) {
      text += " (";
      for (int i = 0; i < n && i < 5; ++i) {
        if (i) text += ",";
        int16_t e = id.editor_layers[i];
        // A negative entry is shown as an argument number: entries 4 and -2 give " (4,ARG2)" after
        // the name.
        text += e < 0 ? "ARG" + std::to_string(-e) : std::to_string(e);
      }
      text += ")";
    }
  }
  char* out = next_slot();
  std::snprintf(out, 128, "%s", text.c_str());
  return out;
}

void reset_rule_tables() {
  rule_tables = RuleTables{};
  name_slot = 0;
}

}  // namespace engine
