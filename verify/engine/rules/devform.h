// Device formation.  A device is recognised from an identification (ID)
// polygon and the items of up to ten component layers that touch it.  The
// first step (DEVICE.1, BRIDGE.1) finds the touching pairs per component;
// the second (DEVICE.2, BRIDGE.2) turns each ID polygon with its items into
// a candidate, checks counts and sizes, and forms it: a bridge becomes a
// copy of its ID polygon on the device layer, a device goes to the program's
// output_device hook.  A polygon that forms nothing is copied to the failure
// layer and, up to the run's detail limit, described in the log.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"
#include "verify/engine/rules/devrecords.h"

namespace engine {

// Switches of the run that formation reads: trace logs every test of a
// candidate (while a debug stream is open); with lenient_measure a terminal
// missing from the corner method is logged instead of stopping the run.
struct DeviceFormSettings {
  int trace = 0;
  int lenient_measure = 0;
};
extern DeviceFormSettings device_form_settings;

// DEVICE.1 and BRIDGE.1.
void dodev1(const formats::rulefile::Action& action);
// DEVICE.2 and BRIDGE.2.
void dodev2(const formats::rulefile::Action& action);

// An ID polygon that forms no device: counted, described in the log up to
// the detail limit, copied to the failure layer when one is given.  reason
// may be null; where is the location text logged when there is no reason.
void report_device_error(const POLYGON_LIST& polygon, int32_t id_layer, int32_t failure_layer, const char* reason,
                         const char* where);
// A formed bridge: its ID polygon copied to the device layer (0: none).
void copy_formed_id_polygon(const POLYGON_LIST& polygon, int32_t id_layer, int32_t device_layer, const char* where);

// Area and perimeter of the items of component `component` of the candidate
// (all of them summed); exactly_one demands a single item.  summary, first
// and count may be null; polygons (0 none) receives every measured polygon,
// first and count its range there.  1 when measured.
int measure_component(int32_t comp_list, int component, const formats::rulefile::Action& action,
                      const DEV_CANDIDATE& candidate, int exactly_one, double* area, double* perimeter,
                      COMPONENT_SUMMARY* summary, int32_t* first, int32_t* count, int32_t polygons);
// Length and width of the candidate from the items of components first and
// second (one item each, or two of one component when they are equal) into
// the candidate; record sets bit 0 of its measured byte when anything was
// measured.  1 when measured.
int measure_length_width(int32_t comp_list, int first, int second, const formats::rulefile::Action& action,
                         DEV_CANDIDATE& candidate, int record);

// ID polygons that failed to form devices in the whole run.
int32_t get_device_error_count();

// Binary search of an association array sorted by connection: the index of
// the connection's record (copied to out when given) or -1 (out zeroed).
int32_t getconna(int32_t associations, int32_t connection, CONNECTION_ASSOCIATION* out);

// The run of equal connection numbers in [first, last] (last < 0 or past
// the end: the end) of an array sorted by connection: 18-byte connection
// names (gettbyco) or polygon lists (getbycon).  (0, 0) when absent.
struct IndexRange {
  int32_t first = 0;
  int32_t count = 0;
};
IndexRange gettbyco(int32_t connection_names, int32_t connection, int32_t first, int32_t last);
IndexRange getbycon(int32_t polygons, int32_t connection, int32_t first, int32_t last);

// Orders part entries by (node, connection) by adjacent exchange; true when
// anything moved.
bool sort_parts_by_node(int32_t count, DEVICE_PART_ENTRY* parts);

// The device output's name of a device: the first identifier text among its
// texts (kinds 1 and 16), else the name of its type in the rule file's
// device names (`name_index` into them; below 0: none, an empty name).
// The whole name: a caller that keeps it in the device record's 33 bytes
// refuses a longer one rather than cutting it.  Valid until the next call.
const char* instname(const DEVICES& device, int32_t device_texts, int32_t name_index);

void reset_devform();

}  // namespace engine
