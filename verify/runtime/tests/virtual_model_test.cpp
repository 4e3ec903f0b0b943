// The store against a plain model: random item operations on arrays of
// several item sizes, through a pool of four to six buffers so that pages go
// to the scratch file and come back all the time, must leave every array
// holding exactly what a vector of items holds.
#include "support.h"

#include <algorithm>
#include <random>

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

// One array of the store beside its expected content. Every operation on the array has to be
// repeated on items, or the next check fails.
struct Model {
  int32_t array = 0;
  int size = 0;
  std::vector<std::vector<uint8_t>> items;
};

class ModelTest : public RuntimeTest {};

std::vector<uint8_t> random_item(std::mt19937& rng, int size) {
  std::vector<uint8_t> v(static_cast<size_t>(size));
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Compares count and bytes of the whole array with the model. The ASSERT macros only leave this
// function, so the caller has to ask HasFatalFailure to stop the test.
void check(Model& m, const char* what, int step) {
  int32_t n = number_of_items(m.array, "chk");
  ASSERT_EQ(n, int32_t(m.items.size())) << what << " step " << step;
  std::vector<uint8_t> buf(size_t(m.size) * m.items.size() + 1);
  if (!m.items.empty()) {
    ASSERT_EQ(get_items(m.array, 0, n, buf.data(), n, "chk"), n);
    for (size_t k = 0; k < m.items.size(); ++k)
      ASSERT_EQ(0, std::memcmp(buf.data() + k * size_t(m.size), m.items[k].data(), size_t(m.size)))
          << what << " step " << step << " item " << k;
  }
}

// Sorts the array from first on by its first three bytes, and the model the
// same way.  Equal keys may come in another order (the in-page heap sort):
// the keys are compared, then the array's order becomes the model's.
void sort_both(Model& m, int32_t first) {
  // The callback answers 1 when a belongs before b, not a three-way result. Three bytes can be
  // compared for every array because the smallest item size in the test is 3.
  sort_array_with_compare(
      m.array, first, [](const void* a, const void* b) -> int { return std::memcmp(a, b, 3) < 0; },
      "st");
  std::stable_sort(m.items.begin() + first, m.items.end(),
                   [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
                     return std::memcmp(a.data(), b.data(), 3) < 0;
                   });
  int32_t n = int32_t(m.items.size());
  std::vector<uint8_t> buf(size_t(m.size) * m.items.size());
  get_items(m.array, 0, n, buf.data(), n, "st");
  for (size_t k = 0; k < m.items.size(); ++k) {
    ASSERT_EQ(0, std::memcmp(buf.data() + k * size_t(m.size), m.items[k].data(), 3))
        << "sort key " << k << " from " << first;
    // Taking over the array's full item keeps later checks exact: two items with the same three
    // key bytes may lie in either order, and the model follows the store's choice.
    std::memcpy(m.items[k].data(), buf.data() + k * size_t(m.size), size_t(m.size));
  }
}

// The generator has a fixed seed, so a failure repeats with the same sequence of operations.
// Adding, removing or reordering a call of rng changes all that follows in that seed's run.
TEST_F(ModelTest, RandomOperationsAgreeWithAPlainModel) {
  for (int seed = 1; seed <= 2; ++seed) {
    reset_runtime();
    std::mt19937 rng(seed);
    init_heap(50, 0, 8, 1000, 48.0, 1);
    // Seed 1 runs with 5 buffers and seed 2 with 6.
    init_virtual_arrays("", "", 20, 4, 4 + seed % 3, 0, 64.0);
    // Sizes 8 and 104 occur twice because copying and moving need a partner with equal item size.
    // The arrays of 1000 and 3 byte items have none, so those operations leave them alone.
    const int sizes[] = {8, 104, 1000, 3, 8, 104};
    std::vector<Model> ms(6);
    for (int k = 0; k < 6; ++k) {
      ms[size_t(k)].size = sizes[k];
      ms[size_t(k)].array = create_virtual_array("M", sizes[k]);
    }
    set_write_as_added(ms[1].array, "st");
    // An operation whose condition on n fails matches no other branch, so that step changes
    // nothing.
    for (int step = 0; step < 500; ++step) {
      Model& m = ms[rng() % ms.size()];
      int32_t n = int32_t(m.items.size());
      int op = int(rng() % 15);
      const char* what = "";
      if (op <= 2) {
        what = "add_items";
        int c = int(rng() % 300) + 1;
        std::vector<uint8_t> buf;
        for (int i = 0; i < c; ++i) {
          auto it = random_item(rng, m.size);
          buf.insert(buf.end(), it.begin(), it.end());
          m.items.push_back(it);
        }
        add_items(m.array, c, buf.data(), "st");
      } else if (op == 3) {
        what = "add_item";
        auto it = random_item(rng, m.size);
        add_item(m.array, it.data(), "st");
        m.items.push_back(it);
      } else if (op == 4 && n > 0) {
        what = "set_items";
        // The start may equal n, which makes the write a pure append, but never lies beyond it, so
        // no gap arises here.
        int32_t first = int32_t(rng() % uint32_t(n + 1));
        int c = int(rng() % 400) + 1;
        std::vector<uint8_t> buf;
        for (int i = 0; i < c; ++i) {
          auto it = random_item(rng, m.size);
          buf.insert(buf.end(), it.begin(), it.end());
          if (first + i < int32_t(m.items.size())) m.items[size_t(first + i)] = it;
          else m.items.push_back(it);
        }
        set_items(m.array, first, c, buf.data(), "st");
      } else if (op == 5 && n > 0) {
        what = "cut_back";
        int32_t keep = int32_t(rng() % uint32_t(n + 1));
        cut_back_virtual_array(m.array, keep, "st");
        m.items.resize(size_t(keep));
      } else if (op == 6 && n > 0) {
        what = "delete";
        int32_t first = int32_t(rng() % uint32_t(n));
        int32_t c = int32_t(rng() % 500) + 1;
        delete_virtual_items(m.array, first, c, "st");
        // The store clips a range that runs past the end, and the model must do the same: with n =
        // 1000, first = 900 and c = 300, items 900 to 999 go.
        int32_t e = std::min(n, first + c);
        m.items.erase(m.items.begin() + first, m.items.begin() + e);
      } else if (op == 7 && n > 1) {
        what = "sort";
        sort_both(m, 0);
      } else if (op == 8) {
        what = "copy";
        Model* other = nullptr;
        for (auto& o : ms)
          if (&o != &m && o.size == m.size) other = &o;
        if (other && !other->items.empty()) {
          int32_t on = int32_t(other->items.size());
          int32_t first = int32_t(rng() % uint32_t(on));
          int32_t c = int32_t(rng() % 700) + 1;
          // The count may reach beyond the source, and only the items that exist are appended.
          copy_virtual_items(m.array, other->array, first, c, "st");
          for (int32_t k = first; k < std::min(on, first + c); ++k) m.items.push_back(other->items[size_t(k)]);
        }
      } else if (op == 9) {
        what = "middle";
        Model* other = nullptr;
        for (auto& o : ms)
          if (&o != &m && o.size == m.size) other = &o;
        if (other && !other->items.empty()) {
          int32_t on = int32_t(other->items.size());
          int32_t at = int32_t(rng() % uint32_t(n + 1));
          int32_t first = int32_t(rng() % uint32_t(on));
          int32_t c = int32_t(rng() % 700) + 1;
          copy_virtual_items_to_middle(m.array, at, other->array, first, c, "st");
          // The copy overwrites from at on and does not insert. With 10 items, at = 8 and 5 items
          // copied, two are replaced and three appended, which makes 13.
          int32_t pos = at;
          for (int32_t k = first; k < std::min(on, first + c); ++k, ++pos) {
            if (pos < int32_t(m.items.size())) m.items[size_t(pos)] = other->items[size_t(k)];
            else m.items.push_back(other->items[size_t(k)]);
          }
        }
      } else if (op == 10) {
        what = "pointer write";
        int32_t c = int32_t(rng() % 5000) + 1;
        int32_t got = 0;
        int32_t done = 0;
        // One call may give less room than asked for, so the loop asks again for the rest. All got
        // items must be filled, as they already belong to the array.
        while (done < c) {
          unsigned char* p = static_cast<unsigned char*>(to_add_items(m.array, c - done, &got, "st"));
          for (int32_t i = 0; i < got; ++i) {
            auto it = random_item(rng, m.size);
            std::memcpy(p + size_t(i) * size_t(m.size), it.data(), size_t(m.size));
            m.items.push_back(it);
          }
          done += got;
        }
        // The last page handed out stays in use until this call, so it comes after all writes
        // through p.
        unlock(m.array, 1, "st");
      } else if (op == 12 && n > 2) {
        what = "sort from";
        sort_both(m, int32_t(rng() % uint32_t(n)));
      } else if (op == 13) {
        what = "move";
        Model* other = nullptr;
        for (auto& o : ms)
          if (&o != &m && o.size == m.size) other = &o;
        if (other) {
          move_virtual_array(m.array, other->array, "st");
          m.items = other->items;
          other->items.clear();
          // The move leaves the source undefined, so it needs a new array before a later step can
          // pick it again.
          other->array = create_virtual_array("N", other->size);
        }
      } else if (op == 14) {
        what = "release";
        release_virtual_array(m.array, "st");
        m.items.clear();
        m.array = create_virtual_array("R", m.size);
      } else if (op == 11) {
        what = "reduce/expand";
        // The model is left alone: changing the number of buffers must not alter any content.
        reduce_virtual_array_buffers("st");
        expand_virtual_array_buffers("st");
      }
      // Sorts are checked at once, since sort_both itself compares only the three key bytes before
      // it adopts the array's items.
      if (step % 10 == 0 || op == 7 || op == 12) check(m, what, step);
      // Without this the loop would go on with a model that no longer fits and bury the first
      // failure under later ones.
      if (HasFatalFailure()) {
        ADD_FAILURE() << "seed " << seed;
        return;
      }
    }
    for (auto& m : ms) check(m, "final", -1);
    close_virtual_arrays();
  }
}

}  // namespace
