// The verification runtime library: everything the rule compilers, the
// checker and the extractor take from it.  Modules may also be included one by
// one.
#pragma once

#include "verify/runtime/binfiles.h"
#include "verify/runtime/cmdtoken.h"
#include "verify/runtime/console.h"
#include "verify/runtime/diag.h"
#include "verify/runtime/filename.h"
#include "verify/runtime/holdtext.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/newheap.h"
#include "verify/runtime/sorts.h"
#include "verify/runtime/textread.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/textwrit.h"
#include "verify/runtime/timers.h"
#include "verify/runtime/tokens.h"
#include "verify/runtime/utility.h"
#include "verify/runtime/virtual.h"

namespace runtime {

// Closes every stream and file of the library and puts every module back in
// its starting state (the program hooks and the console writer stay).
void reset_runtime();

}  // namespace runtime
