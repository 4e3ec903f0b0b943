// The two programs GCRULES and RULESZARN: their command line, the three hooks
// that the runtime calls (close-up, memory failure, help) and the road of one
// compilation from the rules source to the compiled rule file, its log and,
// for design rules, the tag file.
//
// Every output is written under a temporary name and renamed into place: the
// compiled file and the tag file only after a clean compilation, the log at
// the end of every run, so that a failed run never leaves a half-written file
// in place of a good one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "rulecomp/rulecomp.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// Whatever sets the two programs apart is kept here. compile() and the functions it calls are
// shared, and read their names, titles and kind from the Build in use.
struct Build {
  const char* program;       // banner name when the command line is empty
  const char* version_text;  // "Version 3.57"
  const char* banner_word;   // "DRC"
  int kind;
  const char* scratch_name;
  const char* title;
  int16_t kind_code;
  double version;
  // It also forms the output keyword: "BB" gives BBFILE= and "LL" gives LLFILE=.
  const char* extension;     // of the compiled file: "BB" or "LL"
};

const Build kGcrules{"GCRULES", "Version 3.57", "DRC", rf::kDesignRules, "$GCRVIRT.000", rf::kDesignTitle,
                     rf::kDesignKindCode, rf::kDesignVersion, "BB"};
const Build kRuleszarn{"RULESZARN", "Version 1.57", "ZARN", rf::kExtractionRules, "$ZNRVIRT.000",
                       rf::kExtractionTitle, rf::kExtractionKindCode, rf::kExtractionVersion, "LL"};

// The parsed command line. The defaults below stand for arguments that were not given, and
// commonky() restores them before it reads the first item.
struct CompilerCommand {
  std::string rules_file;
  std::string output_file;
  std::string log_file;
  std::string scratch_directory;
  // Zero means that neither HOG= nor USE= was given; compile() then puts 10 in its place.
  double memory_megabytes = 0;
  uint8_t use_virtual_memory = 1;
  uint8_t pause_mode = 1;  // 0 NEVER, 1 CRASH, 2 ALWAYS
};

// The run's command and the temporary files that the close-up settles.
struct MainState {
  const Build* build = nullptr;
  CompilerCommand command;
  // For the three names below, an empty string means there is nothing to settle. Whoever removes
  // or renames one of these files must clear its name too, or the close-up will act on it again.
  std::string log_temp;      // the log under way
  std::string listing_file;  // the command-line listing
  std::string tag_temp;      // the tag file under way
};
// It is global because the close-up hook takes no arguments and must still find the files of a run
// that was aborted halfway.
MainState g;

// A unique name beside the target, made (empty) so that nobody else takes it.
std::string unique_beside(const std::string& target, const char* what) {
  // The temporary file goes in the directory of its target, so that the later rename stays within
  // one file system.
  std::string dir = platform::directory_of(target);
  if (dir.empty()) dir = ".";
  std::string made;
  // For a target chip.RLO the name begins with "chip.RLO." and ends with ".tmp", with the unique
  // part between them.
  int fd = platform::create_unique(dir, platform::stem_of(target) + "." + platform::extension_of(target) + ".", ".tmp", &made);
  if (fd < 0) abort_run("Cannot create a temporary %s beside %s.", what, target.c_str());
  // The file becomes an ordinary output when it takes its name.
  ::fchmod(fd, 0644);
  ::close(fd);
  return made;
}

// Settles the files of a run, whether it finished or was aborted. Everything is closed first,
// since the files are then removed or renamed. Each name is cleared once dealt with, so a second
// call finds nothing left to do. The result is 0 for a finished run and 10 otherwise.
int close_up_compiler() {
  close_virtual_arrays();
  close_all_binaries();
  close_all_text_writes();
  if (!g.listing_file.empty()) {
    platform::remove_file(g.listing_file);
    g.listing_file.clear();
  }
  // The name is still set only if compile() did not get as far as renaming the tag file, so what
  // is left here is removed.
  if (!g.tag_temp.empty()) {
    platform::remove_file(g.tag_temp);
    g.tag_temp.clear();
  }
  // A run that stopped before its log was begun, say because the rules file was missing, leaves
  // the previous log untouched.
  if (!g.log_temp.empty()) {
    // The previous log is kept as the back-up; the new one takes its name.
    back_up_file_quietly(g.command.log_file.c_str(), "");
    platform::rename_file(g.log_temp, g.command.log_file);
    g.log_temp.clear();
  }
  if (g.command.pause_mode == 2 || (g.command.pause_mode == 1 && !run.run_finished)) pause(0, "Press <Enter>");
  // A failed compilation is a failed run.
  return run.run_finished ? 0 : 10;
}

