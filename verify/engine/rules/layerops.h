// Whole-layer actions of the current panel: ASSIGN and IN_CELL, the logic
// actions AND, OR, XOR and NOT, and DEBUG; the layer copy the other
// layer operations use; the danger and skipped bookkeeping of logic results;
// and the rebuilding of a pass's action list with DELETE actions after the
// last reader of every temporary layer.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

void doassign(formats::rulefile::Action action);  // ASSIGN, IN_CELL
void dolog(formats::rulefile::Action action);     // AND, OR, XOR, NOT
void dodebug(formats::rulefile::Action action);   // DEBUG

// The boolean operation (0..13) of a logic action from its opcode and input
// senses.
int logic_operation_code(const formats::rulefile::Action& action);
// 1 when a logic or assignment action makes its output dangerous.
int logic_is_dangerous(const formats::rulefile::Action& action);

// Makes output a true copy of input: its own arrays, its own layer number in
// the lines and polygons.  Nothing when both are the same layer.
void copy_layer(int32_t output, int32_t input);
// One array copied into a new "prefix + layer name" array; stamp_layer > 0
// sets that layer in every fracture line (FL_) or polygon record (POLY_).
int32_t copy_array(int32_t source, const char* prefix, int32_t layer, int32_t stamp_layer);

// Rebuilds the action list of the pass: old DELETE actions dropped, a DELETE
// inserted after the last reader of every temporary layer, the actions
// numbered and the operation index filled.
void insdelet(int32_t pass);

}  // namespace engine
