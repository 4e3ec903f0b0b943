// Writing the packed design file for the verification programs: the cell
// being edited and every cell below it that the chosen region reaches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/plotfile.h"

namespace editor::db {

struct PokRequest {
  uint8_t layers[256] = {};  // bit 0 write the layer, bit 2 data found on it
  int32_t in_box[4] = {0, 0, 0, 0};  // stored coordinates
  int32_t border = 0;
  int array_mode = 3;    // 1 BLANK, 2 SIDES, 3 FULL
  int region_mode = 15;  // 15 whole cell, 4 selected components, 3 IN box
  // Plot mode: the records go to the plot vector file's writer (lines
  // written, texts and arrays in their plot forms), and finish writes the
  // cell table, the plot blocks and the header.
  formats::plotfile::PlotWriter* plot = nullptr;
  std::function<bool(formats::packfile::Header, const std::vector<formats::packfile::CellEntry>&)>
      plot_finish;
  // Written layers: each layer's bit 0 chosen by the caller in plot mode.
  bool layers_given = false;
};

// Writes the whole file; a command error ("No data on output layers.", the
// file removed) when nothing is written.
void create_pok_file(const std::string& path, PokRequest& rq);
// The older 16-bit layout (checker version 286): the whole cell.
void create_old_pok_file(const std::string& path, PokRequest& rq);

}  // namespace editor::db
