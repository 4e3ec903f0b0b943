/*
 * Keeps the console as a plain transcript: text goes to a stream and optionally to a string, while
 * typed lines come from a replaceable line source. Message boxes are built on the same path,
 * reading lines and matching them to buttons until one fits or the input ends. The backend in use
 * and the hooks live in function-local statics, created on first use, and a headless backend on
 * standard input steps in when none was set. Without X11 in the build, stubs stand in for its
 * entry points.
 */
#include "platform/ui/console.h"

#include <cctype>

#include "platform/console.h"
#include "platform/ui/ui.h"

namespace platform::ui {

namespace {

std::string plain_label(std::string_view label) {
  std::string s;
  for (char c : label)
    if (c != '&') s += c;
  return s;
}

// Takes the character after the last '&' in upper case, so "&Yes" gives 'Y'. The result is 0 when
// there is no mark or nothing follows it.
char accelerator(std::string_view label) {
  size_t at = label.rfind('&');
  if (at == std::string_view::npos || at + 1 >= label.size()) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(label[at + 1])));
}

class Headless : public Backend {
 public:
  // The stream and the capture string are borrowed: both must outlive the backend, which closes
  // neither.
  Headless(LineSource in, FILE* out, std::string* capture)
      : in_(std::move(in)), out_(out ? out : stdout), capture_(capture) {}

  bool headless() const override { return true; }
  bool interactive() const override { return platform::stdin_is_terminal(); }

  void write(std::string_view text) override {
    // Empty text has no last character to look at, and it must leave open_ as it was.
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), out_);
    if (capture_) capture_->append(text);
    open_ = text.back() != '\n';
  }
  void end_line() override {
    if (open_) write("\n");
  }
  void flush() override { std::fflush(out_); }

  std::optional<std::string> read_line(std::string_view prompt) override {
    // An unfinished line is closed first so that the prompt starts its own, and the flush shows
    // the prompt before the read can block.
    end_line();
    write(prompt);
    flush();
    // A missing line source counts as the end of input.
    auto line = in_ ? in_() : std::nullopt;
    if (!line) {
      write("\n");
      return std::nullopt;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // The terminal has echoed what was typed; a script's lines are echoed
    // here so that the transcript reads like the session.
    if (platform::stdin_is_terminal() && !capture_)
      open_ = false;
    else
      write(*line + "\n");
    return line;
  }

  int message_box(const BoxSpec& box) override {
    end_line();
    write("*** " + box.title + " ***\n");
    std::string text = strip_box_marks(box.text);
    write(text);
    if (text.empty() || text.back() != '\n') write("\n");
    std::string choices;
    for (size_t i = 0; i < box.buttons.size(); ++i) {
      if (i) choices += ' ';
      choices += '[';
      choices += plain_label(box.buttons[i]);
      choices += ']';
    }
    for (;;) {
      // An answer that names no button brings the choices up again, as does an empty line when the
      // box has no default.
      auto line = read_line(choices + " ");
      if (!line) {
        if (box.none_at_end) return -1;
        // No one to answer: the box's default, else its last (the refusing)
        // button.
        int d = box.default_button;
        // A default of 255 means none and lies past the buttons, so "Yes" and "No" end up with
        // index 1, "No".
        if (d < 0 || d >= static_cast<int>(box.buttons.size()))
          d = static_cast<int>(box.buttons.size()) - 1;
        write("=> " + plain_label(box.buttons[d]) + "\n");
        return d;
      }
      int a = box_answer(box, *line);
      if (a >= 0) return a;
    }
  }

  void beep() override {}

 private:
  LineSource in_;
  FILE* out_;
  std::string* capture_;
  // True while the last text written did not end its line; end_line then adds the missing newline.
  bool open_ = false;
};

std::unique_ptr<Backend>& slot() {
  static std::unique_ptr<Backend> b;
  return b;
}

bool& chosen() {
  static bool c = false;
  return c;
}

}  // namespace

LineSource stdin_lines() {
  return []() { return platform::read_line(); };
}

LineSource script_lines(std::vector<std::string> lines) {
  // Position and lines are held by shared pointers because a std::function may be copied: all
  // copies then read on from one common place instead of each starting over.
  auto at = std::make_shared<size_t>(0);
  auto all = std::make_shared<std::vector<std::string>>(std::move(lines));
  return [at, all]() -> std::optional<std::string> {
    if (*at >= all->size()) return std::nullopt;
    return (*all)[(*at)++];
  };
}

std::unique_ptr<Backend> make_headless_backend(LineSource input, FILE* out, std::string* capture) {
  return std::make_unique<Headless>(std::move(input), out, capture);
}

// Passing null clears the choice as well, and the next call of backend() makes a headless one
// again.
void set_backend(std::unique_ptr<Backend> b) {
  chosen() = b != nullptr;
  slot() = std::move(b);
}
bool backend_chosen() { return chosen(); }

Backend& backend() {
  // This fallback does not count as chosen, so backend_chosen() stays false. The reference
  // returned is good until the next set_backend.
  if (!slot()) slot() = make_headless_backend(stdin_lines());
  return *slot();
}

namespace {
KeyLineHook& key_hook_slot() {
  static KeyLineHook h;
  return h;
}
MenuPickHook& menu_hook_slot() {
  static MenuPickHook h;
  return h;
}
}  // namespace

void set_key_line_hook(KeyLineHook h) { key_hook_slot() = std::move(h); }
void set_menu_pick_hook(MenuPickHook h) { menu_hook_slot() = std::move(h); }
const MenuPickHook& menu_pick_hook() { return menu_hook_slot(); }

const KeyLineHook& key_line_hook() { return key_hook_slot(); }

#ifndef TAVO_HAVE_X11
void set_display_lost_hook(DisplayLostHook) {}
std::unique_ptr<Backend> make_x11_backend(std::string& error) {
  error = "this build has no X11 support";
  return nullptr;
}
bool x11_built() { return false; }
#endif

std::string strip_box_marks(std::string_view text) {
  std::string s;
  for (char c : text) {
    // The unsigned value keeps bytes above 127, which would be negative as a signed char and be
    // dropped with the control bytes.
    unsigned char u = static_cast<unsigned char>(c);
    if (u == '\n' || u >= 32) s += c;
  }
  return s;
}

// Blanks around the line are ignored. A full label is tried before an accelerator, so a one-letter
// label wins over another button's marked letter.
int box_answer(const BoxSpec& box, std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && std::isspace(static_cast<unsigned char>(line[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(line[e - 1]))) --e;
  line = line.substr(b, e - b);
  int n = static_cast<int>(box.buttons.size());
  // With two buttons a default of 255 is out of range and gives -1, which makes message_box ask
  // again.
  if (line.empty()) return box.default_button < n ? box.default_button : -1;
  for (int i = 0; i < n; ++i) {
    std::string label = plain_label(box.buttons[i]);
    // Equal lengths are needed before the loop below may index both strings with the same k.
    if (label.size() == line.size()) {
      bool same = true;
      for (size_t k = 0; k < line.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(label[k])) !=
            std::toupper(static_cast<unsigned char>(line[k])))
          same = false;
      if (same) return i;
    }
  }
  if (line.size() == 1) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    for (int i = 0; i < n; ++i)
      if (accelerator(box.buttons[i]) == c) return i;
  }
  return -1;
}

}  // namespace platform::ui
