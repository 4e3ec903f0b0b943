// A plotter definition for the tests of the editor's PLOT command.
#pragma once

#include <filesystem>
#include <string>

#include "formats/plotdef.h"
#include "platform/files.h"

namespace e2e {

// A plotter definition in the home's AUXIL directory: one paper size of
// 8 x 10 inches.
inline void plotter(const std::string& home, const std::string& name, int type, int dpi) {
  namespace pd = formats::plotdef;
  pd::PlotterDef d;
  d.name = name;
  d.type = int16_t(type);
  d.x_dpi = d.y_dpi = int16_t(dpi);
  d.n_sizes = 1;
  d.sizes[0].width = 8000;
  d.sizes[0].height = 10000;
  d.sizes[0].page_length = 11000;
  d.sizes[0].name = "A";
  d.prompt = pd::size_prompt({"A"});
  auto bytes = pd::encode(d);
  std::filesystem::create_directories(home + "/AUXIL");
  platform::write_file_atomic(home + "/AUXIL/" + name + ".PDF",
                              std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace e2e
