/*
 * Searches, cuts, joins, compares and parses zero-terminated strings, formats numbers for print,
 * and keeps a few numbering counters and memory figures. Positions are 1-based throughout, so 0
 * can mean "not found", and the cutting functions feed these positions straight into their
 * offsets. Results go into buffers the caller owns; apart from the three inserting and appending
 * functions, which take a size, nothing here checks their room. The counters and the remembered
 * memory figures live in one state object that lasts until reset_textutil.
 */
#include "verify/runtime/textutil.h"

#include <charconv>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sysinfo.h"
#include "verify/runtime/inpage_sort.h"
#include "verify/runtime/messages.h"

namespace runtime {

namespace {

struct TextUtilState {
  // The number each counter hands out next, not the last one given.
  int32_t next[5] = {0, 0, 0, 0, 0};
  // 0 means no heap size has been settled yet; a positive value is returned by find_heap_size
  // unchanged.
  int64_t heap_size = 0;
  // -1 means not probed yet, because 0 could be a genuine reading.
  int64_t physical = -1;
};
TextUtilState g;

// Folds ASCII a-z only; every other byte passes through unchanged, whatever the locale.
inline char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

int slen(const char* t) { return t ? int(std::strlen(t)) : 0; }

// Position (1-based) of pattern in text at or after 0-based index from; 0 none.
int find_from(const char* pattern, const char* text, int from) {
  // from must not exceed the length of text. An empty pattern is refused here because strstr would
  // report a match at once, and find_last_text would then walk past the end of the text.
  if (!pattern || !text || !*pattern || !*text) return 0;
  const char* p = std::strstr(text + from, pattern);
  return p ? int(p - text) + 1 : 0;
}

// Uses memmove because s may be a part of out itself, as when a caller cuts a string in place. The
// terminator is written last, so out needs s.size() + 1 bytes; a null out means the caller doesn't
// want this piece.
void set_out(char* out, std::string_view s) {
  if (!out) return;
  std::memmove(out, s.data(), s.size());
  out[s.size()] = 0;
}

}  // namespace

// ---- Searching ----------------------------------------------------------------------

int find_char(char c, const char* text) {
  // strchr would find the terminator for a zero character and give length + 1, so that case is
  // turned away first.
  if (!text || c == 0) return 0;
  const char* p = std::strchr(text, c);
  return p ? int(p - text) + 1 : 0;
}

int find_text(const char* pattern, const char* text) { return find_from(pattern, text, 0); }

// When c is absent the result is one past the last character, so result - 1 is always the number
// of characters before the hit or the end.
int find_char_or_end(char c, const char* text) {
  int p = find_char(c, text);
  return p ? p : slen(text) + 1;
}

int find_text_or_end(const char* pattern, const char* text) {
  int p = find_text(pattern, text);
  return p ? p : slen(text) + 1;
}

int find_last_char(char c, const char* text) {
  if (!text || c == 0) return 0;
  const char* p = std::strrchr(text, c);
  return p ? int(p - text) + 1 : 0;
}

int find_last_text(const char* pattern, const char* text) {
  int last = 0;
  // The 1-based position p, used as a 0-based start, lies one character after the start of the
  // last match. Overlapping matches therefore count: "aa" in "aaa" is found at 1, then at 2, and 2
  // is returned.
  for (int p = find_from(pattern, text, 0); p; p = find_from(pattern, text, p)) last = p;
  return last;
}

int find_last_text_or_end(const char* pattern, const char* text) {
  int p = find_last_text(pattern, text);
  return p ? p : slen(text) + 1;
}

int find_nth_char(char c, const char* text, int n) {
  char pattern[2] = {c, 0};
  return find_nth_text(pattern, text, n);
}

int find_nth_text(const char* pattern, const char* text, int n) {
  if (n <= 0) return 0;
  int from = 0;
  int p = 0;
  for (int k = 0; k < n; ++k) {
    p = find_from(pattern, text, from);
    if (!p) return 0;
    // Resumes after the whole match, so unlike find_last_text overlaps don't count: the second
    // "aa" in "aaaa" is at 3, not 2.
    from = p - 1 + slen(pattern);
  }
  return p;
}

int is_nonempty_prefix(const char* prefix, const char* text) {
  if (!prefix || !*prefix || !text) return 0;
  return std::strncmp(prefix, text, std::strlen(prefix)) == 0 ? 1 : 0;
}

// ---- Cutting and joining -----------------------------------------------------------------

void copy_first_chars(char* dest, const char* text, int n) {
  int len = slen(text);
  if (n < 0) n = 0;
  set_out(dest, std::string_view(text ? text : "", size_t(n < len ? n : len)));
}

// The mirror of copy_first_chars: n is clamped to 0 through the length, so a negative n keeps the
// whole text and a large one leaves it empty. dest may be text itself.
void drop_first_chars(char* dest, const char* text, int n) {
  int len = slen(text);
  if (n <= 0) n = 0;
  if (n >= len) n = len;
  set_out(dest, std::string_view(text ? text + n : "", size_t(len - n)));
}

void copy_last_chars(char* dest, const char* text, int n) {
  int len = slen(text);
  if (n < 0) n = 0;
  if (n > len) n = len;
  set_out(dest, std::string_view(text ? text + len - n : "", size_t(n)));
}

void drop_last_chars(char* dest, const char* text, int n) {
  int len = slen(text);
  if (n < 0) n = 0;
  if (n > len) n = len;
  set_out(dest, std::string_view(text ? text : "", size_t(len - n)));
}

// Returns the number of characters copied. From "abcdef" with start 3 and count 10, only 6 - 2 = 4
// remain, so dest gets "cdef" and the result is 4. A start below 1 is moved to 1 without
// shortening count.
int copy_substring(char* dest, const char* text, int start, int count) {
  int len = slen(text);
  if (start < 1) start = 1;
  if (start > len || count <= 0) {
    set_out(dest, "");
    return 0;
  }
  int n = len - (start - 1);
  if (count < n) n = count;
  set_out(dest, std::string_view(text + start - 1, size_t(n)));
  return n;
}

int delete_chars(char* text, int position, int count) {
  int len = slen(text);
  if (position < 1 || position > len || count <= 0) return len;
  int n = len - (position - 1);
  if (count < n) n = count;
  // The extra byte carries the terminator along, so the text is complete again after the move.
  std::memmove(text + position - 1, text + position - 1 + n, size_t(len - (position - 1) - n) + 1);
  return len - n;
}

namespace {
// p is the 1-based place of the separator, or 0 for none, in which case all the text goes to
// before and separator isn't touched, so it may be null. The pieces are copied out before anything
// is written, so before or after may be the buffer that holds text.
void split_at(int p, const char* text, const char* separator, char* before, char* after) {
  std::string t(text ? text : "");
  if (p == 0) {
    set_out(before, t);
    set_out(after, "");
    return;
  }
  std::string b = t.substr(0, size_t(p - 1));
  std::string a = t.substr(size_t(p - 1) + std::strlen(separator));
  set_out(before, b);
  set_out(after, a);
}
}  // namespace

void split_at_text(const char* text, const char* separator, char* before, char* after) {
  split_at(find_text(separator, text), text, separator, before, after);
}

// Differs from split_at_text only when the separator occurs more than once: "a=b=c" splits at
// position 4 into "a=b" and "c", not into "a" and "b=c".
void split_at_last_text(const char* text, const char* separator, char* before, char* after) {
  split_at(find_last_text(separator, text), text, separator, before, after);
}

// Without a match out becomes empty, whereas split_at_text would keep the whole text in its first
// part.
void get_text_after(char* out, const char* pattern, const char* text) {
  int p = find_text(pattern, text);
  if (!p) {
    set_out(out, "");
    return;
  }
  std::string a(text + p - 1 + std::strlen(pattern));
  set_out(out, a);
}

void split_at_column(const char* text, int column, char* before, char* after) {
  std::string t(text ? text : "");
  int len = int(t.size());
  // The character at column begins the second part: column 4 of "abcdef" gives cut 3, hence "abc"
  // and "def". Clamping cut to the length keeps substr from throwing.
  int cut = column <= 1 ? 0 : (column - 1 > len ? len : column - 1);
  std::string b = t.substr(0, size_t(cut));
  std::string a = t.substr(size_t(cut));
  set_out(before, b);
  set_out(after, a);
}

void split_after_column(const char* text, int column, char* before, char* after) {
  split_at_column(text, column + 1, before, after);
}

// size is the full room in dest, terminator included. Position len + 1 appends; a position outside
// 1 to len + 1 changes nothing and returns the old length. text must not lie inside dest, since
// the tail is shifted before text is copied.
int insert(const char* text, int size, char* dest, int position) {
  int len = slen(dest);
  int add = slen(text);
  if (position <= 0 || position > len + 1 || add == 0) return len;
  if (len + add > size - 1) abort_run("Call to 'insert' yields too long a string.");
  std::memmove(dest + position - 1 + add, dest + position - 1, size_t(len - (position - 1)) + 1);
  std::memcpy(dest + position - 1, text, size_t(add));
  return len + add;
}

int insertc(char c, int size, char* dest, int position) {
  int len = slen(dest);
  if (position <= 0 || position > len + 1 || c == 0) return len;
  if (len + 1 > size - 1) abort_run("Call to 'insertc' yields too long a string.");
  std::memmove(dest + position, dest + position - 1, size_t(len - (position - 1)) + 1);
  dest[position - 1] = c;
  return len + 1;
}

void concatc(int size, char* dest, char c) {
  int len = slen(dest);
  if (len + 1 > size - 1) abort_run("In concatc--resulting string would be too big.");
  dest[len] = c;
  dest[len + 1] = 0;
}

// ---- Case, blanks, comparison ----------------------------------------------------------------

char upcase_char(char c) { return up(c); }

void upcase_text(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = up(*text);
}

int equal_nocase(const char* a, const char* b) { return compare_nocase(a, b) == 0 ? 1 : 0; }

// Returns 0 for equal, 1 when a sorts first and 2 when b does, so the result can't be used like
// that of strcmp. Letters compare as capitals, which puts '_' after them, and bytes above 127 sort
// last.
int compare_nocase(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)up(*a);
    unsigned char y = (unsigned char)up(*b);
    if (x != y) return x < y ? 1 : 2;
    if (x == 0) return 0;
  }
}

