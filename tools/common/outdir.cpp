/*
 * Picks the directory for an output, tells the user about it, and writes the output in one piece.
 * The OutputDirectory filled by the search is handed to the path and report functions, which both
 * take an empty dir as the current directory. Writing stands apart from that choice and accepts
 * whatever path it is given.
 */
#include "tools/common/outdir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/common/console.h"

namespace tools {

OutputDirectory find_output_directory() {
  OutputDirectory d;
  auto user = platform::get_env("TAVO_USER");
  if (!user) return d;
  d.tavo_user_set = true;
  d.tavo_user = *user;
  // A value of "/home/u;" becomes "/home/u"; a second ';' would stay.
  if (!d.tavo_user.empty() && d.tavo_user.back() == ';') d.tavo_user.pop_back();
  d.auxil = platform::join_path(platform::normalize_separators(d.tavo_user), "AUXIL");
  if (directory_exists(d.auxil)) d.dir = d.auxil;
  return d;
}

std::string output_path(const OutputDirectory& d, const std::string& name) {
  return d.dir.empty() ? name : platform::join_path(d.dir, name);
}

void report_output_directory(const OutputDirectory& d) {
  if (!d.dir.empty()) {
    std::printf("Environment variable TAVO_USER=%s\n", d.tavo_user.c_str());
    return;
  }
  if (!d.tavo_user_set) {
    std::printf("Environment variable TAVO_USER does not exist.\n");
  } else {
    std::printf("Environment variable TAVO_USER=%s\n", d.tavo_user.c_str());
    std::printf("Directory %s does not exist.\n", d.auxil.c_str());
  }
  std::printf("The output file will created in the current directory.\n\a");
}

bool write_output(const std::string& path, std::string_view bytes, const OutputMessages& m) {
  platform::AtomicFile out;
  errno = 0;
  if (!out.open(path, true)) {
    // Saved at once, because printf may change errno before the reason is printed.
    int err = errno;
    std::printf(m.open_failed, path.c_str());
    std::printf("System reports: %s\n", std::strerror(err));
    return false;
  }
  if (!out.write(bytes.data(), bytes.size()) || !out.commit()) {
    int err = errno;
    std::printf(m.write_failed, path.c_str());
    // With errno still 0 the reason printed is EIO, not the text for "no error".
    if (m.reason_after_write) std::printf("System reports: %s\n", std::strerror(err ? err : EIO));
    out.discard();
    return false;
  }
  return true;
}

}  // namespace tools
