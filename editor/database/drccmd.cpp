// DRC: writes the edited cell and its hierarchy as a packed design file for
// the checker and, with NOW, runs GEOCHK on it at once and then the command
// file the checker writes back, so that its error figures appear in the
// editor before the user is asked again.
#include "editor/database/drccmd.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/filetab.h"
#include "editor/command/journal.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/layers.h"
#include "editor/database/outcmd.h"
#include "editor/database/pokfile.h"
#include "formats/bytes.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace editor::db {

DrcState drc;

void reset_drc() { drc = DrcState{}; }

namespace {

constexpr const char* kRulesTitle = "RULES-TO-DRC FILE";
constexpr const char* kVersion = "4.88";

// Numbering starts at 1 because the parser below takes a result of zero or less as an unknown
// word.
enum DrcKeyword {
  kArrayModeKw = 1, kBorderKw, kRulesFileKw, kNowKw, kLayersKw, kQuietKw, kUseKw, kDosKw, kInKw, kSelectKw
};
const KeywordTable kDrcKeywords{{kArrayModeKw, "ARRAY_MODE"}, {kBorderKw, "BORDER"},
                                {kRulesFileKw, "RULES_FILE"}, {kNowKw, "NOW"},
                                {kLayersKw, "LAYERS"},        {kQuietKw, "QUIET"},
                                {kUseKw, "USE"},              {kDosKw, "DOS"},
                                {kInKw, "IN"},                {kSelectKw, "SELECT"}};
// These numbers also index kModes when the command is journaled, so the two must agree.
const KeywordTable kArrayModes{{1, "BLANK"}, {2, "SIDES"}, {3, "FULL"}};

// What the command line asks for. It is filled completely and checked before any file is written.
struct DrcRequest {
  int version = 386;
  int array_mode = 3;
  int32_t border = 0;
  bool border_given = false;
  std::string rules;  // the name as typed, extension .BB
  std::vector<std::string> arguments;
  // One layer number for each entry of arguments, in the same order; emptied again when another
  // rules file is named.
  std::vector<int> layers;
  bool now = false, quiet = false, dos = false;
  // Kbytes; 0 leaves the USE argument off the checker's command line.
  int32_t use = 4000;
  int region = 15;  // 15 whole cell, 3 IN box, 4 selected
  int32_t box[4] = {0, 0, 0, 0};
};

// Reads what the editor needs of the compiled rule file's header.
void read_rules_header(DrcRequest& rq) {
  // The header is read strictly in sequence, with no offsets, so every take must keep its size and
  // place even where the bytes are not used.
  int slot = fopen_checked(rq.rules, "rb", kBoxAndError);
  // Closes the file on every way out, including the errors raised below.
  struct Closer {
    int slot;
    ~Closer() { fclose_checked(slot); }
  } closer{slot};
  auto take = [&](void* buf, size_t n) { fread_checked(buf, n, slot, kBoxAndError); };
  // The size counts the terminating zero, so 18 bytes are read and compared, and a longer title
  // with the same start is refused.
  char title[sizeof "RULES-TO-DRC FILE"];
  take(title, sizeof title);
  if (std::memcmp(title, kRulesTitle, sizeof title) != 0) error("%s is not a valid rules file", rq.rules.c_str());
  uint8_t skip[10];
  take(skip, 10);  // the compiler's version and the rule kind
  uint8_t words[8];
  take(words, 8);
  if (words[0] != 1) error("%s is not compatible with TAVO-32 version %s", rq.rules.c_str(), kVersion);
  uint8_t n = 0;
  take(&n, 1);
  if (n > 32) error("Rules file uses more than 32 arguments");
  rq.arguments.clear();
  for (int k = 0; k < n; ++k) {
    char name[32];
    take(name, 32);
    // Names fill fixed fields of 32 bytes; forcing the last byte to zero limits them to 31
    // characters and keeps the string construction inside the buffer.
    name[31] = 0;
    rq.arguments.emplace_back(name);
  }
  take(skip, 2);
  uint8_t real[8];
  take(real, 8);
  double largest = std::bit_cast<double>(formats::load_u64le(real));
  // The file gives the distance in user units and util.div converts it to stored units. Rounding
  // up keeps the border from falling short: with 1000 units, 0.0024 becomes 2.4 and then 3.
  double b = std::ceil(largest * util.div);
  // Written as a negated range so that a NaN is refused too; the conversion to 32 bits below
  // relies on this test.
  if (!(b >= 0 && b <= double(args.limit))) error("%s is not a valid rules file", rq.rules.c_str());
  rq.border = int32_t(b);
  rq.border_given = true;
  uint8_t count[2];
  take(count, 2);
  // The stored count is one more than the number of layer numbers that follow: a count of 5 means
  // 4 numbers.
  int used = int(int16_t(count[0] | count[1] << 8)) - 1;
  // Without arguments the file carries its own layer numbers. They are checked for range here and
  // not kept.
  if (n == 0 && used > 0) {
    std::vector<uint8_t> numbers(size_t(used) * 2);
    take(numbers.data(), numbers.size());
    for (int k = 0; k < used; ++k)
      if ((numbers[size_t(2 * k)] | numbers[size_t(2 * k + 1)] << 8) > 255) error("Bad layer number in rules file header");
  }
}

// A name the journal can read back as one token.
std::string journal_name(const std::string& name) {
  if (name.find_first_of(" \t;!\"'`~%") == std::string::npos) return name;
  char q = choose_quote(name);
  // When choose_quote offers no quote character, the double quote is used.
  return journal_quote_text(q ? q : '"', name);
}

std::string without_extension(const std::string& path) {
  return platform::replace_extension(path, "");
}

// The checker: "geochk" in the first home directory that holds it.
std::string find_checker() {
  for (const std::string& home : envs.home_dirs) {
    std::string p = platform::join_path(home, "geochk");
    if (platform::is_regular_file(p)) return p;
  }
  error("Could not find file %s%s in TAVO_HOME directories", "geochk", "");
}

// Runs the checker to its end, then pushes its result file as a new command level. The commands in
// that file are therefore read after this command has returned, not from within it.
void run_checker(const DrcRequest& rq, const std::string& program, const std::string& pok,
                 const std::string& out_cmd) {
  journal_append("~! Executing DRC");
  journal_append("~");
  // The checker takes its first three arguments whole, as file names, so a
  // name holding one of its delimiters (a cell "ROW#1" from a Stream file)
  // goes as it stands.
  std::vector<std::string> argv{program, without_extension(rq.rules), without_extension(pok),
                                without_extension(out_cmd)};
  if (!rq.layers.empty()) {
    // Layers 3 and 5 give the single argument LAYERS=(3,5).
    std::string l = "LAYERS=(";
    for (size_t k = 0; k < rq.layers.size(); ++k) l += (k ? "," : "") + std::to_string(rq.layers[k]);
    argv.push_back(l + ")");
  }
  argv.insert(argv.end(), {"slow", "inter", "norul"});
  if (rq.use) argv.push_back("USE=" + std::to_string(rq.use));
  // A result file left by an earlier run must not pass for this run's.
  if (platform::is_regular_file(out_cmd)) platform::remove_file(out_cmd);
  platform::SpawnOptions o;
  // The editor's own script lines are not the checker's to read.
  o.stdin_null = !platform::stdin_is_terminal();
  set_busy_cursor(1);
  int rc = platform::run_program(argv, o);
  set_busy_cursor(0);
  // A negative result means the program did not start. A run that wrote no result shows up when
  // the file is opened below, since an older result was removed beforehand.
  if (rc < 0) error("Could not start %s", program.c_str());
  journal_append("~! Executing DRC output file: %s", out_cmd.c_str());
  journal_append("~");
  // Tested before the file is opened, so that a refusal leaves no slot in use.
  if (files.cur >= kMaxLevels) error("Command files nested more than %d deep", kMaxLevels);
  int slot = fopen_checked(out_cmd, "rb", kBoxAndError);
  push_command_level(slot, false, cur_level().xselect, true);
  files.first_command_marker = dispatch.command_count + 1;
  files.just_opened = true;
}

}  // namespace

