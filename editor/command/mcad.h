// The editor's main module: the program entry, the main window and its
// procedure, and the loops in which the editor waits.  Commands run inside
// the main window's procedure when its private messages arrive; every wait
// for the user is a nested loop on the same thread.
#pragma once

#include "platform/ui/ui.h"

namespace editor {

// The program entry of tavo32.
int tavo32_main(int argc, char** argv);

platform::ui::Hwnd main_window();
// The outermost loop: returns the exit code carried by the quit message.
int EventLoop();
// A nested wait that ends when the completion flag is set (timer 3 wakes it
// every 150 ms to notice a flag set without a message).
void ModelessLoop(const char* name);
void complete_wait();
// Dispatches everything queued, then returns.
void Sync();
void Sync1();

// Puts every module back as at program start (program start and tests).
void reset_editor();
// The exit clean-up: flushes the journal and closes every file.
void Cleanup();

}  // namespace editor
