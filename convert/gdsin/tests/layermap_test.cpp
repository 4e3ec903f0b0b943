#include <gtest/gtest.h>

#include "convert/gdsin/gdsin_internal.h"

namespace gdsin {
namespace {

TEST(LayerMap, DefaultsFillOnlyWhatNoLineSpecified) {
  LayerMap m;
  m.reset();
  EXPECT_EQ(m.layer[size_t(LayerMap::at(0, 7))], 255);    // layer 0 maps nowhere
  EXPECT_EQ(m.layer[size_t(LayerMap::at(300, 7))], 255);  // nor layers past 255
  // Layer 3: type 0 and the default given. Layer 4: only type 9.
  // Layer 5: only the default. Layer 511: type 511 and the default.
  auto set = [&](int l, int t, int v) {
    m.layer[size_t(LayerMap::at(l, t))] = uint8_t(v);
    m.specified[size_t(LayerMap::at(l, t))] = 1;
  };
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
    EXPECT_EQ(m.layer[i], c.layer) << c.l << "/" << c.t;
    EXPECT_EQ(m.specified[i], c.specified) << c.l << "/" << c.t;
  }
  // A second run in the same process starts from a clean map.
  m.used[size_t(LayerMap::at(3, 0))] = 1;
  m.reset();
  EXPECT_EQ(m.layer[size_t(LayerMap::at(3, 0))], 3);
  EXPECT_EQ(m.specified[size_t(LayerMap::at(3, 0))], 0);
  EXPECT_EQ(m.used[size_t(LayerMap::at(3, 0))], 0);
}

TEST(LayerMap, AMapOnStorageGivenBackStartsClean) {
  {
    LayerMap a, b;
    a.reset(), b.reset();
    for (LayerMap* m : {&a, &b}) {
      m->layer[size_t(LayerMap::at(7, 3))] = 99;
      m->specified[size_t(LayerMap::at(7, 3))] = 1;
      m->used[size_t(LayerMap::at(7, 3))] = 1;
    }
    EXPECT_TRUE(LayerMap::any_type(a.used, 7));
    EXPECT_FALSE(LayerMap::any_type(a.used, 8));
  }
  LayerMap c;
  c.reset();
  c.fill_defaults();
  size_t i = size_t(LayerMap::at(7, 3));
  EXPECT_EQ(c.layer[i], 7);
  EXPECT_EQ(c.specified[i], 0);
  EXPECT_EQ(c.used[i], 0);
  EXPECT_FALSE(LayerMap::any_type(c.used, 7));
}

}  // namespace
}  // namespace gdsin
