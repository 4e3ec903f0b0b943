/*
 * Carries an editing session from its command line to its end. tavo() prepares the directories,
 * has the command line parsed into the shared session, envs and files objects, then opens the
 * journal, queues the first commands and hands control to next_command(). The parse must come
 * before the journal, because the journal's path is built from the root cell and its directory.
 * The end commands either hand a subcell back through a hook or reach end_session(), which settles
 * what becomes of the journal. Both a refused start and a finished session leave by throwing
 * ProgramExit, so code after those calls does not run.
 */
#include "editor/command/session.h"

#include <cstdarg>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/filetab.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/mcad.h"
#include "editor/command/pump.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/sysinfo.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"

namespace editor {

SessionState session;
const char* const kVersionText = "version 4.88 (TAVO suite for Linux)";

// Emptying the whole structure also empties session.options, which is what makes apply_option()
// forget the options seen before.
void reset_session() { session = SessionState{}; }

namespace {

// The numbers are the case labels in apply_option() and also index its seen[64], so a new code
// must stay below 64. 0 is taken as no match. Spellings that share a number, such as DIV and NDIV,
// are one option, also for the override warning. A code without a case is accepted and does
// nothing.
const KeywordTable kOptionTable{
    {1, "DIV"},      {1, "NDIV"},     {2, "LOG"},           {3, "D16"},   {4, "QDIV"},
    {5, "DEPTH"},    {6, "WINDOWS"},  {7, "TAVO"},          {8, "RAM"},   {9, "PAUSE"},
    {11, "MAX_CELL_DEPTH"}, {19, "HWND"}, {20, "TMP"},      {21, "STARTUP"}, {22, "AUX"},
    {23, "ALWAYS"},  {24, "MENU"},    {25, "ENVIRONMENT"},  {26, "CANCEL"}, {27, "LEAVE"},
    {28, "EXIT"},    {29, "QUIT"},    {30, "BEEP"},         {31, "VIEW_ONLY"}, {32, "MAXIMIZE"},
    {34, "LIMIT"},   {35, "BATCH"},   {39, "KEEP_LIBRARY_CELLS"}};

// While this is set, startup_error() blames the file and line instead of the command line, so it
// has to be cleared as soon as the file is done.
std::string options_file;  // the options file being read ("" none)
// Raised before a line is parsed, so the first line is reported as 1.
int options_line = 0;

// A blank, a comma or the end of the text leaves ended_by at 0. Thus "DIV= 100" works, since
// blanks before the value are skipped, while "DIV =100" ends the name at the blank and is refused
// for its missing '='.
struct Word {
  std::string text;
  char ended_by = 0;  // '=' or '#' when the word ended there
};

// Splits command-line text into words: blanks, tabs, line ends and commas
// separate; a word ends at '=' (and at '#' once BATCH, LEAVE, EXIT or QUIT
// allows it); a double-quoted part is copied without its quotes.
bool next_word(const std::string& s, size_t& i, Word& w, bool hash_ends) {
  w = Word{};
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == ','))
    ++i;
  if (i >= s.size()) return false;
  // A separator with nothing before it comes back as an empty word with ended_by set, which
  // parse_words() reads as a missing name or a missing value.
  if (s[i] == '=' || (hash_ends && s[i] == '#')) {
    w.ended_by = s[i++];
    return true;
  }
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') break;
    if (c == '=' || (hash_ends && c == '#')) {
      w.ended_by = c;
      ++i;
      break;
    }
    // Quoting protects blanks, commas and '=' and joins on to the text around it: a"b c"d gives
    // the one word ab cd. A pair of quotes with nothing between still counts as a word, but an
    // empty one.
    if (c == '"') {
      size_t q = s.find('"', i + 1);
      if (q == std::string::npos) startup_error("Unbalanced quote(\").");
      w.text.append(s, i + 1, q - i - 1);
      i = q + 1;
      continue;
    }
    w.text += c;
    ++i;
  }
  return true;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void warn(const char* what) {
  tprintf(kNormalColor, "! ");
  tprintf(kWarningColor, "WARNING: ");
  tprintf(kNormalColor, "%s\n", what);
  note_startup_warning();
}

// Digits only, so a sign is refused as non-numeric. An empty value would read as 0; apply_option()
// turns those away first.
int numeric_value(const std::string& name, const std::string& value, int lo, int hi) {
  int64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') startup_error("-- Non-numeric character in value field: %s=%s", name.c_str(), value.c_str());
    // Growth stops once the limit is passed, so a long string of digits cannot overflow. With hi
    // 255, "99999" goes 9, 99, 999 and stays there, which is still out of range, while the
    // remaining characters are still checked.
    if (v <= hi) v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) startup_error("in option %s=%s -- value out range [%d:%d]", name.c_str(), value.c_str(), lo, hi);
  return static_cast<int>(v);
}

