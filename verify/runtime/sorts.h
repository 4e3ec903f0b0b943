// The sort instances of the runtime and of the records whose keys it knows,
// and the two small users beside them.  Each instance keeps its routine name
// in messages and the crash report; instances for the engine's own records
// are added with the engine, on the template of sortarray.h.
#pragma once

#include <cstdint>

#include "verify/runtime/sortarray.h"

namespace runtime {

void sort_int_array(int32_t array);                    // int32 ascending
void sort_pairs(int32_t array, int32_t first);         // 8-byte pairs by first, then second
void sort_pair_links_by_2nd(int32_t array);            // 8-byte pairs by second, then first
void sort_polygons_by_connect(int32_t array);          // POLYGON_LIST (101): int16 @0, int32 @6
void sort_transform_sets(int32_t array);               // TRANSFORM_SET (11): int32 @0, int32 @4
void sort_super_vertices(int32_t array);               // SUPER_VERTEX (86): int32 @50, int32 @12
void sort_fracture_lines_by_connect(int32_t array);    // FRACTURE_LINE (104): int32 @18
void sort_lookups(int32_t array);                      // LOOKUP (14): int16 @0, int16 @2
void sort_cell_table(int32_t array);                   // CELL_RECORDS (844): int32 @0
void sort_flagged_ids(int32_t array);                  // ID_TEMP (5): int32 @0
void sort_device_locations(int32_t array);             // LOCATIONS (10): type @8, y @4, x @0
void sort_text_placements(int32_t array);              // PLACEMENT (16): int32 @0
void sort_finds_by_index(int32_t array);               // TEXT FINDS (18): int32 @0, int16 @16
void sort_subcircuit_nodes(int32_t array);             // CROSS_SUBCIRCUIT_NODE (16): @12, @4, @8, @0
void sort_ckt_table_entries_by_index(int32_t array);   // circuit table entry (68): int32 @36
void sort_net_name(int32_t array);                     // NODE_NAMES (94): tag @90, name exactly
void sort_net_nameu(int32_t array);                    // NODE_NAMES (94): tag @90, name folded
void sort_node_names(int32_t array);                   // NODE_NAME (24)
void sort_node_names_by_connect(int32_t array);        // NODE_NAME (24): int32 @4
void sort_subcell_by_zones(int32_t array);             // SUBCELL_INSTANCE (50): int32 @46, @42
void sort_terminals_by_or(int32_t array);              // ORs (108): int32 @12
void sort_terminals_by_xor(int32_t array);             // XORs (108): int32 @16
void sort_cell_zones_by_grid(int32_t array);           // ZONES: byte @44, int32 @40 ("sortz--")
void sort_zones(int32_t array);                        // ZONES: own number @45 ("sortzsel--")
void sort_zone_zones_zones_by_upward_zone(int32_t array);  // ZZTEMP (36): parent zone @32
void sort_flagged_connections(int32_t array);          // FLAGGED_CONNECTION (10): @0, @4
void sort_node_maker_by_transform(int32_t array);      // SHORT_NODE_MAKER (14): group @8, @0

// The extractor's records.
void sort_association_by_conn(int32_t array);          // CONNECTION_ASSOCIATION (20): @0, @4
void sort_connection_names_by_connect(int32_t array);  // CONNECTION_NAME (18): int32 @0
void sort_figures_by_id(int32_t array);                // FIGURE_INSTANCE (22): int32 @0
void sort_figures_by_connection_and_type(int32_t array);  // FIGURE_INSTANCE (22): @4, kind @20
                                                          // descending, texts @8 folded, @0
void sort_any_by_id(int32_t array);                    // ANY_INSTANCE (154): figure number @72
void sort_any_by_connection_and_type(int32_t array);   // ANY_INSTANCE (154): @80, @76, kind @0
void sort_devices_by_numbers(int32_t array);           // XDEVICE_HOLDER (352): @73, type @42, @69
void sort_subcells_for_pin_checks(int32_t array);      // SUBCELL_INSTANCE (50): @0, @30

void elimlong(int32_t array);
int gettrip1(int32_t array, int32_t value, const char* where);

void reset_sorts();

}  // namespace runtime
