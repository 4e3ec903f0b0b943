// Named component lists: LIST declares a list from the selection or sets
// its iteration position; SELECT LIST steps through it; the list system
// macros read it.  Each component carries one membership bit per list
// slot; a member's live count drops when it is deleted and rises when UNDO
// brings it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace editor::db {

struct ListMember {
  int32_t id = 0;
  int32_t page = 0;
  uint8_t live = 1;
};

struct NamedList {
  bool in_use = false;
  std::string name;
  int level = 0;  // command-file level that declared it (0: global)
  int edit_level = 0, cell = 0;  // the edit level it belongs to
  int eol = 0;    // 1 passed the end, -1 before the start
  int32_t position = -1;  // 0-based; -1 before the first member
  std::vector<ListMember> members;  // sorted by ID
};

constexpr int kListSlots = 6;
constexpr int kMaxListsInUse = 5;
constexpr int32_t kMaxListMembers = 1000000;

// Slot (1-6) of the list of that name, 0 when there is none.
int find_list(const std::string& name);
NamedList& list_slot(int slot);

void exec_list_cmd();
// SELECT LIST: steps the list (0 NEXT, 1 PREVIOUS, 2 FIRST, 3 LAST) and
// selects the member reached; returns false at the end of the list.
bool step_list(int slot, int how);
// A member record was deleted (or brought back): its live counts follow.
void list_member_changed(const uint8_t* rec, int32_t page, bool deleted);
// The list system macros (LIST.EOL.*, LIST.EMPTY.*, LIST.INDEX.*, LIST.LEN.*).
std::optional<std::string> list_value(const std::string& row, const std::string& name);
// Lists whose names match a pattern (one '*' at most), or, for "\x01LEVEL<n>",
// the lists local to command-file levels n and above; erased when asked.
// Returns how many.
int match_lists(const std::string& pattern, bool erase);
void reset_lists();

}  // namespace editor::db