void compiler_memory_failure(int code, const char* name) { abort_run("Failure %d, %s", code, name ? name : ""); }

void compiler_help() {}

// Tells whether a name, with '\' or '/' between its parts, is a directory. A name with a wildcard
// is not one; an empty name and "/" count as one. A trailing separator is dropped before the
// check, so "out\" is looked up as "out".
int directory_exists(const char* name) {
  if (std::strchr(name, '*') || std::strchr(name, '?')) return 0;
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  if (n.empty() || n == "/") return 1;
  if (n.size() > 1999) n.resize(1999);
  if (n.size() > 1 && n.back() == '/') n.pop_back();
  return platform::is_directory(n) ? 1 : 0;
}

// Returns the extension with its dot and in capitals, so "chip.rlo" gives ".RLO". Only the letters
// a to z are changed.
std::string extension_upper(const std::string& name) {
  std::string e = "." + platform::extension_of(name);
  for (char& c : e) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return e;
}

// The compiled file named by BBFILE= (LLFILE=): "*", a directory ending in a
// '\', or a file name.
std::string output_name(const token_record& item) {
  const Build& b = *g.build;
  const std::string base = platform::stem_of(g.command.rules_file);
  std::string value = item.text;
  for (char& c : value)
    if (c == '\\') c = '/';
  std::string out;
  if (value == "*") {
    out = platform::join_path(platform::current_directory(), base + "." + b.extension);
  } else if (!value.empty() && value.back() == '/') {
    if (!directory_exists(value.c_str())) report_command_item_error(&item, "Directory does not exist.");
    out = platform::join_path(platform::absolute_path(value), base + "." + b.extension);
  } else if (directory_exists(value.c_str())) {
    // An empty value also ends here, because directory_exists() answers 1 for an empty name.
    print_log_and_console("You specified an output file name which is the same as an existing directory.  If you "
                          "meant to use the directory with the default file name, end the command line argument "
                          "with a \\\n");
    report_command_item_error(&item, "Run aborted.");
  } else {
    out = complete_file_name(value.c_str(), platform::directory_of(g.command.rules_file).c_str(), b.extension);
  }
  // The log takes the name of the rules file with RLO, so an output of that extension could
  // collide with it. The comparison ignores case.
  if (extension_upper(out) == ".RLO")
    report_command_item_error(&item, "The extention .RLO is reserved for the log file and cannot be used for the "
                                     "output file.");
  return out;
}

