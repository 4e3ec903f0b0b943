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

}  // namespace engine
