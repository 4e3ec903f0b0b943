/*
 * Turns words typed by the user into tokens or table numbers. search_list finds a keyword in a
 * table from an abbreviation; match_name does the same for colour, layer and data type names held
 * in the shared name tables. search_list scans the whole table unless a match of equal length ends
 * the scan early, and then mode decides what happens when several tokens remain. match_name and
 * unique_name share compare_names, so both ignore underscores in the same way.
 */
#include "editor/command/keywords.h"

#include <cstring>
#include <string>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/util.h"

namespace editor {

const KeywordTable kEmptyTable{};
const KeywordTable kOnOffTable{{1, "ON"},  {1, "YES"}, {1, "ENABLED"},  {1, "TRUE"},
                               {2, "OFF"}, {2, "NO"},  {2, "DISABLED"}, {2, "FALSE"}};
const KeywordTable kOnOffAskTable{{1, "ON"},  {1, "YES"}, {1, "ENABLED"},  {1, "TRUE"},
                                  {2, "OFF"}, {2, "NO"},  {2, "DISABLED"}, {2, "FALSE"},
                                  {3, "ASK"}};
const KeywordTable kYesNoTable{{1, "YES"}, {2, "NO"}, {1, "TRUE"}, {2, "FALSE"}};
const KeywordTable kNowTable{{1, "NOW"}};
const KeywordTable kAtOptionsTable{{3, "VIEW"}, {4, "LOG"}, {5, "XSELECT"}};
const KeywordTable kLogTable{{1, "SCREEN"}, {2, "OFF"}, {2, "NO"}, {2, "DISABLED"}, {3, "LEVEL"}};
const KeywordTable kLogLevelTable{{1, "BRIEF"}, {2, "NORMAL"}, {3, "DEBUG"}};

NameTables names;
// Zeroed tables make each name an empty string, which match_name and unique_name treat as an
// unused entry.
void reset_names() { std::memset(&names, 0, sizeof names); }

int search_list(int n, const char* t, const KeywordTable& table, char* out, int mode) {
  const KeywordEntry* first = nullptr;
  const KeywordEntry* counted[128];
  int ncounted = 0;
  for (const KeywordEntry& e : table.entries) {
    int m = static_cast<int>(std::strlen(e.word));
    const char* k = e.word;
    int i = 0, j = 0;
    bool ok = true;
    // An underscore is skipped on whichever side has one without a partner, so TEXTJ and TEXT_J
    // both fit TEXT_JUSTIFICATION. With n = 0 the loop does not run and every entry counts as a
    // match.
    while (i < n && j < m) {
      if (t[i] == k[j]) {
        ++i;
        ++j;
      } else if (k[j] == '_') {
        ++j;
      } else if (t[i] == '_') {
        ++i;
      } else {
        ok = false;
        break;
      }
    }
    if (!ok || i < n) continue;
    if (n == m) {  // exact: the only candidate
      first = &e;
      ncounted = 1;
      counted[0] = &e;
      break;
    }
    if (!first) {
      first = &e;
      counted[ncounted++] = &e;
    } else if (e.token != first->token) {
      // Synonyms share a token and must not make a word ambiguous: an empty word against
      // kOnOffTable counts ON and OFF once each and skips the rest.
      bool seen = false;
      for (int c = 0; c < ncounted; ++c)
        if (counted[c]->token == e.token) seen = true;
      if (!seen && ncounted < 128) counted[ncounted++] = &e;
    }
  }
  if (!first) return 0;
  if (ncounted == 1 || mode == kTakeFirst) {
    if (out) std::strcpy(out, first->word);
    return first->token;
  }
  std::string list;
  for (int c = 0; c < ncounted; ++c) {
    if (c) list += '-';
    list += counted[c]->word;
  }
  // Both calls have to leave the function, otherwise the crash below, meant for an unknown mode,
  // would be reached.
  if (mode == kAmbiguousError) error("Ambiguous keyword: %s", list.c_str());
  if (mode == kAmbiguousStartup) startup_error("-- Ambiguous option name: %s", list.c_str());
  crash("Program trap in search_list() -- invalid error action");
}

const char* keyword_text(const KeywordTable& table, int token) {
  for (const KeywordEntry& e : table.entries)
    if (e.token == token) return e.word;
  return "";
}

namespace {

const char* entry_name(int kind, int i) {
  switch (kind) {
    case kLayerName: return names.layer[i];
    case kDataTypeName: return names.data_type[i];
    default: return names.color[i];
  }
}

const char* kind_word(int kind) {
  return kind == kLayerName ? "layer" : kind == kDataTypeName ? "data_type" : "color";
}

// Compares skipping underscores in both: 2 both ended together, 1 the name
// ended first (a prefix), 0 no match.
int compare_names(const char* a, const char* b) {
  for (;;) {
    while (*a == '_') ++a;
    while (*b == '_') ++b;
    if (!*a) return *b ? 1 : 2;
    if (*a != *b) return 0;
    ++a;
    ++b;
  }
}

}  // namespace

int match_name(char* name, int kind) {
  bool quiet = kind < 0;
  if (quiet) kind = -kind;
  if (kind < 1 || kind > 3) crash("Program trap in match_name() -- type=%d", quiet ? -kind : kind);
  normalize_name(name);
  int last = kind == kColorName ? 15 : 255;
  int cand[6];
  int ncand = 0;
  for (int i = 0; i <= last; ++i) {
    const char* e = entry_name(kind, i);
    // Unused entries are passed over, and the first characters must agree before underscores are
    // ignored, so an empty name finds nothing.
    if (!e[0] || e[0] != name[0]) continue;
    int r = compare_names(name, e);
    if (r == 2) return i;
    // The sixth slot only records that there are more than five candidates: the list below prints
    // five and adds -... when it was filled.
    if (r == 1) {
      if (ncand < 6)
        cand[ncand++] = i;
      else
        cand[5] = i;
    }
  }
  if (ncand < 2) return ncand ? cand[0] : -1;
  if (quiet) return -1;
  std::string list;
  for (int c = 0; c < ncand && c < 5; ++c) {
    if (c) list += '-';
    list += entry_name(kind, cand[c]);
  }
  if (ncand == 6) list += "-...";
  error("Ambiguous %s name (%s)", kind_word(kind), list.c_str());
}

void unique_name(const char* name, int number, int kind) {
  if (kind < 1 || kind > 3) crash("Program trap in unique_name() -- type=%d", kind);
  int last = kind == kColorName ? 15 : 255;
  for (int i = 0; i <= last; ++i) {
    // The entry being named is left out, so giving it its present name again is no clash. Only a
    // full match counts, hence M1 is accepted beside M12.
    if (i == number) continue;
    const char* e = entry_name(kind, i);
    if (!e[0] || compare_names(name, e) != 2) continue;
    if (std::strcmp(name, e) != 0)
      error("'%s' matches the name '%s' which is assigned to %s %d", name, e, kind_word(kind), i);
    error("Name already assigned to %s %d", kind_word(kind), i);
  }
}

}  // namespace editor
