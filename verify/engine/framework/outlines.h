// Stored figures drawn into the editor command file as outlines, so that a
// user can see them beside the results: ID polygons that formed no device,
// node figures found by number, duplicate devices, polygons of a failed
// panel.  A polygon's chains, a box or a rectangle become LINE or WIRE
// figures of the command-file writer, optionally labelled at their first
// point.
#pragma once

#include <cstdint>

#include "verify/engine/framework/instances.h"
#include "verify/engine/framework/transl.h"

namespace engine {

// The outline kind is kCmdWire (3) or kCmdLine (4); a stack of five keeps the
// callers' kinds, all LINE at start.
void push_outline_kind(int kind);
void pop_outline_kind();
void set_outline_kind(int kind);
int get_outline_kind();

// A layer argument with bit 15 set stands for the polygon's own rule layer
// (the same for inner_layer).  inner_layer 0 outlines only the outer chain.
// chains: the CHAIN_LIST array; points: an L_POSITION or VERTEX_TYPE array.
void outline_polygon(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int layer,
                     int inner_layer, const translation* placement, const char* label,
                     const char* where);
// layer below 0: the box's own layer.
void outline_box(const BOX_INSTANCE& box, int layer, const translation* placement,
                 const char* label, const char* where);
void outline_rectangle(int32_t left, int32_t right, int32_t bottom, int32_t top, int16_t layer,
                       const char* comment);

// Any found figure: kind 128 a polygon (placed by placement, its chains and
// points in the run's working arrays), 256 a box already placed, a kind with
// any of the bits 0-6 a text whose point is already placed.  The found-figure
// record of the node search passes its fields here.
void outline_any(int layer, int inner_layer, int kind, const translation& placement,
                 const void* figure, int32_t chains, int32_t points, const char* label);

void reset_outlines();

}  // namespace engine
