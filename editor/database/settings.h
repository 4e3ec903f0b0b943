// The session settings that travel with the root cell: the 952-byte settings
// image, the property names, the palette and colour registers (kept as the
// display defines them) and the GLOBAL "KEY.*" macros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/cellfile.h"

namespace editor::db {

constexpr size_t kSettingsImageSize = 952;

struct Settings {
  double view_x = 0, view_y = 0, view_scale = 0;  // the root cell's view
  int32_t tag_property = 0;                       // the TAG property number
  std::string menu, submenu, stipple_file;
  bool cif_disabled = false;
  int32_t resolution = 0;  // RESOLUTION in database units (0: none)
  bool resolution_hard = false;  // its MODE HARD; not part of the settings image
  int32_t snap_step = 250;       // SNAP STEP in x; not part of the settings image
  int32_t current_layer = 0;
  int keep_library_cells = 0;  // 1 keep, 0 return, -1 ask
  int keep_library_cells_prev = 0;
  std::vector<uint8_t> palette;           // 64 + 256 bytes
  std::vector<uint8_t> colour_registers;  // 112 bytes
  bool from_file = false;                 // the root cell brought a settings image
  struct PropertyName {
    char name[9] = {};
    int16_t stream = -1;
  } properties[256];
};
extern Settings settings;
void reset_settings();

std::vector<uint8_t> encode_settings_image();
void decode_settings_image(const std::vector<uint8_t>& image);
std::vector<uint8_t> encode_property_names();
void decode_property_names(const std::vector<uint8_t>& bytes);
// Whether a name read from a file is one a command could have given (scanner
// name type `type`, upper case): such names go into journal lines as they
// stand.  An empty name passes.
bool name_as_typed(const char* name, int type);
// The default palette: 16 colours and their names.
std::vector<uint8_t> default_palette();
// The colour names of the palette go to the scanner's colour table.
void apply_palette_names();
// The GLOBAL KEY.* macros as the cell file's key-macro block.
std::vector<uint8_t> encode_key_macros(uint16_t& count);
void decode_key_macros(const std::vector<uint8_t>& bytes, uint16_t count);
// Every block for a cell file.
formats::cellfile::SettingsBlocks settings_blocks();

}  // namespace editor::db
