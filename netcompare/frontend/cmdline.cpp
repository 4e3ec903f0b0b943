// Environment switches, the command line and '@' option files.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace zov {

namespace {
// Turns environment variables, program arguments and option files into the run settings.
// parse_command_line first collects arguments and option file lines as pieces in the order given,
// then splits them into one list of fields; the leading fields are the control file and netlists,
// and parse_command_options reads the rest. The list and its read position are shared by the
// functions here and are reset at the start of each parse, so a program can be run repeatedly in
// one process. read_environment has to come before the parse, since it would overwrite settings
// made by options.
std::string g_command_text;
// The fields of the command line in order.  An argument of the program is
// one field whole, blanks, commas and '=' included (a directory with a
// blank in its name); the lines of an option file are split into fields.
struct CommandPiece {
  bool whole;
  std::string text;
};
std::vector<CommandPiece> g_pieces;
std::vector<std::string> g_fields;
// Index of the next unread field; the one just read is at g_next_field - 1, which is how errors
// find the field to mark.
size_t g_next_field = 0;

bool next_field(std::string& buf) {
  if (g_next_field >= g_fields.size()) {
    buf.clear();
    return false;
  }
  buf = g_fields[g_next_field++];
  return true;
}

// The size test keeps a lone "/" intact, while "/a//" becomes "/a".
std::string strip_trailing_separators(std::string p) {
  p = platform::normalize_separators(p);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Only the first word of a line is looked at, to tell what kind of line it is; the line is stored
// whole and split into fields later by parse_command_line.
void read_option_file(const std::string& name) {
  FILE* f = open_input_file(name);
  begin_input_file(f, name);
  std::string buf;
  for (;;) {
    try {
      const std::string* line = read_joined_line();
      if (!line) {
        // The end of an included file only returns to the file that named it; the loop ends with
        // the outermost one, which is closed after it.
        if (include_depth() > 0) {
          end_input_file();
          continue;
        }
        break;
      }
      next_word_as_is(buf);
      char c = buf.empty() ? '\0' : buf[0];
      if (c == '-' || c == '/') {
        g_command_text += *line + " ";
        g_pieces.push_back({false, *line});
      } else if (c == '@') {
        // The nested file is read by this same loop, so its lines are added to the same list of
        // pieces.
        push_input_file(buf.substr(1));
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '\\') {
        g_command_text += *line + " ";
        g_pieces.push_back({false, *line});
      } else {
        // Gives up this line only: the handler below swallows the LineAbort and reading goes on
        // with the next line.
        abort_line_with_message("Unknown command line option.");
      }
    } catch (const LineAbort&) {
    }
  }
  end_input_file();
}

std::string upper(std::string s) {
  // The cast matters for bytes above 127, which may be negative as char and are then not valid
  // arguments for toupper.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares capitals only, so callers must pass the value through upper first; the letters E, G and
// V are in the list that does so.
int yes_no(const std::string& v) {
  if (v == "YES") return 1;
  if (v == "NO") return 0;
  fatal_error("Expected either <<YES>> or <<NO>>.");
}

// These options exist once per netlist, so a '1', '2' or '*' may follow the letter.
bool has_selector(char letter) {
  return letter == 'F' || letter == 'T' || letter == 'S' || letter == 'L';
}

// A word written with '/' is an option only when it is exactly an option
// letter (with its selector) and names no existing file: a path is never
// taken for an option.
bool slash_form_is_option(const std::string& field) {
  // "/S" and "/S2" pass, "/tmp" is too long. A value attached to the slash form, as in "/Sname",
  // is therefore not accepted, while "-Sname" is.
  if (field.size() < 2 || field.size() > 3) return false;
  char letter = char(std::toupper(static_cast<unsigned char>(field[1])));
  if (!std::strchr("CDEFGILMNOPSTVZ", letter)) return false;
  if (field.size() == 3 &&
      !(has_selector(letter) && (field[2] == '1' || field[2] == '2' || field[2] == '*')))
    return false;
  return !platform::exists(field);
}

// Makes the command line the current line with field k marked, so that an
// error in an option echoes the command line with that option (or its value)
// between "<<" and ">>".
void mark_command_field(size_t k) {
  std::string line;
  size_t start = 0, end = 0;
  for (size_t j = 0; j < g_fields.size(); ++j) {
    if (j > 0) line += ' ';
    if (j == k) start = line.size();
    line += g_fields[j];
    if (j == k) end = line.size();
  }
  // The offsets below are positions in this joined line. With fields "a", "-S" and "top", marking
  // field 1 gives start 2 and end 4.
  set_current_line(line);
  LexState& L = lex();
  L.tok_start = start;
  L.tok_end = end;
}

// count is the number of fields left after the file names; a value taken from a field of its own
// uses up one of them. Settings are plain assignments, so the last of several equal options wins.
void parse_command_options(int count) {
  RunSettings& R = run();
  CommandOptions& O = R.opt;
  std::string field, value;
  for (int i = 0; i < count; ++i) {
    if (!next_field(field)) break;
    const size_t option_field = g_next_field - 1;
    mark_command_field(option_field);
    // field[0] can be read without a test because empty arguments and empty tokens are never put
    // into the field list.
    if (!(field[0] == '-' || (field[0] == '/' && slash_form_is_option(field))))
      fatal_error("Unknown command line option.");
    if (field.size() < 2) fatal_error("Unknown command line option.");
    char letter = char(std::toupper(static_cast<unsigned char>(field[1])));
    size_t rest = 2;
    int selector = 0;  // 0: netlist 0 (or 1), 2: netlist 1, 3: both
    // The selector is taken before any attached value: "-S2top" sets the second netlist to "top",
    // and "-S1x" means "x" for the first, not a name "1x".
    if (has_selector(letter) && field.size() > 2) {
      if (field[2] == '1') { selector = 0; rest = 3; }
      else if (field[2] == '2') { selector = 2; rest = 3; }
      else if (field[2] == '*') { selector = 3; rest = 3; }
    }
    value = field.substr(rest);
    if (value.empty()) {
      if (i + 1 >= count) break;  // no value left: the option is ignored
      // The next field is taken as the value whatever it looks like, so in "-S -T" the "-T" is the
      // value of S.
      next_field(value);
      // From here an error concerns the value, so the mark moves to it; the default case below
      // moves it back to the option.
      mark_command_field(g_next_field - 1);
      ++i;
    }
    // Keywords and the top name are compared in capitals; the letters left out include those with
    // paths, where case must be kept.
    bool up = std::strchr("CDEFGMPTV", letter) != nullptr;
    if (up) value = upper(value);
    auto set2 = [&](std::optional<std::string>* slot, const std::string& v) {
      if (selector == 0) slot[0] = v;
      else if (selector == 2) slot[1] = v;
      else slot[0] = slot[1] = v;
    };
    switch (letter) {
      case 'C': O.comparison = value; break;
      case 'D':
        // Each digit is a switch of its own, so "-D12" turns on both.
        for (char c : value) {
          if (c == '1') O.debug1 = true;
          else if (c == '2') O.debug2 = true;
          else fatal_error("Not valid for <</d>> optional argument.");
        }
        break;
      // Takes the place of what read_environment found in EQUIV$ERROR.
      case 'E': R.equiv_errors_stop = yes_no(value) == 1; break;
      case 'F': set2(O.format, value); break;
      case 'G': O.global_text = yes_no(value); break;
      case 'I': lex().input_path = strip_trailing_separators(value); break;
      case 'L': set2(O.extracted_file, value); break;
      case 'M': O.text_mode = value; break;
      case 'N': {
        int32_t n = int32_t(std::trunc(parse_number(value, true)));
        seed_random(n, 0);
        // The second generator gets a different seed. The sum is formed in 64 bits because n + 15
        // can exceed the 32-bit range, and signed overflow would be undefined; 2147483647 ends up
        // as -2147483634.
        seed_random(int32_t(int64_t(n) + 15), 1);
        break;
      }
      case 'O': O.output_directory = value; break;
      case 'P': O.spice_format = value; break;
      case 'S': set2(O.schematic_file, value); break;
      case 'T': set2(O.top, value); break;
      case 'V': O.virtual_conn = yes_no(value); break;
      case 'Z': {
        int32_t n = int32_t(std::trunc(parse_number(value, true)));
        R.debug_level = n;
        break;
      }
      default:
        mark_command_field(option_field);
        fatal_error("Unknown command line option.");
    }
  }
  set_current_line("");
}

// Serves both programs; duz selects the form with one netlist. File names must come before the
// options, whether they are given as arguments or in an option file.
void parse_command_line(int argc, char** argv, bool duz) {
  RunSettings& R = run();
  R.opt = CommandOptions{};
  // Has to precede the loop, since option files are already read through the lexer there.
  set_option_char_classes();
  g_command_text.clear();
  g_pieces.clear();
  g_fields.clear();
  g_next_field = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!a.empty() && a[0] == '@') {
      // Read on the spot, so the file's lines take the place of the '@' argument among the others.
      read_option_file(a.substr(1));
    } else {
      g_command_text += a + " ";
      if (!a.empty()) g_pieces.push_back({true, a});
    }
  }
  LexState& L = lex();
  // Errors from here on should name the command line instead of the option file read last.
  L.file_name = "command line";
  L.line_number = 0;
  print_to_log("%s %s\n", duz ? "% lpe" : "% lvs", g_command_text.c_str());
  std::string buf;
  try {
    for (const CommandPiece& p : g_pieces) {
      if (p.whole) {
        g_fields.push_back(p.text);
        continue;
      }
      set_current_line(p.text);
      const int n = count_line_fields();
      for (int k = 0; k < n; ++k) {
        next_token_as_is(buf);
        if (buf.empty()) break;
        g_fields.push_back(buf);
      }
    }
  } catch (const LineAbort&) {
    fatal_error(duz ? "^Command line error.\nFORMAT:lpe <control_file> <layout_netlist>"
                    : "^Command line error.\nFORMAT:lvs <control_file> <first_netlist> "
                      "<second_netlist>");
  }
  g_pieces.clear();
  const int fields = int(g_fields.size());
  int need = duz ? 2 : 3;
  if (fields < need) {
    if (duz) {
      print_duz_banner();
      fatal_error("^Command line error.\nFORMAT:lpe <control_file> <layout_netlist>");
    }
    print_zov_banner();
    fatal_error("^Command line error.\nFORMAT:lvs <control_file> <first_netlist> <second_netlist>");
  }
  next_field(buf);
  R.control_file = platform::normalize_separators(buf);
  if (duz) {
    next_field(buf);
    // The single netlist goes into slot 1, the slot that holds the second netlist of a comparison;
    // slot 0 is left alone.
    R.netlist[1] = platform::normalize_separators(buf);
  } else {
    next_field(buf);
    R.netlist[0] = platform::normalize_separators(buf);
    next_field(buf);
    R.netlist[1] = platform::normalize_separators(buf);
  }
  // fields - need cannot be negative here, as shorter lists were refused above.
  parse_command_options(fields - need);
  g_command_text.clear();
  // clear alone keeps the buffer; this asks for the memory back, since these globals outlive the
  // parse.
  g_command_text.shrink_to_fit();
  g_fields.clear();
  g_fields.shrink_to_fit();
}
}  // namespace

