// GDSIN: converts a GDSII Stream library into the editor's cell files, one
// cell file per structure, in two runs.  The first run lists every structure
// and layer and writes an alias file that proposes cell names and layers; the
// user edits it; its presence makes the next run convert.  This module holds
// the run: command line, both passes with their dialogue, the summary, the
// error log and the map file for GDSREN.
#include "convert/gdsin/gdsin.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>

#include "convert/gdsin/gdsin_internal.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace gdsin {

// pass2 closes the log itself and sets err to null, so this close serves the runs that end before
// that point and never closes the same file twice.
Run::~Run() {
  if (err) std::fclose(err);
}

// The mask keeps the low byte, so a negative type still prints as two digits; type 5 gives
// "05-hex".
std::string hex_name(int type) { return tools::format("%02X-hex", type & 0xff); }

// A value in microns: "%f" with trailing zeros removed down to one decimal,
// "%e" from 1e20 on.
std::string microns(double v) {
  // "%f" would print such a value with all its digits before the decimal point, more than a prompt
  // line can hold.
  if (std::fabs(v) >= 1e20) return tools::format("%e", v);
  // "%f" gives six decimals: 2.500000 becomes "2.5" and 3.000000 becomes "3.0". A value such as
  // 1e-7 has no digit left and shows as "0.0".
  std::string s = tools::format("%f", v);
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

// May be called again at any time: an open log is kept with its column and its logged flag. A
// first call empties an older log of the same name. Failure ends the run through fatal, so a
// caller can count on r.err afterwards.
void open_error_log(Run& r) {
  if (r.err) return;
  r.err = std::fopen(r.err_name.c_str(), "w");
  if (!r.err) fatal(r, tools::format("Could not open file %s", r.err_name.c_str()));
  r.err_col = 0;
  r.logged = false;
}

// Appends a piece of text to the log and keeps the output column in err_col between calls, so a
// message can be built from several calls. A piece that starts a line is indented by three blanks,
// unless it begins with '*', which is kept, or with '^', which is removed. In the middle of a line
// these two characters have no special meaning.
void log(Run& r, const std::string& text) {
  if (text.empty()) return;
  r.logged = true;
  std::string out;
  // Wrapping looks at the piece up to its first newline. At column 70 a piece of 10 characters
  // would reach 80, past 78, so a newline goes first and the piece is indented, which leaves
  // err_col at 13. A piece that begins with a newline ends the current line itself and needs no
  // wrap.
  if (r.err_col > 0 && text[0] != '\n') {
    size_t nl = text.find('\n');
    size_t len = nl == std::string::npos ? text.size() : nl;
    if (r.err_col + int(len) > 78) {
      out += "\n";
      r.err_col = 0;
    }
  }
  if (r.err_col == 0) {
    if (text[0] == '*') {
      out += text;
    } else if (text[0] == '^') {
      out += text.substr(1);
    } else {
      out += "   " + text;
    }
  } else {
    out += text;
  }
  size_t nl = out.rfind('\n');
  // Without a newline in the output the column grows by its length; otherwise it is the number of
  // characters after the last newline.
  r.err_col = nl == std::string::npos ? r.err_col + int(out.size()) : int(out.size() - nl - 1);
  if (r.err) std::fputs(out.c_str(), r.err);
  if (r.echo) std::fputs(out.c_str(), stdout);
}

namespace {

// The output of the current pass goes when the run stops.
void drop_outputs(Run& r) {
  // The presence of the alias file selects pass 2, so a run that fails in pass 1 must not leave a
  // partial one behind. The log is flushed rather than dropped, because its messages may explain
  // the stop.
  r.alias_out.discard();
  r.map_out.discard();
  if (r.err) std::fflush(r.err);
}

// Splits the message at its newlines: the first line goes between stars, the others are indented
// below it. The loop condition includes start == size, so an empty message still prints its
// starred line.
void print_stop_message(const std::string& message) {
  size_t start = 0;
  bool first = true;
  while (start <= message.size()) {
    size_t nl = message.find('\n', start);
    std::string line = message.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (first) {
      std::printf(line.size() >= 30 ? "***** %s *****\n" : "***** %s *****                    \n", line.c_str());
    } else {
      std::printf("      %s\n", line.c_str());
    }
    first = false;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

}  // namespace

// Does not return: it throws ProgramExit with code 10. Callers depend on this and go on after
// their check without a return of their own. The message may have several lines; check_hierarchy
// puts the cycle on the second.
void fatal(Run& r, const std::string& message) {
  print_stop_message(message);
  std::printf("Task aborted\n");
  drop_outputs(r);
  throw platform::ProgramExit(10);
}

// The counterpart of fatal for errors in the Stream data: it adds the file positions and also
// leaves by throwing. Just the first line of the message is printed.
void format_error(Run& r, const std::string& message) {
  std::string first = message.substr(0, message.find('\n'));
  std::printf(first.size() >= 30 ? "***** %s *****\n" : "***** %s *****                    \n", first.c_str());
  std::printf("Error in stream format file near position %" PRIu64 "\n", r.cur_pos);
  // At position 0 there is no earlier record to point to, so the line about the previous record is
  // left out.
  if (r.cur_pos != r.prev_pos || r.any_record)
    if (r.cur_pos > 0) std::printf("Previous record started at file position %" PRIu64 "\n", r.prev_pos);
  std::printf("Task aborted\n");
  drop_outputs(r);
  throw platform::ProgramExit(10);
}

namespace {

const char kTryAgain[] = "-- try again or type ^C to exit\n";

// Reads one answer; a number is the whole answer.  Empty: the default.
bool parse_double(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  // The whole answer must be a number: "12um" fails because end stops at 'u', "1e999" because
  // errno is set, and "inf" or "nan", which strtod accepts, because of isfinite.
  return errno == 0 && end && *end == '\0' && std::isfinite(v);
}

std::string answer(Run& r, const std::string& prompt) {
  std::fputs(prompt.c_str(), stdout);
  std::string a = tools::read_answer(99, "\n**** exit ****\n");
  tools::squeeze(a);
  (void)r;
  return a;
}

// A number from the console, checked by ok; the default when the answer is
// empty (or in the defaults mode).
double ask_double(Run& r, const std::string& prompt, double dflt, double lo, double hi, bool lo_open,
                  const char* range_fmt) {
  // The default is returned here, and for an empty answer below, without a range check. The caller
  // must therefore pass a default that is itself acceptable.
  if (r.defaults_mode) return dflt;
  for (;;) {
    std::string a = answer(r, prompt);
    if (a.empty()) return dflt;
    double v;
    if (!parse_double(a, v)) {
      std::printf("   Input error %s", kTryAgain);
      continue;
    }
    // lo_open shuts out the lower bound itself: a unit size must be above 0, while a rounding
    // tolerance of exactly 0 is allowed.
    bool ok = (lo_open ? v > lo : v >= lo) && v <= hi;
    if (!ok) {
      if (range_fmt) {
        // A range_fmt must take two doubles and then a string, in this order, because the format
        // is not a literal here and the arguments are fixed.
        std::printf(range_fmt, lo, hi, kTryAgain);
      } else {
        std::printf("   Input error %s", kTryAgain);
      }
      continue;
    }
    return v;
  }
}

// Warns when the length is not a multiple of 2048 but lets the run go on. An empty file has
// remainder 0 and passes without a message.
void file_length_check(Run& r) {
  uint64_t len = r.file_size;
  uint64_t rem = len % 2048;
  if (rem == 0) return;
  // One extra byte of value 26 is the Ctrl-Z end-of-file mark that some systems append, so it
  // gives no warning.
  if (rem == 1) {
    uint8_t last = 0;
    r.in.read_at(len - 1, &last, 1);
    if (last == 26) return;
  }
  uint64_t count = len / 2048;
  char sign = '+';
  // The length is given relative to the nearest multiple. 4100 bytes are 2048 * 2 + 4; 6000 bytes
  // leave 1904, more than half a block, and are shown as 2048 * 3 - 144.
  if (rem > 1024) {
    ++count;
    rem = 2048 - rem;
    sign = '-';
  }
  std::printf("***** WARNING: File %s is %" PRIu64 " = 2048 * %" PRIu64 " %c %d bytes long *****\n",
              r.stream_name.c_str(), len, count, sign, int(rem));
  for (const char* l : {"Most, BUT NOT ALL, systems create stream files that are an exact multiple ",
                        "of 2048 bytes long.  Files that are not an exact multiple of 2048 bytes are ",
                        "often the result of bytes being dropped or added during file transfers.  ",
                        "Unless these bytes were dropped or added at the end of the file, GDSIN ",
                        "will fail.  But there's no harm in trying, so --", "-- Hit any key to continue."})
    std::printf("   %s\n", l);
  if (!r.defaults_mode) {
    std::printf("\a");
    std::fflush(stdout);
    platform::read_key();
  }
}

// Shared by both passes; the library header must have been read before. convert_structure has to
// use up the records of its structure, since the next record read here must be BGNSTR or ENDLIB.
// Any other type stops the run, as format_error does not return.
void structure_loop(Run& r) {
  for (;;) {
    read_record(r);
    if (r.rec.type == convert::ENDLIB) break;
    if (r.rec.type != convert::BGNSTR)
      format_error(r, tools::format("Expected %s or %s record", hex_name(convert::BGNSTR).c_str(),
                                    hex_name(convert::ENDLIB).c_str()));
    convert_structure(r);
  }
}

// ---- pass 1 ----

// A structure placed inside itself through others (A places B, B places A)
// makes a design that no editor can open: pass 1 stops there and names the
// structures of the cycle.
void check_hierarchy(Run& r) {
  // A depth-first walk with three marks: kNew is not yet visited, kOpen is on the current path,
  // kDone is finished with all it places. Meeting a kOpen structure again means a cycle; a kDone
  // one is not followed a second time, so shared cells cost little.
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> mark(r.structs.size(), kNew);
  // The path is kept in a vector instead of in recursive calls, so a deep hierarchy cannot exhaust
  // the call stack.
  std::vector<std::pair<int, size_t>> stack;  // structure, next placement to follow
  for (size_t root = 1; root < r.structs.size(); ++root) {
    if (mark[root] != kNew) continue;
    stack.push_back({int(root), 0});
    mark[root] = kOpen;
    while (!stack.empty()) {
      // These are references into the stack, and the push_back below can move its elements.
      // Neither name may be used after that push in the same round.
      auto& [s, next] = stack.back();
      const std::vector<int>& places = r.structs[size_t(s)].places;
      if (next == places.size()) {
        mark[size_t(s)] = kDone;
        stack.pop_back();
        continue;
      }
      // next moves on before the child is pushed, so the walk resumes with the following placement
      // once the child is done.
      int child = places[next++];
      if (mark[size_t(child)] == kNew) {
        mark[size_t(child)] = kOpen;
        stack.push_back({child, 0});
      } else if (mark[size_t(child)] == kOpen) {
        // The open child is on the stack for certain, so the search for it ends. With A placing B
        // and B placing A the text becomes "A -> B -> A"; a structure that places itself gives "A
        // -> A".
        std::string cycle;
        size_t from = 0;
        while (stack[from].first != child) ++from;
        for (size_t k = from; k < stack.size(); ++k) cycle += r.structs[size_t(stack[k].first)].name + " -> ";
        cycle += r.structs[size_t(child)].name;
        fatal(r, tools::format("Structure %s is placed inside itself", r.structs[size_t(child)].name.c_str()) +
                     "\n" + cycle);
      }
    }
  }
}

void ask_suffix(Run& r) {
  if (r.defaults_mode) return;
  for (;;) {
    std::fputs("Enter optional cell name suffix [NONE]: ", stdout);
    std::fflush(stdout);
    auto line = platform::read_line();
    // platform::read_line is called directly here, so the end of input must be handled on the
    // spot, including the removal of the pass's output.
    if (!line) {
      // The end of input here ends the run like a fatal error.
      std::fputs("\n**** exit ****\n", stdout);
      drop_outputs(r);
      throw platform::ProgramExit(10);
    }
    // Just the first 19 characters count. Blanks are trimmed and letters raised to upper case
    // before the checks, so " _new " is judged as "_NEW".
    std::string a = line->substr(0, 19);
    size_t b = tools::skip_blanks(a);
    a = a.substr(b);
    while (!a.empty() && (a.back() == ' ' || a.back() == '\t' || a.back() == '\n' || a.back() == '\r')) a.pop_back();
    tools::to_upper_case(a);
    bool bad = false;
    for (char c : a) {
      if (!is_cell_char(c)) {
        // A control character would not be visible in the message, so its code is shown. The cast
        // keeps bytes from 128 up out of this branch where char is signed.
        if (uint8_t(c) < 32) {
          std::printf("Illegal character. -- '%2x-hex' cannot be used in a cell name.\n", uint8_t(c));
        } else {
          std::printf("Illegal character. -- '%c' cannot be used in a cell name.\n", c);
        }
        std::printf("   %s", kTryAgain);
        bad = true;
        break;
      }
    }
    if (bad) continue;
    if (a.size() > 8) {
      std::printf("Suffix more than 8 characters long.\n%s", kTryAgain);
      continue;
    }
    r.suffix = a;
    return;
  }
}

// The questions come before the long read, and the alias file is opened before it too, so a name
// that cannot be written shows up early. The commit comes last: if the hierarchy check or the
// reading fails, no alias file remains and the next run is pass 1 again.
int pass1(Run& r) {
  std::printf("File %s does not exist -- begin pass 1\n\n", r.alias_name.c_str());
  r.dmap.reset();
  r.tmap.reset();
  read_library_header(r);
  if (!r.defaults_mode) {
    std::string name;
    FILE* f = tools::prompt_for_optional_file("Enter optional layer file name [NONE]: ", name, ".LAY", true, "r");
    // A null file means that no layer file was named, which is a valid answer. When there is one,
    // it is closed here, not by read_layer_file.
    if (f) {
      r.layer_name = name;
      r.layer_file_given = true;
      read_layer_file(r, f);
      std::fclose(f);
    }
  }
  r.case_significant = tools::ask_yes_no('Y', "Is case significant in structure names");
  ask_suffix(r);
  if (!r.alias_out.open(r.alias_name, false)) fatal(r, tools::format("Could not open file %s", r.alias_name.c_str()));
  structure_loop(r);
  std::printf("\r%ld elements processed                        \n", r.elements);
  check_hierarchy(r);
  write_alias_file(r);
  if (!r.alias_out.commit()) fatal(r, tools::format("Could not open file %s", r.alias_name.c_str()));

  std::printf("\nPass 1 complete --\n");
  tools::reset_console();
  // Flagged names take precedence in the closing text, because they force an edit of the alias
  // file. The replaced blanks are mentioned when no name is flagged.
  int flagged = 0, blanks = 0;
  for (size_t i = 1; i < r.structs.size(); ++i) {
    if (r.structs[i].flagged) ++flagged;
    if (r.structs[i].blank) ++blanks;
  }
  auto w = [](const std::string& s) { tools::print_wrapped(stdout, nullptr, "%s", s.c_str()); };
  const char* alias = r.alias_name.c_str();
  if (flagged) {
    w(flagged == 1 ? "^^^   There is 1 Stream structure name that is not a valid TAVO cell name.  "
                   : tools::format("^^^   There are %d Stream structure names that are not valid TAVO cell names.  ",
                                   flagged));
    w(tools::format("You MUST use a text editor to modify the alias file: %s.  ", alias));
  } else {
    if (blanks) {
      w(tools::format("^^^   %d structure name(s) contained blanks.  ", blanks));
      w("Blanks in structure names were replaced by _'s in the ");
      w("TAVO cell names.  With this exception, all Stream ");
      w("structure names were valid TAVO cell names.  ");
    } else {
      w("^^^   All Stream structure names were valid TAVO cell names.  ");
    }
    w("If you want to provide new names for any of the cells or ");
    w("change the Stream->TAVO layer mapping, you can use a text ");
    w(tools::format("editor to modify the alias file: %s.  ", alias));
  }
  w("Instructions are included in the alias file itself.  ");
  w("Finally, you must execute GDSIN a second time to ");
  // The literal is split after \xde because a hex escape takes in all hex digits that follow it,
  // and the 'f' of "files" is one.
  w("run pass 2 to create the TAVO .CEL\xde" "files.\n");
  return 0;
}

// ---- pass 2 ----

void unit_dialogue(Run& r) {
  // Turns the answers into the conversion factors used by the rest of pass 2. An unusable ratio
  // starts the whole dialogue again; otherwise the loop body runs once.
  for (;;) {
    double uu = ask_double(r, tools::format("Enter TAVO user unit size in microns [%s]: ", microns(r.user_um).c_str()),
                           r.user_um, 0, 1e300, true, nullptr);
    // One division per database unit is proposed: a user unit of 1 micron with a base unit of
    // 0.001 gives 1000. A result below 100, such as 0.5 / 0.01 = 50, is replaced by 1000.
    long ddef = std::lround(r.user_um / r.db_um);
    if (ddef < 100) ddef = 1000;
    // A damaged file's units can propose more divisions than any answer may
    // give: the proposal is the largest answer.
    if (ddef > 10000) ddef = 10000;
    double dv = ask_double(r, tools::format("Enter divisions per unit [%ld]: ", ddef), double(ddef), 1, 10000, false,
                           "   Value out of range [%.0f:%.0f] %s");
    // A fraction in the answer is cut off: 250.7 becomes 250.
    r.div = int(dv);
    double scale = 1;
    r.snap = 1;
    double division = uu / r.div;
    if (tools::ask_yes_no('N', "Are you using GDSIN to scale this design or snap it to grid")) {
      std::printf("GDSIN will compute a scale factor as:\n   scale = (final feature size) / (original feature size)\n");
      double orig = ask_double(r, "Enter the original feature size [1]: ", 1, 2e-05, 50000, false,
                               "   Value out of range [%g:%g] %s");
      // The limits bound the scale factor, not the size itself. Since 2e-05 and 50000 are
      // reciprocals, the default of 1 fits for the smallest and for the largest original size.
      double fin = ask_double(r, "Enter the final feature size [1]: ", 1, orig * 2e-05, orig * 50000, false,
                              "   Value out of range [%g:%g] %s");
      scale = fin / orig;
      std::printf("   Scale factor = %s/%s = %s\n", microns(fin).c_str(), microns(orig).c_str(), microns(scale).c_str());
      double step = ask_double(r, tools::format("Enter snap grid step size in microns [%s]: ", microns(division).c_str()),
                               division, 0, 1e300, true, nullptr);
      // Microns become whole divisions: with 1000 divisions in a unit of 1 micron, a step of 0.005
      // gives 5. A step of 0.0004 rounds to 0 and is raised to 1, which means no snapping beyond
      // the division itself.
      r.snap = std::max<int32_t>(1, int32_t(std::lround(r.div * step / uu)));
      std::printf("   Snap step = %d TAVO divisions = %s microns\n", r.snap, microns(r.snap * division).c_str());
    }
    r.division_um = division;
    // R is the number of Stream base units in one TAVO division, with the scale undone. With a
    // division and a base unit of 0.001 and a scale of 0.5, R is 2 and k is 0.5: a length of 100
    // base units comes out as 50 divisions.
    r.R = (division / scale) / r.db_um;
    if (r.R >= 100000) {
      // In the defaults mode a retry would get the same answers and loop forever, so the run ends
      // instead.
      if (r.defaults_mode) fatal(r, "Default scale is invalid");
      std::printf("   1 TAVO div = %g Stream data base unit -- Ratio must be < %d\n%s", r.R, 100000, kTryAgain);
      continue;
    }
    r.k = 1 / r.R;
    // The ratio may be off by 5e-10 through floating-point division. Over 250000000 divisions, the
    // figure used for L below, that adds up to 0.125 of a division, less than half a step.
    r.exact = r.snap == 1 && std::fabs(r.R - 1) <= 5e-10;
    if (r.exact) {
      std::printf("   1 TAVO division = 1 Stream data base unit\n");
    } else {
      std::printf("   1 TAVO division = %g Stream data base units\n", r.R);
    }
    double tol = ask_double(r, "Enter maximum allowable coordinate rounding error in microns [0]: ", 0, 0, 1e300,
                            false, nullptr);
    // The tolerance in divisions, with a twentieth of the finer grid added. An answer of 0 with
    // both grids at 0.001 gives 0.05, so tiny floating-point differences stay below it.
    r.T = (tol + std::min(r.db_um, division) / 20) / division;
    std::printf("   Tolerance = %s microns = %s TAVO divisions\n", microns(tol).c_str(), microns(r.T).c_str());
    // Both limits are fixed numbers of divisions expressed in base units and capped at the largest
    // 32-bit signed value. At R = 1, L is 250000000; at R = 10 it would be 2500000000 and the cap
    // applies.
    r.L = std::min(r.R * 250000000.0, 2147483647.0);
    r.W = std::min(r.R * 10000000.0, 2147483647.0);
    // Font 0 gets a name so that its height is asked for in any case: the unnamed fonts take over
    // that height after the loop.
    if (r.fonts[0].empty()) r.fonts[0] = "UNNAMED";
    for (int f = 0; f < 4; ++f) {
      if (r.fonts[f].empty()) continue;
      std::string prompt = tools::format("Font[%d] is \"%-.44s\" -- ", f, r.fonts[f].c_str());
      if (r.fonts[f].size() > 22) prompt += "\n   ";
      prompt += "Enter character height in microns [1]: ";
      double h = ask_double(r, prompt, 1, 0, 1e300, true, nullptr);
      // The height is entered at the original size and scaled here: 1 micron with a division of
      // 0.001 and a scale of 0.5 gives 500 divisions.
      r.font_height[f] = h / division * scale;
    }
    for (int f = 1; f < 4; ++f)
      if (r.fonts[f].empty()) r.font_height[f] = r.font_height[0];
    return;
  }
}

void summary(Run& r) {
  // From here on log also prints to the screen, so the user sees the same summary that the log
  // keeps.
  r.echo = true;
  long dropped = r.dropped[0] + r.dropped[1] + r.dropped[2] + r.dropped[3];
  if (dropped == 1) {
    const char* kinds[4] = {"Boundary", "Path", "Text placement", "Stream box"};
    for (int i = 0; i < 4; ++i)
      if (r.dropped[i]) log(r, tools::format("^WARNING: 1 %s was ignored because it was mapped onto TAVO layer 0.\n", kinds[i]));
  } else if (dropped > 1) {
    // The sentence is passed in pieces because log breaks lines between calls, not inside one.
    // With 12 elements this piece ends at column 69, and the next, 10 characters long, moves to a
    // new line.
    log(r, tools::format("^WARNING: %ld Elements were ignored because they were mapped onto TAVO ", dropped));
    log(r, "layer 0.  ");
    log(r, "The elements were:\n");
    const char* one[4] = {"^%9ld Boundary\n", "^%9ld Path\n", "^%9ld Text placement\n", "^%9ld Stream box\n"};
    const char* many[4] = {"^%9ld Boundaries\n", "^%9ld Paths\n", "^%9ld Text placements\n", "^%9ld Stream boxes\n"};
    for (int i = 0; i < 4; ++i)
      if (r.dropped[i]) log(r, tools::format(r.dropped[i] == 1 ? one[i] : many[i], r.dropped[i]));
    log(r, "\n");
  }
  // Nothing is logged for a count of zero, which matters because a single logged line makes pass 2
  // keep the error log. The plural text must hold exactly one %ld.
  auto count = [&](long n, const char* one, const char* many) {
    if (n == 1) log(r, one);
    if (n > 1) log(r, tools::format(many, n));
  };
  if (r.split_boundaries == 1)
    log(r, tools::format("1 BOUNDARY of more than %d sides was written as %ld polygons\n", kMaxSides, r.boundary_pieces));
  if (r.split_boundaries > 1)
    log(r, tools::format("%ld BOUNDARIES of more than %d sides were written as %ld polygons\n", r.split_boundaries,
                         kMaxSides, r.boundary_pieces));
  if (r.split_paths == 1)
    log(r, tools::format("1 PATH of more than %d segments was written as %ld wires\n", kMaxSegments, r.path_pieces));
  if (r.split_paths > 1)
    log(r, tools::format("%ld PATHS of more than %d segments were written as %ld wires\n", r.split_paths, kMaxSegments,
                         r.path_pieces));
  count(r.warnings, "1 WARNING\n", "%ld WARNINGS\n");
  count(r.hazards, "1 HAZARD\n", "%ld HAZARDS\n");
  count(r.lost, "1 ELEMENT LOST\n", "%ld ELEMENTS LOST\n");
  count(r.cells_lost, "1 CELL LOST\n", "%ld CELLS LOST\n");
  count(r.improper_arrays,
        "1 ARRAY had an unconventional or improper array step.  This probably\nmeans you chose the wrong array "
        "format at the beginning of pass 2.\n",
        "%ld ARRAYS had unconventional or improper array steps.  This probably\nmeans you chose the wrong array "
        "format at the beginning of pass 2.\n");
  for (size_t i = 1; i < r.structs.size(); ++i) {
    const Structure& s = r.structs[i];
    if ((s.state & kReferenced) && !(s.state & kDefined)) {
      log(r, tools::format("WARNING: Structure %s referenced but not defined\n", s.name.c_str()));
      // empty_cells holds the cells that write_black_boxes created in this run, so that step must
      // come first. Where a cell file already existed, the warning stands without this line.
      if (std::find(r.empty_cells.begin(), r.empty_cells.end(), i) != r.empty_cells.end())
        log(r, tools::format("   An empty cell %s stands for it, so that the design opens.\n",
                             tools::cell_file_name(s.cell).c_str()));
    }
  }
}

// The write-back name: the name the editor gives the cell in Stream output.
std::string writeback_name(const std::string& cell) {
  std::string s = cell;
  std::replace(s.begin(), s.end(), '#', '?');
  return s;
}

// The null entry in the middle is a placeholder, not an end mark, so the table is passed on
// together with its size.
const char* const kMapHelp[] = {
    "! GDSREN map file written by GDSIN.",
    "!",
    "! GDSIN gave some Stream structures TAVO cell names that differ from their",
    "! structure names.  When TAVO writes these cells back to Stream, a '#' in",
    "! a cell name becomes '?'.  GDSREN reads this file to give the structures",
    "! of such a Stream file their original names again:",
    "!",
    "!     GDSREN  input.sf  output.sf  this_file.map",
    "!",
    "! LINE KINDS",
    "!   !   A comment: from a '!' that no backslash protects to the end of the",
    "!       line.  Empty lines are comments too.",
    "!   M:  A mapping line: the structure name as it appears in the Stream",
    "!       file that GDSREN reads, then the name it gets in the file GDSREN",
    "!       writes.  With one name only, the structure keeps its name (and",
    "!       GDSREN does not report it as missing from this file).",
    "!",
    "! Case is significant in structure names.  Names are separated by blanks,",
    "! tabs or commas.  The mapping must be one-to-one: two structures may not",
    "! get the same new name.",
    "!",
    nullptr,  // the escape sequences
    "!",
    "! EXAMPLE",
    "!   M: NAND?2   nand#2",
    "!   renames the structure NAND?2 to nand#2.",
    "!",
};

// Writes the map only when it would be complete and useful: case must be significant, no structure
// may be skipped, and at least one name must differ from its write-back name. Otherwise it returns
// without creating a file.
void write_map_file(Run& r) {
  if (!r.case_significant) return;
  bool differs = false;
  size_t width = 0;
  for (size_t i = 1; i < r.structs.size(); ++i) {
    const Structure& s = r.structs[i];
    if (s.skip) return;
    std::string wb = writeback_name(s.cell);
    if (wb != s.alias_name) differs = true;
    width = std::max(width, wb.size());
  }
  if (!differs) return;
  if (!r.map_out.open(r.map_name, false)) fatal(r, tools::format("Could not open file %s", r.map_name.c_str()));
  std::string out;
  out += convert::help_block(kMapHelp, std::size(kMapHelp));
  for (size_t i = 1; i < r.structs.size(); ++i) {
    const Structure& s = r.structs[i];
    std::string wb = convert::escape_structure_name(writeback_name(s.cell));
    std::string orig = convert::escape_structure_name(s.alias_name);
    // The unescaped names are compared. Cell NAND#2 for structure nand#2 gives a line with NAND?2
    // and nand#2; an unchanged structure is listed with one name, so that GDSREN does not report
    // it as missing.
    if (writeback_name(s.cell) != s.alias_name) {
      out += tools::format("M: %-*s   %s\n", int(width), wb.c_str(), orig.c_str());
    } else {
      out += tools::format("M: %s\n", wb.c_str());
    }
  }
  r.map_out.write(out);
  if (!r.map_out.commit()) fatal(r, tools::format("Could not open file %s", r.map_name.c_str()));
  tools::reset_console();
  tools::print_wrapped(stdout, nullptr, "Created mapping file: %s.  ", r.map_name.c_str());
  tools::print_wrapped(stdout, nullptr, "This file can be used by GDSREN to restore the original structure names.\n");
}

// Structures that are placed but not defined in the file (black boxes of
// real design flows, their cells kept elsewhere) get an empty cell, so that
// the design opens; a cell file already there is left as it is.  The
// summary still warns about each of them.
void write_black_boxes(Run& r) {
  for (size_t i = 1; i < r.structs.size(); ++i) {
    Structure& s = r.structs[i];
    // Without a cell name there is no file to create, and skipped structures are left out on
    // purpose of the alias settings carried in s.skip.
    if (!(s.state & kReferenced) || (s.state & kDefined) || s.skip || s.cell.empty()) continue;
    std::string path = tools::cell_file_name(s.cell);
    if (platform::resolve_existing(path)) continue;
    // The empty cell gets the same divisions per unit as the converted ones, so unit_dialogue must
    // have set r.div before.
    if (!r.cell.open(path, s.cell, uint16_t(r.div)))
      fatal(r, tools::format("Could not open file %s\nSystem reports: %s", path.c_str(), std::strerror(errno)));
    if (!r.cell.close())
      fatal(r, tools::format("Error writing to file %s\nSystem reports: %s", path.c_str(), std::strerror(errno)));
    r.empty_cells.push_back(i);
  }
}

// The order matters: the header supplies the units that unit_dialogue proposes, the dialogue sets
// the factors for the conversion, and write_black_boxes needs to know which structures the loop
// found defined.
int pass2(Run& r) {
  read_alias_file(r);
  read_library_header(r);
  unit_dialogue(r);
  bool old_arrays = r.stream_version < 6 || r.stream_version == 88;
  r.calma_arrays = tools::ask_yes_no(old_arrays ? 'Y' : 'N', "Use CALMA outform 3 array format");
  r.flush_to_extended = tools::ask_yes_no('N', "Convert flush end (type 0) wires to extended end (type 2) wires");
  r.boxes_as_boundaries = tools::ask_yes_no('N', "Treat BOXES as BOUNDARIES");
  r.ignore_elflags = tools::ask_yes_no('N', "Ignore ELEMENT FLAGS");
  // What is logged from here on, summary included, decides whether the error log is kept.
  r.logged = false;
  structure_loop(r);
  write_black_boxes(r);
  std::printf("\r%ld elements processed                          \n", r.elements);
  summary(r);
  write_map_file(r);
  bool problems = r.logged;
  // The log is closed before it may be removed, since some systems refuse to delete an open file.
  // Clearing the pointer keeps the destructor from closing it again.
  if (r.err) std::fclose(r.err);
  r.err = nullptr;
  if (problems) {
    std::printf("Error log in file %s\n", r.err_name.c_str());
  } else {
    platform::remove_file(r.err_name);
    std::printf("Conversion complete -- no errors\n");
  }
  return 0;
}

}  // namespace

}  // namespace gdsin

// Returns 0 after a completed pass, even if warnings were logged, and 10 for a bad flag. Other
// failures leave as a ProgramExit exception from fatal or format_error.
int gdsin_main(int argc, char** argv) {
  using namespace gdsin;
  tools::reset_console();
  std::printf("\n! %s\n\n", "GDSIN version 1.23");
  auto run = std::make_unique<Run>();
  Run& r = *run;
  tools::CommandWords words = tools::split_command_line(argc, argv, "dD");
  for (const tools::FlagWord& f : words.flags) {
    if (f.word.size() != 2 || (f.letter != 'D' && f.letter != 'd')) {
      print_stop_message(tools::format("Invalid command line flag: \"%s\"", f.word.c_str()));
      std::printf("Task aborted\n");
      return 10;
    }
    r.defaults_mode = true;
  }
  // The shared console helpers have their own copy of this setting, so it must be set before the
  // first question is asked.
  tools::console().defaults_mode = r.defaults_mode;
  if (!words.names.empty()) {
    r.stream_name = tools::add_default_extension(words.names[0], ".SF");
    if (r.stream_name.size() >= 260) fatal(r, tools::format("File name more than %d characters long", 260));
    // A directory opens for reading here but holds no records.
    if (!r.in.open(r.stream_name) ||
        tools::is_directory(platform::resolve_existing(r.stream_name).value_or(r.stream_name)))
      fatal(r, tools::format("Could not open file %s", r.stream_name.c_str()));
  } else {
    // The prompt checks that the file opens and returns it, but the converter reads through r.in,
    // so this handle is closed at once.
    FILE* f = tools::prompt_for_file("Enter Stream file name: ", r.stream_name, ".SF", false, "rb");
    std::fclose(f);
    if (!r.in.open(r.stream_name)) fatal(r, tools::format("Could not open file %s", r.stream_name.c_str()));
  }
  // Files derived from the Stream file lie in the current directory.
  r.base = platform::stem_of(r.stream_name);
  tools::to_upper_case(r.base);
  r.alias_name = r.base + ".ALI";
  r.err_name = r.base + ".ERR";
  r.map_name = r.base + ".MAP";
  // Entry 0 is a filler: structure numbers start at 1, as do the loops over r.structs.
  r.structs.resize(1);
  r.file_size = r.in.size();
  file_length_check(r);
  // One percent of the file, rounded up: 12345 bytes give a step of 124. The minimum of 1 keeps
  // the step from being 0 for an empty file.
  r.progress_step = std::max<uint64_t>(1, (r.file_size + 99) / 100);
  r.next_mark = r.progress_step;
  try {
    if (platform::resolve_existing(r.alias_name)) {
      r.pass = 2;
      return pass2(r);
    }
    r.pass = 1;
    return pass1(r);
  } catch (const std::bad_alloc&) {
    // Neither this call nor format_error below returns, which is why no return statement follows
    // the handlers.
    fatal(r, "Insufficient memory");
  } catch (const formats::FormatError&) {
    format_error(r, "Error reading stream file");
  }
}