// Only the space character counts as blank; tabs stay. Trailing blanks go first, so len is already
// short when the leading ones are counted, and each step keeps len correct for the next.
void trim_blanks(char* text, int upcase, int strip_leading, int strip_trailing, int remove_all) {
  if (!text) return;
  int len = int(std::strlen(text));
  if (strip_trailing)
    while (len > 0 && text[len - 1] == ' ') text[--len] = 0;
  if (strip_leading) {
    int k = 0;
    while (k < len && text[k] == ' ') ++k;
    if (k) {
      std::memmove(text, text + k, size_t(len - k) + 1);
      len -= k;
    }
  }
  if (remove_all) {
    int w = 0;
    for (int r = 0; r < len; ++r)
      if (text[r] != ' ') text[w++] = text[r];
    text[w] = 0;
  }
  if (upcase) upcase_text(text);
}

// ---- Keyword matching ----------------------------------------------------------------------

int match_keyword(int exact, int report, const char* word, int count,
                  const char* const* keywords) {
  if (!word || !*word) return 0;
  const int wlen = int(std::strlen(word));
  int candidate = 0;
  bool ambiguous = false;
  bool printed = false;
  // Runs through count inclusive, so the table needs count + 1 entries. Since 0 also reports no
  // match, a hit on entry 0 can't be told from none.
  for (int k = 0; k <= count; ++k) {
    const char* kw = keywords[k];
    if (!kw || !*kw) continue;
    if (exact && int(std::strlen(kw)) != wlen) continue;
    int ki = 0;
    bool mismatch = false;
    for (int wi = 0; wi < wlen; ++wi) {
      char c = word[wi];
      // An underscore inside the word is skipped, so "max_len" matches "MAXLEN"; one at either end
      // must match literally.
      if (c == '_' && wi != 0 && wi != wlen - 1) continue;
      // Only the typed word is folded to capitals, so the table has to hold its keywords in
      // capitals.
      if (kw[ki] == 0 || up(c) != kw[ki]) {
        mismatch = true;
        break;
      }
      ++ki;
    }
    if (mismatch) continue;
    if (kw[ki] == 0) return k;  // a full match wins over any abbreviation
    if (exact) continue;
    if (candidate == 0) {
      candidate = k;
      continue;
    }
    // A second abbreviation.  The search goes on even without the report, so
    // that a full match further down the table still wins.
    ambiguous = true;
    if (report) {
      if (!printed) {
        print_log_and_console("\"%s\" could be \"%s\"\n", word, keywords[candidate]);
        printed = true;
      }
      // The padding lines up the quoted keywords: the first line has wlen + 12 characters before
      // the keyword's quote, and this one wlen + 9 blanks plus "or ".
      std::string pad(size_t(wlen + 9), ' ');
      print_log_and_console("%sor \"%s\"\n", pad.c_str(), kw);
    }
  }
  // With "LIST" and "LINE" in the table, "li" ends here with -1; were "LI" there as well, the loop
  // would have returned its index.
  if (ambiguous) return -1;
  return candidate;
}