// Splits the first word into directory and cell name. "*lib/top.cel" sets root_star and gives
// directory "lib", made absolute, and cell "TOP"; a word without a slash uses the current
// directory.
void set_root_cell(std::string word) {
  if (!word.empty() && word[0] == '*') {
    session.root_star = true;
    word.erase(0, 1);
  }
  word = platform::normalize_separators(word);
  size_t slash = word.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : word.substr(0, slash));
  std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
  if (dir.size() > 220) startup_error("-- cell directory name is more than %d characters long", 220);
  if (!platform::is_directory(dir)) startup_error("-- cell directory '%s' does not exist", dir.c_str());
  std::string full = platform::absolute_path(dir);
  // Checked a second time because a short relative name can grow past the limit when it is
  // expanded.
  if (full.size() > 220) startup_error("-- expanded cell directory name is more than %d characters long", 220);
  std::string ext = upper(platform::extension_of(full));
  if (ext == "C" || ext == "L" || ext == "V")
    startup_error("-- root cell directory \"%s\" cannot have .C, .L or .V extension", full.c_str());
  // Cuts at the first dot, not the last: "a.b.cel" becomes "A". A name that starts with a dot ends
  // up empty and is refused below.
  name = upper(name.substr(0, name.find('.')));
  if (name.empty()) startup_error("-- missing cell name");
  if (name.size() > 32) startup_error("--\n   Cell name \"%s\" is more than 32 characters long.", name.c_str());
  for (char& c : name) {
    // '?' is accepted as another way to write '#', and has to be replaced before the character
    // test, which would reject it.
    if (c == '?') c = '#';
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '$' || c == '_'))
      startup_error("-- The cell name \"%s\" contains the illegal character \"%c\"", name.c_str(), c);
  }
  session.root_cell = name;
  session.root_dir = full;
  // The root directory takes entry 0 of the list. tavo() relies on that when it starts at entry 1
  // to collect the libraries.
  envs.libraries.clear();
  envs.libraries.push_back(LibraryDir{full, kLibValid, false});
  // The '@' prefix for device names must match the one tavo() uses for the journal's base name, or
  // the cell and its journal would get different stems.
  std::string cel = platform::join_path(full, (is_device_name(name) ? "@" : "") + name + ".CEL");
  if (!platform::exists(cel)) {
    // A new root cell: prove that its directory is writable.
    int fd = platform::create_exclusive(cel);
    if (fd < 0) crash("Could not create file %s", cel.c_str());
    ::close(fd);
    // The probe must not stay behind, or an empty file would pass for an existing cell.
    platform::remove_file(cel);
  }
}