void read_environment() {
  RunSettings& R = run();
  R.debug_level = 0;
  if (auto v = platform::get_env("DEBUG$LEVEL")) {
    int n = std::atoi(v->c_str());
    // Text that is not a number reads as 0, and a level outside 0 to 7 leaves the default of 0.
    if (n >= 0 && n <= 7) R.debug_level = n;
  }
  // Stopping is the default: only the exact text "NO" turns it off, so an unset variable or "no"
  // keeps it on.
  R.equiv_errors_stop = platform::get_env("EQUIV$ERROR").value_or("") != "NO";
  if (auto v = platform::get_env("INP$PATH")) lex().input_path = strip_trailing_separators(*v);
  if (auto v = platform::get_env("ZOV$LOG")) R.zov_log = *v;
  if (auto v = platform::get_env("DUZ$LOG")) R.duz_log = *v;
}

void parse_zov_command_line(int argc, char** argv) { parse_command_line(argc, argv, false); }
void parse_duz_command_line(int argc, char** argv) { parse_command_line(argc, argv, true); }

void report_command_format() {
  if (run().duz) fatal_error("^Command line error.\nFORMAT:lpe <control_file> <layout_netlist>");
  // The wording depends on the comparison type in the control settings, which say whether each
  // netlist is a schematic or a layout.
  switch (ctl().comparison) {
    case CMP_ZOV:
      fatal_error(
          "^Command line error.\nComparison type : Layout Vs Schematic.\nFORMAT:lvs "
          "<control_file> <schematic_netlist> <layout_netlist>");
    case CMP_SVS:
      fatal_error(
          "^Command line error.\nComparison type : Schematic Vs Schematic.\nFORMAT:lvs "
          "<control_file> <first_schematic_netlist> <second_schematic_netlist>");
    default:
      fatal_error(
          "^Command line error.\nComparison type : Layout Vs Layout.\nFORMAT:lvs "
          "<control_file> <first_layout_netlist> <second_layout_netlist>");
  }
}

}  // namespace zov
