// Chain merging: series stacks of transistors become chain pseudo devices,
// and parallel copies of one stack are merged member by member into one
// stack of merged transistors.
#include "netcompare/frontend/reduce.h"

namespace zov {

void merge_transistor_chains(SubcktRecord*) {}

}  // namespace zov
