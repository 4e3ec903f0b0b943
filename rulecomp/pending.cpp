// Statements and reviews that the compiler does not read yet.
#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {
[[noreturn]] void not_yet() { report_token_file_error(0, 0, "Not implemented."); }
}  // namespace

void parse_transistor() { not_yet(); }
void parse_capacitor() { not_yet(); }
void parse_device() { not_yet(); }
void parse_device_cell(int) { not_yet(); }
void parse_area_ratio(const token_record&) { not_yet(); }
void parse_bridge(const token_record&) { not_yet(); }
void review_rules() {}
int review_connections() { return 0; }

}  // namespace rulecomp
