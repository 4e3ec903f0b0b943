/*
 * Matches wildcard text, joins strings into fixed buffers, renames files out of the way before
 * they are rewritten, pauses at the console and converts between subscripts and linear item
 * numbers. The groups are independent, and most are thin front ends over one worker: the wildcard
 * calls end in match_pattern, the concat calls in concat_parts, the back-up calls in
 * back_up_file_as. The only state kept between calls is the table of pause levels, which pause
 * reads and changes, set_pause_level sets and reset_utility restores. Failures that the caller
 * cannot answer, such as a string too long for its buffer or a backup that cannot be made, end in
 * abort_run; the others come back as a return value.
 */
#include "verify/runtime/utility.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/files.h"
#include "verify/runtime/console.h"
#include "verify/runtime/filename.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/textutil.h"

namespace runtime {

namespace {

// One switch for each pause level, 0 to 10. Level 10 starts switched off; entry 0 is never
// consulted, because pause always stops at level 0.
struct UtilityState {
  int16_t pause_on[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
};
UtilityState g;

// Changes only the letters a to z, whatever the locale; other bytes stay as they are. Null gives
// an empty string, so callers may pass it on unchecked.
std::string upper(const char* t) {
  std::string s(t ? t : "");
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

}  // namespace

// ---- Wildcards ------------------------------------------------------------------------------

int match_pattern(const char* pattern_in, const char* text_in, int case_blind) {
  // The order of these two tests matters: empty text matches nothing, not even an empty pattern or
  // "*", while an empty pattern matches any text that is not empty.
  if (!text_in || !*text_in) return 0;
  if (!pattern_in || !*pattern_in) return 1;
  std::string pattern(pattern_in), text(text_in);
  if (pattern.size() > 1024) pattern.resize(1024);
  if (text.size() > 1024) text.resize(1024);
  if (case_blind) {
    pattern = upper(pattern.c_str());
    text = upper(text.c_str());
  }
  // Both views shrink from the front as pieces are matched. For "a*c" and "abc", the piece "a" is
  // taken from the start, then the star lets "c" be found one character further on in "bc", and
  // nothing is left over, so the result is 1.
  std::string_view p(pattern), t(text);
  while (!p.empty()) {
    bool star = false;
    if (p.front() == '*') {
      // A star at the very end takes all the remaining text, even when none remains.
      if (p == "*") return 1;
      p.remove_prefix(1);
      star = true;
    }
    // The piece runs up to the next star or the end of the pattern. It is empty between two
    // adjacent stars, which then act as one.
    size_t next = p.find('*');
    std::string_view piece = p.substr(0, next);
    p.remove_prefix(piece.size());
    if (star) {
      size_t at = t.find(piece);
      if (at == std::string_view::npos) return 0;
      t.remove_prefix(at + piece.size());
    } else {
      // Without a star before it, which happens only for the first piece, the piece must stand
      // exactly at the start of the text.
      if (t.substr(0, piece.size()) != piece) return 0;
      t.remove_prefix(piece.size());
    }
  }
  return t.empty() ? 1 : 0;
}

// Tries the alternatives between bars from left to right and stops at the first that matches. An
// empty alternative, as in "a||b" or "a|", goes to match_pattern as an empty pattern and so
// matches any text that is not empty.
int match_alternatives(const char* pattern, const char* text, int case_blind) {
  std::string p(pattern ? pattern : "");
  // Only the first 1023 characters of the whole list count; alternatives beyond them are dropped.
  if (p.size() > 1023) p.resize(1023);
  size_t start = 0;
  for (;;) {
    size_t bar = p.find('|', start);
    std::string alt = p.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (match_pattern(alt.c_str(), text, case_blind)) return 1;
    if (bar == std::string::npos) return 0;
    start = bar + 1;
  }
}

int match_wildcard(const char* pattern, const char* text) {
  if (pattern && std::strchr(pattern, '|')) return match_alternatives(pattern, text, 0);
  return match_pattern(pattern, text, 0);
}

// Both sides are raised to upper case here, so the case-sensitive path can be used for single
// patterns and lists alike.
int match_wildcard_nocase(const char* pattern, const char* text) {
  std::string p = upper(pattern), t = upper(text);
  return match_wildcard(p.c_str(), t.c_str());
}

int is_prefix(const char* prefix, const char* text) {
  // Tested before the text, so an empty prefix fits even null text.
  if (!prefix || !*prefix) return 1;
  if (!text) return 0;
  return std::strncmp(prefix, text, std::strlen(prefix)) == 0 ? 1 : 0;
}

int is_suffix(const char* suffix, const char* text) {
  size_t ls = suffix ? std::strlen(suffix) : 0, lt = text ? std::strlen(text) : 0;
  // Must come before the comparison: a longer suffix would put the starting pointer ahead of the
  // text. For ".txt" and "abc.txt" the lengths are 4 and 7, so the comparison starts at offset 3.
  if (ls > lt) return 0;
  return std::strcmp(text + lt - ls, suffix ? suffix : "") == 0 ? 1 : 0;
}

// Reads leading spaces, an optional sign and digits, and stops at the first other character, so
// "12ab" gives 12. On failure *out is left untouched.
int scan_int(const char* text, int32_t* out) {
  if (!text || !*text) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  int64_t v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // The limit is one above the largest positive value so that -2147483648 can be read; the test
    // after the sign is applied turns away the same digits without a minus. Checking at each digit
    // also keeps v far from overflowing 64 bits.
    if (v > 2147483648LL) return 0;  // does not fit in 32 bits
    ++digits;
  }
  if (!digits) return 0;
  if (neg) v = -v;
  if (v > 2147483647LL) return 0;
  if (out) *out = int32_t(v);
  return 1;
}

// ---- Concatenation ----------------------------------------------------------------------------

void concat_parts(int size, const char* cut_marker, char* dest, int n, const char* const* parts) {
  // One byte of the buffer is reserved for the terminating zero. The result is built in r and
  // copied only at the end, so dest may itself be one of the parts.
  const size_t room = size > 1 ? size_t(size - 1) : 0;
  std::string r;
  bool first = true;
  for (int k = 0; k < n; ++k) {
    const char* part = parts[k];
    if (!part || !*part) continue;
    size_t len = std::strlen(part);
    // A text that fills the room exactly still fits. Beyond that, a marker means cutting and no
    // marker means stopping the run.
    if (r.size() + len > room) {
      if (cut_marker) {
        size_t ml = std::strlen(cut_marker);
        if (ml > room) ml = room;
        size_t avail = room - ml;
        // Text already gathered may have to give way to the marker. With size 8, marker "..." and
        // parts "abcde" and "fghij", room is 7 and avail 4, so "abcde" shrinks to "abcd" and the
        // result is "abcd...". Parts after the cut are ignored.
        if (r.size() > avail) r.resize(avail);
        else r.append(part, avail - r.size());
        r.append(cut_marker, ml);
        break;
      }
      if (first) {
        print_log("Try to concatenate starting with\n");
      } else {
        print_log("Try to concatenate\n");
        print_log("\"%s\"\n", r.c_str());
        print_log("----and----\n");
      }
      print_log("\"%s\"\n", part);
      print_log("Length would be %d characters; maximum=%d\n", int(r.size() + len), int(room));
      abort_run("Run aborted.");
    }
    r += part;
    first = false;
  }
  std::memcpy(dest, r.c_str(), r.size() + 1);
}

// Relies on the enclosing function naming its parameters size and dest. N must equal the number of
// arguments, since concat_parts has no other way to know where the array ends.
#define RT_CONCAT(N, ...)                                     \
  const char* parts[] = {__VA_ARGS__};                        \
  concat_parts(size, nullptr, dest, N, parts)
// Also needs a parameter named marker. A null marker makes these calls stop the run on overflow,
// just as the plain ones do.
#define RT_CONCAT_CUT(N, ...)                                 \
  const char* parts[] = {__VA_ARGS__};                        \
  concat_parts(size, marker, dest, N, parts)

void concat2(int size, char* dest, const char* a, const char* b) { RT_CONCAT(2, a, b); }
void concat3(int size, char* dest, const char* a, const char* b, const char* c) {
  RT_CONCAT(3, a, b, c);
}
void concat4(int size, char* dest, const char* a, const char* b, const char* c, const char* d) {
  RT_CONCAT(4, a, b, c, d);
}
void concat5(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e) {
  RT_CONCAT(5, a, b, c, d, e);
}
void concat6(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f) {
  RT_CONCAT(6, a, b, c, d, e, f);
}
// The parameter g hides the state object g inside this function and the longer ones below.
void concat7(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f, const char* g) {
  RT_CONCAT(7, a, b, c, d, e, f, g);
}
void concat8(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f, const char* g, const char* h) {
  RT_CONCAT(8, a, b, c, d, e, f, g, h);
}
void concat9(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
             const char* e, const char* f, const char* g, const char* h, const char* i) {
  RT_CONCAT(9, a, b, c, d, e, f, g, h, i);
}
void concat10(int size, char* dest, const char* a, const char* b, const char* c, const char* d,
              const char* e, const char* f, const char* g, const char* h, const char* i,
              const char* j) {
  RT_CONCAT(10, a, b, c, d, e, f, g, h, i, j);
}
void concat_cut2(int size, const char* marker, char* dest, const char* a, const char* b) {
  RT_CONCAT_CUT(2, a, b);
}
void concat_cut3(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c) {
  RT_CONCAT_CUT(3, a, b, c);
}
void concat_cut4(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d) {
  RT_CONCAT_CUT(4, a, b, c, d);
}
void concat_cut5(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e) {
  RT_CONCAT_CUT(5, a, b, c, d, e);
}
void concat_cut6(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f) {
  RT_CONCAT_CUT(6, a, b, c, d, e, f);
}
void concat_cut7(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f, const char* g) {
  RT_CONCAT_CUT(7, a, b, c, d, e, f, g);
}
void concat_cut8(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f, const char* g,
                 const char* h) {
  RT_CONCAT_CUT(8, a, b, c, d, e, f, g, h);
}
void concat_cut9(int size, const char* marker, char* dest, const char* a, const char* b,
                 const char* c, const char* d, const char* e, const char* f, const char* g,
                 const char* h, const char* i) {
  RT_CONCAT_CUT(9, a, b, c, d, e, f, g, h, i);
}
void concat_cut10(int size, const char* marker, char* dest, const char* a, const char* b,
                  const char* c, const char* d, const char* e, const char* f, const char* g,
                  const char* h, const char* i, const char* j) {
  RT_CONCAT_CUT(10, a, b, c, d, e, f, g, h, i, j);
}

// ---- Back-up ------------------------------------------------------------------------------------

void back_up_file(const char* file_name, const char* backup_extension) {
  back_up_file_as(file_name, backup_extension, 1);
}

void back_up_file_quietly(const char* file_name, const char* backup_extension) {
  back_up_file_as(file_name, backup_extension, 0);
}

namespace {
// The backup extension of a file name: its own extension with the third
// character made '1' ('A' when it is a digit), or '1' appended to a shorter one.
std::string backup_extension_of(const char* file_name) {
  path_parts p = split_file_path(file_name, 0);
  std::string ext = p.extension.empty() ? std::string() : p.extension.substr(1);
  // Extensions are held to three characters, so a longer one stops the run before any file is
  // touched.
  if (ext.size() > 3) abort_run("Attempt to back up illegal file name \"%s\".", file_name);
  if (ext.size() < 3) {
    ext += '1';
  } else {
    // The result always differs from the original extension, so a file is never its own backup:
    // "txt" gives "tx1", "tx1" gives "txA" and "txA" gives "tx1". Shorter ones grow instead, "c"
    // to "c1" and none to "1".
    ext[2] = (ext[2] >= '0' && ext[2] <= '9') ? 'A' : '1';
  }
  return ext;
}
}  // namespace

void back_up_file_as(const char* file_name_in, const char* backup_extension, int verbose) {
  bool given = backup_extension && *backup_extension;
  // A given extension is written without its dot and only its first three characters are used.
  std::string ext = given ? std::string(backup_extension, std::min<size_t>(3, std::strlen(backup_extension)))
                          : backup_extension_of(file_name_in);
  // The file as it is spelled on disc: an output opened under the name finds
  // it in any case of letters, so the backup must find it too.
  auto real = platform::resolve_existing(file_name_in ? file_name_in : "");
  // With no file under the name there is nothing to keep, and an earlier backup stays where it is.
  if (!real || platform::is_directory(*real)) return;  // a directory is no file to keep
  const char* file_name = real->c_str();
  // Derives the extension again from the spelling on disc, so that a file stored as "FOO.TXT" but
  // asked for as "foo.txt" gets "TX1" and not "tx1".
  if (!given && *real != file_name_in) ext = backup_extension_of(file_name);
  std::string backup = change_extension(file_name, ext.c_str());
  if (platform::exists(backup)) {
    // The old backup has to go before the rename, so just one generation is kept. Looking for the
    // file again, rather than at a result of the removal, decides whether it worked.
    platform::remove_file(backup);
    if (platform::exists(backup)) {
      print_log_and_console("Cannot delete %s to back up %s\n", backup.c_str(), file_name);
      pause_to_continue();
      abort_run("Run canceled.");
    }
    if (verbose) print_log_and_console("%s deleted; ", backup.c_str());
  }
  if (!platform::rename_file(file_name, backup)) {
    print_log_and_console("Cannot rename existing %s to %s\n", file_name, backup.c_str());
    // Holds the message on the console until a key is pressed, where a user is present, before the
    // run ends.
    pause_to_continue();
    abort_run("Run canceled.");
  }
  if (verbose) print_log_and_console("Existing %s renamed %s\n", file_name, backup.c_str());
}

// ---- Pause --------------------------------------------------------------------------------------

void pause(int level, const char* text) {
  if (!run.message_console) return;
  // Guards the index into pause_on. It is reached only with console messages on; without them even
  // a bad level returns quietly.
  if (level < 0 || level > 10) {
    console_printf("Call pause with (%d, ...  Must be 0 to 10", level);
    abort_run("Run aborted.");
  }
  // A silenced level does not wait, but the keyboard is still polled, with the text and level
  // passed along.
  if (level != 0 && !g.pause_on[level]) {
    poll_keyboard(format_text("%s\nIn pause %d", text ? text : "", level));
    return;
  }
  // Nothing waits for a key when none can be typed.
  if (!key_source().interactive()) return;
  // Starts the prompt on a fresh line when other output has left the cursor in mid-line.
  if (console_column() != 1) console_write("\n");
  int key = 13;
  int up = 13;
  for (;;) {
    console_printf("%s", (text && *text) ? text : "Press <Enter> to continue.");
    key = read_console_key();
    if (key == 0) key = 13;  // the keys ran out: take it as <Enter>
    console_printf("%c\n", key > 0 ? char(key) : ' ');
    up = (key >= 'a' && key <= 'z') ? key - 32 : key;
    // Only <Enter>, ^c (3), <ESC> (27), Q and S leave the loop, the letters in either case; any
    // other key repeats the prompt.
    if (key == 3 || key == 13 || key == 27 || up == 'Q' || up == 'S') break;
  }
  // Done ahead of the aborts below, so that they run with the level already at 0.
  if (up != 'Q') run.crash_report_level = 0;
  if (up == 'S') abort_run("Program stoppped by user S");
  if (key == 3) abort_run("Program stopped by user ^c");
  if (key == 27) abort_run("Program stopped by user <ESC>");
  // Q silences this level for later calls, until set_pause_level or reset_utility turns it on
  // again. Level 0 cannot be silenced.
  if (up == 'Q' && level != 0) g.pause_on[level] = 0;
}

// Any nonzero flag turns the level on; a level outside 0 to 10 is ignored, unlike in pause, which
// stops the run.
void set_pause_level(int level, int flag) {
  if (level >= 0 && level <= 10) g.pause_on[level] = int16_t(flag != 0);
}

void pause_with_text(const char* text) { pause(0, text); }
void pause_to_continue() { pause(0, ""); }

// ---- Other --------------------------------------------------------------------------------------

char* get_date_text() {
  static const char* days[7] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
  static const char* months[12] = {"Jan.", "Feb.", "March", "April", "May",  "June",
                                   "July", "Aug.", "Sept.", "Oct",   "Nov.", "Dec."};
  // The name tables follow the order of the tm fields, with Sunday and January at 0; tm_year
  // counts from 1900.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return format_text("%s, %d %s, %d", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                     tm.tm_year + 1900);
}

int file_exists(const char* file_name) {
  // A name with a wildcard character counts as absent, without a look at the disc.
  if (!file_name || !*file_name || std::strpbrk(file_name, "*?")) return 0;
  return platform::resolve_existing(file_name).has_value() ? 1 : 0;
}

int equal_bytes(const void* a, const void* b, int n) {
  // With no bytes to compare the blocks are equal, and neither pointer is read.
  if (n <= 0) return 1;
  return std::memcmp(a, b, size_t(n)) == 0 ? 1 : 0;
}

// ---- Subscripts -----------------------------------------------------------------------------------

int32_t count_items(int dimensions, const int16_t* highest) {
  int64_t n = 1;
  for (int k = 0; k < dimensions; ++k) n *= int64_t(highest[k]) + 1;
  return int32_t(n);
}

// The last subscript varies fastest. With highest {1, 2}, subscripts {1, 2} give 2 * 1 + 1 * 3 =
// 5, the last of six items. Subscripts are not checked against their limits.
int32_t linear_index(int dimensions, const int16_t* highest, const int16_t* s) {
  int64_t item = 0, stride = 1;
  for (int k = dimensions - 1; k >= 0; --k) {
    item += int64_t(s[k]) * stride;
    stride *= int64_t(highest[k]) + 1;
  }
  return int32_t(item);
}

int index_to_subscripts(int32_t item, int dimensions, const int16_t* highest, int16_t* s) {
  int16_t low[16] = {};
  // The zero lower bounds cover at most 16 dimensions. More than that returns 1, the same value as
  // a failure in the first dimension, and leaves s unwritten.
  return dimensions <= 16 ? index_to_subscripts_bounded(item, dimensions, low, highest, s) : 1;
}

int32_t count_items_bounded(int dimensions, const int16_t* low, const int16_t* high) {
  int64_t n = 1;
  // Both bounds are inclusive, hence the added 1.
  for (int k = 0; k < dimensions; ++k) n *= int64_t(high[k]) - low[k] + 1;
  return int32_t(n);
}

int32_t linear_index_bounded(int dimensions, const int16_t* low, const int16_t* high,
                             const int16_t* s) {
  int64_t item = 0, stride = 1;
  for (int k = dimensions - 1; k >= 0; --k) {
    // Each subscript is counted from its lower bound, so the item at all the lower bounds is
    // number 0. With low {1, 1} and high {2, 3}, subscripts {2, 1} give 0 * 1 + 1 * 3 = 3.
    item += (int64_t(s[k]) - low[k]) * stride;
    stride *= int64_t(high[k]) - low[k] + 1;
  }
  return int32_t(item);
}

// Undoes linear_index_bounded. Returns 0 on success, else the 1-based number of the first
// dimension whose subscript falls outside its bounds.
int index_to_subscripts_bounded(int32_t item, int dimensions, const int16_t* low,
                                const int16_t* high, int16_t* s) {
  int64_t rest = item;
  for (int k = 0; k < dimensions; ++k) {
    int64_t later = 1;
    // The number of items that one step in dimension k spans. With low {1, 1} and high {2, 3},
    // item 3 has later = 3, so q = 1 and the first subscript is 2; the rest is 0, which makes the
    // second 1.
    for (int m = k + 1; m < dimensions; ++m) later *= int64_t(high[m]) - low[m] + 1;
    int64_t q = later > 0 ? rest / later : 0;
    int64_t sub = q + low[k];
    s[k] = int16_t(sub);
    // Tests the 64-bit value, since the copy in s[k] may have wrapped into range. On failure s[k]
    // keeps the offending subscript and the later ones become -1: item 6 with those bounds gives
    // {3, -1} and returns 1.
    if (rest < 0 || sub > high[k] || sub < low[k]) {
      for (int m = k + 1; m < dimensions; ++m) s[m] = -1;
      return k + 1;
    }
    rest -= q * later;
  }
  return 0;
}

// Brings back the starting pause levels, undoing every Q typed and every set_pause_level call.
void reset_utility() { g = UtilityState{}; }

}  // namespace runtime
