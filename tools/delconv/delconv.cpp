// delconv: renames the cell files of an older naming scheme.  Every .DEL file
// of the current directory is copied unchanged to a .CEL file named after
// the long cell name stored in its header, after asking before a .CEL file
// that exists already is replaced.
#include "tools/delconv/delconv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/bytes.h"
#include "formats/cellfile.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace {

namespace cf = formats::cellfile;

const char kNotice[] =
    "\nThis program converts all .DEL files in the current directory\nto .CEL files.  The original .DEL files are "
    "not destroyed.\nHowever, the new .CEL files will have long cell names that will\nconfuse TAVO32.  (TAVO32 will "
    "actually see the Windows supplied\nshort file names and think that they are cell names.)  For this\nreason we "
    "strongly recommend that you:\n\n**** DO NOT RUN THIS PROGRAM IN AN TAVO32 LIBRARY DIRECTORY ****\n\nInstead "
    "you should copy all .CEL and .DEL files from your TAVO32\nlibrary to a new directory and then run DELCONV in "
    "this new\ndirectory.\n\n";

void discard_pending_keys() {
  if (!platform::stdin_is_terminal()) return;
  while (platform::poll_key() != platform::kNoKey) {
  }
}

// One key: from the terminal, read raw; otherwise the first character of the
// next input line.  At the end of the input the program ends ("**** exit ****").
char read_one_key() {
  std::fflush(stdout);
  if (platform::stdin_is_terminal()) {
    int k = platform::read_key();
    if (k == platform::kNoKey) tools::end_of_input_exit();
    return char(k);
  }
  std::string line = tools::read_answer(99);
  return line.empty() ? '\n' : line[0];
}

// "Hit any key to continue." waits only for a person at a terminal.
void hit_any_key() {
  std::printf("Hit any key to continue.\n");
  std::fflush(stdout);
  if (platform::stdin_is_terminal()) platform::read_key();
}

std::string stamp(const std::string& path) {
  auto t = platform::file_mtime(path);
  return t ? platform::time_text(*t) : std::string(24, ' ');
}

enum class Outcome { kConverted, kFailed, kSkipped, kQuit };

Outcome convert(const std::string& input) {
  formats::FileReader in;
  errno = 0;
  if (!in.open(input)) {
    std::printf("\nCould not open file: %s\n", input.c_str());
    std::printf("System reports: %s\n", std::strerror(errno));
    return Outcome::kFailed;
  }
  uint8_t head[cf::kHeaderSize] = {};
  if (in.size() < cf::kHeaderSize) {
    // The file ends inside the header: no read failed, the file is cut short.
    std::printf("\nError reading header in file: %s\n", input.c_str());
    std::printf("System reports: %s\n", "The file is damaged: it ends inside the cell header");
    return Outcome::kFailed;
  }
  in.read_at(0, head, cf::kHeaderSize);
  cf::CellHeader h = cf::decode_header(head, cf::kHeaderSize);
  std::string name = formats::decode_fixed_name(head + 104, cf::kLongNameSize);
  // The cell name becomes a file name: it must not lead anywhere but into
  // this directory.
  if (h.tag != "TAVO-32" || name.empty() || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name == "." || name == "..") {
    std::printf("\nImproper header in file: %s\n", input.c_str());
    return Outcome::kFailed;
  }
  // A cell named like a device (LPT1 ...) lives in @NAME.CEL, where the
  // editor looks for it.
  std::string output = tools::cell_file_name(name);
  if (platform::exists(output)) {
    std::printf("\n****** .CEL file already exists ******\n");
    std::string ti = stamp(input), to = stamp(output);
    std::printf("   Input file:  %s  %s\n", input.c_str(), ti.c_str());
    std::printf("   Output file: %s  %s\n", output.c_str(), to.c_str());
    auto mi = platform::file_mtime(input), mo = platform::file_mtime(output);
    if (mi && mo && *mi != *mo) std::printf("   %s is newer\n", *mi > *mo ? input.c_str() : output.c_str());
    discard_pending_keys();
    std::printf("Overwrite existing .CEL file (Y, N, or Q)? ");
    for (;;) {
      char k = read_one_key();
      if (k == '\n' || k == '\r') continue;
      std::printf("%c\n", k);
      if (k == 'Y' || k == 'y') break;
      if (k == 'N' || k == 'n') return Outcome::kSkipped;
      if (k == 'Q' || k == 'q') return Outcome::kQuit;
    }
  }
  platform::AtomicFile out;
  errno = 0;
  if (!out.open(output, true)) {
    std::printf("\nCould not open file: %s (%s)\n", output.c_str(), input.c_str());
    std::printf("System reports: %s\n", std::strerror(errno));
    return Outcome::kFailed;
  }
  std::printf("Converting %s => %s\n", input.c_str(), output.c_str());
  uint8_t block[1024];
  for (uint64_t at = 0; at < in.size(); at += sizeof block) {
    size_t n = size_t(std::min<uint64_t>(sizeof block, in.size() - at));
    try {
      in.read_at(at, block, n);
    } catch (const formats::FormatError&) {
      std::printf("Error reading file: %s\n", input.c_str());
      std::printf("System reports: %s\n", std::strerror(errno ? errno : EIO));
      return Outcome::kFailed;
    }
    if (!out.write(block, n)) {
      std::printf("Error writing file: %s\n", output.c_str());
      std::printf("System reports: %s\n", std::strerror(errno ? errno : EIO));
      return Outcome::kFailed;
    }
  }
  if (!out.commit()) {
    std::printf("Error closing file: %s\n", output.c_str());
    std::printf("System reports: %s\n", std::strerror(errno ? errno : EIO));
    return Outcome::kFailed;
  }
  return Outcome::kConverted;
}

}  // namespace

int delconv_main(int, char**) {
  tools::reset_console();
  std::printf("%s", kNotice);
  discard_pending_keys();
  std::printf("Continue (Y or N)? ");
  char k = read_one_key();
  if (platform::stdin_is_terminal()) std::printf("%c", k);
  if (k != 'Y' && k != 'y') {
    std::printf("\n");
    return 0;
  }
  std::printf("\n");
  int found = 0, converted = 0, failed = 0;
  for (const platform::DirEntry& e : platform::list_directory(".", "*.DEL")) {
    if (e.is_dir) continue;
    ++found;
    Outcome o = convert(e.name);
    if (o == Outcome::kConverted) ++converted;
    if (o == Outcome::kQuit) break;
    if (o == Outcome::kFailed) {
      ++failed;
      hit_any_key();
    }
  }
  std::printf("Summary:\n");
  std::printf("   %3d .DEL file(s) found\n", found);
  std::printf("   %3d file(s) successfully converted\n", converted);
  if (found != converted) std::printf("   %3d FILE(S) WERE NOT BE CONVERTED\n", found - converted);
  // A file that failed makes the run fail, though the others were done; a file
  // the user chose to keep (or left after Q) is no failure.
  return failed > 0 ? 10 : 0;
}
