#include "verify/engine/rules/outcounts.h"

namespace engine {

// Stand-ins until the count tables are built: nothing is counted.
void alloc_output_counts() {}
void alloc_error_counts(bool) {}
void alloc_layer_output_counts() {}
int16_t count_output_item(int16_t, int16_t layer) { return layer; }
void incrememt_error_count(int16_t, int32_t, int32_t, const char*) {}
void sum_error_counts(int64_t* error_total, int64_t* raw_total) {
  if (error_total) *error_total = 0;
  if (raw_total) *raw_total = 0;
}
int32_t get_error_count(int16_t) { return 0; }
int32_t get_raw_error_count(int16_t) { return 0; }
int32_t get_output_count(int16_t) { return 0; }

}  // namespace engine
