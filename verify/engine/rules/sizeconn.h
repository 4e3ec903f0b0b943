// Sizing, touching, stamping and connecting actions.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

void dobloat2(formats::rulefile::Action action);  // SHRINK, BLOAT
void dotouch1(formats::rulefile::Action action);  // TOUCHING.1, OVERLAPPING.1
void dotouch2(formats::rulefile::Action action);  // TOUCHING.2, OVERLAPPING.2
void dostamp1(formats::rulefile::Action action);  // STAMP.1
void dostamp2(formats::rulefile::Action action);  // STAMP.2
void doconn(formats::rulefile::Action action);    // CONNECT

// The figures of one layer among themselves, and of two layers (through a
// third when c is given; keep: the third layer's figures join the nodes
// too), into the connect-pass panel's arrays.
void connect_one(int32_t layer);
void connect_two(int32_t a, int32_t b, int32_t c, int keep);
// With keep set, every connect step also appends the polygon numbers of the
// touching figures it finds to the run's pair list "PAIRS", for the
// checker's diagnostic connection check after the run.
void keep_connected_figure_pairs(bool keep);

}  // namespace engine
