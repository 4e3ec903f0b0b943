/*
 * Keeps named lists of components and steps through them, selecting one member at a time.
 * Membership is recorded twice, as an entry sorted by id in the list's slot and as the slot's bit
 * in byte 27 of the component's record, and the two must agree. LIST fills a slot from the
 * selection or sets its position, step_list moves that position, and list_member_changed keeps the
 * entries current as components are deleted or stored again. Lookups by name or pattern first drop
 * the lists that have gone out of scope.
 */
#include "editor/database/listcmd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/select.h"
#include "editor/database/store.h"

namespace editor::db {

namespace {

// Slot 0 stays unused because find_list returns 0 for no list; slot s owns bit s - 1.
NamedList lists[kListSlots + 1];

const KeywordTable kListKeywords = {{1, "DEFAULT"}, {2, "GLOBAL"}, {3, "LOCAL"}, {4, "INDEX"}};

// A list whose edit level has been left, or whose command file has ended,
// is gone.
void drop_stale() {
  for (int s = 1; s <= kListSlots; ++s) {
    NamedList& l = lists[s];
    if (!l.in_use) continue;
    // Only the slot is emptied here; the members' records keep their bits until clear_list runs
    // for that slot.
    if (l.edit_level != ct.level || l.cell != ct.cur.cell || l.level > files.cur) l = NamedList{};
  }
}

// Removes the list's bit from its members and empties the slot.
void clear_list(int slot) {
  uint8_t bit = uint8_t(1u << (slot - 1));
  for_each_level_slot([&](const RecRef& r) { r.rec[27] = uint8_t(r.rec[27] & ~bit); }, true);
  lists[slot] = NamedList{};
}

// Tries the page noted in the entry first and searches the whole level only if the id is not
// there. Sets vp to the page where the record was found, and leaves it alone when the result is
// null.
uint8_t* find_member(const ListMember& m, int32_t& vp) {
  uint8_t* found = nullptr;
  auto look = [&](const RecRef& r) {
    if (!found && rec_i32(r.rec, 28) == m.id) {
      found = r.rec;
      vp = r.vp;
    }
  };
  if (m.page > store.level_first && m.page <= store.max_page && (flags_of(m.page) & kPageAllocated)) {
    for_each_page_record(m.page, [&](uint8_t* r) {
      if (!found && rec_i32(r, 28) == m.id) {
        found = r;
        vp = m.page;
      }
    });
  }
  // The record may have moved (PACK): look through the level.
  if (!found) for_each_level_slot(look);
  return found;
}

}  // namespace

void reset_lists() {
  for (NamedList& l : lists) l = NamedList{};
}

NamedList& list_slot(int slot) { return lists[slot]; }

// A local list of the running command file hides a global one of the same name, so it is returned
// at once, while a global match waits until all slots have been seen. Local lists of outer command
// files are not found.
int find_list(const std::string& name) {
  drop_stale();
  int global = 0;
  for (int s = 1; s <= kMaxListsInUse; ++s) {
    if (!lists[s].in_use || lists[s].name != name) continue;
    if (lists[s].level == files.cur && files.cur > 0) return s;
    if (lists[s].level == 0) global = s;
  }
  return global;
}

void exec_list_cmd() {
  bool in_file = reading_command_file();
  bool dflt = false;
  int scope = 0;  // 2 GLOBAL, 3 LOCAL
  int k = 0;
  // A name that starts right away with # has no scope keyword; otherwise GLOBAL or LOCAL must come
  // first, optionally after DEFAULT.
  if (peek_char() != '#') {
    k = xget_keyword(kListKeywords, kKeyword, "");
    if (sc.token_class == kWord && k == 1) {
      dflt = true;
      if (peek_char() == '#') error(in_file ? "Expected LOCAL or GLOBAL keyword" : "Expected GLOBAL keyword");
      k = xget_keyword(kListKeywords, kKeyword, "");
      if (!(sc.token_class == kWord && (k == 2 || k == 3)))
        error(in_file ? "Expected LOCAL or GLOBAL keyword" : "Expected GLOBAL keyword");
    }
    if (sc.token_class == kWord && (k == 2 || k == 3)) {
      scope = k;
      if (k == 3 && !in_file) error("LOCAL keyword can only be used in command files");
    } else {
      error(in_file ? "Expected # or DEFAULT, LOCAL or GLOBAL keyword" : "Expected # or DEFAULT or GLOBAL keyword");
    }
  }
  if (peek_char() == '#') ++sc.i_scan;
  int len = get_name_arg(0, kListName, "list name");
  std::string name(sc.name_text, size_t(len));
  int slot = find_list(name);
  k = xget_keyword(kListKeywords, kKeyword, "");
  if (sc.token_class == kWord && k == 4) {
    if (dflt) error("Incompatible keywords: DEFAULT and INDEX");
    if (scope) error("Incompatible keywords: %s and INDEX", scope == 2 ? "GLOBAL" : "LOCAL");
    int32_t n = get_int_arg(0, 2000000, "list index");
    expect_end_of_command();
    if (!slot) error("Reference to undeclared list \"%s\"", name.c_str());
    NamedList& l = lists[slot];
    // The position counts from 0, so INDEX=1 makes the first member current and INDEX=0 stands
    // before it. Larger values stop just past the end: with five members, INDEX=9 gives 5.
    l.position = std::min<int32_t>(n - 1, int32_t(l.members.size()));
    l.eol = 0;
    journal_append("LIST #%s INDEX=%d", name.c_str(), n);
    return;
  }
  if (sc.token_class == kWord) error(k > 0 ? "Expected INDEX keyword or end of command" : "Unrecognizable keyword");
  if (sc.token_class != kEnd) error("Expected INDEX keyword or end of command");
  // Without a scope keyword an existing list keeps its scope and a new one becomes global, but a
  // command file must then name a list that exists.
  if (!scope) {
    if (!slot && in_file) error("Reference to undeclared list \"%s\"", name.c_str());
    scope = slot ? (lists[slot].level ? 3 : 2) : 2;
  }
  // DEFAULT only creates a list that is missing; an existing one keeps its members and position.
  if (dflt && slot) {
    journal_append("! LIST DEFAULT %s #%s already exists. Using existing list", scope == 2 ? "GLOBAL" : "LOCAL",
                   name.c_str());
    return;
  }
  if (scope == 2 && slot && lists[slot].level != 0)
    error("Local list \"%s\" already defined in %s", name.c_str(), files.levels[lists[slot].level].path.c_str());
  if (scope == 3 && slot && lists[slot].level != files.cur) slot = 0;  // a new local list here
  if (scope == 2 && slot && lists[slot].level != 0) slot = 0;
  if (!slot) {
    for (int s = 1; s <= kMaxListsInUse && !slot; ++s)
      if (!lists[s].in_use) slot = s;
    if (!slot) error("Maximum number (%d) of lists already in use", kMaxListsInUse);
  }
  if (store.level_selected > kMaxListMembers) error("More than %d components selected", kMaxListMembers);
  // Inside a command file an empty selection is accepted and gives an empty list.
  if (!in_file) {
    bool embedded = false;
    if (!require_selection("NEAR", embedded)) return;
  }
  // Needed for a free slot too: drop_stale leaves the bits in the records, and list_member_changed
  // would stop the program on a record whose bit is set but whose id is not in the list.
  clear_list(slot);
  NamedList& l = lists[slot];
  l.in_use = true;
  l.name = name;
  l.level = scope == 3 ? files.cur : 0;
  l.edit_level = ct.level;
  l.cell = ct.cur.cell;
  uint8_t bit = uint8_t(1u << (slot - 1));
  for (const RecRef& r : selected_records()) {
    l.members.push_back({rec_i32(r.rec, 28), r.vp, 1});
    r.rec[27] = uint8_t(r.rec[27] | bit);
  }
  // Sorted by id for the binary search in list_member_changed; this is also the order in which
  // step_list visits the members.
  std::sort(l.members.begin(), l.members.end(), [](const ListMember& a, const ListMember& b) { return a.id < b.id; });
  journal_append("LIST %s #%s", scope == 2 ? "GLOBAL" : "LOCAL", name.c_str());
}

// how is 0 for next, 1 for previous, 2 for first and 3 for last. Returns true with the member
// selected, or false when the list ran out in that direction.
bool step_list(int slot, int how) {
  NamedList& l = lists[slot];
  int32_t n = int32_t(l.members.size());
  bool forward = how == 0 || how == 2;
  // Running off an end is reported once through eol; a second step the same way is an error, which
  // stops a loop that ignores the first report. First and last are exempt, as they start afresh.
  if (l.eol != 0 && ((forward && l.eol > 0 && how == 0) || (!forward && l.eol < 0 && how == 1))) {
    bool any = std::any_of(l.members.begin(), l.members.end(), [](const ListMember& m) { return m.live > 0; });
    if (!any) error("No selectable components remain on list");
    error(forward ? "Second read passed end of list" : "Second read before start of list");
  }
  // First and last start just outside the list, so the loop's initial step lands on the end
  // member.
  int32_t pos = how == 2 ? -1 : how == 3 ? n : l.position;
  for (;;) {
    pos += forward ? 1 : -1;
    if (pos >= n || pos < 0) {
      bool any = std::any_of(l.members.begin(), l.members.end(), [](const ListMember& m) { return m.live > 0; });
      l.position = forward ? n : -1;
      l.eol = forward ? 1 : -1;
      if (!any) journal_append(" ! No selectable components remain on list");
      else journal_append(forward ? " ! Passed end of list" : " ! Before start of list");
      return false;
    }
    ListMember& m = l.members[size_t(pos)];
    // Deleted members stay in the list with a zero count, so the index numbers of the others do
    // not shift.
    if (m.live == 0) continue;
    int32_t vp = 0;
    uint8_t* r = find_member(m, vp);
    // A live entry promises a record on this level; if there is none, list and database disagree
    // and going on would be pointless.
    if (!r) crash("Program trap: List item %d not found in page memory", int(m.id));
    if (r[1] & 0x0c) continue;
    l.position = pos;
    l.eol = 0;
    // A record with both bits already set is left as it is and not redrawn.
    if ((r[1] & 0x30) != 0x30) {
      uint8_t* page = pool_page(page_address(vp));
      RecRef ref{vp, page, int((r - page) / kSlotBytes), r};
      chain_record(ref);
      set_record_selection(r, true);
      int32_t b[4];
      std::memcpy(b, r + 8, 16);
      redraw_box(b);
    }
    return true;
  }
}

// Deleting a component lowers its live count; any other call raises it and notes the page the
// record is on now. Each list whose bit the record carries is updated.
void list_member_changed(const uint8_t* rec, int32_t page, bool deleted) {
  uint8_t bits = rec[27] & 0x3f;
  if (!bits) return;
  int32_t id = rec_i32(rec, 28);
  for (int s = 1; s <= kListSlots; ++s) {
    if (!(bits & (1u << (s - 1))) || !lists[s].in_use) continue;
    std::vector<ListMember>& m = lists[s].members;
    auto it = std::lower_bound(m.begin(), m.end(), id, [](const ListMember& a, int32_t v) { return a.id < v; });
    // The bit claims membership, so a missing id means that the record and the list no longer
    // agree.
    if (it == m.end() || it->id != id) crash("Program trap: Could not update list entry id=%d", int(id));
    if (deleted) {
      if (it->live) --it->live;
    } else {
      ++it->live;
      it->page = page;
    }
  }
}

int match_lists(const std::string& pattern, bool erase) {
  drop_stale();
  int count = 0;
  if (!pattern.empty() && pattern[0] == '\x01') {
    // The lists of a command-file level that has ended.
    int level = std::atoi(pattern.c_str() + 6);
    // Takes lists of that level and deeper ones. A number that cannot be read gives 0, and the
    // test for a positive level then keeps global lists from matching.
    for (int s = 1; s <= kListSlots; ++s)
      if (lists[s].in_use && lists[s].level >= level && level > 0) {
        if (erase) clear_list(s);
        ++count;
      }
    return count;
  }
  // Only the first star is a wildcard. The length test keeps the parts before and after it from
  // overlapping: AB*BA must not match ABA.
  size_t star = pattern.find('*');
  for (int s = 1; s <= kListSlots; ++s) {
    if (!lists[s].in_use) continue;
    const std::string& n = lists[s].name;
    bool hit = star == std::string::npos
                   ? n == pattern
                   : n.size() >= pattern.size() - 1 && n.compare(0, star, pattern, 0, star) == 0 &&
                         n.compare(n.size() - (pattern.size() - star - 1), std::string::npos, pattern, star + 1,
                                   std::string::npos) == 0;
    if (!hit) continue;
    if (erase) clear_list(s);
    ++count;
  }
  return count;
}

// No value means that the row is not a list query, while a single blank means that the list does
// not exist.
std::optional<std::string> list_value(const std::string& row, const std::string& name) {
  bool eol = row == "LIST.EOL.*", empty = row == "LIST.EMPTY.*", index = row == "LIST.INDEX.*",
       len = row == "LIST.LEN.*";
  if (!eol && !empty && !index && !len) return std::nullopt;
  int slot = find_list(name);
  if (!slot) return std::string(" ");
  const NamedList& l = lists[slot];
  if (eol) return int_text(l.eol);
  if (len) return int_text(int64_t(l.members.size()));
  // Counted from 1 like the INDEX keyword, so 0 means before the first member and one more than
  // the length means past the end.
  if (index) return int_text(l.position + 1);
  // A list is empty once no member is live, even though its length still counts the deleted ones.
  bool any = std::any_of(l.members.begin(), l.members.end(), [](const ListMember& m) { return m.live > 0; });
  return std::string(any ? "0" : "1");
}

}  // namespace editor::db