// One option: name (upper case, full or abbreviated), value (may be empty).
void apply_option(const std::string& name_in, const std::string& value, bool has_value) {
  // Receives the full keyword for an abbreviated name. Messages, session.options and the RAM check
  // below all use this form.
  char full[260];
  int t = search_list(static_cast<int>(name_in.size()), name_in.c_str(), kOptionTable, full, kAmbiguousStartup);
  if (t == 0) startup_error("-- invalid option \"%s\"", name_in.c_str());
  // BATCH is the one option that may stand without '='.
  if (!has_value && t != 35) startup_error("-- missing ='s following option %s", full);
  if (has_value && value.empty()) startup_error("-- no value for option %s", full);
  tprintf(kNormalColor, "! Option: %s%s%s\n", full, has_value ? "=" : "", value.c_str());
  static bool seen[64];
  // An empty option list marks the first option of a session. The test has to come before the
  // append on the next line, or the table would never be cleared.
  if (session.options.empty()) std::memset(seen, 0, sizeof seen);
  session.options.emplace_back(full, value);
  // These four options all fill files.always_file, so the later one replaces the earlier and they
  // share one slot in the table.
  int group = (t == 23 || t == 27 || t == 28 || t == 29) ? 23 : t;
  if (seen[group]) {
    std::string what = group == 23 ? "ALWAYS, LEAVE, EXIT, or QUIT" : full;
    tprintf(kNormalColor, "! ");
    tprintf(kWarningColor, "WARNING: ");
    tprintf(kNormalColor, "Overrides value set by previous %s option\n", what.c_str());
    note_startup_warning();
  }
  seen[group] = true;
  std::string uval = upper(value);
  switch (t) {
    case 1: case 4:
      session.div = numeric_value(full, value, 1, 10000);
      session.div_given = true;
      // Only DIV and NDIV ask for confirmation: DIV=50 shows the box, QDIV=50 goes straight
      // through. Button 0 is Continue; another answer ends the program with code 10.
      if (t == 1 && session.div < 100) {
        std::string text = strprintf(
            "Although TAVO will accept values for %s in the range [%d:%d] we strongly suggest using a %s value of "
            "at least 100.  If you really want to use %s=%d, you can avoid this message by replacing %s=%d with "
            "QDIV=%d on the command line that starts TAVO.",
            full, 1, 10000, full, full, session.div, full, session.div, session.div);
        if (GetBoxButton(BoxRequest{"WARNING", text, {"&Continue", "&Quit"}, 255}) != 0)
          throw platform::ProgramExit(10);
      }
      break;
    case 2: session.log_interval = numeric_value(full, value, 1, 20); break;
    case 3: session.d16 = numeric_value(full, value, 1, 25400); break;
    case 5: session.depth = numeric_value(full, value, 0, 255); break;
    case 6: {
      int mb = numeric_value(full, value, 8, 2000);
      session.windows_mb = mb;
      // WINDOWS and TAVO exclude each other: each sets its own size and zeroes the other's, so the
      // last one given wins.
      session.tavo_mb = session.ram_mb = 0;
      tprintf(kNormalColor, "=> Keep the whole database in virtual memory (no page swapping)\n!         The design database is limited to %d MBytes\n", mb);
      break;
    }
    case 7: {
      int mb = numeric_value(full, value, 8, 60000);
      uint64_t total = platform::memory_total();
      // A total of 0 skips this test instead of failing it.
      if (total != 0 && total < (uint64_t(32) << 20)) startup_error("-- TAVO option requires at least 32 M-Bytes of RAM");
      session.tavo_mb = mb;
      session.windows_mb = 0;
      tprintf(kNormalColor, "=> Use TAVO software page swapping\n!         Design database limited to %d M-Bytes\n", mb);
      break;
    }
    case 8: {
      bool after_tavo = false;
      // The current option is already in the list, but only a TAVO entry counts. Since full
      // keywords are stored, an abbreviated TAVO is found too.
      for (auto& o : session.options)
        if (o.first == "TAVO") after_tavo = true;
      if (!after_tavo) startup_error("-- RAM keyword can only be used after TAVO keyword");
      session.ram_mb = numeric_value(full, value, 8, 512);
      tprintf(kNormalColor, "=> Assume %d M-Bytes of RAM available for database\n", session.ram_mb);
      break;
    }
    case 9:
      session.pause = numeric_value(full, value, 0, 60);
      if (session.pause == 0)
        tprintf(kNormalColor, "=> Do not pause before entering graphics mode or leaving TAVO\n");
      else if (session.pause == 1)
        tprintf(kNormalColor, "=> Pause 1 second before entering graphics mode or leaving TAVO\n");
      else
        tprintf(kNormalColor, "=> Pause %d seconds before entering graphics mode or leaving TAVO\n", session.pause);
      break;
    case 11: session.max_cell_depth = numeric_value(full, value, 10, 32); break;
    // The value is checked for form and range and then dropped.
    case 19: numeric_value(full, value, 0, 2147483647); break;
    case 20: {
      std::string d = platform::normalize_separators(value);
      if (!platform::exists(d)) startup_error("-- Directory does not exist");
      if (!platform::is_directory(d)) startup_error("-- %s is not a directory", d.c_str());
      session.tmp_dir = platform::absolute_path(d);
      // Filling envs.tmp_dir keeps read_command_line() from making a default directory.
      envs.tmp_dir = session.tmp_dir;
      tprintf(kNormalColor, "TMP=%s\n  Directory used for (possibly large) scratch files\n", session.tmp_dir.c_str());
      break;
    }
    case 21: case 23: case 27: case 28: case 29: {
      std::string f = add_default_extension(platform::normalize_separators(value), ".CMD");
      if (f.size() > 260) startup_error("-- Path name is more than %d characters long", 260);
      if (t == 21) {
        files.start_file = f;
      } else {
        files.always_file = f;
        if (t != 23) {
          // The keyword itself is kept because queue_first_commands() queues it as the command
          // that ends the session after the file has run. A later ALWAYS clears it again.
          session.end_word = full;
          session.unattended = session.unattended_end = true;
        } else {
          session.end_word.clear();
          session.unattended_end = false;
        }
      }
      break;
    }
    case 22:
      journal_append("~`!");
      tprintf(kNormalColor, "\n! ");
      tprintf(kWarningColor, "WARNING:");
      tprintf(kNormalColor, " AUX parameter obsolete -- ignored\n");
      note_startup_warning();
      break;
    case 24:
      if (uval == "*") {
        session.menu = "M1";
      } else {
        if (uval.size() > 32) startup_error("-- MENU name is more than 32 characters long");
        for (size_t i = 0; i < uval.size(); ++i)
          if (!(i == 0 ? name_first_ok(kMenuName, uval[i]) : name_next_ok(kMenuName, uval[i])))
            startup_error("-- Invalid character in menu name");
        session.menu = uval;
      }
      break;
    case 25: {
      // The lookup comes before the name check, so an unset variable only brings a warning, while
      // one that is set but unsupported stops the start. For PLAINFONT it is enough that it
      // exists; its value is merely printed.
      auto v = platform::get_env(uval);
      if (!v) {
        warn("Variable does not exist -- Option ignored");
        break;
      }
      tprintf(kNormalColor, "= '%s'\n", v->c_str());
      if (uval != "PLAINFONT") startup_error("-- Unsupported environment flag '%s'", uval.c_str());
      tprintf(kNormalColor, " => Do not use system font\n");
      platform::ui::backend().set_plain_menu_font(true);
      break;
    }
    case 26: {
      int k = 0;
      if (uval.size() >= 2 && uval[0] == 'F') {
        // Builds the key number digit by digit: F12 goes 1, 12. Another character puts 99 in k,
        // and no later digit can bring it back to 12 or less, so F1X is refused. A lone F leaves k
        // at 0 and is refused as well.
        for (size_t i = 1; i < uval.size(); ++i) k = (uval[i] >= '0' && uval[i] <= '9' && k < 100) ? k * 10 + (uval[i] - '0') : 99;
      }
      if (k < 1 || k > 12)
        warn("Invalid value -- Expected F1, F2,...F12 -- Option ignored");
      else {
        session.cancel_key = k;
        tprintf(kNormalColor, "=> Use key <F%d> to cancel commands\n", k);
      }
      break;
    }
    case 30: case 31: case 32: case 34: case 35: case 39: {
      // Table codes: 1 is ON, 2 is OFF, and 3 is ASK, which only KEEP_LIBRARY_CELLS offers.
      int v = 1;
      if (has_value) {
        const KeywordTable& tab = t == 39 ? kOnOffAskTable : kOnOffTable;
        v = search_list(static_cast<int>(uval.size()), uval.c_str(), tab, nullptr, kAmbiguousStartup);
        if (v == 0) startup_error(t == 39 ? "-- Expected ON, OFF or ASK keyword" : "-- Expected ON or OFF keyword");
      } else {
        v = 2;  // BATCH alone: attended
      }
      bool on = v == 1;
      if (t == 30) {
        console.beep_off = !on;
        tprintf(kNormalColor, on ? "=> Error beep enabled\n" : "=> Error beep disabled\n");
      } else if (t == 31) {
        session.view_only = on;
        if (on) {
          tprintf(kNormalColor, "=> ");
          tprintf(kWarningColor, "VIEW ONLY MODE  ");
          tprintf(kNormalColor, "Changes will not be saved\n");
        } else {
          tprintf(kNormalColor, "=> Normal operation.  Changes will be saved\n");
        }
      } else if (t == 32) {
        session.maximize = on;
        tprintf(kNormalColor, "=> Graphics window %s start maximized\n", on ? "will" : "will NOT");
      } else if (t == 34) {
        session.limit = on;
        tprintf(kNormalColor, on ? "=> The VIEW LIMIT is initially ON\n" : "=> LIMIT=OFF has no effect\n");
      } else if (t == 35) {
        // Only an explicit ON selects the non-interactive mode 2; BATCH alone and BATCH=OFF both
        // give 1. Either way the session counts as unattended and skips the pauses for the user.
        session.batch = on ? 2 : 1;
        session.unattended = true;
        tprintf(kNormalColor, on ? "=> Non-interactive batch mode\n" : "=> Attended batch mode\n");
      } else {
        // ON gives 1 (cells are kept, not returned), OFF gives 0 and ASK gives -1.
        session.keep_library_cells = v == 1 ? 1 : v == 2 ? 0 : -1;
        if (v == 3)
          tprintf(kNormalColor, "=> TAVO will ask you if library cells should be returned at the end of session\n");
        else
          tprintf(kNormalColor, "=> Library cells %s be returned to library at the end of session\n",
                  v == 1 ? "will NOT" : "will");
      }
      break;
    }
    default: break;
  }
}

