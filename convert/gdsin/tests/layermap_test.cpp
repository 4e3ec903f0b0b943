#include <gtest/gtest.h>

#include "convert/gdsin/gdsin_internal.h"

namespace gdsin {
namespace {

TEST(LayerMap, DefaultsFillOnlyWhatNoLineSpecified) {
  LayerMap m;
  m.reset();
  EXPECT_EQ(m.layer(size_t(LayerMap::at(0, 7))), 255);    // layer 0 maps nowhere
  EXPECT_EQ(m.layer(size_t(LayerMap::at(300, 7))), 255);  // nor layers past 255
  // Layer 3: type 0 and the default given. Layer 4: only type 9.
  // Layer 5: only the default. Layer 511: type 511 and the default.
  auto set = [&](int l, int t, int v) { m.set(l, t, uint8_t(v)); };
  set(3, 0, 33), set(3, kDefaultType, 30);
  set(4, 9, 49);
  set(5, kDefaultType, 50);
  set(511, 511, 77), set(511, kDefaultType, 70);
  m.fill_defaults();
  struct Case {
    int l, t, layer, specified;
  } cases[] = {
      {3, 0, 33, 1},   {3, 1, 30, 1},   {3, 511, 30, 1},  {4, 9, 49, 1},    {4, 0, 4, 0},
      {4, 511, 4, 0},  {5, 0, 50, 1},   {5, 511, 50, 1},  {6, 200, 6, 0},   {511, 511, 77, 1},
      {511, 0, 70, 1}, {0, 0, 255, 0},  {2, 2, 2, 0},
  };
  for (const Case& c : cases) {
    size_t i = size_t(LayerMap::at(c.l, c.t));
    EXPECT_EQ(m.layer(i), c.layer) << c.l << "/" << c.t;
    EXPECT_EQ(m.specified(i), c.specified) << c.l << "/" << c.t;
  }
  // A second run in the same process starts from a clean map.
  m.mark_used(3, 0);
  m.mark_used(200, 4);
  m.reset();
  EXPECT_EQ(m.layer(size_t(LayerMap::at(3, 0))), 3);
  EXPECT_EQ(m.specified(size_t(LayerMap::at(3, 0))), 0);
  EXPECT_EQ(m.used(size_t(LayerMap::at(3, 0))), 0);
  EXPECT_FALSE(m.any_used(200));
  // Every row of the reset map is as a new map's, defaults filled or not.
  LayerMap fresh;
  m.fill_defaults();
  for (int l : {0, 3, 4, 5, 6, 200, 300, 511})
    for (int t : {0, 9, 511, kDefaultType}) {
      size_t i = size_t(LayerMap::at(l, t));
      EXPECT_EQ(m.layer(i), fresh.layer(i)) << l << "/" << t;
      EXPECT_EQ(m.specified(i), 0) << l << "/" << t;
      EXPECT_EQ(m.used(i), 0) << l << "/" << t;
    }
}

TEST(LayerMap, AMapOnStorageGivenBackStartsClean) {
  {
    LayerMap a, b;
    a.reset(), b.reset();
    for (LayerMap* m : {&a, &b}) {
      m->set(7, 3, 99);
      m->set(9, kDefaultType, 19);
      m->mark_used(7, 3);
    }
    a.fill_defaults();
    EXPECT_TRUE(a.any_used(7));
    EXPECT_FALSE(a.any_used(8));
    EXPECT_TRUE(a.any_specified(9));
  }
  LayerMap c;
  c.reset();
  c.fill_defaults();
  size_t i = size_t(LayerMap::at(7, 3));
  EXPECT_EQ(c.layer(i), 7);
  EXPECT_EQ(c.specified(i), 0);
  EXPECT_EQ(c.used(i), 0);
  EXPECT_FALSE(c.any_used(7));
  for (int t : {0, 100, kDefaultType}) {
    EXPECT_EQ(c.layer(size_t(LayerMap::at(9, t))), 9) << t;
    EXPECT_EQ(c.specified(size_t(LayerMap::at(9, t))), 0) << t;
  }
}

}  // namespace
}  // namespace gdsin
