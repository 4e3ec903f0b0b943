/*
 * Keeps numbered texts in growing virtual arrays. One array holds the characters of all texts end
 * to end, a second holds a record with the start and length of each text, and an optional third
 * holds a fixed-size auxiliary item for each. Adding a text extends them together, so a text's
 * number indexes both its record and its auxiliary item; item 0 is a dummy, which makes numbers
 * start at 1. Fetching hands out copies from a ring of ten heap buffers. init_text_holders or
 * read_text_holders must run before texts are added.
 */
#include "verify/runtime/holdtext.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "verify/runtime/binfiles.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/newheap.h"
#include "verify/runtime/virtual.h"

namespace runtime {

namespace {

#pragma pack(push, 1)
// Records are stored as raw 10-byte items, so the packing matters: with default alignment the
// struct would normally take 12 bytes. The length counts the ending zero, so "abc" has length 4.
struct text_holder {
  int32_t number;
  int32_t start;
  int16_t length;  // text length + 1
};
#pragma pack(pop)
static_assert(sizeof(text_holder) == 10, "a text holder record is 10 bytes");

struct HoldTextState {
  int32_t stream = 0;   // TEXT_STREAM
  int32_t holders = 0;  // TEXT_HOLDERS
  int32_t aux = 0;      // TEXT AUX INFO
  int32_t aux_size = 0;
  // A zeroed auxiliary item, stored for the dummy and for texts that come without auxiliary data.
  unsigned char* empty = nullptr;
  unsigned char* scratch = nullptr;
  char* ring[10] = {};
  int ring_index = -1;
};
HoldTextState g;

void free_ring() {
  for (char*& p : g.ring) {
    std::free(p);
    p = nullptr;
  }
  g.ring_index = -1;
}

void free_aux_records() {
  std::free(g.empty);
  std::free(g.scratch);
  g.empty = g.scratch = nullptr;
}

void take_aux_records() {
  free_aux_records();
  if (g.aux_size > 0) {
    g.empty = static_cast<unsigned char*>(must_sys_calloc("AUX_EMPTY", g.aux_size, 1));
    g.scratch = static_cast<unsigned char*>(must_sys_calloc("AUX_DUMMY", g.aux_size, 1));
  }
}

int32_t holder_count() { return g.holders ? number_of_items(g.holders, "holdtext--4") - 1 : 0; }

text_holder holder_record(int32_t h) {
  text_holder r;
  get_item(g.holders, h, &r, "holdtext--5");
  return r;
}

// The copy belongs to the ring and stays valid for nine further fetches; the tenth frees it. Gives
// null before initialisation, but a number out of range aborts the run. *length leaves out the
// ending zero.
const char* fetch(int32_t h, int32_t* length, const char* where) {
  if (!g.holders) return nullptr;
  int32_t n = holder_count();
  if (h < 1 || h > n) {
    if (where) abort_run("At %s, attempt to get text holder %ld of %ld\n", where, long(h), long(n));
    abort_run("Attempt to get text holder %ld of %ld\n", long(h), long(n));
  }
  text_holder r = holder_record(h);
  g.ring_index = (g.ring_index + 1) % 10;
  std::free(g.ring[g.ring_index]);
  char* copy = static_cast<char*>(must_sys_malloc("text holder", r.length > 0 ? r.length : 1, 1));
  copy[0] = 0;
  if (r.length > 0) get_items(g.stream, r.start, r.length, copy, r.length, "holdtext--6");
  // Ends the copy with a zero whatever the last stored byte is.
  if (r.length > 0) copy[r.length - 1] = 0;
  g.ring[g.ring_index] = copy;
  if (length) *length = r.length > 0 ? r.length - 1 : 0;
  return copy;
}

// Freeing the ring also invalidates texts handed out earlier.
void release_arrays() {
  release_virtual_array_and_clear(&g.stream, "holdtext--1");
  release_virtual_array_and_clear(&g.holders, "holdtext--2");
  release_virtual_array_and_clear(&g.aux, "holdtext--3");
  free_ring();
}

}  // namespace

void init_text_holders(int aux_size) {
  release_arrays();
  g.stream = create_virtual_array("TEXT_STREAM", 1);
  g.holders = create_virtual_array("TEXT_HOLDERS", 10);
  text_holder dummy{0, 0, 0};
  add_item(g.holders, &dummy, "holdtext--7");
  g.aux_size = aux_size > 0 ? aux_size : 0;
  // Must come before the dummy auxiliary item is added, since that item is copied from g.empty.
  take_aux_records();
  if (g.aux_size > 0) {
    g.aux = create_virtual_array("TEXT AUX INFO", g.aux_size);
    add_item(g.aux, g.empty, "holdtext--8");
  }
}

int32_t count_text_holders() { return holder_count(); }

int32_t add_text_holder(const char* text, const void* aux) {
  if (!g.holders) abort_run("Attempt to add text \"%s\" before text holders initialized.", text ? text : "");
  size_t len = text ? std::strlen(text) : 0;
  // The stored length includes the ending zero and must fit 16 bits signed: 32766 + 1 = 32767, the
  // largest value.
  if (len > 32766) abort_run("Attempt to add a text of %d characters to the text holders.", int(len));
  text_holder r;
  // Both counts are taken before anything is appended, so they are the positions the new data will
  // get. After initialisation, "abc" becomes number 1 at start 0 and a following "de" number 2 at
  // start 4.
  r.number = number_of_items(g.holders, "holdtext--9");
  r.start = number_of_items(g.stream, "holdtext--10");
  r.length = int16_t(len + 1);
  add_item(g.holders, &r, "holdtext--11");
  add_items(g.stream, int32_t(len + 1), text ? text : "", "holdtext--12");
  if (g.aux) add_item(g.aux, aux ? aux : g.empty, "holdtext--13");
  return r.number;
}

const char* get_text_holder_and_length(int32_t h, int32_t* length) { return fetch(h, length, nullptr); }
const char* get_text_holder(int32_t h) { return fetch(h, nullptr, nullptr); }
const char* get_text_holder_at(int32_t h, const char* where) { return fetch(h, nullptr, where ? where : ""); }

// Fit for messages, as a bad number does not abort the run: 57 of 20 gives "[**57**]".
const char* describe_text_holder(int32_t h) {
  if (h == 0) return "[0]";
  if (g.holders && h >= 1 && h <= holder_count()) return get_text_holder(h);
  return format_text("[**%ld**]", long(h));
}

const char* get_text_holder_or_default(int32_t h, const char* default_text) {
  if (g.holders && h >= 1 && h <= holder_count()) return get_text_holder(h);
  return default_text;
}

// The result counts the ending zero: "abc" gives 4 when it fits. With capacity 2 only "ab" is
// copied, without a zero, and 2 is returned.
int32_t copy_text_holder(int32_t capacity, char* buffer, int32_t h) {
  if (!g.holders || h < 1 || h > holder_count() || capacity <= 0) return 0;
  text_holder r = holder_record(h);
  int32_t n = r.length < capacity ? r.length : capacity;
  get_items(g.stream, r.start, n, buffer, n, "holdtext--14");
  return n;
}

void get_text_holder_aux(int32_t h, void* buffer) { get_item(g.aux, h, buffer, "holdtext--15"); }

// read_text_holders expects the arrays in this same order.
void write_text_holders(int stream) {
  write_virtual_array(g.holders, stream, "holdtext--25");
  write_virtual_array(g.stream, stream, "holdtext--26");
  write_virtual_array(g.aux, stream, "holdtext--27");
}

void read_text_holders(int stream) {
  release_arrays();
  g.holders = read_virtual_array(stream, "TEXT_HOLDERS", 10);
  g.stream = read_virtual_array(stream, "TEXT_STREAM", 1);
  // The auxiliary item size is taken from the loaded array, replacing the one set at
  // initialisation.
  g.aux = read_virtual_array(stream, "TEXT AUX", -1);
  g.aux_size = g.aux ? item_size(g.aux, "holdtext--16") : 0;
  take_aux_records();
  if (g.aux_size > 0 && number_of_items(g.aux, "holdtext--17") == 0)
    add_item(g.aux, g.empty, "holdtext--18");
}

// Writes the count, the auxiliary size (0 for none), then for each text its length, characters and
// auxiliary item. Numbers are left out because the reader assigns new ones. A count of 0 writes
// nothing at all, not even the header, so the reader must then be given expected 0.
void write_text_holder_range(int stream, int32_t first, int32_t count, int with_aux) {
  if (count <= 0) return;
  int32_t n = holder_count();
  int32_t last = first + count - 1;
  if (first < 1 || last > n)
    abort_run("Attempt to write text holders %ld thru %ld of %ld\n", long(first), long(last), long(n));
  int32_t a = (with_aux && g.aux) ? g.aux_size : 0;
  write_binary(stream, &count, 4);
  write_binary(stream, &a, 4);
  for (int32_t h = first; h <= last; ++h) {
    text_holder r = holder_record(h);
    write_binary(stream, &r.length, 2);
    write_virtual_items(g.stream, stream, r.start, r.length, "holdtext--19");
    if (a > 0) write_virtual_items(g.aux, stream, h, 1, "holdtext--20");
  }
}

// Appends the texts and returns the number of the first, or 0 for none. Three texts read into a
// store of 20 become 21 to 23, and 21 is returned. A negative expected accepts any count.
int32_t read_text_holder_range(int stream, int32_t expected, int check_aux_size, int32_t* count,
                               const char* where) {
  if (expected == 0) {
    if (count) *count = 0;
    return 0;
  }
  int32_t n = 0, a = 0;
  read_binary(stream, &n, 4, 1, where);
  read_binary(stream, &a, 4, 1, where);
  if (expected >= 0 && n != expected)
    abort_run("At %s, %ld text holders in file %s, %d expected.", where, long(n), get_binary_name(stream),
              int(expected));
  if (check_aux_size && a != 0 && g.aux_size != 0 && a != g.aux_size)
    abort_run("At %s, file %s was written with text aux size=%d, %d expected.", where,
              get_binary_name(stream), int(a), int(g.aux_size));
  if (count) *count = n;
  if (n <= 0) return 0;
  int32_t first = number_of_items(g.holders, where);
  std::vector<unsigned char> drop(a > 0 ? size_t(a) : 1);
  for (int32_t k = 0; k < n; ++k) {
    int16_t length = 0;
    read_binary(stream, &length, 2, 1, where);
    if (length <= 0) abort_run("At %s, bad text holder length %d in file %s.", where, int(length), get_binary_name(stream));
    text_holder r;
    r.number = number_of_items(g.holders, where);
    r.start = number_of_items(g.stream, where);
    r.length = length;
    read_items(g.stream, r.start, length, stream, 1, where);
    // Auxiliary bytes in the file must be consumed even when they are not kept, or the next length
    // would be read from the middle of them. When the store has an auxiliary array, each path adds
    // one item to it, so numbers keep matching.
    if (a > 0 && g.aux) {
      if (a != g.aux_size) {
        read_binary(stream, drop.data(), a, 1, where);
        add_item(g.aux, g.empty, where);
      } else {
        read_items(g.aux, number_of_items(g.aux, where), 1, stream, 1, where);
      }
    } else if (a > 0) {
      read_binary(stream, drop.data(), a, 1, where);
    } else if (g.aux) {
      add_item(g.aux, g.empty, where);
    }
    add_item(g.holders, &r, where);
  }
  return first;
}

void reset_holdtext() {
  // The heap buffers go first, because clearing the state loses the pointers to them.
  free_ring();
  free_aux_records();
  g = HoldTextState{};
}

}  // namespace runtime
