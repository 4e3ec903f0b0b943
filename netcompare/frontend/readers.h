// The readers of the comparer's inputs: environment and command line, the
// dot and star commands shared by the SPICE dialects, parameter expressions,
// the four schematic netlist readers, and the debug dumps of the tables.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "netcompare/frontend/netdb.h"

namespace zov {

// Environment and command line.
void read_environment();
void parse_zov_command_line(int argc, char** argv);
void parse_duz_command_line(int argc, char** argv);
[[noreturn]] void report_command_format();

// Parameter expressions.
struct ParsedExpression;
ParsedExpression* parse_param_expression(const std::string& text, size_t line_offset);
double evaluate_expression(ParsedExpression* e, SubcktRecord* subckt, const NameTable& globals);
double evaluate_parameter_token(const std::string& token);
void reset_expressions();

// Dot and star commands.
void parse_subckt_command(std::string& buf, int n);
void parse_ends_command();
void parse_external_command(std::string& buf, int n);
void parse_param_command(std::string& buf, int n);
void parse_global_command(std::string& buf, int n);
void parse_include_command(std::string& buf);
void dispatch_star_command(std::string& buf, int n);
void connect_device_pins(DeviceRecord* d, std::string& buf, int count);
void connect_device_pin(DeviceRecord* d, const std::string& node, int pin);
// Start loading what connecting nodes will read: a node's index slot (asked
// a line ahead), then, once the slots are near, the nets themselves.  Only
// hints: nothing is looked up or changed.
void prefetch_net_slot(const std::string& node);
void prefetch_net_slot(const char* text, size_t length);  // the name as written, not yet in capitals
void prefetch_net_records(const std::string* nodes, int count);
void prefetch_net_records(const std::string& a, const std::string& b);
NetRecord* find_or_make_net(const std::string& raw_name, bool connect_flag);
int count_device_terminals(ModelRecord** model_slot, int nodes);
void set_device_field(DeviceRecord* d, const std::string& field, int which);  // 0 L, 1 W, 2 V
ModelRecord* find_model(const std::string& name);
double read_parameter_value(const std::string& field, SubcktRecord* subckt, bool evaluate,
                            ParamRecord* into);

// Schematic readers.
void read_schematic_netlist(const std::string& file, int format);
void parse_schematic_netlist(const std::string& file);
// The dot and element lines of one dialect, for the lines of a layout
// netlist text that are not its own; the dot handler returns true at .END.
bool read_dialect_dot_line(std::string& buf, int n, int format);
void read_dialect_element_line(std::string& buf, int n, int format);

// Subckt instances, shared by the schematic and the layout expansion: an
// instance that passes another number of nets than its subckt has pins
// stops the run; its parameters are bound to the subckt's.
void check_xcard_arguments(SubcktRecord* calling, DeviceRecord* xcard);
void bind_xcard_parameters(SubcktRecord* s, SubcktRecord* calling, DeviceRecord* xcard,
                           double multiplier);

// Debug dumps.
void dump_netlist_tables(const NameTable& subckts);
void dump_flat_netlist(const NameTable& subckts);
void dump_recognized_equivalences();

}  // namespace zov
