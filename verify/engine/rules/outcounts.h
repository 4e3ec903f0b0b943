// Output counts per operation and layer, and the per-cell error files.
#pragma once

#include <cstdint>

namespace engine {

void alloc_output_counts();
void alloc_error_counts(bool raw_counts);
void alloc_layer_output_counts();
int16_t count_output_item(int16_t operation, int16_t layer);
void incrememt_error_count(int16_t operation, int32_t add_error, int32_t add_raw, const char* where);
void sum_error_counts(int64_t* error_total, int64_t* raw_total);
int32_t get_error_count(int16_t operation);
int32_t get_raw_error_count(int16_t operation);
int32_t get_output_count(int16_t operation);

}  // namespace engine