// Here the keyword must lead the text, the reverse of match_keyword, and indexes run from 0 to
// count - 1. No word boundary is required: with "IN" and "INT", "integer" picks "INT" and leaves
// "eger". When nothing matches the result is -1 and rest is left alone.
int match_leading_keyword(const char* text, int count, const char* const* keywords, char* rest) {
  if (!text || !*text) {
    set_out(rest, "");
    return 0;
  }
  int best = -1;
  int best_len = 0;
  for (int k = 0; k < count; ++k) {
    const char* kw = keywords[k];
    if (!kw || !*kw) continue;
    int n = int(std::strlen(kw));
    bool ok = true;
    for (int i = 0; i < n; ++i) {
      if (text[i] == 0 || up(text[i]) != up(kw[i])) {
        ok = false;
        break;
      }
    }
    // The longest keyword wins, and of equal ones the later.
    if (ok && n >= best_len) {
      best = k;
      best_len = n;
    }
  }
  if (best >= 0) {
    // Copied first because rest may be the same buffer as text.
    std::string r(text + best_len);
    set_out(rest, r);
  }
  return best;
}

// Takes the full word at the start of text or, unless exact, a shorter first token that
// abbreviates it: "rep x" against "REPORT" matches three letters and leaves " x", blank included.
int match_leading_word(int exact, const char* text, const char* word, char* rest) {
  if (!text || !word) return 0;
  int wl = int(std::strlen(word));
  int i = 0;
  while (i < wl && text[i] && up(text[i]) == up(word[i])) ++i;
  if (i == wl) {
    std::string r(text + wl);
    set_out(rest, r);
    return 1;
  }
  if (exact) return 0;
  int n = 0;
  while (text[n] && text[n] != ' ') ++n;
  if (n <= wl && i >= n) {
    std::string r(text + n);
    set_out(rest, r);
    return 1;
  }
  return 0;
}

