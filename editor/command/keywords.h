// Keyword tables and name matching.  Every keyword of the command language and
// every start option is found by search_list: keywords may be abbreviated to
// any unambiguous prefix and written with or without their underscores.
// Layer, data type and colour names given by the user are matched with the
// same tolerance by match_name, and kept unique by unique_name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace editor {

struct KeywordEntry {
  uint8_t token;
  const char* word;  // upper case
};

// Entries in table order: the first entry of a token gives its standard
// spelling; several entries with one token are synonyms.
struct KeywordTable {
  std::vector<KeywordEntry> entries;
  KeywordTable(std::initializer_list<KeywordEntry> e) : entries(e) {}
};

enum SearchMode { kTakeFirst = 1, kAmbiguousError = 2, kAmbiguousStartup = 16 };

// Looks up the first len characters of text (upper case).  Returns the token,
// 0 when nothing matches; out (at least 256 bytes, may be null) gets the
// keyword's full spelling.
int search_list(int len, const char* text, const KeywordTable& table, char* out, int mode);
// The standard spelling of a token; "" when the table has none.
const char* keyword_text(const KeywordTable& table, int token);

// Shared tables.
extern const KeywordTable kEmptyTable;
extern const KeywordTable kOnOffTable;
extern const KeywordTable kOnOffAskTable;
extern const KeywordTable kYesNoTable;
extern const KeywordTable kNowTable;
extern const KeywordTable kAtOptionsTable;
extern const KeywordTable kLogTable;
extern const KeywordTable kLogLevelTable;

// The name tables that match_name reads; the layer, data type and property
// tables belong to the design database, the colour table to the display.
struct NameTables {
  char layer[256][9];
  char data_type[256][9];
  char property[256][9];
  char color[16][16];
};
extern NameTables names;
void reset_names();

enum NameKind { kColorName = 1, kLayerName = 2, kDataTypeName = 3 };
// Normalises name in place; returns the number, or -1 (no match, or
// ambiguous in quiet mode: negative kind).
int match_name(char* name, int kind);
// Command error when name is already assigned to another entry of the kind.
void unique_name(const char* name, int number, int kind);

}  // namespace editor
