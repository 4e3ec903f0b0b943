/*
 * Builds the polygon, chain and vertex arrays from fracture lines, then numbers the polygons in a
 * second pass. The super-vertex array is scratch between the two engine steps and is released
 * here; the other three leave with the returned layer.
 */
#include "verify/checker/tests/support/layers.h"

#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/records.h"
#include "verify/runtime/runtime.h"

namespace chk_support {

checker::CheckLayer polygon_layer(int32_t lines, int16_t index, const std::string& name) {
  checker::CheckLayer layer;
  layer.index = index;
  layer.name = name;
  layer.editor_layer = int16_t(index + 40);
  int32_t super = runtime::create_virtual_array(("SUPER_" + name).c_str(), engine::kSuperVertexBytes);
  engine::filter_fracture_lines(lines, super, index, "checker layer");
  layer.poly = runtime::create_virtual_array(("POLY_" + name).c_str(), engine::kPolygonListBytes);
  layer.chain = runtime::create_virtual_array(("CHAIN_" + name).c_str(), 8);
  layer.vert = runtime::create_virtual_array(("VERT_" + name).c_str(), engine::kVertexTypeBytes);
  engine::POLYGON_HEADER header{};
  header.layer = index;
  engine::construct_polygon_lists(super, layer.poly, layer.chain, layer.vert, index, header, 0, 4, "checker layer");
  runtime::release_virtual_array(super, "chklayer--1");
  int32_t n = runtime::number_of_items(layer.poly, "chklayer--2");
  for (int32_t k = 0; k < n; ++k) {
    engine::POLYGON_LIST p;
    runtime::get_item(layer.poly, k, &p, "chklayer--3");
    p.header.connection_number = k + 1;
    // Zero counts as no number, so the polygon at index 0 gets 1; the tree builder leaves out
    // vertices whose polygon number is 0.
    if (p.header.polygon_number == 0) p.header.polygon_number = k + 1;
    runtime::set_item(layer.poly, k, &p, "chklayer--4");
    for (int32_t i = 0; i < p.vertex_count; ++i) {
      engine::VERTEX_TYPE v;
      runtime::get_item(layer.vert, p.first_vertex + i, &v, "chklayer--5");
      // Each vertex holds its own copy of the header, so this must follow the numbering above.
      v.header = p.header;
      runtime::set_item(layer.vert, p.first_vertex + i, &v, "chklayer--6");
    }
  }
  return layer;
}

}  // namespace chk_support
