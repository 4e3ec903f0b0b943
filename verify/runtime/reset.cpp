/*
 * Runs the modules' own resets in one fixed sequence, messages last.
 */
#include "verify/runtime/runtime.h"

namespace runtime {

void reset_runtime() {
  reset_sorts();
  reset_holdtext();
  // Virtual arrays are set up after the heap, so they are reset before it.
  reset_virtual();
  reset_newheap();
  reset_timers();
  reset_cmdtoken();
  reset_tokens();
  reset_textread();
  reset_binfiles();
  reset_textwrit();
  reset_console();
  reset_utility();
  reset_filename();
  reset_textutil();
  reset_messages();
}

}  // namespace runtime
