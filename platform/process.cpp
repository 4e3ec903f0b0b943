/*
 * Finds a program, starts it with posix_spawn and turns its wait status into a single number.
 * start_program resolves argv[0], lays out the redirections and the environment, and returns a pid
 * that should then go to wait_program, which reaps the child. run_program does both steps, and the
 * shell variants only build an argument vector for the same route.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

extern char** environ;

namespace platform {

namespace {

// Holds the null-terminated pointer array that posix_spawn takes. The pointers lead into the
// strings of store, so the object must outlive the call, and must not be copied or have store
// changed.
struct CArgs {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit CArgs(std::vector<std::string> v) : store(std::move(v)) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char** get() { return ptrs.data(); }
};

std::vector<std::string> build_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    // Names are compared up to the '=', so an extra "PATH=/x" drops the inherited PATH instead of
    // leaving two entries.
    std::string_view key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (auto& x : extra)
      if (std::string_view(x).substr(0, x.find('=')) == key) replaced = true;
    if (!replaced) env.emplace_back(kv);
  }
  for (auto& x : extra) env.push_back(x);
  return env;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  for (auto& dir : split_path_list(get_env_or("PATH", "/usr/bin:/bin"))) {
    std::string full = join_path(dir, name);
    // X_OK also succeeds on a directory that may be searched, hence the second test.
    if (::access(full.c_str(), X_OK) == 0 && !is_directory(full)) return full;
  }
  return std::nullopt;
}

pid_t start_program(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  auto path = find_program(argv[0]);
  if (!path) {
    errno = ENOENT;
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries out these actions in the order added: with both stdin options set the file
  // wins, and relative redirection names are opened before the change of directory.
  if (opts.stdin_null) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (opts.stdin_file)
    posix_spawn_file_actions_addopen(&fa, 0, opts.stdin_file->c_str(), O_RDONLY, 0);
  if (opts.stdout_file)
    posix_spawn_file_actions_addopen(&fa, 1, opts.stdout_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (opts.stderr_file)
    posix_spawn_file_actions_addopen(&fa, 2, opts.stderr_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opts.working_dir.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&fa, opts.working_dir.c_str());
#endif
  }
  CArgs args(argv);
  CArgs env(opts.replace_env ? opts.extra_env : build_env(opts.extra_env));
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &fa, nullptr, args.get(), env.get());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // posix_spawn returns its error number rather than setting errno, so it is copied over.
    errno = rc;
    return -1;
  }
  return pid;
}

int wait_program(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    // A signal handled in this process can interrupt the wait while the child still runs.
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Signal 9 gives 137, the same as a program that exits with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int run_program(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  pid_t pid = start_program(argv, opts);
  if (pid < 0) return -1;
  return wait_program(pid);
}

std::string command_shell() {
  auto sh = get_env("SHELL");
  if (sh && !sh->empty() && ::access(sh->c_str(), X_OK) == 0) return *sh;
  return "/bin/sh";
}

pid_t start_shell(const std::string& command, const SpawnOptions& opts) {
  return start_program({command_shell(), "-c", command}, opts);
}

int run_shell(const std::string& command, const SpawnOptions& opts) {
  return run_program({command_shell(), "-c", command}, opts);
}

std::string self_executable() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminating null and returns the length, so the buffer is cut to it.
  buf.resize(size_t(n));
  return buf;
}

std::string self_directory() {
  std::string exe = self_executable();
  std::string dir = directory_of(exe);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace platform