// Applies options strictly from left to right. For a line of an options file it calls itself with
// both flags false, so such a line names no cell and a further @file is refused, which limits the
// recursion to one level.
void parse_words(const std::string& text, bool allow_files, bool first_is_cell) {
  size_t i = 0;
  Word w;
  bool have_cell = !first_is_cell;
  auto hash_ends = [] {
    return session.batch != 0 || session.unattended_end;
  };
  // The '#' rule is worked out anew for each word, because a BATCH or EXIT just applied changes
  // how the rest of the same text is split.
  while (next_word(text, i, w, hash_ends())) {
    if (w.text.empty() && w.ended_by) startup_error("-- missing option name");
    if (!have_cell) {
      if (w.text[0] == '@') startup_error("-- missing cell name");
      session.root_arg = w.text;
      set_root_cell(w.text);
      have_cell = true;
      continue;
    }
    if (w.text[0] == '@') {
      if (!allow_files) startup_error("-- cannot nest options files");
      std::string f = platform::normalize_separators(w.text.substr(1));
      int slot = fopen_checked(f, "rb", kStartupError);
      // Set before the first line is read, so that an error in it names this file.
      options_file = slot_path(slot);
      options_line = 0;
      std::string line;
      FILE* fp = slot_stream(slot);
      int c;
      std::string all;
      while ((c = std::fgetc(fp)) != EOF) {
        if (c == '\n') {
          ++options_line;
          if (line.size() > 5010) startup_error("Command line is more than %d characters long", 5010);
          // Each line is parsed by itself, so a name and its value cannot be spread over two
          // lines.
          parse_words(line, false, false);
          line.clear();
        } else if (c != '\r') {
          line += static_cast<char>(c);
        }
      }
      // Takes care of a last line that has no line end.
      if (!line.empty()) {
        ++options_line;
        parse_words(line, false, false);
      }
      fclose_checked(slot);
      tprintf(kNormalColor, "*** End of options file %s ***\n", options_file.c_str());
      options_file.clear();
      continue;
    }
    std::string name = upper(w.text);
    if (w.ended_by) {
      Word v;
      size_t save = i;
      // The value is read with '#' as an ordinary character. A value that runs into another '='
      // counts as missing, so a path containing '=' needs quotes: TMP="a=b".
      if (!next_word(text, i, v, false) || v.ended_by) {
        i = save;
        apply_option(name, "", true);
      } else {
        apply_option(name, v.text, true);
      }
    } else {
      apply_option(name, "", false);
    }
  }
  if (!have_cell) startup_error("-- missing cell or option name");
}

