// The debug log ("tavo.dbg" in the working directory) and the window-message
// trace, switched on by TAVO$DEBUG and its siblings at start and by TEST
// TRACE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace editor::ui {

struct DebugState {
  bool on = false, flush = false, messages = false, escape = false, trace = false, palette = false, paint = false,
       term = false, loop = false;
  bool test_trace = false;  // TEST TRACE ON
  FILE* file = nullptr;
};
extern DebugState dbg;

// Reads the switches from the environment and writes the log's first lines.
void init_debug_log(const std::string& command_line);
void close_debug_log();
void dbg_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Message and scroll-code names (the text lives until the next call).
const char* message_name(unsigned number);
const char* scroll_code_name(int code);
void trace_window_message(const std::string& class_name, unsigned msg, intptr_t wp, intptr_t lp,
                          const std::string& focus_class = "NULL");

}  // namespace editor::ui
