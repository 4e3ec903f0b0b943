// Text holders: texts of any number and length (cell names, labels, device
// names, rule texts) kept once and referred to by an int32 holder number.
// The holders live in three virtual arrays ("TEXT_STREAM" of the characters,
// "TEXT_HOLDERS" of 10-byte holder records, and "TEXT AUX INFO" of optional
// auxiliary records), so they page to disc and go into files as serialised
// arrays.  Holder 0 is a dummy; real holders count from 1.
#pragma once

#include <cstdint>

namespace runtime {

void init_text_holders(int aux_size);
int32_t count_text_holders();
int32_t add_text_holder(const char* text, const void* aux);
// A copy of the holder's text; it stays valid for 9 further calls of these
// routines.
const char* get_text_holder_and_length(int32_t holder, int32_t* length);
const char* get_text_holder(int32_t holder);
const char* get_text_holder_at(int32_t holder, const char* where);
const char* describe_text_holder(int32_t holder);
const char* get_text_holder_or_default(int32_t holder, const char* default_text);
int32_t copy_text_holder(int32_t capacity, char* buffer, int32_t holder);
void get_text_holder_aux(int32_t holder, void* buffer);
void write_text_holders(int stream);
void read_text_holders(int stream);
void write_text_holder_range(int stream, int32_t first, int32_t count, int with_aux);
int32_t read_text_holder_range(int stream, int32_t expected_count, int check_aux_size,
                               int32_t* count, const char* where);

void reset_holdtext();

}  // namespace runtime