// Commands queued last run first, so the order here is the reverse of execution. With EXIT=a
// STARTUP=b on a new cell, b.CMD runs first, then a.CMD, then EXIT, and "####" would come last.
void queue_first_commands() {
  // A recovery replaces the normal start: only the recovery file is queued, and neither the start
  // file nor the always file runs.
  if (journal.recovering && !journal.recovery_path.empty()) {
    queue_command(strprintf("@\"%s\" view off", journal.recovery_path.c_str()));
    return;
  }
  // The start file is meant for cells without settings of their own; a cell that brings its
  // settings skips it.
  bool start = !files.start_file.empty() && (session.root_new || !session.root_settings);
  bool always = !files.always_file.empty();
  if (start || always) {
    queue_command("####");
    if (always) {
      if (!session.end_word.empty()) queue_command(session.end_word);
      queue_command(strprintf("@\"%s\" view off  xsel on", files.always_file.c_str()));
    }
    if (start) queue_command(strprintf("@\"%s\" view off  xsel on", files.start_file.c_str()));
    return;
  }
  queue_command("####");
  queue_command("$ Begin TAVO");
}

}  // namespace

// Beeps for the first warning only. The flag makes tavo() wait for the user before graphics mode,
// and tavo() clears it afterwards.
void note_startup_warning() {
  if (!session.warnings) error_beep();
  session.warnings = true;
}

// Never returns. Callers depend on that: after a failed check they carry on as if the value were
// good. A leading '^' in the text selects the "Startup error" heading and is not printed.
void startup_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // A longer message is cut at 4096 characters.
  char buf[4097];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  const char* msg = buf;
  std::string header;
  if (!options_file.empty())
    header = strprintf("Error in options file %s at line %d", options_file.c_str(), options_line);
  else if (msg[0] == '^')
    header = "Startup error", ++msg;
  else
    header = "Command line error";
  if (header.size() + std::strlen(msg) < 78)
    tprintf(kWarningColor, "%s %s\n", header.c_str(), msg);
  else
    tprintf(kWarningColor, "%s\n      %s\n", header.c_str(), msg);
  options_file.clear();
  // Wait for the user to read it, but only when someone is there to answer:
  // on a display a box, at a terminal <Enter>; a batch run or a run without
  // a terminal ends at once.
  platform::ui::Backend& user = platform::ui::backend();
  // session.batch is tested as well because tavo() copies it to console.batch only after the whole
  // command line has been read. The attended mode 1 does not wait here either.
  if (session.batch == 0 && !console.batch) {
    if (user.has_screen()) {
      platform::ui::BoxSpec box{"TAVO", header + "\n" + msg, {"&OK"}, 0, true};
      user.message_box(box);
    } else if (user.interactive()) {
      tprintf(kNormalColor, "\nType <Enter> to exit TAVO\n");
      user.read_line("");
    }
  }
  throw platform::ProgramExit(10);
}

void read_command_line() {
  std::string line;
  for (const std::string& a : session.argv) {
    if (!line.empty()) line += ' ';
    // The shell has already removed the user's quotes, so an argument with a blank, tab or comma
    // is quoted again to stay one word: /my dir/top becomes "/my dir/top". An argument that still
    // contains a quote is taken as it is.
    if (a.find_first_of(" \t,") != std::string::npos && a.find('"') == std::string::npos)
      line += '"' + a + '"';
    else
      line += a;
  }
  if (line.size() > 5010) startup_error("Command line is more than %d characters long", 5010);
  parse_words(line, true, true);
  // The defaults of the options not given.
  if (!session.tavo_mb && !session.windows_mb) {
    tprintf(kNormalColor, "! Using default: WINDOWS=%d\n", 200);
    tprintf(kNormalColor, "!    Design database limited to %d MBytes\n", 200);
  }
  if (envs.tmp_dir.empty()) {
    make_tmp_directory();
    tprintf(kNormalColor, "! Using default: TMP=%s  Directory for (possibly large) scratch files\n",
            envs.tmp_dir.c_str());
  }
  session.tmp_dir = envs.tmp_dir;
}

