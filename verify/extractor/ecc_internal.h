// What the electrical checks share among their modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/engine/framework/figlookup.h"
#include "verify/engine/geometry/connect.h"
#include "verify/extractor/checks.h"

namespace extractor {

// The text of a text holder.
std::string holder_text(int32_t holder);
std::string fold(const std::string& text);
// One flag per rule layer: the layer carries node labels.
std::vector<uint8_t> net_label_flags();
std::vector<engine::CONNECTED_PAIR> read_pairs(int32_t array);
// A terminal label "OR g:n:<prefix>node:name" or "XOR:g:<prefix>node:name";
// false (the record zeroed) for any other text or without a node prefix.
bool parse_terminal(const std::string& text, TERMINAL* record);
// A one-line description of a found figure.
std::string describe_item(const engine::ANY_INSTANCE& item);
// Outlines a found figure on the layer with a label.
void outline_found(const engine::ANY_INSTANCE& item, int layer, const char* label);
// The name may lie on several nodes: the no-connection net, a disjoint or an
// unconnected net.
bool may_lie_on_several_nodes(const std::string& name);
bool is_unconnected_net(const std::string& name);
// The unconnected-node size in the engine's units (set by the check driver).
int32_t& unconnected_size();
// The switches from the run's command line, while a run is under way.
void take_run_settings();
// Adds to the run's figure pairs the links of a node's figures: the pairs of
// them that touch where the connect rules join their layers.  Returns the
// number added.
int32_t save_node_links(int32_t cell, const std::vector<engine::FIGURE_INSTANCE>& figures);
void report_short(int32_t cell, int32_t node, const std::string& name, const std::string& text);
void reset_shorts();
void reset_device_checks();
void reset_node_search();

}  // namespace extractor
