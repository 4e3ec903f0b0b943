// Output of result layers: each panel's result layers become the cell's own
// figures, saved for the parent cells and written to the editor command file.
#pragma once

#include <cstdint>

namespace engine {

// Once per panel of a geometry pass, after the actions.
void output1();
// A layer's own figures apart from those of its subcells.
void separate_layer_output(int32_t layer);

}  // namespace engine