// The order matters throughout: directories first, then the command line, recovery, journal,
// library paths, database, and finally the queue and the pause.
void tavo() {
  session.starting = true;
  sysmac.start_ms = platform::ui::now_ms();
  tprintf(kWhite, "TAVO   %s\n", kVersionText);
  tprintf(kNormalColor, "Layout editor of the TAVO suite; built from its own sources for Linux.\n");
  clear_message_area();
  print(kNormalColor, "Press <Esc> to pause before entering graphics mode.\n");
  Sync();
  std::string cl;
  for (const std::string& a : session.argv) cl += (cl.empty() ? "" : " ") + a;
  // 36 is the length of the heading with its blank, so a command line of up to 29 characters
  // shares its line and a longer one gets a line of its own.
  if (36 + cl.size() > 65)
    tprintf(kNormalColor, "Begin processing TAVO command line:\n!   %s\n", cl.c_str());
  else
    tprintf(kNormalColor, "Begin processing TAVO command line: %s\n", cl.c_str());
  build_char_tables();
  // Home, SETTINGS, AUXIL, the programs' environment, the root cell, TMP.
  find_home_directories();
  make_settings_directory();
  check_settings_writable();
  find_auxil_directories();
  extend_system_path();
  export_user_and_dist();
  if (session.argv.empty()) startup_error("-- missing cell name");
  read_command_line();
  check_tmp_writable();
  if (session.batch == 2) console.batch = true;
  if (session.batch == 1) console.attended_batch = true;
  // The sysmac fields are copies, taken here because the command line can still change the root
  // cell and TMP before this point.
  sysmac.root_cell = session.root_cell;
  sysmac.root_dir = session.root_dir;
  sysmac.tmp_dir = envs.tmp_dir;
  sysmac.home_dirs = envs.home_dirs;
  sysmac.auxil_dirs = envs.auxil_dirs;
  if (!session.warnings) {
    print(kNormalColor, "Press <Esc> to pause before entering graphics mode.\n");
    Sync();
  }
  set_units(session.div);
  std::string base = platform::join_path(session.root_dir,
                                         (is_device_name(session.root_cell) ? "@" : "") + session.root_cell);
  // Must come before the journal is opened: "w" empties an existing .JOU, and that is the file a
  // recovery would need.
  offer_recovery(base);
  std::string jou = base + ".JOU";
  int f = fopen_checked(jou, "w", kFatal);
  fclose_checked(f);
  journal.path = jou;
  // The lines journaled before the journal existed follow its header.
  std::string early(journal.block, static_cast<size_t>(journal.fill));
  // The waiting lines were copied out just above. Emptying the block lets the header go in first,
  // and the copy is written after it.
  journal.fill = 0;
  journal_append("~`! TAVO-32  %s", kVersionText);
  journal_append("~`! %s\n!", platform::time_text_now().c_str());
  journal_append("~");
  journal_write(early.data(), static_cast<int>(early.size()), false);
  journal_write("", 0, true);
  journal_home_directories();
  // Libraries, command and rule directories, then the design database.
  read_library_path();
  read_cmd_path();
  read_drc_path();
  sysmac.lib_dirs.clear();
  sysmac.lib_codes.clear();
  // Starts at 1 to leave out the root directory. The same index goes to library_edit_code(), so
  // paths and codes stay in step.
  for (size_t i = 1; i < envs.libraries.size(); ++i) {
    sysmac.lib_dirs.push_back(envs.libraries[i].path);
    sysmac.lib_codes.push_back(library_edit_code(static_cast<int>(i)));
  }
  sysmac.drc_dirs = envs.drc_dirs;
  if (hooks.start_database) hooks.start_database();
  queue_first_commands();
  // The pause before graphics mode.
  if (!session.unattended && !console.batch) {
    // Warnings or an earlier Esc wait for the user without a time limit. Otherwise the countdown
    // runs only if the start was quicker than the pause: with PAUSE=5, a start of 2 seconds is
    // followed by the full 5, one of 6 seconds by none.
    if (session.warnings || session.pause_requested) {
      enter_to_continue1();
    } else if (session.pause > 0 && platform::ui::now_ms() - sysmac.start_ms < uint64_t(session.pause) * 1000) {
      print_continue_prompt();
      term_pause(session.pause);
      // Esc stopped the countdown: the start-up report waits to be read.
      if (session.pause_requested) enter_to_continue1();
    }
  }
  // end_countdown() looks at the same flag; left set, it would make the end of the session wait as
  // if Esc had been pressed there.
  session.pause_requested = false;
  clear_message_area();
  session.warnings = false;
  session.starting = false;
  if (session.maximize) platform::ui::backend().maximize();
  SetCrtMode(1);
  journal_write("", 0, true);
  next_command(0);
}

