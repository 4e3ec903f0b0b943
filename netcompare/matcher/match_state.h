// State shared by the matcher's modules.
#pragma once

#include "netcompare/frontend/netdb.h"

namespace zov {

const char* netlist_label(int index);

}  // namespace zov
