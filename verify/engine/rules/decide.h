// Single-layer actions of the engine: SNAP and SNAP45, ISLANDS,
// ATTACH_TEXT, EXTENT and EXTENT_IN, the classifier driver of NODE_SELECT,
// OFFGRID; the decision whether an action is skipped in the current cell;
// and two shape tests of device formation.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/geometry/records.h"

namespace engine {

// Rounds half away from zero; a value outside 32 bits stops the run.
int32_t round_half_away(double value);

void dosnap(formats::rulefile::Action action);    // SNAP, SNAP45
void doisland(formats::rulefile::Action action);  // ISLANDS
void dotext(formats::rulefile::Action action);    // ATTACH_TEXT
void doextent(formats::rulefile::Action action);  // EXTENT, EXTENT_IN
void do_offg(const formats::rulefile::Action& action);  // OFFGRID

// The classifier of NODE_SELECT: appends the polygons of each class to the
// polygon, chain and vertex arrays of that class (0 for an absent output).
using Classifier = void (*)(const formats::rulefile::Action& action, int32_t polygons_1, int32_t chains_1,
                            int32_t vertices_1, int32_t layer_1, int32_t polygons_2, int32_t chains_2,
                            int32_t vertices_2, int32_t layer_2);
void doclass(const formats::rulefile::Action& action, Classifier classifier);

// Moves the text lines that touch the layer's figures into the layer's
// lines; returns what remains: 0 when every text went, the input array itself
// when none did (or the layer is empty), else a new array.  attached_any (may
// be null) is set when a text moved.
int32_t attach_texts_to_layer(int32_t texts, int32_t layer, bool* attached_any);

// 1 when the action is skipped in the current cell; sets the danger and
// skipped marks of its outputs.
int skipact(const formats::rulefile::Action& action);

// 1 when every edge of the polygon is horizontal or vertical.
int manhattn(int32_t layer, const POLYGON_LIST& polygon);
// 1 when the polygon is a rectangle within the tolerance (internal units).
int nearbox(const POLYGON_LIST& polygon, int32_t layer, int32_t tolerance);

}  // namespace engine