void print_continue_prompt() {
  tprintf(kNormalColor, "You may have to scroll up to see ");
  if (session.warnings) {
    tprintf(kWarningColor, "RED ");
    tprintf(kNormalColor, "warnings.\n");
  } else {
    tprintf(kNormalColor, "warnings.\n");
  }
  tprintf(kNormalColor, "Press <Enter> or <Left & Right> mouse buttons to continue.\n");
}

void enter_to_continue1() {
  print_continue_prompt();
  // A batch run still shows the prompt in its output but does not wait.
  if (console.batch) return;
  platform::ui::Backend& user = platform::ui::backend();
  // On a screen the text window waits, its paging keys live, for Enter.
  if (user.has_screen()) {
    user.wait_text("Press <Enter> or <Left & Right> mouse buttons to continue.");
    return;
  }
  // Any line (or the end of input) continues.
  if (!user.read_line("")) no_one_answers("Press <Enter> or <Left & Right> mouse buttons to continue.");
}

// ---- the end of the session ---------------------------------------------------------

int install_saved_cell(const std::string& tmp, bool returned) {
  // The three names differ from the .TMP only in their extension. The old cell is moved aside
  // before the new one takes its name, so a failed step leaves the earlier contents in .CEL or
  // .CL1.
  std::string cel = replace_extension(tmp, ".CEL"), cl1 = replace_extension(tmp, ".CL1"),
              out = replace_extension(tmp, ".OUT");
  journal_append("~! Saving %s", cel.c_str());
  journal_append("~");
  ++session.cells_installed;
  // Reports to both the journal and the screen, and returns -1 so that each failing step can leave
  // with it directly.
  auto save_error = [](const std::string& what, const std::string& a, const std::string& b) {
    journal_append("~`!    SAVE ERROR: Could not %s %s", what.c_str(), a.c_str());
    journal_append("~");
    tprintf(kNormalColor, "!   ");
    tprintf(kWarningColor, "SAVE ERROR: ");
    if (what == "delete")
      tprintf(kNormalColor, "Could not delete %s\n", a.c_str());
    else
      tprintf(kNormalColor, "Could not rename %s => %s\n", a.c_str(), b.c_str());
    return -1;
  };
  if (platform::exists(cel)) {
    // The previous backup has to go first to free the name; only one older generation is kept.
    if (platform::exists(cl1) && !platform::remove_file(cl1)) return save_error("delete", cl1, "");
    if (!platform::rename_file(cel, cl1)) return save_error("rename", cel, cl1);
  }
  // If this fails after the step above, no .CEL is left: the old cell is in .CL1 and the new one
  // still in .TMP.
  if (!platform::rename_file(tmp, cel)) return save_error("rename", tmp, cel);
  if (returned && platform::exists(out) && !platform::remove_file(out)) return save_error("delete", out, "");
  return 0;
}

// Without Esc this returns at once for a pause of 0, or else when the countdown runs out. Esc,
// pressed earlier or during the countdown, leads on to the failure report and the wait for Enter.
void end_countdown() {
  session.end_in_progress = true;
  clear_message_area();
  if (!session.pause_requested) {
    if (session.pause == 0) return;
    status_prompt(0, kNormalColor, "Press <Esc> stop countdown.\n");
    Sync();
    print_continue_prompt();
    term_pause(session.pause);
    if (!session.pause_requested) return;
  }
  if (session.cells_failed) report_save_failure(session.cells_failed);
  if (!session.unattended) enter_to_continue1();
}

void end_session(bool save) {
  SetCrtMode(2);
  session.end_in_progress = true;
  // Reset so that only cells installed by this last save decide about the countdown below, not
  // those from earlier in the session.
  session.cells_installed = 0;
  // The result decides whether the journal is kept; without a hook it follows the save argument.
  int keep = hooks.save_cells_at_end ? hooks.save_cells_at_end(save) : (save ? 1 : 0);
  journal_append("~! Leaving %s.", session.root_cell.c_str());
  journal_append("~");
  journal_write("", 0, true);
  std::string jou = journal.path;
  if (session.cells_failed) {
    // Cells could not be installed: the journal stays, so that the next
    // start offers to recover the session, and the end is not a success.
    end_countdown();
    throw platform::ProgramExit(10);
  }
  if (!jou.empty()) {
    // After a save or an edit the journal lives on as .LOG, replacing the previous one; otherwise
    // it is deleted. Either way no .JOU remains for the next start to offer for recovery.
    if (keep || session.edit_used) {
      std::string log = replace_extension(jou, ".LOG");
      platform::remove_file(log);
      platform::rename_file(jou, log);
    } else {
      platform::remove_file(jou);
    }
  }
  journal.path.clear();
  session.orderly_end = true;
  if (session.cells_installed) end_countdown();
  throw platform::ProgramExit(0);
}