// Reads the command line into g.command: first the rules file, then keywords in any order. The log
// is begun between the two, as its name derives from the rules file. Output and pause defaults are
// filled in last, when it is known what was given.
void commonky(int argc, const char* version_text, const char* program) {
  const Build& b = *g.build;
  CompilerCommand& c = g.command;
  // This string must outlive the reading of the command, because the keyword table holds a pointer
  // into it.
  std::string output_keyword = std::string(b.extension) + "FILE=";
  // The position in this table is the number that the switch below tests, so the two must change
  // together. Slot 0 is a filler, hence the count of 7 for eight entries.
  const char* keywords[] = {"", "HOG=", "FLUSH", "SCRATCHDIRECTORY=", "USE=", "NOVIRTUALMEMEORY",
                            output_keyword.c_str(), "PAUSE="};
  if (argc <= 1) {
    engine::print_program_banner(0, 1, program, 0, version_text);
    abort_run("Command parameters missing.");
  }
  char text[kCommandTextMax + 1];
  get_command_line_text(text);
  init_command_reader(text, nullptr, 7, keywords, 0);
  // The listing of the command line, under a name of its own.
  int fd = platform::create_unique(".", "RUL3CMD.", ".$$$", &g.listing_file);
  // The listing is optional: if its file cannot be made, the run goes on without a command record.
  if (fd >= 0) {
    ::close(fd);
    open_command_record(g.listing_file.c_str());
  }
  c = CompilerCommand{};
  // While the command line is being read the mode is CRASH, so an error in it pauses before the
  // program ends. Without PAUSE= the mode drops to NEVER after the loop.
  c.pause_mode = 1;
  c.use_virtual_memory = 1;
  token_record item;
  next_command_item(&item, 1, "Rules file name missing.");
  int error = 0;
  parse_file_path(item.text, 0, &error);
  if (error || item.type == DELIMITER) report_command_item_error(&item, "Invalid rules file name.");
  c.rules_file = complete_file_name(item.text, "", "RUL");
  if (!file_exists(c.rules_file.c_str())) abort_run("Rules file %s does not exist.\n", c.rules_file.c_str());
  c.rules_file = real_file_name(c.rules_file);
  c.log_file = change_extension(c.rules_file.c_str(), "RLO");
  g.log_temp = unique_beside(c.log_file, "log");
  run.log_stream = open_text_write(g.log_temp.c_str());
  bool pause_given = false;
  for (;;) {
    token_record value;
    int k = get_command_keyword(&value, nullptr, nullptr, 1);
    if (k == 0) break;
    switch (k) {
      case 1: case 4: {
        // A value that is not a number becomes 0, so the one test below refuses it along with zero
        // and negative values.
        double v = (value.type == INTEGER || value.type == NUMBER) ? token_number(&value) : 0;
        if (!(v > 0))
          report_command_item_error(&value, k == 1 ? "Memory value (in Meg) expected."
                                                   : "Memory value (in Kbytes) expected.");
        // HOG= counts in megabytes and USE= in kilobytes, so USE=2048 is stored as 2. If both are
        // given, the later one holds.
        c.memory_megabytes = k == 1 ? v : v / 1024.0;
        break;
      }
      case 2: set_reopen_after_write(1); break;
      case 3: c.scratch_directory = value.text; break;
      case 5: c.use_virtual_memory = 0; break;
      case 6: c.output_file = output_name(value); break;
      case 7: {
        const char* modes[] = {"", "NEVER", "CRASH", "ALWAYS"};
        int m = match_keyword(0, 0, value.text, 3, modes);
        if (m < 0) report_command_item_error(&value, "Ambiguous parameter");
        if (m == 0) report_command_item_error(&value, "Invalid value for PAUSE\nShould be NEVER, CRASH, or ALWAYS");
        if (m > 3) abort_run("Internal error commonky--");
        // The match counts from 1 and the stored mode from 0: CRASH matches as 2 and is stored as
        // 1.
        c.pause_mode = uint8_t(m - 1);
        pause_given = true;
        break;
      }
      default:
        report_command_item_error(&value, "Internal error cmdline--1");
    }
  }
  if (!pause_given) c.pause_mode = 0;
  if (c.output_file.empty()) c.output_file = change_extension(c.rules_file.c_str(), b.extension);
}

