// Small runtime utilities: the back-up of an existing file before it is
// written anew, wildcard matching, prefix and suffix tests, a signed-number
// scan, bounded concatenation, the console pause and its levels, today's date,
// the scratch-file report, a file-existence test, subscript arithmetic for
// multi-dimensional tables of items, and a byte-block comparison.
#pragma once

#include <cstdint>

namespace runtime {

// ---- Wildcards and text tests ----------------------------------------------------------
int match_wildcard(const char* pattern, const char* text);
int match_wildcard_nocase(const char* pattern, const char* text);
int match_alternatives(const char* pattern, const char* text, int case_blind);
int match_pattern(const char* pattern, const char* text, int case_blind);
int is_prefix(const char* prefix, const char* text);
int is_suffix(const char* suffix, const char* text);
int scan_int(const char* text, int32_t* out);

// ---- Concatenation -------------------------------------------------------------------
// Joins the parts (null or empty ones skipped) into dest, which holds size
// bytes and may be one of the parts.  Without a cut marker a result longer than
// size - 1 characters stops the run; with one, the overflowing part is cut so
// that the result and the marker fill size - 1 characters.
void concat_parts(int size, const char* cut_marker, char* dest, int n, const char* const* parts);
void concat2(int size, char* dest, const char* a, const char* b);
void concat3(int size, char* dest, const char* a, const char* b, const char* c);
void concat4(int size, char* dest, const char* a, const char* b, const char* c, const char* d);
void concat5(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e);
void concat6(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f);
void concat7(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f, const char* g);
void concat8(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f, const char* g, const char* h);
void concat9(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f, const char* g, const char* h, const char* i);
void concat10(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
              const char* e, const char* f, const char* g, const char* h, const char* i,
              const char* j);
void concat_cut2(int size, const char* marker, char* dest, const char* a, const char* b);
void concat_cut3(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c);
void concat_cut4(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d);
void concat_cut5(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e);
void concat_cut6(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f);
void concat_cut7(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f, const char* g);
void concat_cut8(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f, const char* g,
                 const char* h);
void concat_cut9(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f, const char* g,
                 const char* h, const char* i);
void concat_cut10(int size, const char* marker, char* dest, const char* a, const char* b,
                  const char* c, const char* d, const char* e, const char* f, const char* g,
                  const char* h, const char* i, const char* j);

// ---- Back-up of an existing file ----------------------------------------------------------
// RUN.CMD becomes RUN.CM1 (a third character that is a digit becomes 'A').
void back_up_file(const char* file_name, const char* backup_extension);
void back_up_file_quietly(const char* file_name, const char* backup_extension);
void back_up_file_as(const char* file_name, const char* backup_extension, int verbose);

// ---- Pause ------------------------------------------------------------------------
void pause(int level, const char* text);
void set_pause_level(int level, int flag);
void pause_with_text(const char* text);
void pause_to_continue();

// ---- Other ------------------------------------------------------------------------
char* get_date_text();
void print_scratch_usage();
int file_exists(const char* file_name);
int equal_bytes(const void* a, const void* b, int n);

// ---- Subscript arithmetic (the last dimension varies fastest) ----------------------------------
int32_t count_items(int dimensions, const int16_t* highest);
int32_t linear_index(int dimensions, const int16_t* highest, const int16_t* subscripts);
int index_to_subscripts(int32_t item, int dimensions, const int16_t* highest, int16_t* subscripts);
int32_t count_items_bounded(int dimensions, const int16_t* low, const int16_t* high);
int32_t linear_index_bounded(int dimensions, const int16_t* low, const int16_t* high,
                             const int16_t* subscripts);
int index_to_subscripts_bounded(int32_t item, int dimensions, const int16_t* low,
                                const int16_t* high, int16_t* subscripts);

void reset_utility();

}  // namespace runtime
