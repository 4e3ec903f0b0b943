// Text, number and memory utilities: searching and cutting texts by 1-based
// positions (0 = not found), length-checked insertion, case-blind comparison
// and keyword abbreviation matching, blank trimming, reading integers and
// reals from text, numbers with thousands separators, numbering counters and
// the memory probes with which the programs size their heap.
//
// Texts are NUL-terminated; "upper case" means the ASCII letters a-z only.
// Routines that return a text return it in the formatting ring unless an
// output buffer is passed; an output buffer may be the same as the input and
// must be as large as the input text.
#pragma once

#include <cstdint>

namespace runtime {

// ---- Searching ---------------------------------------------------------------
int find_char(char c, const char* text);
int find_text(const char* pattern, const char* text);
int find_char_or_end(char c, const char* text);
int find_text_or_end(const char* pattern, const char* text);
int find_last_char(char c, const char* text);
int find_last_text(const char* pattern, const char* text);
int find_last_text_or_end(const char* pattern, const char* text);
int find_nth_char(char c, const char* text, int n);
int find_nth_text(const char* pattern, const char* text, int n);
int is_nonempty_prefix(const char* prefix, const char* text);

// ---- Cutting and joining -------------------------------------------------------
void copy_first_chars(char* dest, const char* text, int n);
void drop_first_chars(char* dest, const char* text, int n);
void copy_last_chars(char* dest, const char* text, int n);
void drop_last_chars(char* dest, const char* text, int n);
int copy_substring(char* dest, const char* text, int start, int count);
int delete_chars(char* text, int position, int count);
void split_at_text(const char* text, const char* separator, char* before, char* after);
void split_at_last_text(const char* text, const char* separator, char* before, char* after);
void get_text_after(char* out, const char* pattern, const char* text);
void split_at_column(const char* text, int column, char* before, char* after);
void split_after_column(const char* text, int column, char* before, char* after);
int insert(const char* text, int size, char* dest, int position);
int insertc(char c, int size, char* dest, int position);
void concatc(int size, char* dest, char c);

// ---- Case, blanks and comparison -------------------------------------------------
char upcase_char(char c);
void upcase_text(char* text);
int equal_nocase(const char* a, const char* b);
int compare_nocase(const char* a, const char* b);  // 0 equal, 1 a first, 2 b first
void trim_blanks(char* text, int upcase, int strip_leading, int strip_trailing, int remove_all);

// ---- Keyword matching --------------------------------------------------------------
// keywords[0..count]; entry 0 is a placeholder.  Result: the keyword's number,
// 0 when none, -1 when ambiguous.
int match_keyword(int exact, int report, const char* word, int count,
                  const char* const* keywords);
int match_leading_keyword(const char* text, int count, const char* const* keywords,
                          char* rest);
int match_leading_word(int exact, const char* text, const char* word, char* rest);

// ---- Numbers from text ------------------------------------------------------------
// A value that does not fit in 32 bits is not a number (0 is returned).
int parse_int(const char* text, int32_t* out);
int parse_short(const char* text, int16_t* out);
int parse_real(const char* text, double* out);
// The same on a text that need not be NUL-terminated.
int parse_int_n(const char* text, int length, int32_t* out);
int parse_real_n(const char* text, int length, double* out);

// ---- Numbers to text (formatting ring) ------------------------------------------------
char* format_long_commas(int32_t value);
char* format_int64_commas(int64_t value);
char* format_unsigned_commas(uint32_t value);
char* format_real_commas(double value);
char* format_real_decimals(double value, int decimals);
char* format_byte_size(double bytes);

// ---- Numbering counters (0-4) -------------------------------------------------------
void start_numbering(int counter, int32_t first);
int32_t next_number(int counter);
int32_t peek_next_number(int counter);
int32_t get_last_number(int counter);

// ---- Other ----------------------------------------------------------------------
void reduce_fraction(int32_t* numerator, int32_t* denominator);
void sort_unique_ints(int32_t* count, int32_t* values);
int all_is_well();

// ---- Memory probes --------------------------------------------------------------------
// Bytes the heap may take: the megabytes wanted (at most 1948; 0 or less for
// the most), at most the memory the system has available unless told to
// ignore it.  The first answer above 0 is kept.
int64_t find_heap_size(double megabytes_wanted, int ignore_physical_memory);
int64_t get_free_memory();
int64_t get_available_physical_memory();

void reset_textutil();

}  // namespace runtime