// Runs one compilation. The state and hooks come first, so that an abort at any later step is
// closed up properly. Then come the command line, the heap and virtual arrays, the rule tables,
// the statements, the passes and connect groups, the listings, and last the output files.
int compile(const Build& b, int argc, char** argv) {
  g = MainState{};
  g.build = &b;
  set_close_up_hook(close_up_compiler);
  set_memory_failure_hook(compiler_memory_failure);
  set_help_hook(compiler_help);
  set_command_arguments(argc, argv, 1);
  set_rule_kind(b.kind);
  commonky(argc, b.version_text, b.program);
  CompilerCommand& c = g.command;
  if (c.memory_megabytes == 0) c.memory_megabytes = 10;
  const int ignore_physical = b.kind == rf::kDesignRules ? c.use_virtual_memory : 0;
  int64_t bytes = find_heap_size(c.memory_megabytes, ignore_physical);
  engine::print_program_banner(0, 1, b.banner_word, 1, b.version_text);
  set_debug_stream(0, "");
  engine::print_program_banner(run.log_stream, 0, b.banner_word, 1, b.version_text);
  // The record is closed before its listing is read back into the log and deleted below.
  close_command_record();
  if (b.kind == rf::kDesignRules) {
    if (get_message_console()) {
      char text[kCommandTextMax + 1];
      get_command_line_text(text);
      print_log("Command line was:\n");
      print_wrapped_text(0, run.log_stream, "%s", text);
      print_log("\n");
      if (!g.listing_file.empty()) {
        int s = open_text_read(g.listing_file.c_str(), 255, 0, 0);
        char line[257];
        while (s > 0 && read_text_line(s, line)) print_log("%s\n", line);
        if (s > 0) close_text_read(s);
      }
    }
  }
  if (!g.listing_file.empty()) {
    platform::remove_file(g.listing_file);
    g.listing_file.clear();
  }
  print_log("\n");
  print_log("Total free memory at start=%s (%s Meg)\n", format_int64_commas(bytes),
            format_real_decimals(double(bytes) / 1048576.0, 6));
  init_heap(50, 500000, 8, 128000, c.memory_megabytes, ignore_physical);
  if (b.kind == rf::kExtractionRules) set_binary_open_trace(0);
  // Half of the memory found goes to buffers, counted in units of 32768 bytes and never fewer than
  // 8. With 10485760 bytes that makes 160.
  int32_t buffers = int32_t(double(bytes) * 0.5 / 32768.0);
  if (buffers < 8) buffers = 8;
  init_virtual_arrays(c.scratch_directory.c_str(), b.scratch_name, 200, buffers, buffers, 15, 1000.0);
  init_rule_tables();
  set_compiler_listing_source();
  // The border source takes the value that tables.actions has at this moment, so this call must
  // follow the setting up of the tables.
  set_compiler_border_source();
  open_rules_source(c.rules_file.c_str());
  engine::set_show_rules_lines(1);
  read_statements();
  assign_passes();
  assign_connect_groups();
  if (b.kind == rf::kDesignRules) mark_error_layers();
  list_layer_table(run.log_stream);
  list_constants(run.log_stream);
  list_actions_by_pass();
  list_connection_groups();
  if (b.kind == rf::kExtractionRules) {
    list_disjoint_nets(0, run.log_stream);
    list_unconnected_nets(0, run.log_stream);
    list_comment_prefixes(0, run.log_stream);
  }
  rf::RuleFile file;
  build_rule_file(&file, CompiledFile{b.title, b.kind_code, b.version});
  std::string tag_file;
  if (b.kind == rf::kDesignRules) {
    tag_file = change_extension(c.log_file.c_str(), "TAG");
    // The tag file is written in full and closed under its temporary name before the compiled file
    // is attempted. If that write fails, the earlier tag file is still in place.
    g.tag_temp = unique_beside(tag_file, "tag file");
    int s = open_text_write(g.tag_temp.c_str());
    write_tag_file(file, s);
    close_text_write(s);
  }
  if (!rf::write_rule_file(c.output_file, file))
    abort_run("Cannot write the compiled rule file %s: %s", c.output_file.c_str(), std::strerror(errno));
  // The name is empty for extraction rules, which have no tag file.
  if (!tag_file.empty()) {
    if (!platform::rename_file(g.tag_temp, tag_file))
      abort_run("Cannot write the tag file %s: %s", tag_file.c_str(), std::strerror(errno));
    // Without this the close-up would still try to remove the temporary name.
    g.tag_temp.clear();
  }
  finish_run("Done.");
}

}  // namespace

int gcrules_main(int argc, char** argv) { return compile(kGcrules, argc, argv); }
int ruleszarn_main(int argc, char** argv) { return compile(kRuleszarn, argc, argv); }

}  // namespace rulecomp
