/*
 * Runs real child programs and in-process entry points to check exit codes, argument passing,
 * environment, console input and system queries. Tests that write files work in a temporary
 * directory, used as the child's working directory, and read the results back from there. It
 * relies on a Unix system with sh, echo and env in their usual places.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/sysinfo.h"
#include "tests/e2e/harness.h"

using namespace platform;

TEST(Process, ExitCodesAndSignals) {
  EXPECT_EQ(run_program({"/bin/sh", "-c", "exit 0"}), 0);
  EXPECT_EQ(run_program({"sh", "-c", "exit 7"}), 7);  // found along PATH
  // The shell sends the signal to itself, as $$ is its own process id. Death by a signal is
  // reported as 128 plus its number, so SIGKILL (9) gives 137.
  EXPECT_EQ(run_program({"/bin/sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
  EXPECT_EQ(run_program({"/bin/sh", "-c", "kill -KILL $$"}), 128 + SIGKILL);
  // A program that cannot be started and an empty argument list both give -1, which no exit status
  // of 0 to 255 can be mistaken for.
  EXPECT_EQ(run_program({"/no/such/program"}), -1);
  EXPECT_EQ(run_program({}), -1);
}

TEST(Process, ArgumentsAreNotReadByAShell) {
  e2e::TempDir t;
  SpawnOptions so;
  so.working_dir = t.path();
  so.stdout_file = t.file("out.txt");
  // The argument reaches the program as one word, metacharacters and all.
  EXPECT_EQ(run_program({"/bin/echo", "a b; touch pwned $(id)"}, so), 0);
  EXPECT_EQ(t.read("out.txt"), "a b; touch pwned $(id)\n");
  // Had a shell split the argument at the semicolon, touch would have left this file in the
  // working directory.
  EXPECT_FALSE(t.exists("pwned"));
}

TEST(Process, ShellCommandAndEnvironment) {
  e2e::TempDir t;
  SpawnOptions so;
  so.working_dir = t.path();
  so.extra_env = {"TAVO$DEBUG=on", "TAVO_PLAIN=yes"};
  so.stdin_null = true;
  // Names that are not shell identifiers (TAVO$DEBUG) reach a program
  // unchanged; some shells drop them from their own environment, so the
  // shell is only asked about a plain name.
  so.stdout_file = t.file("env.txt");
  EXPECT_EQ(run_program({"/usr/bin/env"}, so), 0);
  // The newline put in front lets the search match a whole line even when the variable is the
  // first one listed.
  EXPECT_NE(("\n" + t.read("env.txt")).find("\nTAVO$DEBUG=on\n"), std::string::npos);
  // The next command redirects its own output to a relative name, which lands in the working
  // directory.
  so.stdout_file.reset();
  EXPECT_EQ(run_shell("printf '%s' \"$TAVO_PLAIN\" > seen", so), 0);
  EXPECT_EQ(t.read("seen"), "yes");
  pid_t pid = start_shell("exit 3", so);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_program(pid), 3);

  ASSERT_TRUE(set_env("TAVO$DEBUG", "1"));
  EXPECT_EQ(get_env_or("TAVO$DEBUG", "x"), "1");
  ASSERT_TRUE(unset_env("TAVO$DEBUG"));
  EXPECT_FALSE(get_env("TAVO$DEBUG").has_value());
  EXPECT_EQ(get_env_or("TAVO$DEBUG", "x"), "x");
}

TEST(Process, SelfExecutable) {
  std::string exe = self_executable();
  EXPECT_TRUE(is_regular_file(exe)) << exe;
  EXPECT_EQ(self_directory() + "/" + file_name_of(exe), exe);
}

TEST(Console, NeverBlocksWithoutATerminal) {
  // Tests run with standard input redirected, as CI does.
  if (stdin_is_terminal()) GTEST_SKIP() << "standard input is a terminal";
  // With no terminal there is no key to wait for, so even the reading call must come back at once.
  EXPECT_EQ(read_key(), kNoKey);
  EXPECT_EQ(poll_key(), kNoKey);
}

static int entry_reads_line(int, char**) {
  auto a = read_line();
  auto b = read_line();
  // The input holds two lines, so this third read finds the end and its has_value prints as 0.
  auto c = read_line();
  std::printf("[%s][%s][%d]\n", a ? a->c_str() : "-", b ? b->c_str() : "-", c.has_value());
  throw ProgramExit(4);
}

TEST(Console, ReadLineDropsCarriageReturnAndEndsAtEof) {
  e2e::TempDir t;
  e2e::RunOptions o;
  // The second line has no newline at its end and must still be returned whole.
  o.input = "first\r\nsecond";
  auto r = e2e::run_in_process(entry_reads_line, "reader", t, o);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "[first][second][0]\n");
}

TEST(SysInfo, MemoryClockTimeAndNames) {
  EXPECT_GT(memory_available(), 0u);
  EXPECT_GE(memory_total(), memory_available());
  uint64_t a = clock_ms();
  // Both readings may fall in the same millisecond, so equal values pass.
  EXPECT_GE(clock_ms(), a);
  std::string t = time_text(0);
  EXPECT_EQ(t.size(), 24u) << t;
  EXPECT_EQ(time_text_now().size(), 24u);
  EXPECT_FALSE(user_name().empty());
  EXPECT_FALSE(host_name().empty());
}