// EXIT without NOW first looks for pre-exit macros. If one has text, it is queued with EXIT NOW
// behind it and the command returns; the second pass carries NOW and skips the lookup, which keeps
// the macros from being queued forever.
void exec_exit_cmd() {
  int t = xget_keyword(kNowTable, kKeyword, "");
  if (sc.token_class != kEnd && !(sc.token_class == kWord && t == 1))
    error("Expected NOW keyword or end of command");
  if (sc.token_class == kWord) {
    expect_end_of_command();
  } else {
    // The level picks the pair of names, so leaving a subcell and leaving the root can run
    // different macros.
    const char* names[2] = {session.edit_level ? "EXIT.SUBCELL" : "EXIT.ROOT",
                            session.edit_level ? "TAVO.EXIT.SUBCELL" : "TAVO.EXIT.ROOT"};
    std::string pre[2];
    for (int k = 0; k < 2; ++k) {
      MacroRef r = find_macro(names[k], false);
      if (r.user && r.user->value) pre[k] = *r.user->value;
    }
    if (!pre[0].empty() || !pre[1].empty()) {
      int p = sc.i_scan + 1;
      while (sc.cmd_line[p] == ';' || sc.cmd_line[p] == ' ' || sc.cmd_line[p] == '\t') ++p;
      // What follows EXIT on the line must wait until the macros and EXIT NOW have run, so it is
      // queued before them. A rest that begins with '!' is dropped.
      std::string rest(sc.cmd_line + p, static_cast<size_t>(sc.i_eol > p ? sc.i_eol - p : 0));
      if (!rest.empty() && rest[0] != '!') queue_command(rest);
      queue_command("EXIT NOW", 1);
      // The queue is a stack: the EXIT macro runs first, then the TAVO one,
      // then EXIT NOW, then the rest of the line.
      for (int k = 1; k >= 0; --k) {
        const std::string& v = pre[k];
        if (v.empty()) continue;
        if (cur_level().detail == 3) {
          char q = choose_quote(v);
          journal_append("~! Queuing pre-exit macro #%s=%c", names[k], q ? q : '"');
          journal_text(v.c_str());
          journal_append("%c", q ? q : '"');
          journal_append("~");
        }
        queue_command(v);
      }
      // Marks the line as used up; its rest is already in the queue and would otherwise run twice.
      sc.i_scan = sc.i_eol;
      return;
    }
  }
  // Inside a subcell only that edit ends, through the hook, and the session goes on. EXIT passes 7
  // and QUIT passes 8.
  if (session.edit_level) {
    if (hooks.end_cell_edit) hooks.end_cell_edit(7);
    return;
  }
  end_session(true);
}

void exec_quit_cmd() {
  bool modified = hooks.database_modified ? hooks.database_modified() : dispatch.database_modified;
  int t = xget_keyword(kYesNoTable, kKeyword, "");
  // Unsaved changes need consent: a bare QUIT asks, the keyword with code 1 agrees in advance, and
  // other input cancels. In a view-only session or level the changes could not be saved anyway, so
  // nothing is asked.
  if (modified && !session.level_view_only && !session.view_only) {
    if (sc.token_class == kEnd) {
      // Control must not come back from cancel_command() here, since the code below would end the
      // session without saving.
      if (!confirm_quit(session.root_cell)) cancel_command();
    } else if (!(sc.token_class == kWord && t == 1)) {
      cancel_command();
    }
  } else if (sc.token_class == kWord && t > 0) {
    // YES, NO, TRUE or FALSE: accepted and ignored.
  } else if (sc.token_class != kEnd) {
    error("Expected YES, NO or end of command");
  }
  if (sc.token_class != kEnd) expect_end_of_command();
  if (session.edit_level) {
    if (hooks.end_cell_edit) hooks.end_cell_edit(8);
    return;
  }
  end_session(false);
}

// Acts as EXIT when there are changes that can be saved and as QUIT otherwise, so the pre-exit
// macros run only in the first case.
void exec_leave_cmd() {
  bool modified = hooks.database_modified ? hooks.database_modified() : dispatch.database_modified;
  if (modified && !session.level_view_only && !session.view_only) {
    exec_exit_cmd();
    return;
  }
  int t = xget_keyword(kNowTable, kKeyword, "");
  // A token other than NOW is handed back, so that exec_quit_cmd() reads and judges it itself.
  if (!(sc.token_class == kWord && t == 1)) sc.push_back = true;
  exec_quit_cmd();
}

void exec_journal_cmd() {
  expect_end_of_command();
  if (confirm_end_session() != 0) cancel_command();
  // Leaves without end_session(), so no cells are saved here and the .JOU is neither renamed nor
  // removed.
  throw SessionEndReturn{5};
}

}  // namespace editor
