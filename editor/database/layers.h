// The layer table: 256 layers and a defaults entry, each with a name, its
// display attributes and its CIF and Stream identities; the LAYERS and
// INITIALIZE LAYERS commands; the layer-list argument and its journal form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor::db {

constexpr int kDefaultsLayer = 256;

struct Layer {
  char name[9] = {};
  uint8_t colour = 2;
  int8_t pen = -1;  // -1 none, -2 "*"
  uint8_t pattern = 1;
  int32_t half_width = 0;
  int32_t spacing = 0;
  char cif[5] = {};
  int32_t stream = -1;
  uint8_t data_type = 0;
  uint8_t text_type = 0;
  bool defined = false;
};

struct LayerState {
  Layer layers[257];
  int current = 0;  // the layer new components go on
  bool cif_disabled = false;
  bool defaults_from_file = false;
  // LAYERS keeps the values it replaced, for UNDO.
  std::vector<std::pair<int, Layer>> undo;
};
extern LayerState lt;
void reset_layers();

// The session start's set-up: layer 0, the defaults unless the root cell
// brought them, and every undefined layer from the defaults.
void setup_layers(int32_t div);
// Keeps the names table of the scanner (layer names) up to date.
void sync_layer_names();
std::string layer_text(int n);
// UNDO of LAYERS: the layers as they were before it (again after it, for a
// second UNDO).
void undo_layers_cmd();
std::string colour_text(int c);

// The layer list argument: 256 bytes, one per layer.
void get_layer_list_arg(uint8_t mask[256], bool journal);
void journal_layer(int n, bool use_form);
void journal_layer_list(const char* label, const uint8_t mask[256], uint8_t bits);

void exec_layers_cmd();
void exec_initialize_cmd();

// The layer table of a cell file: 24-byte records, the defaults first.
std::vector<uint8_t> encode_layer_table();
void decode_layer_table(const std::vector<uint8_t>& bytes);

}  // namespace editor::db
