// The command pump and the command queue.  Every command line, typed, read
// from a command file, queued by the editor itself or replayed from a
// journal, passes through next_command, which puts it into cmd_line and posts
// it to the main window; run_command_line then feeds each command of the line
// to the dispatcher.  Window messages are served between any two lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor {

struct QueueEntry {
  std::string text;
  uint8_t level = 0;
  uint8_t kind = 0;  // 1: the forced exit queued by EXIT
};

struct PumpState {
  std::vector<QueueEntry> queue;  // a stack: the entry queued last is taken first
  bool typed_line = false;
  bool queued_line = false;
  uint64_t last_drain_ms = 0;
};
extern PumpState pump;
void reset_pump();

constexpr int kQueueSize = 64;

void queue_command(const std::string& text, int kind = 0);
int next_command(int no_post);
void run_command_line(int length);
// The error routine's share: drops the entries not below the current level,
// asking before it drops the forced exit.
void discard_queue_above_level();

}  // namespace editor
