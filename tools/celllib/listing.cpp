/*
 * Carries out the shared start and end of the cell-listing tools. start_listing clears the library
 * and console state, turns the command words into settings, settles on one cell that has a file,
 * and then fills the directory table, the file list and the subcell data held in lib(). Those last
 * steps depend on each other and must keep their order. finish_listing prints from the counts left
 * in lib(), so it must run after start_listing and before the library is reset again.
 */
#include "tools/celllib/listing.h"

#include <cstdio>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/celllib/celllib.h"
#include "tools/celllib/flags.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace tools::celllib {

namespace {

struct CellArgument {
  std::string dir;   // the directory part, "." when none was given
  std::string cell;  // upper case
};

bool cell_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '_' ||
         c == '#';
}

// Checks a typed [path/]cell name; the error text, or nothing when it names
// an existing cell file.
std::optional<std::string> check_cell(const ListingProgram& prog, const std::string& typed, CellArgument& arg) {
  std::string text;
  // Quotes go and '\' becomes '/' before the split, so that one search for the last '/' is enough:
  // "lib\nand2" gives the directory "lib/" and the name "nand2".
  for (char c : typed)
    if (c != '"') text += c == '\\' ? '/' : c;
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\n' || text[a] == '\r')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n' || text[b - 1] == '\r')) --b;
  text = text.substr(a, b - a);
  size_t slash = text.rfind('/');
  // The directory keeps its trailing '/', so "/TOP" gives "/" and not the empty string, which
  // stands for the current directory.
  std::string dir = slash == std::string::npos ? "" : text.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (dir.empty()) {
    arg.dir = ".";
  } else {
    arg.dir = platform::absolute_path(dir);
    if (arg.dir.empty()) return std::string("\nImproper path name\n");
    if (!directory_exists(arg.dir)) return format("\nDirectory %s does not exist\n", dir.c_str());
  }
  // The split is at the last '.', so "a.b.c" has the stem "a.b" and fails below on the '.' as an
  // improper character. "TOP." has the extension "." and is refused too.
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (char c : stem) {
    if (c == '*' || c == '?')
      return format("\n%s does not allow wild card characters (* or ?) in the cell name\n", prog.name);
    if (!cell_name_char(c)) return format("\nImproper character '%c' in cell name\n", c);
  }
  if (stem.empty() || stem.size() > kMaxCellName) return std::string("\nImproper cell name\n");
  if (!ext.empty())
    return format("\nfile name extension '%s' NOT allowed\nCell name CANNOT include an extension\n", ext.c_str());
  arg.cell = clean_cell_name(stem);
  // The path is built from the cleaned upper-case name, while resolve_existing may find the file
  // under another spelling; the message shows the built one.
  std::string path = cell_file_path(arg.dir, arg.cell, kExtensions[0]);
  auto found = platform::resolve_existing(path);
  if (!found || !is_plain_file(*found)) return format("\nCould not open %s\n", path.c_str());
  return std::nullopt;
}

}  // namespace

Listing start_listing(const ListingProgram& prog, int argc, char** argv) {
  // Both resets come first: reset_console replaces the whole state, so a usage text stored earlier
  // would be lost.
  reset_library();
  reset_console();
  console().usage = prog.usage;
  std::fprintf(stderr, "%s version 4.03\n", prog.name);
  Listing out;
  LibraryState& st = lib();
  st.program = prog.name;
  // Without 'b' in the letters, the word "/b" counts as a path name, but "-b" still arrives as a
  // flag and is refused in the switch.
  CommandWords words = scan_words(argc, argv, prog.has_bare_flag ? "bdhp" : "dhp");
  for (const FlagWord& f : words.flags) {
    size_t pos = f.value_pos;
    switch (f.letter | 0x20) {
      case 'b':
        if (!prog.has_bare_flag) usage_exit("^Invalid option flag: /%c ", f.letter);
        out.bare = true;
        break;
      case 'd':
        // The default 0 lies outside 1 to 100, so a bare "/d" is an error, whereas a bare "/p"
        // below yields 22.
        st.depth_limit = int(parse_flag_value(f.word, pos, 1, 100, 0));
        break;
      case 'h':
        // The '^' of purpose is skipped because the format supplies its own, which makes
        // usage_exit add the usage text. It throws, so control does not fall into the next case.
        usage_exit("^%s", prog.purpose + 1);
      case 'p':
        st.page_length = int(parse_flag_value(f.word, pos, 10, 99, 22));
        break;
      default:
        usage_exit("^Invalid option flag: /%c ", f.letter);
    }
  }
  if (words.positional.size() > 1) fatal("%s", prog.too_many);

  CellArgument arg;
  if (!words.positional.empty()) {
    if (auto err = check_cell(prog, words.positional[0], arg)) {
      std::fflush(stdout);
      std::fputs(err->c_str(), stderr);
      std::fflush(stderr);
      throw platform::ProgramExit(10);
    }
  } else {
    std::fputs("Enter cell name: ", stderr);
    for (;;) {
      std::string answer = read_answer(kMaxFileName);
      // A refused answer may already have changed arg.dir; that does no harm, as an accepted one
      // sets both fields anew.
      auto err = check_cell(prog, answer, arg);
      if (!err) break;
      std::fputs(err->c_str(), stderr);
      std::fputs("--- Try again or type <Ctrl-C> to exit. ---\n\n", stderr);
      std::fputs("Enter cell name: \a", stderr);
    }
  }
  out.cell = arg.cell;
  set_work_directory(arg.dir);
  read_cell_path();
  if (!out.bare) {
    std::printf("Subcell directories:\n");
    for (size_t i = 0; i < st.dirs.size(); ++i) std::printf("   Path %zu = %s\n", i, st.dirs[i].path.c_str());
    std::printf("\n");
  }
  scan_cell_files(0);
  sort_cell_files();
  out.top = find_cell(out.cell);
  if (out.top < 0) fatal("^Could not open file %s\n", cell_file_path(arg.dir, arg.cell, kExtensions[0]).c_str());
  read_subcells(out.top, 0);
  return out;
}

int finish_listing(const Listing& listing) {
  const LibraryState& st = lib();
  // Missing cells count as listed, each name once however often it is placed.
  int listed = st.cells + st.missing_count;
  if (!listing.bare) {
    std::printf("\nSummary:\n");
    if (st.max_depth == 0) {
      std::printf("   Cell %s does not contain any subcells\n", listing.cell.c_str());
    } else if (st.depth_limit < st.max_depth) {
      std::printf("   %d subells listed to depth %d\n", listed, st.depth_limit);
      std::printf("   The maximum subcell nesting depth is GREATER THAN %d\n", st.depth_limit);
    } else {
      std::printf("   Cell %s contains %d subcells\n", listing.cell.c_str(), listed);
      std::printf("   The maximum subcell nesting depth is %d\n", st.max_depth);
    }
  }
  if (st.missing_count == 0) return 0;
  // In bare mode the warning goes to stderr, which keeps it out of the listing on stdout.
  FILE* out = listing.bare ? stderr : stdout;
  std::fflush(stdout);
  if (st.missing_count == 1) std::fprintf(out, "   *********** There is 1 missing cell ***********\n");
  else std::fprintf(out, "   ********** There are %d missing cells **********\n", st.missing_count);
  if (listing.bare) std::fprintf(out, "This count does NOT include missing subcells of missing cells\n");
  else std::fprintf(out, "The preceding numbers DO NOT include subcells of missing cells\n");
  return 0;
}

}  // namespace tools::celllib