// ---- Numbers from text ----------------------------------------------------------------------

int parse_int_n(const char* text, int length, int32_t* out) {
  int b = 0, e = length;
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (b == e) return 0;
  bool neg = false;
  if (text[b] == '+' || text[b] == '-') {
    neg = text[b] == '-';
    ++b;
  }
  int64_t v = 0;
  for (int i = b; i < e; ++i) {
    char c = text[i];
    if (c == '_') continue;
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    // Lets the magnitude 2147483648 through because it is valid after a minus sign; the check
    // after the loop refuses it as a positive number. Stopping here also keeps v from overflowing
    // on a long run of digits.
    if (v > 2147483648LL) return 0;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return 0;
  if (out) *out = int32_t(v);
  return 1;
}

int parse_int(const char* text, int32_t* out) {
  return text ? parse_int_n(text, int(std::strlen(text)), out) : 0;
}

int parse_short(const char* text, int16_t* out) {
  int32_t v;
  if (!parse_int(text, &v) || v < -32768 || v > 32767) return 0;
  if (out) *out = int16_t(v);
  return 1;
}

// Accepts digits with at most one point, after an optional sign; an exponent such as "1e5" is
// refused.
int parse_real_n(const char* text, int length, double* out) {
  int b = 0, e = length;
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (b == e) return 0;
  bool neg = false;
  if (text[b] == '+' || text[b] == '-') {
    neg = text[b] == '-';
    ++b;
  }
  bool point = false;
  int digits = 0;
  for (int i = b; i < e; ++i) {
    char c = text[i];
    if (c == '.') {
      if (point) return 0;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    ++digits;
  }
  // The text is checked above; the value is the double nearest to it (adding
  // the digits one by one would make 0.6 read as 0.6000000000000001).
  double v = 0.0;
  // from_chars doesn't accept a plus sign, which is why the sign was taken off earlier and is put
  // back below.
  if (digits > 0) std::from_chars(text + b, text + e, v);
  if (out) *out = neg ? -v : v;
  return 1;
}

int parse_real(const char* text, double* out) {
  return text ? parse_real_n(text, int(std::strlen(text)), out) : 0;
}

// ---- Numbers to text -------------------------------------------------------------------------

namespace {
// The magnitude's digits, with a comma before each group of three when
// there are more than four digits, after a minus sign when negative.
char* with_commas(bool negative, uint64_t magnitude) {
  char digits[24];
  int n = 0;
  do {
    // Digits come out lowest first and are read back from the top. 12345 gives n = 5, and the
    // comma follows the digit at k = 3, making "12,345"; 1234 stays ungrouped.
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char text[40];
  char* p = text;
  if (negative) *p++ = '-';
  const bool grouped = n > 4;
  for (int k = n - 1; k >= 0; --k) {
    *p++ = digits[k];
    if (grouped && k > 0 && k % 3 == 0) *p++ = ',';
  }
  *p = 0;
  return format_text("%s", text);
}
}  // namespace

char* format_long_commas(int32_t value) {
  return with_commas(value < 0, value < 0 ? 0u - uint64_t(int64_t(value)) : uint64_t(value));
}

char* format_int64_commas(int64_t value) {
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64, whose
  // negative doesn't fit in the type.
  return with_commas(value < 0, value < 0 ? 0u - uint64_t(value) : uint64_t(value));
}

char* format_unsigned_commas(uint32_t value) { return with_commas(false, uint64_t(value)); }

namespace {
double round_half_away(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }
}  // namespace

char* format_real_commas(double value) {
  double a = std::fabs(value);
  // The upper bound keeps the rounded value inside int32: 12345.6 becomes "12,346". Smaller and
  // larger magnitudes go to %lg with its six significant digits.
  if (a >= 10000.0 && a <= 2147483646.0) return format_long_commas(int32_t(round_half_away(value)));
  return format_text("%lg", value);
}

// decimals is a maximum: trailing zeros are dropped, but one digit always stays after the point.
// 1234567.5 with 3 decimals prints as "1234567.500", is cut to "1234567.5" and comes out as
// "1,234,567.5".
char* format_real_decimals(double value, int decimals) {
  if (std::fabs(value) > 2147483646.0) return format_text("%lg", value);
  if (decimals < 0) decimals = 0;
  if (decimals > 40) decimals = 40;
  char text[400];
  std::snprintf(text, sizeof text, "%0.*lf", decimals, value);
  std::string s(text);
  size_t dot = s.find('.');
  if (dot == std::string::npos) {
    s += ".0";
    dot = s.find('.');
  } else {
    while (s.size() > dot + 2 && s.back() == '0') s.pop_back();
  }
  std::string ipart = s.substr(0, dot);
  std::string frac = s.substr(dot + 1);
  int32_t iv = 0;
  if (!ipart.empty() && ipart != "-" && !parse_int(ipart.c_str(), &iv))
    abort_run("Internal error alfreal--");
  std::string r = format_long_commas(iv);
  r += "." + frac;
  // A whole part of "-0" parses to 0 and loses its sign, so -0.25 would otherwise come out as
  // "0.25".
  if (value < 0 && r[0] != '-') r = "-" + r;
  return format_text("%s", r.c_str());
}

char* format_byte_size(double bytes) {
  if (bytes >= 1e9) return format_text("%0.3f Gig", bytes / 1e9);
  if (bytes >= 1e6) return format_text("%0.3f Meg", bytes / 1e6);
  double r = round_half_away(bytes);
  char* n = (std::fabs(r) <= 2147483647.0) ? format_long_commas(int32_t(r))
                                            : format_text("%.0f", r);
  // n is itself a format_text result, so this relies on an earlier result staying valid while the
  // next is built.
  return format_text("%s bytes", n);
}

// ---- Numbering counters ----------------------------------------------------------------------

namespace {
// Hands back a reference so that the functions below can set, read or advance the counter through
// one range check.
int32_t& counter_of(int counter) {
  if (counter < 0 || counter > 4) abort_run("Attempt to use numbering counter %d of 0-4.", counter);
  return g.next[counter];
}
}  // namespace

void start_numbering(int counter, int32_t first) { counter_of(counter) = first; }
int32_t next_number(int counter) { return counter_of(counter)++; }
int32_t peek_next_number(int counter) { return counter_of(counter); }
// Derived from the next number, so straight after start_numbering(c, 5) it gives 4, though nothing
// has been handed out.
int32_t get_last_number(int counter) { return counter_of(counter) - 1; }

// ---- Other --------------------------------------------------------------------------------------

void reduce_fraction(int32_t* numerator, int32_t* denominator) {
  // Widened to 64 bits so that the smallest int32 can be negated below.
  int64_t a = *numerator, b = *denominator;
  if (a == 0 && b == 0) abort_run("Internal error remainder--2");
  if (a == 0) {
    *denominator = b < 0 ? -1 : 1;
    return;
  }
  if (b == 0) {
    *numerator = a < 0 ? -1 : 1;
    return;
  }
  // Euclid's algorithm on the magnitudes. For 6 and -4 it ends with x = 2, giving 3 and -2: signs
  // stay where they were. Zero operands were dealt with above, so x is never 0 at the division.
  int64_t x = a < 0 ? -a : a, y = b < 0 ? -b : b;
  while (y) {
    int64_t t = x % y;
    x = y;
    y = t;
  }
  *numerator = int32_t(a / x);
  *denominator = int32_t(b / x);
}

void sort_unique_ints(int32_t* count, int32_t* values) {
  if (*count <= 1) return;
  struct Less {
    bool operator()(const unsigned char* a, const unsigned char* b) const {
      int32_t x, y;
      // The sort hands over records as raw bytes, so the values are copied out instead of being
      // read through a cast pointer.
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return x < y;
    }
  };
  FixedRecordOps<4, Less> ops{};
  sort_in_page(reinterpret_cast<unsigned char*>(values), *count, ops);
  // w is the number of values kept. Sorting has put equal values side by side, so comparing with
  // the last one kept is enough: 5, 3, 5 becomes 3, 5 with a count of 2. Slots beyond the new
  // count keep leftovers.
  int32_t w = 1;
  for (int32_t r = 1; r < *count; ++r)
    if (values[r] != values[w - 1]) values[w++] = values[r];
  *count = w;
}

int all_is_well() { return 1; }

// ---- Memory probes ----------------------------------------------------------------------------

int64_t get_available_physical_memory() {
  // Probed once and then remembered, so later calls don't follow changes in memory;
  // get_free_memory asks afresh each time.
  if (g.physical < 0) g.physical = int64_t(platform::memory_available());
  return g.physical;
}

int64_t get_free_memory() {
  // The largest block the allocator would give: under overcommit a trial
  // allocation proves nothing, so the free memory stands in for it, at most
  // the 64 MB less 64 bytes that the trials could find.
  int64_t avail = int64_t(platform::memory_available());
  const int64_t most = 67108864 - 64;
  return avail < most ? avail : most;
}

// The first call settles the size; later calls return it whatever they ask for, until
// reset_textutil. A request of 100 gives 104857600 bytes, or less if the physical memory reading
// is positive and smaller.
int64_t find_heap_size(double megabytes_wanted, int ignore_physical_memory) {
  if (g.heap_size > 0) return g.heap_size;
  double mb = megabytes_wanted > 1948.0 ? 1948.0 : megabytes_wanted;
  int64_t size = int64_t(std::llround(mb * 1048576.0));
  // A request that is negative or rounds to zero bytes gets this default, which the physical
  // memory figure may still lower.
  if (size <= 0) size = 2147483548LL;
  if (!ignore_physical_memory) {
    int64_t phys = get_available_physical_memory();
    if (phys > 0 && phys < size) size = phys;
  }
  if (size > 0) g.heap_size = size;
  return size;
}

// Sets all five counters back to 0 and forgets both memory figures, so the next request probes and
// decides anew.
void reset_textutil() { g = TextUtilState{}; }

}  // namespace runtime
