// DEVDEF: creates or edits a plotter definition file (NAME.PDF): the printer
// group of an output device, its resolution, its paper and up to ten named
// plot sizes.  Every value is asked with the current one as its default, so
// running DEVDEF on an existing file edits it.
//
// Answers are read key by key from a terminal (echoed by the program, with
// Backspace and Ctrl+C), or line by line when standard input is not a
// terminal; there the end of input takes the question's default, and ends
// the dialogue like Ctrl+C where the question has none.
#include "plot/devdef/devdef.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/plotdef.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"

namespace devdef {

namespace pd = formats::plotdef;

namespace {

constexpr int kLineRoom = 79;

struct DialogueState {
  bool terminal = false;
  bool input_ended = false;
};
DialogueState dialogue;

[[noreturn]] void stop(int code) {
  std::fflush(stdout);
  throw platform::ProgramExit(code);
}

[[noreturn]] void control_c() {
  std::printf("^C\n");
  stop(10);
}

// One raw answer, echoed without its line end: nullopt at the end of input.
// An answer longer than max is refused and read again.
std::optional<std::string> read_raw(size_t max) {
  std::fflush(stdout);
  for (;;) {
    std::string s;
    bool too_long = false;
    if (dialogue.terminal) {
      for (;;) {
        int c = platform::read_key(-1);
        if (c == platform::kNoKey) {
          if (s.empty()) {
            dialogue.input_ended = true;
            return std::nullopt;
          }
          break;
        }
        if (c == 3) control_c();
        if (c == '\r' || c == '\n') break;
        if (c == 8 || c == 127) {
          if (!s.empty()) s.pop_back(), std::printf("\b \b");
        } else if (c >= 32 || c == '\t') {
          s += char(c);
          std::putchar(c);
          if (s.size() > max) {
            too_long = true;
            break;
          }
        }
        std::fflush(stdout);
      }
    } else {
      auto line = platform::read_line();
      if (!line) {
        dialogue.input_ended = true;
        return std::nullopt;
      }
      s = *line;
      too_long = s.size() > max;
      if (!too_long) std::fputs(s.c_str(), stdout);
    }
    if (!too_long) return s;
    std::printf("\n   Error: string more than %d characters long -- try again: \a", int(max));
  }
}

// Blanks, tabs and line feeds removed, letters upper-cased.
std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    out += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

void print_prompt(const std::string& what, const std::optional<std::string>& dflt, size_t max) {
  std::string p;
  if (!dflt) {
    p = "Enter " + what + ": ";
  } else if (dflt->size() + what.size() > 65) {
    std::printf("Default %s:\n   %s\n", what.c_str(), dflt->c_str());
    std::printf("Enter %s:\n   ", what.c_str());
    return;
  } else {
    p = "Enter " + what + " [" + *dflt + "]: ";
  }
  std::fputs(p.c_str(), stdout);
  if (p.size() + max > size_t(kLineRoom)) std::printf("\n   ");
}

// An answer, squeezed; the default for an empty answer or at the end of input.
// check(answer) returns an error text to ask again, or "" to accept.
template <class Check>
std::string ask(const std::string& what, const std::optional<std::string>& dflt, size_t max, Check check) {
  print_prompt(what, dflt, max);
  bool used_default_at_end = false;
  for (;;) {
    std::optional<std::string> raw;
    if (!dialogue.input_ended) raw = read_raw(max);
    std::string a;
    if (!raw) {
      // The end of input answers with the default, once; without one (or
      // when the default itself was refused) the dialogue ends.
      if (!dflt || used_default_at_end) control_c();
      used_default_at_end = true;
      std::printf("%s\n", dflt->c_str());
      a = *dflt;
    } else {
      a = squeeze(*raw);
      if (a.empty()) {
        if (!dflt) {
          std::printf("\nError: expected user input -- try again: \a");
          continue;
        }
        std::fputs(dflt->c_str(), stdout);
        a = *dflt;
      }
      std::printf("\n");
    }
    std::string error = check(a);
    if (error.empty()) return a;
    std::fputs(error.c_str(), stdout);
  }
}

using tools::format;

// A number within [lo, hi]; refuse(value) may turn down a value in range.
long ask_number(const std::string& what, long lo, long hi, long current,
                std::string (*refuse)(long) = [](long) { return std::string(); }) {
  std::optional<std::string> dflt;
  if (current >= lo && current <= hi) dflt = std::to_string(current);
  long value = 0;
  ask(what, dflt, 10, [&](const std::string& a) -> std::string {
    for (char c : a)
      if (!std::isdigit(static_cast<unsigned char>(c))) return "   Error: expected integer -- try again: \a";
    value = std::stol(a);
    if (value < lo || value > hi) return format("   Error: value out of range [%ld:%ld] -- try again: \a", lo, hi);
    return refuse(value);
  });
  return value;
}

bool ask_yes_no(const std::string& what, bool current) {
  std::string a = ask(what, std::string(current ? "Y" : "N"), 1, [](const std::string& s) -> std::string {
    if (s == "Y" || s == "N") return "";
    return "   Error: expected 'Y' or 'N' -- try again: \a";
  });
  return a == "Y";
}

bool bad_name_char(char c) { return c == '\\' || c == ':' || c == '/'; }

std::string name_from_command_line(const std::string& arg) {
  if (arg.size() > 32) {
    std::printf("Command line error -- plotter name more than 32 char's long\n");
    stop(10);
  }
  for (char c : arg)
    if (bad_name_char(c)) {
      std::printf("Plotter name cannot contain a slash (/), backslash (\\) or colon (:). \n");
      stop(10);
    }
  return squeeze(arg);
}

std::string name_from_prompt() {
  print_prompt("printer/plotter name", std::nullopt, 32);
  for (;;) {
    std::optional<std::string> raw = dialogue.input_ended ? std::nullopt : read_raw(32);
    if (!raw) control_c();
    std::printf("\n");
    std::string a = squeeze(*raw);
    if (a.empty()) {
      std::printf("Error: expected user input -- try again: \a");
      continue;
    }
    bool bad = false;
    for (char c : a) bad = bad || bad_name_char(c);
    if (!bad) return a;
    std::printf("-- Try again: \a");
  }
}

void ask_sizes(pd::PlotterDef& d, const pd::PlotterDef& old) {
  bool bitmap = pd::is_bitmap_type(d.type);
  d.n_sizes = int16_t(ask_number("number of sizes", 1, pd::kMaxSizes, old.n_sizes));
  for (int i = 0; i < d.n_sizes; ++i) {
    pd::PlotSize& s = d.sizes[i];
    const pd::PlotSize& was = old.sizes[i];
    std::optional<std::string> dname;
    if (!was.name.empty()) dname = was.name;
    s.name = ask(format("name of size %d", i + 1), dname, 5, [](const std::string& a) -> std::string {
      for (char c : a)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
              c == '$'))
          return format("   Error: size name contains the illegal character '%c' -- try again: \a", c);
      return "";
    });
    bool strip_default = !was.name.empty() ? was.height < 0 : (bitmap || s.name == "STRIP");
    bool strip = ask_yes_no("default STRIP value (Y or N)", strip_default);
    long least = bitmap ? 1000 : 4000;
    s.width = int32_t(ask_number(format("%s size X plot width in mils", s.name.c_str()), least, 200000, was.width));
    long old_height = was.height < 0 ? -long(was.height) : long(was.height);
    long height = ask_number(format("%s size Y plot height in mils", s.name.c_str()), least, 200000, old_height);
    s.height = int32_t(strip ? -height : height);
    if (d.fanfold)
      s.page_length = int32_t(ask_number("page length in mils", height, height + 2000, was.page_length));
    else
      s.page_length = int32_t(height);
    if (d.type == 5)
      s.y_offset =
          int32_t(ask_number(format("%s size Y offset of origin in mils", s.name.c_str()), 0, 200000, was.y_offset));
  }
}

}  // namespace

}  // namespace devdef