// Reads the request, checks it as a whole, writes the packed file, journals the command and
// finally runs the checker if NOW was given. Errors in the request come before the first write.
void exec_drc_cmd() {
  refuse_during_edits("DRC", true);
  // When the variable is set, the word QUIET is left out of the journal line below.
  if (drc.debug_quiet < 0) drc.debug_quiet = platform::get_env("QZ$DEBUG1").has_value() ? 1 : 0;
  DrcRequest rq;
  xget_token(kDrcKeywords, kKeyword, "");
  if (sc.token_class == kInteger) {
    if (sc.int_value != 286 && sc.int_value != 386) error("Invalid DRC version code -- must be 286 or 386");
    rq.version = sc.int_value;
  } else {
    // The version number is optional; any other token goes back to be read as the first keyword.
    sc.push_back = true;
  }
  // The version can only stand first, so it is settled by the time a keyword is tested against it.
  auto not_for_286 = [&](const char* word) {
    if (rq.version == 286) error("%s keyword is not valid for the 286 version of DRC", word);
  };
  bool ended = false;
  while (!ended) {
    int t = xget_keyword(kDrcKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord || t <= 0) error("Unrecognizable keyword");
    switch (t) {
      case kArrayModeKw: {
        int m = xget_keyword(kArrayModes, kKeyword, "FULL, SIDES, or BLANK");
        if (sc.token_class != kWord || m <= 0) error("Expected FULL, SIDES, or BLANK keyword");
        rq.array_mode = m;
        break;
      }
      case kBorderKw:
        rq.border = get_distance_arg(0, args.limit / 10, "panel border");
        rq.border_given = true;
        break;
      case kRulesFileKw: {
        int n = get_name_arg(0, kRulesFileName, "rules file name");
        rq.rules = replace_extension(std::string(sc.name_text, size_t(n)), ".BB");
        // The header also sets the border, replacing one from an earlier BORDER keyword; a BORDER
        // typed after it replaces the header's.
        read_rules_header(rq);
        rq.layers.clear();
        break;
      }
      case kNowKw:
        not_for_286("NOW");
        rq.now = true;
        break;
      case kLayersKw: {
        if (rq.rules.empty()) error("RULES file must be specified before 'ARG' list");
        if (rq.arguments.empty()) error("RULES file does not use an 'ARG' list");
        rq.layers.clear();
        // Asks for one layer per argument name of the rules file, which is why RULES_FILE has to
        // come before LAYERS.
        for (const std::string& a : rq.arguments)
          rq.layers.push_back(get_layer_arg(0, strprintf("layer '%s'", a.c_str()).c_str()));
        break;
      }
      case kQuietKw: rq.quiet = true; break;
      case kUseKw: {
        int32_t u = get_int_arg(0, 128000, "DRC 'USE' parameter (Kbytes of RAM)");
        // 0 stays 0, and 1 to 1999 are raised to 2000: 500 becomes 2000.
        rq.use = u > 0 && u < 2000 ? 2000 : u;
        break;
      }
      case kDosKw: rq.dos = true; break;
      case kInKw: {
        not_for_286("IN");
        std::vector<Point> pts;
        get_coordinates_arg(kBox, pts, false);
        order_box(pts[0], pts[1]);
        rq.box[0] = pts[0].x;
        rq.box[1] = pts[0].y;
        rq.box[2] = pts[1].x;
        rq.box[3] = pts[1].y;
        rq.region = 3;
        // IN and SELECT close the command, so the loop stops and just the end of the command may
        // follow.
        ended = true;
        break;
      }
      case kSelectKw:
        not_for_286("SELECT");
        rq.region = 4;
        ended = true;
        break;
      default: error("Unrecognizable keyword");
    }
  }
  if (ended) {
    xget_token(kEmptyTable, kKeyword, "");
    if (sc.token_class != kEnd) error("Expected keyword or end of command");
  }
  // These checks wait until the loop is over because the keywords may come in various orders.
  if (rq.now && rq.rules.empty()) error("You must specify a RULES file if you use the NOW keyword");
  if (!rq.arguments.empty() && rq.layers.empty()) error("Rules file requires %d layers", int(rq.arguments.size()));
  if (rq.region == 3 && !rq.border_given) error("Border must be defined by BORDER keyword or RULES file");
  if (rq.region == 3) out_hooks.redraw();
  if (rq.region == 4) require_selection();

  const CellEntry& e = cell(ct.cur.cell);
  std::string name = ct.cur.name;
  // Both cases cut the file name to eight characters, the length of a DOS file name.
  if (rq.version == 286 || rq.dos) name = name.substr(0, 8);
  std::string pok = make_cell_file_path(e.library, name, ".POK");
  std::string out_cmd = platform::join_path(envs.tmp_dir, "DRC$OUT.CMD");

  // Looked for before anything is written: a missing checker leaves the
  // last packed file in place.
  std::string checker = rq.now ? find_checker() : std::string();

  PokRequest pr;
  pr.array_mode = rq.array_mode;
  pr.border = rq.border;
  pr.region_mode = rq.region;
  std::copy(rq.box, rq.box + 4, pr.in_box);
  set_busy_cursor(1);
  if (rq.version == 286) create_old_pok_file(pok, pr);
  else create_pok_file(pok, pr);
  set_busy_cursor(0);

  static const char* const kModes[] = {"", "BLANK", "SIDES", "FULL"};
  // Journaled after the packed file has been written, so a failure there leaves no DRC line from
  // here.
  journal_append("DRC%d", rq.version);
  if (rq.dos) journal_append(" DOS");
  journal_append(" ARRAY_MODE=%s", kModes[rq.array_mode]);
  if (!rq.rules.empty()) {
    journal_append(" RULES=%s", journal_name(rq.rules).c_str());
  } else if (rq.border_given) {
    journal_append(" BORDER=%g", double(rq.border) / util.div);
  }
  if (!rq.layers.empty()) {
    journal_append(rq.layers.size() == 1 ? " LAYER=" : " LAYERS=");
    for (int l : rq.layers) journal_append("%s ", layer_text(l).c_str());
  }
  if (rq.now) journal_append(" NOW");
  if (rq.quiet && drc.debug_quiet == 0) journal_append(" QUIET");
  if (rq.region == 3) {
    journal_append(" IN");
    // Stored y grows downwards, so x0 with y1 is the lower left corner and x1 with y0 the upper
    // right.
    journal_coord(rq.box[0], rq.box[3]);
    journal_coord(rq.box[2], rq.box[1]);
  } else if (rq.region == 4) {
    journal_append(" SELECT");
  }
  journal_append("\n! Output written to file %s", pok.c_str());
  clear_undo();
  // Comes last because it adds its own journal lines and changes the command level; this command's
  // own line must be complete by then.
  if (rq.now) run_checker(rq, checker, pok, out_cmd);
}

}  // namespace editor::db
