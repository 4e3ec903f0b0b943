/*
 * Gives end-to-end tests a private directory tree and runs programs in it, capturing exit code,
 * standard output and standard error. Each TempDir has a work directory, where the program runs
 * and the test's files live, and a scratch directory for the redirected streams, so captures never
 * show up in list(). run() and run_path() start a child process and poll it against a deadline.
 * run_in_process() calls an entry point inside the test process instead, so it must swap the
 * environment, current directory and descriptors 0 to 2, then put them back before it reads the
 * captures.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace e2e {

std::string bin_dir() { return TAVO_BIN_DIR; }
std::string test_bin_dir() { return TAVO_TEST_BIN_DIR; }
std::string source_dir() { return TAVO_SOURCE_DIR; }
std::string data_path(const std::string& rel) { return source_dir() + "/tests/data/" + rel; }

// ---- TempDir ------------------------------------------------------------------

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tavo-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so root_ can only be taken from tmpl after this
  // call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
  root_ = tmpl;
  work_ = root_ + "/work";
  scratch_ = root_ + "/scratch";
  fs::create_directory(work_);
  fs::create_directory(scratch_);
}

TempDir::~TempDir() {
  if (platform::get_env("TAVO_KEEP_TEMP")) {
    std::cerr << "kept " << root_ << "\n";
    return;
  }
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempDir::file(const std::string& name) const { return work_ + "/" + name; }

void TempDir::write(const std::string& name, const std::string& contents) const {
  fs::path p = file(name);
  // A name may hold subdirectories: "a/b.txt" first creates work/a.
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + p.string());
  std::fwrite(contents.data(), 1, contents.size(), f);
  std::fclose(f);
}

void TempDir::copy_in(const std::string& from, const std::string& name) const {
  fs::path p = file(name);
  fs::create_directories(p.parent_path());
  fs::copy_file(from, p, fs::copy_options::overwrite_existing);
}

std::string TempDir::read(const std::string& name) const {
  // A missing file and an empty one both read as ""; exists() tells them apart.
  return platform::read_file(file(name)).value_or("");
}

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> out;
  for (auto& e : platform::list_directory(work_)) out.push_back(e.name);
  return out;
}

// ---- running ------------------------------------------------------------------

namespace {

// With inherit_env the list holds only the additions from opts.env; without it, it is the child's
// entire environment, matching replace_env in run_path().
std::vector<std::string> child_env(const RunOptions& opts) {
  std::vector<std::string> env;
  if (!opts.inherit_env) {
    for (const char* keep : {"PATH", "HOME", "LANG", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "LSAN_OPTIONS"}) {
      // A value set by the test wins, and the name enters the list only once.
      if (opts.env.count(keep)) continue;
      if (auto v = platform::get_env(keep)) env.push_back(std::string(keep) + "=" + *v);
    }
  }
  for (auto& [k, v] : opts.env) env.push_back(k + "=" + v);
  return env;
}

std::string slurp(const std::string& name) { return platform::read_file(name).value_or(""); }

}  // namespace

RunResult run_path(const std::string& path, const TempDir& dir, const RunOptions& opts) {
  platform::SpawnOptions so;
  so.working_dir = dir.path();
  so.extra_env = child_env(opts);
  so.replace_env = !opts.inherit_env;
  std::string in_name = dir.scratch() + "/stdin";
  std::string out_name = dir.scratch() + "/stdout";
  std::string err_name = dir.scratch() + "/stderr";
  // An empty input string still makes a stdin file; only an absent one selects the null device.
  if (opts.input) {
    platform::write_file_atomic(in_name, *opts.input);
    so.stdin_file = in_name;
  } else {
    so.stdin_null = true;
  }
  so.stdout_file = out_name;
  so.stderr_file = err_name;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());

  RunResult r;
  // A program just linked can be refused for a moment while the file is
  // still held open for writing; try again briefly before giving up.
  pid_t pid = platform::start_program(argv, so);
  // At most 50 retries 20 ms apart, so about one second; any other errno ends the loop at once.
  for (int tries = 0; pid < 0 && errno == ETXTBSY && tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid = platform::start_program(argv, so);
  }
  if (pid < 0) {
    r.err = "cannot start " + path + ": " + std::strerror(errno);
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
  int status = 0;
  for (;;) {
    // WNOHANG makes waitpid return 0 while the child still runs, which falls through to the
    // deadline test and the 2 ms sleep.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A signal death follows the shell convention: SIGKILL (9) after a timeout gives 137, with
  // timed_out set as well.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  r.out = slurp(out_name);
  r.err = slurp(err_name);
  return r;
}

RunResult run(const std::string& program, const TempDir& dir, const RunOptions& opts) {
  return run_path(bin_dir() + "/" + program, dir, opts);
}

int open_descriptors() { return int(platform::list_directory("/proc/self/fd").size()); }

// The timeout_seconds and inherit_env options are not consulted here: the entry runs on the
// calling thread until it returns.
RunResult run_in_process(platform::ProgramEntry entry, const std::string& argv0,
                         const TempDir& dir, const RunOptions& opts) {
  std::string in_name = dir.scratch() + "/stdin";
  std::string out_name = dir.scratch() + "/stdout";
  std::string err_name = dir.scratch() + "/stderr";
  platform::write_file_atomic(in_name, opts.input.value_or(""));

  // Environment changes, remembered to be undone.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
  // An empty optional records that the variable was unset, so the restore loop removes it rather
  // than setting it to "".
  for (auto& [k, v] : opts.env) {
    saved_env.emplace_back(k, platform::get_env(k));
    platform::set_env(k, v);
  }
  for (const std::string& k : opts.unset_env) {
    // A name in both lists stays set. Skipping it also keeps one saved value per name; a second
    // would record the temporary value and be restored last.
    if (opts.env.count(k)) continue;
    saved_env.emplace_back(k, platform::get_env(k));
    platform::unset_env(k);
  }
  std::string old_cwd = platform::current_directory();
  if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir.path());

  // Output the test has buffered must leave before descriptors 1 and 2 change, or it would land in
  // the capture files.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  int saved_fd[3] = {::dup(0), ::dup(1), ::dup(2)};
  int in_fd = ::open(in_name.c_str(), O_RDONLY);
  int out_fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err_fd = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
  // Input an earlier run left unread in stdin's buffer is dropped.
  ::__fpurge(stdin);
  // Purging drops buffered bytes but not the end-of-file flag; stdin and std::cin each keep their
  // own, so both are cleared.
  std::clearerr(stdin);
  std::cin.clear();

  std::vector<std::string> args{argv0};
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must not change until the entry returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  RunResult r;
  r.exit_code = platform::run_entry(entry, int(args.size()), argv.data());

  // The entry's buffered output has to be flushed while 1 and 2 still point at the capture files.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved_fd[fd], fd);
    ::close(saved_fd[fd]);
  }
  ::__fpurge(stdin);
  std::clearerr(stdin);
  std::cin.clear();
  if (::chdir(old_cwd.c_str()) != 0) throw std::runtime_error("cannot return to " + old_cwd);
  for (auto& [k, v] : saved_env) {
    if (v) platform::set_env(k, *v);
    else platform::unset_env(k);
  }
  r.out = slurp(out_name);
  r.err = slurp(err_name);
  return r;
}

}  // namespace e2e