int devdef_main(int argc, char** argv) {
  using namespace devdef;
  dialogue = DialogueState{};
  dialogue.terminal = platform::stdin_is_terminal();
  std::printf("DEVDEF version 4.04\n");
  if (argc > 2) {
    std::printf("Usage: DEVDEF [name]\n");
    stop(10);
  }
  std::string name = argc == 2 ? name_from_command_line(argv[1]) : name_from_prompt();
  std::string stem = platform::stem_of(name);
  std::string file = platform::replace_extension(name, "PDF");

  pd::PlotterDef old;
  if (auto path = platform::resolve_existing(file); path && platform::is_regular_file(*path)) {
    file = *path;
    auto data = platform::read_file(file);
    if (!data || data->size() < 1424) {
      std::printf("Error reading file %s\n", file.c_str());
    } else {
      old = pd::decode(reinterpret_cast<const uint8_t*>(data->data()), data->size());
      if (data->size() < pd::kFileSize) old.special = 0;
    }
  }
  // The definition replaces its file only once it is complete; the
  // temporary beside it shows at once that the file can be written.
  platform::AtomicFile out;
  if (!out.open(file)) {
    std::printf("Could not open file %s\n", file.c_str());
    stop(10);
  }

  pd::PlotterDef d = old;
  d.name = stem.substr(0, 8);

  std::printf("TAVO supports the following printer groups:\n");
  for (int t = 1; t <= pd::kMaxType; ++t) std::printf("%4d  %s\n", t, pd::type_text(t));
  d.type = int16_t(ask_number("printer group (1-12)", 1, pd::kMaxType, old.type, [](long t) -> std::string {
    if (pd::is_retired_type(int(t))) return format("Printer group %ld is no longer supported -- Try again: \a", t);
    return "";
  }));
  if (pd::is_dot_matrix_type(d.type)) {
    long current = pd::is_dot_matrix_type(old.type) ? (old.fanfold ? 1 : 2) : 0;
    d.fanfold = ask_number("1 for fanfold paper, 2 for all others", 1, 2, current) == 1 ? 1 : 0;
    d.x_dpi = int16_t(ask_number("horizontal dots per inch", 10, 10000, old.x_dpi));
    d.y_dpi = int16_t(ask_number("vertical dots per inch", 10, 10000, old.y_dpi));
  } else {
    d.fanfold = 0;
    d.x_dpi = d.y_dpi =
        int16_t(ask_number("resolution in dots per inch OR 0 to force prompt from RASTOUT", 0, 10000, old.x_dpi));
  }
  ask_sizes(d, old);
  d.special = int16_t(ask_number("special flags", 0, 32767, old.special));

  std::vector<std::string> names;
  for (int i = 0; i < d.n_sizes; ++i) names.push_back(d.sizes[i].name);
  d.prompt = pd::size_prompt(names);
  std::printf("Size Prompt: Enter plot size %s:\n", d.prompt.c_str());

  auto bytes = pd::encode(d);
  if (!out.write(bytes.data(), bytes.size()) || !out.commit()) {
    std::printf("Error writing to file %s\n", file.c_str());
    stop(10);
  }
  if (d.special & 1) {
    std::printf("size_list:\n");
    std::vector<uint8_t> list = pd::size_list(names);
    for (size_t i = 0; i + 1 < list.size() && list[i] != 0;) {
      int number = list[i], length = list[i + 1];
      std::printf("      %d ", number);
      std::printf("%d ", length);
      std::printf("%.*s\n", length, reinterpret_cast<const char*>(list.data() + i + 2));
      i += 2 + size_t(length);
    }
  }
  std::fflush(stdout);
  return 0;
}
