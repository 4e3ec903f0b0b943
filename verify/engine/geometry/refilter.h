// Re-filtering a layer: a polygon-list form installed from outside the filter
// (read from the input, copied by a layer operation, left by an earlier pass)
// may hold polygons that overlap or touch although they belong to one net.
// The layer is rebuilt: polygons that share a connection number are merged
// through the filter, single polygons are copied unchanged, and the
// fracture-line forms the pass needs are rebuilt at the same time.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

// 1 when the layer is (now) in finished polygon-list form, 0 when it has no
// polygons.  Done at most once per layer and cell.
int refilter_layer(int32_t layer);

// The cell's error command file is made current while a group in conflict
// is outlined on the run's outline layer; without a hook the conflicting
// groups are only counted and reported.
using OutlineGroupHook = void (*)(int32_t layer, int32_t polygons, int32_t chains, int32_t vertices,
                                  int32_t first, int32_t count);
void set_refilter_outline_hook(OutlineGroupHook hook, int32_t outline_layer);

struct RefilterCounts {
  int64_t copied = 0, fractured = 0, filter_runs = 0, outlined = 0;
};
RefilterCounts refilter_counts();

// The figures of a refiltered layer merged whole, whatever their nets: every
// polygon but the texts through one filter into new polygon lists, which the
// caller releases.  Refiltering merges only the polygons of one net, so a
// layer left by an earlier pass still holds the pieces that that pass's panel
// edges cut from one figure, and the figures of different cells that
// overlap; an operation that moves edges (sizing, smoothing) must see the
// figure they make together, as it does in the pass that reads the input.
struct MergedFigures {
  int32_t polygons = 0, chains = 0, vertices = 0;
};
// With keep given, only the polygons it marks (by index in the layer).
MergedFigures merge_whole_figures(int32_t layer, const char* where, const std::vector<uint8_t>* keep = nullptr);
void release_whole_figures(MergedFigures& figures, const char* where);

// Sorts 101-byte polygon lists by layer, text number descending, then
// connection number: text polygons come first in each layer.
void sort_polygons_by_text_and_connect(int32_t array);

void reset_refilter();

}  // namespace engine
