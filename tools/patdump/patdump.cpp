// PATDUMP: recreates a pattern source from a stipple file.  Each present
// pattern is rebuilt from its step maps and printed at the smallest of the
// sizes 8, 12 and 24 over which it repeats (old 12 x 12 files at 12), in
// the form PATCOMP reads.
#include "tools/patdump/patdump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/stipfile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/celllib/flags.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"
#include "tools/common/outdir.h"

namespace {

namespace sf = formats::stipfile;

constexpr double kVersion = 4.01;

const char kUsage[] =
    "\nUsage:   PATDUMP [[path\\]file_name] [/h]\n"
    "   path       Directory containing file -- defaults to current directory.\n"
    "   file_name  Name of .STI file -- the .STI is optional\n"
    "   /h         Print help message and exit.\n";

// The smallest print size p of a 24 x 24 tile: every row i equals the rows
// i + p, i + 2p, ... and every column j the columns j + p, j + 2p, ...
int print_size(const sf::Tile& t) {
  if (t.size != sf::kTile) return t.size;
  for (int p : {8, 12}) {
    bool ok = true;
    uint32_t mask = (1u << p) - 1;
    for (int i = 0; i < sf::kTile && ok; ++i) {
      uint32_t r = t.rows[size_t(i)];
      if (r != t.rows[size_t(i % p)]) ok = false;
      for (int k = p; k < sf::kTile && ok; k += p)
        if (((r >> k) & mask) != (r & mask)) ok = false;
    }
    if (ok) return p;
  }
  return sf::kTile;
}

[[noreturn]] void stop(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

}  // namespace

int patdump_main(int argc, char** argv) {
  tools::reset_console();
  tools::console().usage = kUsage;
  std::fprintf(stderr, "PATDUMP version %.2f\n", kVersion);
  tools::celllib::CommandWords words = tools::celllib::scan_words(argc, argv, "h");
  for (const tools::FlagWord& f : words.flags) {
    if ((f.letter | 0x20) == 'h') tools::usage_exit("^Purpose: PATDUMP recreates a .DAT file from a .STI file.\n");
    tools::usage_exit("^Invalid option flag: /%c ", f.letter);
  }
  std::string input;
  FILE* in = nullptr;
  if (!words.positional.empty()) {
    input = tools::force_extension(words.positional[0], ".STI");
    errno = 0;
    in = tools::open_file(input, "rb");
    if (!in) {
      int err = errno;
      std::printf("Could not open file %s\n", input.c_str());
      std::printf("System reports: %s\n", std::strerror(err));
      return 10;
    }
  } else {
    in = tools::prompt_open_file("Enter .STI file name: ", input, ".STI", true, "rb");
  }
  std::string bytes;
  bool read_failed = !tools::read_and_close(in, bytes);
  if (read_failed) stop("Error reading .STI file\n");
  // A file too short for its header is no stipple file: nothing failed to read.
  if (bytes.size() < sf::kHeaderSize) stop(tools::format("File %s is not a stipple file", input.c_str()) + "\n");

  const sf::Header h = sf::decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
  if (h.tag != sf::kTag && h.tag != sf::kOldTag) stop(tools::format("File %s is not a stipple file", input.c_str()) + "\n");
  if (h.version > sf::kVersion)
    stop(tools::format("%s was created by an incompatible version of PATCOMP", input.c_str()) + "\n");
  if (h.count > sf::kOldMaxPatterns)
    stop(tools::format("Stipple file contains too many (%d) patterns.", int(h.count)) + "\n");
  sf::StippleImage img;
  try {
    img = sf::decode_stipple_file(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } catch (const formats::FormatError&) {
    // The file was read whole: what is wrong is its content.
    stop(tools::format("File %s is damaged: its patterns lie beyond its end\n", input.c_str()));
  }
  for (size_t i = 0; i < 2 && i < img.presence.size(); ++i) img.presence[i] = 0;
  int present = 0;
  for (uint8_t p : img.presence) present += p ? 1 : 0;
  std::printf("Decoding %d %dx%d patterns.\n", present, h.tile(), h.tile());

  std::string out_name = platform::replace_extension(platform::file_name_of(input), "DAT");
  if (platform::resolve_existing(out_name)) {
    std::printf("Could not open output file %s\n", out_name.c_str());
    stop("File already exists!\n");
  }
  std::string text;
  for (size_t num = 0; num < img.presence.size(); ++num) {
    if (!img.presence[num]) continue;
    sf::Tile t;
    try {
      t = sf::decode_pattern(img.patterns[num].data(), h.tile());
    } catch (const formats::FormatError&) {
      stop(tools::format("File %s is damaged: pattern %zu cannot be decoded\n", input.c_str(), num));
    }
    int p = print_size(t);
    text += tools::format("#%zu\n", num);
    for (int r = 0; r < p; ++r) {
      for (int c = 0; c < p; ++c) text += t.cell(r, c) ? "X  " : ".  ";
      text += "\n";
    }
    text += "\n";
  }
  if (!tools::write_output(out_name, text, {"Could not open output file %s\n", "Error writing file %s\n", true}))
    return 10;
  std::printf("Output written to file %s\n", out_name.c_str());
  return 0;
}
