/*
 * Collects helpers for file names, text answers and opening files. The name functions work on text
 * alone, while open_file and the directory tests ask the platform layer. Both file prompts run
 * through prompt_loop, which reads an answer, cleans it, settles the extension and tries open_file
 * until something opens or an optional answer is empty. read_answer can end the program there when
 * input runs out, so a caller may not get control back.
 */
#include "tools/common/fileutil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"
#include "tools/common/console.h"

namespace tools {

bool is_plain_file(std::string_view path) { return platform::is_regular_file(path); }

namespace {

// The trailing-separator rule of the directory tests: a path longer than one
// character that ends in '/' after a name is tested without it.
std::string without_trailing_separator(std::string_view path) {
  std::string p(path);
  if (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) {
    char before = p[p.size() - 2];
    // "lib/" becomes "lib", but "c:/", "./", "../" and "//" keep their last separator.
    if (before != ':' && before != '/' && before != '\\' && before != '.') p.pop_back();
  }
  return p;
}

}  // namespace

bool is_directory(std::string_view path) { return platform::is_directory(without_trailing_separator(path)); }

uint16_t file_mode_bits(std::string_view path) {
  struct stat st;
  // 0 stands for a failed stat; the mode of an existing file has its type bits set and so is not
  // 0.
  if (::stat(without_trailing_separator(path).c_str(), &st) != 0) return 0;
  return uint16_t(st.st_mode);
}

bool is_dos_device(std::string_view name) { return platform::is_device_name(name); }

namespace {

// Position of the extension's '.' in name, or npos.
size_t extension_dot(std::string_view name) {
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    // A separator cancels earlier dots, so the '.' in "lib.old/top" is not taken for an extension.
    // With several dots in the last part, the last one counts.
    if (name[i] == '/' || name[i] == '\\') dot = std::string_view::npos;
    else if (name[i] == '.') dot = i;
  }
  return dot;
}

}  // namespace

std::string replace_extension(std::string_view name, std::string_view ext) {
  size_t dot = extension_dot(name);
  // "top.txt" with ".CEL" gives "top.CEL", and "lib.old/top" gives "lib.old/top.CEL".
  std::string out(name.substr(0, dot == std::string_view::npos ? name.size() : dot));
  out += ext;
  return out;
}

std::string add_default_extension(std::string_view name, std::string_view ext) {
  std::string out(name);
  // A name that ends in '.' has an extension by this test and stays unchanged.
  if (extension_dot(name) == std::string_view::npos) out += ext;
  return out;
}

std::string cell_file_name(std::string_view cell) {
  // A cell called CON gets the file name "@CON.CEL", as the bare name would be that of a device.
  std::string out = is_dos_device(cell) ? "@" : "";
  out += cell;
  out += ".CEL";
  return out;
}

void sort_indices(std::vector<int32_t>& items, const std::function<int(int32_t, int32_t)>& compare) {
  // compare must order the items consistently and return less than 0 only when a comes first.
  // std::sort is not stable, so items that compare equal may end up in either order.
  std::sort(items.begin(), items.end(), [&](int32_t a, int32_t b) { return compare(a, b) < 0; });
}

void to_upper_case(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

void to_lower_case(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

size_t squeeze(std::string& s) {
  // Blanks inside the text go too: "my cell" becomes "mycell". clean_answer is the one that keeps
  // them.
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }),
          s.end());
  return s.size();
}

size_t squeeze_upper(std::string& s) {
  squeeze(s);
  to_upper_case(s);
  return s.size();
}

size_t skip_blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  return i;
}

size_t clean_answer(std::string& s, int mode) {
  std::string out = s.substr(skip_blanks(s));
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  // Mode 0 gives upper case, 1 gives lower case, and other values, such as the 2 of prompt_loop,
  // leave the case alone.
  if (mode == 0) to_upper_case(out);
  if (mode == 1) to_lower_case(out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  s = out;
  return s.size();
}

bool read_text_line(FILE* f, std::string& line, size_t max_chars) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    // One character more than max_chars is kept, so that a '\r' right behind a line of full length
    // is still seen and dropped below. The rest of a longer line is read and discarded, and the
    // next call starts on a new line.
    if (line.size() <= max_chars) line += char(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max_chars) line.resize(max_chars);
  // True for an empty line as well; false means that the end of the file came before any
  // character.
  return any;
}

FILE* open_file(const std::string& path, const char* mode) {
  if (mode[0] == 'r') {
    // A directory opens for reading but reads as nothing: it is no file.
    if (is_directory(platform::resolve_existing(path).value_or(path))) {
      // No system call has failed at this point, so errno is set by hand for the prompts that
      // print it.
      errno = EISDIR;
      return nullptr;
    }
    return platform::open_read(path, mode);
  }
  return std::fopen(path.c_str(), mode);
}

// Takes over f and closes it even after a read error. The data is appended, so earlier contents of
// text stay.
bool read_and_close(FILE* f, std::string& text) {
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // The error mark must be read before fclose, after which f is no longer valid.
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

namespace {

FILE* prompt_loop(const char* prompt, std::string& path, const char* ext, bool replace, const char* mode,
                  NameCleaning cleaning, bool optional) {
  for (;;) {
    std::fputs(prompt, stdout);
    std::string answer = read_answer(kMaxFileName, "\n**** exit ****\n");
    if (cleaning == NameCleaning::kSqueeze) {
      squeeze(answer);
    } else {
      clean_answer(answer, 2);
    }
    for (char& c : answer)
      if (c == '\\') c = '/';
    // This has to come before the extension is added, which would make an empty answer look like a
    // name.
    if (answer.empty() && optional) return nullptr;
    std::string name = replace ? replace_extension(answer, ext) : add_default_extension(answer, ext);
    errno = 0;
    FILE* f = open_file(name, mode);
    if (f) {
      path = name;
      return f;
    }
    std::printf("Could not open file %s\n", name.c_str());
    // If the failed open left errno at 0, ENOENT stands in, so that the report does not read as a
    // success.
    std::printf("System reports: %s\n", std::strerror(errno ? errno : ENOENT));
    std::fputs("-- try again or type ^C to exit\n", stdout);
  }
}

}  // namespace

FILE* prompt_for_file(const char* prompt, std::string& path, const char* ext, bool replace, const char* mode,
                      NameCleaning cleaning) {
  return prompt_loop(prompt, path, ext, replace, mode, cleaning, false);
}

FILE* prompt_for_optional_file(const char* prompt, std::string& path, const char* ext, bool replace,
                               const char* mode, NameCleaning cleaning) {
  return prompt_loop(prompt, path, ext, replace, mode, cleaning, true);
}

bool ask_yes_no(char dflt, const char* question) {
  // In this mode nothing is printed or read, so a run without a user does not wait. A dflt other
  // than 'Y' means no.
  if (console().defaults_mode) return dflt == 'Y';
  for (;;) {
    std::printf(dflt == 'Y' ? "%s ([Y] or N)? " : "%s (Y or [N])? ", question);
    std::string a = read_answer(99, "\n**** exit ****\n");
    squeeze_upper(a);
    if (a.empty()) return dflt == 'Y';
    // Only the first letter decides, after blanks are removed and the case is raised: " yes" is a
    // Y.
    if (a[0] == 'Y') return true;
    if (a[0] == 'N') return false;
    std::fputs("   Input error -- try again or type ^C to exit\n", stdout);
  }
}

}  // namespace tools
