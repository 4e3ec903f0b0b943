// The editor on an X display: each test runs tavo32 as a real program on a
// virtual X server (Xvfb, started here on a display number of its own and
// stopped at the end) and acts on its window as a user would, with the XTest
// extension's pointer and keys, then reads the window back and the files the
// session wrote.  Without Xvfb or an X11 build the tests skip, saying why.
#include <array>
#include <cstdio>
#include <gtest/gtest.h>

#ifdef TAVO_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#ifdef TAVO_HAVE_XFIXES
#include <X11/extensions/Xfixes.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "editor/command/reports/reports.h"
#include "editor/database/database.h"
#include "editor/database/tests/session_runner.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/display.h"
#include "formats/cellfile.h"
#include "formats/menufile.h"
#include "tests/e2e/harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace cf = formats::cellfile;
using Clock = std::chrono::steady_clock;

// Waits, a little at a time and at most `seconds`, until ready() holds.
bool wait_for(const std::function<bool()>& ready, double seconds = 30) {
  auto end = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  for (;;) {
    if (ready()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/local/bin";
  std::stringstream ss(dirs);
  std::string d;
  while (std::getline(ss, d, ':'))
    if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return "";
}

// The virtual X server of the test program: Xvfb picks a free display number
// itself and tells it through a pipe.
struct XServer {
  pid_t pid = -1;
  std::string name;  // ":N"
  Display* dpy = nullptr;
  std::string why;  // why there is none

  void start() {
    std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
      why = "Xvfb is not installed (tools/setup/check-deps.sh installs the xvfb package)";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      why = "no pipe";
      return;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
      why = "Xvfb did not start";
      stop();
      return;
    }
    name = ":" + number;
    dpy = XOpenDisplay(name.c_str());
    if (!dpy) {
      why = "cannot open the display of Xvfb";
      stop();
      return;
    }
    // The editor makes and destroys its windows while the test looks at
    // them: a window that is gone between listing it and asking about it
    // answers as empty, instead of ending the test program.
    XSetErrorHandler(+[](Display*, XErrorEvent* e) -> int {
      if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) return 0;
      char text[160];
      XGetErrorText(e->display, e->error_code, text, sizeof text);
      std::fprintf(stderr, "X error in the test: %s (request %d)\n", text, int(e->request_code));
      return 0;
    });
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
      why = "the X server has no XTest extension";
      stop();
    }
  }
  void stop() {
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      if (!wait_for([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 10)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
      }
    }
    pid = -1;
  }
};

XServer* server = nullptr;

// One editor run as a program of its own on the display.
struct Editor {
  pid_t pid = -1;
  int code = -1;
  std::string out_path;

  void start(const e2e::TempDir& t, const std::vector<std::string>& args) {
    out_path = t.file("tavo32.out");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("TAVO_HOME=", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("DISPLAY=" + server->name);
    env.push_back("TAVO_HOME=" + t.file("home"));
    std::string program = e2e::bin_dir() + "/tavo32";
    pid = ::fork();
    if (pid == 0) {
      if (::chdir(t.path().c_str()) != 0) ::_exit(127);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open((out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>("tavo32")}, envp;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      for (const std::string& v : env) envp.push_back(const_cast<char*>(v.c_str()));
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  bool ended() {
    if (pid <= 0) return true;
    int st;
    if (::waitpid(pid, &st, WNOHANG) != pid) return false;
    code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid = -1;
    return true;
  }
  // The exit code, or -1 when it did not end in time (then it is stopped).
  int wait_exit(double seconds = 60) {
    if (wait_for([&] { return ended(); }, seconds)) return code;
    stop();
    return -1;
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int st;
      ::waitpid(pid, &st, 0);
      pid = -1;
    }
  }
  std::string output() const {
    std::ifstream f(out_path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  ~Editor() { stop(); }
};

std::string window_name(Display* d, Window w) {
  char* n = nullptr;
  std::string s;
  if (XFetchName(d, w, &n) && n) s = n;
  if (n) XFree(n);
  return s;
}

// A top-level window whose title starts with the text (0 when none).
Window find_top(const std::string& title) {
  Display* d = server->dpy;
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable &&
          window_name(d, kids[i]).rfind(title, 0) == 0)
        found = kids[i];
    }
  }
  if (kids) XFree(kids);
  return found;
}

Window first_child(Window w) {
  Display* d = server->dpy;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  Window c = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) && n) c = kids[0];
  if (kids) XFree(kids);
  return c;
}

struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(w) + size_t(x)]; }
  bool operator==(const Picture&) const = default;
  void save_ppm(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (uint32_t v : rgb) f << char(v >> 16) << char(v >> 8) << char(v);
  }
};

Picture grab(Window w) {
  Display* d = server->dpy;
  Picture p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return p;
  XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return p;
  p.w = a.width;
  p.h = a.height;
  p.rgb.resize(size_t(p.w) * size_t(p.h));
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.rgb[size_t(y) * size_t(p.w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

// The picture of a PPM text as the headless editor writes it.
Picture from_ppm(const std::string& ppm) {
  Picture p;
  std::istringstream in(ppm);
  std::string magic;
  int max;
  in >> magic >> p.w >> p.h >> max;
  in.get();
  p.rgb.resize(size_t(p.w) * size_t(p.h));
  for (uint32_t& v : p.rgb) {
    unsigned char c[3];
    in.read(reinterpret_cast<char*>(c), 3);
    v = (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
  }
  return p;
}

// ---- the user's hands ----

void move_to(Window w, int x, int y) {
  Display* d = server->dpy;
  int rx, ry;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, -1, rx, ry, 0);
  XSync(d, False);
}
void click(Window w, int x, int y, unsigned button = 1) {
  Display* d = server->dpy;
  move_to(w, x, y);
  XTestFakeButtonEvent(d, button, True, 0);
  XTestFakeButtonEvent(d, button, False, 0);
  XSync(d, False);
}
void key(KeySym sym, KeySym modifier = 0) {
  Display* d = server->dpy;
  KeyCode m = modifier ? XKeysymToKeycode(d, modifier) : 0;
  KeyCode k = XKeysymToKeycode(d, sym);
  if (m) XTestFakeKeyEvent(d, m, True, 0);
  XTestFakeKeyEvent(d, k, True, 0);
  XTestFakeKeyEvent(d, k, False, 0);
  if (m) XTestFakeKeyEvent(d, m, False, 0);
  XSync(d, False);
}
// Types a line of lower-case letters, digits, blanks and the like, then Enter.
void type_line(const std::string& text) {
  for (char c : text) {
    KeySym s;
    switch (c) {
      case ' ': s = XK_space; break;
      case ',': s = XK_comma; break;
      case '-': s = XK_minus; break;
      case '.': s = XK_period; break;
      case '=': s = XK_equal; break;
      case '$': key(XK_dollar, XK_Shift_L); continue;
      case ':': key(XK_colon, XK_Shift_L); continue;
      case '*': key(XK_asterisk, XK_Shift_L); continue;
      case '@': key(XK_at, XK_Shift_L); continue;
      case '#': key(XK_numbersign, XK_Shift_L); continue;
      case '"': key(XK_quotedbl, XK_Shift_L); continue;
      case '+': key(XK_plus, XK_Shift_L); continue;
      case '_': key(XK_underscore, XK_Shift_L); continue;
      default: s = KeySym(static_cast<unsigned char>(c)); break;
    }
    key(s);
  }
  key(XK_Return);
}

struct XwinTest : ::testing::Test {
  e2e::TempDir t;
  Editor ed;
  Window top = 0, gfx = 0;

  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) {
      editor::db::install_database();
      editor::ui::install_display();
      editor::reports::install_reports();
      installed = true;
    }
    if (!server) {
      server = new XServer;
      server->start();
    }
  }
  // The server started for the suite stops with it: nothing stays running
  // after the test program.
  static void TearDownTestSuite() {
    if (server) {
      server->stop();
      delete server;
      server = nullptr;
    }
  }

  void SetUp() override {
    if (!server->dpy) GTEST_SKIP() << "no X display for the test: " << server->why;
    fs::create_directories(t.file("home/AUXIL"));
  }
  void TearDown() override {
    ed.stop();
    if (server->dpy) {
      // Nothing of this test stays on the display.
      wait_for([] { return find_top("TAVO") == 0; }, 10);
    }
  }

  void start(const std::vector<std::string>& args) {
    ed.start(t, args);
    ASSERT_TRUE(wait_for([&] { return (top = find_top("TAVO - ")) != 0 || ed.ended(); }))
        << "no editor window; output:\n" << ed.output();
    ASSERT_NE(top, 0u) << "the editor ended with " << ed.code << ":\n" << ed.output();
    gfx = first_child(top);
    ASSERT_NE(gfx, 0u);
  }
  // Starts the editor on TOP and types the lines, waiting until it asks
  // for the next command.
  void start_typed(const std::vector<std::string>& lines) {
    start({"TOP", "QDIV=1"});
    wait_prompt();
    for (const std::string& l : lines) type_line(l);
    wait_prompt(lines.size() + 1);
  }
  // Waits until the editor asks for a command (its prompt ends the output).
  void wait_prompt(size_t count = 1) {
    ASSERT_TRUE(wait_for([&] {
      std::string o = ed.output();
      size_t n = 0;  // command prompts: "Layer 0; Sel=0> "
      for (size_t at = o.find("; Sel="); at != std::string::npos; at = o.find("; Sel=", at + 1)) ++n;
      return n >= count && o.size() >= 2 && o.compare(o.size() - 2, 2, "> ") == 0;
    })) << ed.output();
  }
  // Types a command that waits for points and waits until the editor
  // digitises: the pointer's position shows once the pointer moves over
  // (x, y), nudged by a dot each try so that the window sees a motion.
  void wait_digitising(const std::string& command, int x = 100, int y = 100) {
    type_line(command);
    ASSERT_TRUE(wait_for([&] { return ed.output().find(command + "\n") != std::string::npos; }))
        << ed.output();
    std::string before = ed.output();
    int nudge = 0;
    ASSERT_TRUE(wait_for([&] {
      move_to(gfx, x + (nudge++ & 1), y);
      std::string o = ed.output();
      return o.size() > before.size() && o.find('(', before.size()) != std::string::npos;
    })) << ed.output();
  }
  // The picture of a headless session of the same cell, as the editor holds it.
  Picture headless_picture(std::vector<std::string> args, std::vector<std::string> lines) {
    e2e::TempDir h;
    fs::create_directories(h.file("home/AUXIL"));
    for (const auto& entry : fs::directory_iterator(t.path())) {
      std::string ext = entry.path().extension().string();
      if (ext == ".CEL" || ext == ".CMD" || ext == ".BB") fs::copy_file(entry.path(), h.file(entry.path().filename().string()));
    }
    if (fs::exists(t.file("home/geochk"))) fs::create_symlink(e2e::bin_dir() + "/geochk", h.file("home/geochk"));
    std::string transcript;
    lines.push_back("QUIT YES");
    args.insert(args.begin(), "tavo32");
    int code = editor_test::run_session(h, lines, args, transcript);
    EXPECT_EQ(code, 0) << transcript;
    Picture p = from_ppm(editor::ui::screen_ppm());
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
    return p;
  }
  void keep(const Picture& p, const std::string& name) {
    p.save_ppm(t.file(name + ".ppm"));
    if (const char* d = std::getenv("TAVO_DISPLAY_DUMPS")) p.save_ppm(std::string(d) + "/" + name + ".ppm");
  }
};

// The menu window of a running editor: the child of the main window other
// than the graphics window, shown at its right.
Window find_menu_window(Window top, Window gfx) {
  Window menu = 0;
  wait_for([&] {
    Display* d = server->dpy;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    menu = 0;
    if (XQueryTree(d, top, &root, &parent, &kids, &n))
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (kids[i] != gfx && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.height > 100)
          menu = kids[i];
      }
    if (kids) XFree(kids);
    return menu != 0;
  });
  return menu;
}

// The demo's editing session draws a cell; shown on the display, the window
// holds exactly the picture that the editor drew for it, dot for dot.
TEST_F(XwinTest, TheWindowShowsTheEditorsPictureDotForDot) {
  fs::copy_file(e2e::source_dir() + "/examples/editor/DRAW.CMD", t.file("DRAW.CMD"));
  e2e::RunOptions batch;
  batch.args = {"DRAW", "BATCH=ON", "EXIT=DRAW.CMD"};
  batch.env["TAVO_HOME"] = t.file("home");
  ASSERT_EQ(e2e::run("tavo32", t, batch).exit_code, 0);
  ASSERT_TRUE(t.exists("DRAW.CEL"));
  Picture want = headless_picture({"DRAW"}, {});
  ASSERT_EQ(want.w, 640);

  start({"DRAW"});
  wait_prompt();
  Picture got;
  bool same = wait_for([&] { return (got = grab(gfx)) == want; }, 10);
  keep(got, "x11_draw");
  keep(want, "headless_draw");
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  if (!same) {
    size_t differ = 0;
    for (size_t i = 0; i < got.rgb.size(); ++i) differ += got.rgb[i] != want.rgb[i];
    ADD_FAILURE() << differ << " dots differ";
  }
  // Something is drawn: the demo's yellow wire and boxes.
  size_t yellow = 0;
  for (uint32_t v : got.rgb) yellow += v == 0xFFFF00;
  EXPECT_GT(yellow, 1000u);
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// ADD BOX without points digitises them: two clicks in the window make the
// box (with its rubber band between them), and EXIT saves it in the cell.
TEST_F(XwinTest, ClicksDigitiseABoxThatTheSavedCellHolds) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 400, 300, 500, 350)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("view scale=1 center 320,-240");
  type_line("resolution 1");
  type_line("snap step=10");
  // Esc cancels a command that waits for points.
  ASSERT_NO_FATAL_FAILURE(wait_digitising("add box layer 3"));
  click(gfx, 100, 100);
  key(XK_Escape);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Command Cancelled") != std::string::npos; })) << ed.output();
  ASSERT_NO_FATAL_FAILURE(wait_digitising("add box layer 2"));
  click(gfx, 100, 100);
  move_to(gfx, 150, 130);
  // The rubber band follows the pointer from the first corner.
  Picture band;
  bool banded = wait_for([&] {
    band = grab(gfx);
    return band.w > 150 && band.at(125, 100) != 0 && band.at(125, 100) != band.at(125, 99);
  }, 10);
  keep(band, "x11_band");
  ASSERT_TRUE(banded) << "no rubber band";
  click(gfx, 200, 160);
  type_line("exit");
  ASSERT_EQ(ed.wait_exit(), 0) << ed.output();
  cf::CellFile cell = cf::read_cell_file(t.file("TOP.CEL"));
  bool found = false;
  for (const cf::Component& c : cell.components) {
    EXPECT_NE(c.layer, 3) << "the cancelled box was added";
    if (c.type != cf::kBox || c.layer != 2) continue;
    int32_t x0 = std::min(c.box[0], c.box[2]), x1 = std::max(c.box[0], c.box[2]);
    int32_t y0 = std::min(c.box[1], c.box[3]), y1 = std::max(c.box[1], c.box[3]);
    EXPECT_NEAR(x0, 100, 1);
    EXPECT_NEAR(x1, 200, 1);
    EXPECT_NEAR(y0, 100, 1);
    EXPECT_NEAR(y1, 160, 1);
    found = true;
  }
  EXPECT_TRUE(found) << ed.output();
}

// ADD WIRE with a width draws its rubber band at that width on the screen:
// the two sides and no centre line; a right click ends the wire.
TEST_F(XwinTest, AWideWireIsDigitisedWithItsSidesShowing) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 400, 300, 500, 350)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("view scale=1 center 320,-240");
  type_line("resolution 1");
  type_line("snap step=10");
  ASSERT_NO_FATAL_FAILURE(wait_digitising("add wire layer 2 width=40"));
  click(gfx, 100, 100);
  move_to(gfx, 200, 100);
  auto lit = [](const Picture& p, int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      if (p.at(x, y) != 0) return true;
    return false;
  };
  Picture band;
  bool banded = wait_for([&] {
    band = grab(gfx);
    return band.w > 200 && lit(band, 150, 78, 82) && lit(band, 150, 118, 122);
  }, 10);
  keep(band, "x11_wire_band");
  ASSERT_TRUE(banded) << "no sides";
  EXPECT_FALSE(lit(band, 150, 95, 105)) << "a centre line in a wide wire's band";
  click(gfx, 200, 100);
  click(gfx, 200, 100, 3);
  type_line("exit");
  ASSERT_EQ(ed.wait_exit(), 0) << ed.output();
  cf::CellFile cell = cf::read_cell_file(t.file("TOP.CEL"));
  bool found = false;
  for (const cf::Component& c : cell.components)
    if (c.type == cf::kWire && c.layer == 2) {
      EXPECT_EQ(c.half_width, 20);
      found = true;
    }
  EXPECT_TRUE(found) << ed.output();
}

// VIEW BOX zooms onto a box drawn with the mouse; while a point is awaited,
// moving the pointer out of the window pans the view (autopan).
TEST_F(XwinTest, ViewInByMouseZoomsAndAutopanPans) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 100, 100, 140, 120)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("view scale=1 center 320,-240");
  type_line("resolution 1");
  type_line("snap step=10");
  ASSERT_NO_FATAL_FAILURE(wait_digitising("view box", 80, 80));
  click(gfx, 80, 80);
  click(gfx, 160, 140);
  // The box, 40 dots wide before, is drawn several times as wide.
  Picture p;
  bool zoomed_in = wait_for([&] {
    p = grab(gfx);
    if (p.w != 640) return false;
    int yellow = 0;
    for (int x = 0; x < p.w; ++x) yellow += p.at(x, p.h / 2) == 0xFFFF00;
    return yellow > 100;  // 40 dots wide before
  }, 20);
  keep(p, "x11_view_in");
  ASSERT_TRUE(zoomed_in) << ed.output();
  // Autopan: ADD BOX waits for a point; the pointer leaves on the right.
  type_line("add box layer 2");
  ASSERT_TRUE(wait_for([&] { return ed.output().find("add box layer 2\n") != std::string::npos; })) << ed.output();
  Picture zoomed = grab(gfx);
  XWindowAttributes a;
  XGetWindowAttributes(server->dpy, top, &a);
  int nudge = 0;
  ASSERT_TRUE(wait_for([&] {
    move_to(gfx, 600, 240);
    move_to(gfx, 700 + (nudge++ & 1), 240);  // beyond the window and its dead band
    return grab(gfx).rgb != zoomed.rgb;
  }, 20)) << "no autopan\n" << ed.output();
  move_to(gfx, 320, 240);  // keys go where the pointer is (no window manager)
  key(XK_Escape);
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// A function key on the empty command line runs its KEY macro at once, and
// so does typing the name of a KEY macro that is no command.
TEST_F(XwinTest, AFunctionKeyRunsItsKeyMacro) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  t.write("KEYS.CMD",
          "KEY F5 \"ADD BOX LAYER 3 AT 20 20 40 40\"\nKEY CF6 \"ADD BOX LAYER 4 AT 0 0 5 5 &\"\n"
          "GLOBAL KEY.ZQ=\"ADD BOX LAYER 6 AT 50 50 60 60\"\n");
  start({"TOP", "QDIV=1", "STARTUP=KEYS.CMD"});
  wait_prompt();
  key(XK_F5);
  // Ctrl+F6 leaves its text in the line to be finished: Enter runs it.
  key(XK_F6, XK_Control_L);
  key(XK_Return);
  // A typed shortcut: the name of a KEY macro that is no command runs it as
  // soon as it is typed.
  key(XK_z);
  key(XK_q);
  type_line("exit");
  ASSERT_EQ(ed.wait_exit(), 0) << ed.output();
  cf::CellFile cell = cf::read_cell_file(t.file("TOP.CEL"));
  int layer3 = 0, layer4 = 0;
  for (const cf::Component& c : cell.components) {
    if (c.type != cf::kBox) continue;
    if (c.layer == 3 && std::abs(c.box[2] - c.box[0]) == 20) ++layer3;
    if (c.layer == 4 && std::abs(c.box[2] - c.box[0]) == 5) ++layer4;
  }
  EXPECT_EQ(layer3, 1) << ed.output();
  EXPECT_EQ(layer4, 1) << ed.output();
  int layer6 = 0;
  for (const cf::Component& c : cell.components) layer6 += c.type == cf::kBox && c.layer == 6;
  EXPECT_EQ(layer6, 1) << ed.output();
}

// The default menu M1 (compiled by TRAYGEN into the AUXIL directory) shows
// in the menu window at the right of the graphics window.  Picking rows
// builds a command through a submenu ('|' holds back its tail until the
// command is complete); the right button turns to the next page; MENU names
// another menu file.  Each finished command runs as a typed line.
TEST_F(XwinTest, AMenuIsOpenedAndPickedByClicks) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  t.write("M1.DAT",
          "#BEGIN top 1\n"
          "* 1 1 \"BOX\" \"add box layer 3 at 0 0 |40\" sizes\n"
          "* 3 1 \"TINY\" \"add box layer 5 at 0 0 2 2\" RET\n"
          "#END\n"
          "#BEGIN sizes 1\n"
          "* 1 1 \"SMALL\" \"5 \" RET\n"
          "* 2 1 \"BIG\" \"40 \" RET\n"
          "#END\n"
          "#BEGIN more_1 1\n"
          "* 2 1 \"WIDE\" \"add box layer 4 at 0 0 60 10\" RET\n"
          "#END\n");
  t.write("OTHER.DAT", "#BEGIN top 1\n* 2 1 \"TALL\" \"add box layer 7 at 0 0 10 70\" RET\n#END\n");
  for (const char* source : {"M1.DAT", "OTHER.DAT"}) {
    e2e::RunOptions o;
    o.args = {source};
    e2e::RunResult r = e2e::run("traygen", t, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  fs::rename(t.file("M1.MEN"), t.file("home/AUXIL/M1.MEN"));
  fs::rename(t.file("OTHER.MEN"), t.file("home/AUXIL/OTHER.MEN"));
  formats::menufile::MenuFile m1 = formats::menufile::read_menu_file(t.file("home/AUXIL/M1.MEN"));

  start({"TOP", "QDIV=1"});
  wait_prompt();
  Window menu = find_menu_window(top, gfx);
  ASSERT_NE(menu, 0u) << ed.output();
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(server->dpy, menu, &a));
  int rows = m1.header.max_row + 1;
  int rh = std::min(22, a.height / rows);
  int top_y = std::max(0, std::min(rh * 3 / 2, a.height - rh * rows));
  auto row_y = [&](int row) { return top_y + row * rh + rh / 2; };
  // The menu's rows are drawn in it: white text somewhere in row 1.
  Picture shown = grab(menu);
  size_t white = 0;
  for (int y = top_y + rh; y < top_y + 2 * rh; ++y)
    for (int x = 0; x < shown.w; ++x) white += shown.at(x, y) == 0xFFFFFF;
  EXPECT_GT(white, 5u);

  auto pick = [&](int row, unsigned button = 1) {
    click(menu, a.width / 2, row_y(row), button);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  // BOX, then BIG in its submenu: "add box layer 3 at 0 0 40 40".
  pick(1);
  pick(2);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("add box layer 3 at 0 0 40 40\n") != std::string::npos; }))
      << ed.output();
  wait_prompt(2);
  // Pressed on one row and released on another picks nothing.
  Display* d = server->dpy;
  move_to(menu, a.width / 2, row_y(3));
  XTestFakeButtonEvent(d, 1, True, 0);
  move_to(menu, a.width / 2, row_y(1));
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
  // The right button shows the next page, where WIDE is row 2, and then
  // the first page again; a blank typed into the empty command line turns
  // the page too.
  pick(5, 3);
  pick(5, 3);
  key(XK_space);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pick(2);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("add box layer 4 at 0 0 60 10\n") != std::string::npos; }))
      << ed.output();
  wait_prompt(3);
  EXPECT_EQ(ed.output().find("add box layer 5"), std::string::npos) << ed.output();
  // While a command digitises, the middle button shows the view page that
  // TRAYGEN puts in every menu file; a pick of its row "1.5" (VIEW IN 1.5)
  // takes the page down and the command goes on, until Esc cancels it.
  type_line("view scale=1 center 30,-20");
  wait_prompt(4);
  ASSERT_NO_FATAL_FAILURE(wait_digitising("add box layer 2"));
  size_t popup_from = ed.output().size();
  auto white_in_row = [&](int r) {
    Picture m = grab(menu);
    size_t n = 0;
    for (int y = top_y + r * rh; y < top_y + (r + 1) * rh && y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) n += m.at(x, y) == 0xFFFFFF;
    return n;
  };
  EXPECT_EQ(white_in_row(5), 0u);
  Picture before_zoom = grab(gfx);
  click(gfx, 100, 100, 2);
  // The view page: "   1.5" in row 5 zooms in by 1.5.
  ASSERT_TRUE(wait_for([&] { return white_in_row(5) > 5; }, 10)) << ed.output();
  pick(5);
  EXPECT_EQ(ed.output().find("Command Cancelled", popup_from), std::string::npos) << ed.output();
  // The picture shows the new view: the cell's box is drawn larger.
  auto yellow_dots = [](const Picture& p) {
    size_t n = 0;
    for (uint32_t v : p.rgb) n += v == 0xFFFF00;
    return n;
  };
  Picture after_zoom;
  EXPECT_TRUE(wait_for([&] {
    after_zoom = grab(gfx);
    return after_zoom.w == before_zoom.w && yellow_dots(after_zoom) > yellow_dots(before_zoom) * 3 / 2;
  }, 10)) << yellow_dots(before_zoom) << " yellow dots before the view pick, " << yellow_dots(after_zoom) << " after\n"
          << ed.output();
  keep(after_zoom, "x11_popup_zoomed");
  // The view page is taken down again.
  EXPECT_TRUE(wait_for([&] { return white_in_row(5) == 0; }, 10)) << ed.output();
  key(XK_Escape);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Command Cancelled", popup_from) != std::string::npos; }))
      << ed.output();
  wait_prompt(5);
  // MENU loads another menu file; its row runs its command.
  type_line("menu other");
  wait_prompt(6);
  pick(2);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("add box layer 7 at 0 0 10 70\n") != std::string::npos; }))
      << ed.output();
  wait_prompt(7);
  type_line("menu nosuch");
  wait_prompt(8);
  EXPECT_NE(ed.output().find("NOSUCH.MEN"), std::string::npos) << ed.output();
  type_line("exit");
  ASSERT_EQ(ed.wait_exit(), 0) << ed.output();
  cf::CellFile cell = cf::read_cell_file(t.file("TOP.CEL"));
  int found = 0;
  for (const cf::Component& c : cell.components) {
    if (c.type != cf::kBox) continue;
    int w = std::abs(c.box[2] - c.box[0]), h = std::abs(c.box[3] - c.box[1]);
    found += (c.layer == 3 && w == 40 && h == 40) + (c.layer == 4 && w == 60 && h == 10) + (c.layer == 7 && h == 70);
    EXPECT_NE(c.layer, 5) << "a press and release on two rows picked a row";
  }
  EXPECT_EQ(found, 3) << ed.output();
}


// Rows filled from lists: numbers paged by a row of the menu, the command
// files of the working directory, the layers as colour swatches; and a
// macro's value picked from a submenu, bound to a function key.
TEST_F(XwinTest, MenuListsFillTheirRowsPageAndPick) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  t.write("MAKEBOX.CMD", "ADD BOX LAYER 8 AT 0 0 7 7\n");
  t.write("M1.DAT",
          "#BEGIN top 1\n"
          "* 1 1 \"NUMS\" \"\" nums\n"
          "* 2 1 \"RUN\" \"@\" cmds\n"
          "* 3 1 \"LAYERS\" \"\" lays\n"
          "#END\n"
          "#BEGIN nums 1 N\n"
          "* 1:5 1 10:10:20 \"add box layer 6 at 0 0 5 \" RET\n"
          "* 7 5 \"MORE\"\n"
          "#END\n"
          "#BEGIN cmds 1 CMD\n"
          "* 1:3 1 \"\" RET\n"
          "#END\n"
          "#BEGIN lays 1 LAY0\n"
          "* 1:8 1 \"layer \" RET\n"
          "#END\n"
          "#BEGIN widths 1 N\n"
          "* 1:5 1 10:10 \"add box layer 9 at 0 0 5 \" RET\n"
          "#END\n");
  e2e::RunOptions o;
  o.args = {"M1.DAT"};
  e2e::RunResult r = e2e::run("traygen", t, o);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  fs::rename(t.file("M1.MEN"), t.file("home/AUXIL/M1.MEN"));
  formats::menufile::MenuFile m1 = formats::menufile::read_menu_file(t.file("home/AUXIL/M1.MEN"));

  start({"TOP", "QDIV=1"});
  wait_prompt();
  Window menu = find_menu_window(top, gfx);
  ASSERT_NE(menu, 0u) << ed.output();
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(server->dpy, menu, &a));
  int rows = m1.header.max_row + 1;
  int rh = std::min(22, a.height / rows);
  int top_y = std::max(0, std::min(rh * 3 / 2, a.height - rh * rows));
  auto row_y = [&](int row) { return top_y + row * rh + rh / 2; };
  auto pick = [&](int row, unsigned button = 1) {
    XGetWindowAttributes(server->dpy, menu, &a);
    click(menu, a.width - 8, row_y(row), button);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  auto saw = [&](const std::string& line) {
    return wait_for([&] { return ed.output().find(line) != std::string::npos; });
  };
  // NUMS: 10, 20, ... 50 in rows 1-5; MORE pages on to 60 ... 100.
  pick(1);
  pick(7);
  pick(1);
  ASSERT_TRUE(saw("add box layer 6 at 0 0 5 60\n")) << ed.output();
  wait_prompt(2);
  // RUN: the command files of the first command-file directory.
  pick(2);
  pick(1);
  ASSERT_TRUE(saw("@" + t.path() + "/MAKEBOX\n")) << ed.output();
  wait_prompt(3);
  // LAYERS: a swatch of the layer's colour before each name; layer 1 is
  // the second row (layer 0 comes first).
  pick(3);
  auto swatch_dots = [&](int row) {
    Picture m = grab(menu);
    size_t n = 0;
    for (int y = top_y + row * rh + 1; y < top_y + (row + 1) * rh - 1 && y < m.h; ++y)
      for (int x = 2; x < 26 && x < m.w; ++x) n += m.at(x, y) != 0 && m.at(x, y) != 0xFFFFFF;
    return n;
  };
  bool swatches = wait_for([&] { return swatch_dots(2) > size_t(20 * (rh - 4)); }, 10);
  keep(grab(menu), "x11_menu_layers");
  ASSERT_TRUE(swatches) << ed.output();
  pick(2, 2);  // the middle button gives the command up
  EXPECT_TRUE(wait_for([&] { return swatch_dots(2) == 0; }, 10));
  // A macro's value from a submenu: the picked row's command.
  Picture top_page = grab(menu);
  type_line("global key.f7 $menu m1:widths");
  ASSERT_TRUE(wait_for([&] { return grab(menu).rgb != top_page.rgb; }, 10)) << ed.output();
  pick(3);
  wait_prompt(4);
  key(XK_F7);
  wait_prompt(5);
  type_line("exit");
  ASSERT_EQ(ed.wait_exit(), 0) << ed.output();
  cf::CellFile cell = cf::read_cell_file(t.file("TOP.CEL"));
  int layer6 = 0, layer8 = 0, layer9 = 0;
  for (const cf::Component& c : cell.components) {
    if (c.type != cf::kBox) continue;
    int w = std::abs(c.box[2] - c.box[0]), h = std::abs(c.box[3] - c.box[1]);
    layer6 += c.layer == 6 && w == 5 && h == 60;
    layer8 += c.layer == 8 && w == 7 && h == 7;
    layer9 += c.layer == 9 && w == 5 && h == 30;
  }
  EXPECT_EQ(layer6, 1) << ed.output();
  EXPECT_EQ(layer8, 1) << ed.output();
  EXPECT_EQ(layer9, 1) << ed.output();
}

// Esc while the editor draws a large cell stops the drawing: the boxes of
// layer 2, which come last in the cell, are missing from the picture until
// REDRAW draws the whole view again.
TEST_F(XwinTest, EscStopsALongDrawingAndRedrawCompletesIt) {
  std::vector<cf::Component> boxes;
  for (int i = 0; i < 100000; ++i) {
    int32_t x = (i * 37) % 600, y = (i * 53) % 440;
    boxes.push_back(editor_test::box(i < 70000 ? 1 : 2, x, y, x + 30, y + 30));
  }
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", boxes, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("layers 2 color=red");
  wait_prompt(2);
  type_line("view scale=1 center 320,-240");
  wait_prompt(3);
  auto red_dots = [](const Picture& p) {
    size_t n = 0;
    for (uint32_t v : p.rgb) n += (v >> 16) > 0xC0 && ((v >> 8) & 0xFF) < 0x40;
    return n;
  };
  Picture whole = grab(gfx);
  keep(whole, "x11_long_whole");
  ASSERT_GT(red_dots(whole), 10000u) << ed.output();
  // A view that draws everything again, stopped by Esc as soon as it runs.
  type_line("view in 1.01");
  ASSERT_TRUE(wait_for([&] { return ed.output().find("view in 1.01\n") != std::string::npos; })) << ed.output();
  key(XK_Escape);
  wait_prompt(4);
  Picture stopped = grab(gfx);
  keep(stopped, "x11_long_stopped");
  EXPECT_LT(red_dots(stopped), 100u) << "the drawing was not stopped\n" << ed.output();
  EXPECT_EQ(ed.output().find("Command Cancelled"), std::string::npos) << ed.output();
  type_line("redraw");
  wait_prompt(5);
  Picture redrawn;
  EXPECT_TRUE(wait_for([&] { return red_dots(redrawn = grab(gfx)) > 10000; }, 20)) << ed.output();
  keep(redrawn, "x11_long_redrawn");
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// What a command file draws while drawing is off shows when it ends: after
// @file, after DRC NOW has run the checker's result file and after a
// recovered session has replayed its journal, the window holds the picture
// of the same commands typed one by one, dot for dot.
TEST_F(XwinTest, ThePictureIsDrawnAfterACommandFileADrcResultAndARecovery) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(8, 20, 20, 300, 23)}, {}, 1));
  t.write("BOXES.CMD", "add box layer 2 at 100 100 200 200\nadd box layer 3 at 300 50 400 150\n");
  t.write("RULES.rul",
          "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT ERROR LAYER 61 WIDTH_ERRORS\nALLSAFE\n"
          "WIDTH_ERRORS = MIN_WIDTH(METAL1, 5)\n");
  e2e::RunOptions rules;
  rules.args = {"RULES"};
  ASSERT_EQ(e2e::run("gcrules", t, rules).exit_code, 0);
  fs::create_symlink(e2e::bin_dir() + "/geochk", t.file("home/geochk"));
  const std::vector<std::string> typed = {"add box layer 2 at 100 100 200 200", "add box layer 3 at 300 50 400 150"};
  Picture before = headless_picture({"TOP", "QDIV=1", "TMP=."}, {});
  Picture boxes = headless_picture({"TOP", "QDIV=1", "TMP=."}, typed);
  std::vector<std::string> with_drc = typed;
  with_drc.push_back("drc rules=rules now");
  Picture checked = headless_picture({"TOP", "QDIV=1", "TMP=."}, with_drc);
  ASSERT_FALSE(boxes == before);
  ASSERT_FALSE(checked == boxes) << "the checker's error figures are not in the picture";

  auto shows = [&](const Picture& want, const std::string& name) {
    Picture got;
    bool same = wait_for([&] { return (got = grab(gfx)) == want; }, 10);
    keep(got, name);
    keep(want, name + "_headless");
    size_t differ = 0;
    for (size_t i = 0; i < got.rgb.size() && i < want.rgb.size(); ++i) differ += got.rgb[i] != want.rgb[i];
    EXPECT_TRUE(same) << name << ": " << differ << " dots differ\n" << t.read("tavo32.out.err");
  };
  start({"TOP", "QDIV=1", "TMP=."});
  wait_prompt();
  shows(before, "x11_start");
  type_line("@boxes");
  wait_prompt(2);
  shows(boxes, "x11_after_file");
  // The display goes away; the next start recovers the session.
  XKillClient(server->dpy, top);
  XSync(server->dpy, False);
  ASSERT_EQ(ed.wait_exit(), 5) << ed.output();
  ASSERT_TRUE(t.exists("TOP.JOU"));
  wait_for([] { return find_top("TAVO") == 0; }, 10);
  ed.start(t, {"TOP", "QDIV=1", "TMP=."});
  Window box = 0;
  ASSERT_TRUE(wait_for([&] { return (box = find_top("RECOVER?")) != 0 || ed.ended(); })) << ed.output();
  ASSERT_NE(box, 0u) << ed.output();
  move_to(box, 5, 5);
  key(XK_y);
  ASSERT_TRUE(wait_for([&] { return (top = find_top("TAVO - ")) != 0; })) << ed.output();
  gfx = first_child(top);
  wait_prompt();
  shows(boxes, "x11_after_recovery");
  type_line("drc rules=rules now");
  wait_prompt(2);
  shows(checked, "x11_after_drc");
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output() << t.read("tavo32.out.err");
}

// A command file asks for a macro's value with $BOX: the user digitises the
// box on the window and the file draws it, as the same box typed would be.
// Without a window the question is refused, saying why.
TEST_F(XwinTest, ACommandFileAsksForABoxAndDrawsIt) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  t.write("BOXIT.CMD", "LOCAL #B $BOX\nADD BOX LAYER 2 AT %B\n");
  {
    e2e::TempDir h;
    fs::create_directories(h.file("home/AUXIL"));
    fs::copy_file(t.file("TOP.CEL"), h.file("TOP.CEL"));
    fs::copy_file(t.file("BOXIT.CMD"), h.file("BOXIT.CMD"));
    std::string transcript;
    editor_test::run_session(h, {"@boxit", "QUIT YES"}, {"tavo32", "TOP", "QDIV=1"}, transcript);
    platform::ui::reset();
    platform::ui::set_backend(nullptr);
    EXPECT_NE(transcript.find("Cannot digitize BOX for macro B: this session has no graphics window"),
              std::string::npos)
        << transcript;
  }
  Picture want = headless_picture({"TOP", "QDIV=1"}, {"view scale=1 center 320,-240", "resolution 1", "snap step=10",
                                                       "add box layer 2 at 100 -200 250 -150"});
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("view scale=1 center 320,-240");
  type_line("resolution 1");
  type_line("snap step=10");
  wait_prompt(4);
  type_line("@boxit");
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Use mouse to enter BOX defining macro B") != std::string::npos; }))
      << ed.output();
  std::string before = ed.output();
  int nudge = 0;
  ASSERT_TRUE(wait_for([&] {
    move_to(gfx, 100 + (nudge++ & 1), 150);
    return ed.output().find('(', before.size()) != std::string::npos;
  })) << ed.output();
  click(gfx, 100, 150);
  click(gfx, 250, 200);
  wait_prompt(5);
  Picture got;
  bool same = wait_for([&] { return (got = grab(gfx)) == want; }, 10);
  keep(got, "x11_macro_box");
  EXPECT_TRUE(same) << ed.output();
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// PAUSE in a command file on the window: the picture drawn so far shows,
// PAUSE 3 counts down a second at a time and goes on by itself, PAUSE
// "*any key" waits until a key is pressed.
TEST_F(XwinTest, APauseInACommandFileWaitsWithThePictureShown) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  const std::vector<std::string> lines = {"add box layer 2 at 100 -100 200 -50", "add box layer 3 at 300 -100 400 -50",
                                          "add box layer 4 at 300 -300 400 -250"};
  t.write("PAUSING.CMD", lines[0] + "\nPAUSE 3 \"+Look at the box\"\n" + lines[1] + "\nPAUSE \"*any key\"\n" +
                             lines[2] + "\n");
  Picture first = headless_picture({"TOP", "QDIV=1"}, {"view scale=1 center 320,-240", lines[0]});
  Picture all = headless_picture({"TOP", "QDIV=1"}, {"view scale=1 center 320,-240", lines[0], lines[1], lines[2]});
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("view scale=1 center 320,-240");
  wait_prompt(2);
  move_to(gfx, 100, 100);
  type_line("@pausing");
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Pause 3> ") != std::string::npos; }, 20)) << ed.output();
  auto started = Clock::now();
  Picture got;
  bool same = wait_for([&] { return (got = grab(gfx)) == first; }, 10);
  keep(got, "x11_pause");
  EXPECT_TRUE(same) << "the box drawn before the pause does not show\n" << ed.output();
  EXPECT_TRUE(wait_for([&] { return ed.output().find("Pause 2> ") != std::string::npos; }, 10)) << ed.output();
  EXPECT_EQ(ed.output().find("LAYER=3"), std::string::npos) << "the file went on during the pause";
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Press any key to continue> ") != std::string::npos; }, 10))
      << ed.output();
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1800));
  EXPECT_NE(ed.output().find("LAYER=3"), std::string::npos) << ed.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ed.output().find("LAYER=4"), std::string::npos) << "the file went on without a key";
  key(XK_x);
  wait_prompt(3);
  same = wait_for([&] { return (got = grab(gfx)) == all; }, 10);
  EXPECT_TRUE(same) << ed.output();
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// MOVE digitising its displacement drags the outline of the selection
// along with the pointer; the second click moves the box there.
TEST_F(XwinTest, MoveShowsTheMovedOutlineWhileTheDisplacementIsDigitised) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 100, 100, 200, 150)}, {}, 1));
  const std::vector<std::string> setup = {"view scale=1 center 320,-240", "resolution 1", "snap step=10",
                                          "add polygon layer 3 at 300 -100 400 -100 300 -200", "select all"};
  std::vector<std::string> moved = setup;
  moved.push_back("move by 50 -20");
  Picture want = headless_picture({"TOP", "QDIV=1"}, moved);
  Picture unmoved = headless_picture({"TOP", "QDIV=1"}, setup);
  ASSERT_NO_FATAL_FAILURE(start_typed(setup));
  ASSERT_NO_FATAL_FAILURE(wait_digitising("move by", 300, 300));
  click(gfx, 300, 300);
  // The outline follows the pointer 50 dots right and 20 down.
  Picture p;
  // The triangle's outline too, not its box: its slanted side moved to
  // (400, 170), and nothing at its box's far corner.
  auto lit_near = [](const Picture& q, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (q.at(x + dx, y + dy) != 0) return true;
    return false;
  };
  auto outline = [&](const Picture& q) {
    return q.w > 460 && q.at(150, 145) != 0 && q.at(250, 145) != 0 && q.at(230, 120) != 0 && q.at(230, 170) != 0 &&
           q.at(230, 150) == 0 && lit_near(q, 400, 170) && !lit_near(q, 440, 210);
  };
  int nudge = 0;
  bool shown = wait_for([&] {
    move_to(gfx, 350 + (nudge++ & 1), 320);
    move_to(gfx, 350, 320);
    return outline(p = grab(gfx));
  }, 10);
  keep(p, "x11_move_outline");
  EXPECT_TRUE(shown) << ed.output();
  EXPECT_EQ(p.at(120, 125), 0xFFFF00u) << "the box itself stays where it is until the click";
  // Moved 200 right and 150 down, clear of the picture, the outline is the
  // box's and the triangle's sides in white over the picture, dot for dot,
  // with the line from the first point to the pointer: each line from its
  // first dot up to its last, and a dot that two lines cross twice shows
  // the picture again (the pen is exclusive-or).
  Picture outlined = unmoved;
  std::vector<bool> crossed(outlined.rgb.size());
  auto side = [&](int x0, int y0, int x1, int y1) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int x = x0, y = y0; x != x1 || y != y1;) {
      crossed[size_t(y) * size_t(outlined.w) + size_t(x)] = !crossed[size_t(y) * size_t(outlined.w) + size_t(x)];
      int e2 = 2 * err;
      if (e2 >= dy) err += dy, x += sx;
      if (e2 <= dx) err += dx, y += sy;
    }
  };
  for (auto [x0, y0, x1, y1] :
       {std::array{300, 250, 400, 250}, {400, 250, 400, 300}, {400, 300, 300, 300}, {300, 300, 300, 250},
        {500, 250, 600, 250}, {600, 250, 500, 350}, {500, 350, 500, 250}, {300, 300, 500, 450}})
    side(x0, y0, x1, y1);
  for (size_t i = 0; i < crossed.size(); ++i)
    if (crossed[i]) outlined.rgb[i] = 0xFFFFFF;
  bool exact = wait_for([&] {
    move_to(gfx, 500 + (nudge++ & 1), 450);
    move_to(gfx, 500, 450);
    return (p = grab(gfx)) == outlined;
  }, 10);
  keep(p, "x11_move_outline_far");
  keep(outlined, "x11_move_outline_far_drawn");
  EXPECT_TRUE(exact) << "the moved outline is not the selection's sides, dot for dot\n" << ed.output();
  move_to(gfx, 350, 320);
  click(gfx, 350, 320);
  wait_prompt(7);
  bool same = wait_for([&] { return (p = grab(gfx)) == want; }, 10);
  keep(p, "x11_moved");
  EXPECT_TRUE(same) << "the box is not where the outline showed it, or the outline stayed\n" << ed.output();
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// Started with MAXIMIZE the window takes the screen.  A point is digitised
// with a marker at the snapped point in place of the pointer; the CANCEL
// key cancels the command like both buttons; $NEAR shows the NEAR box
// around the point.
TEST_F(XwinTest, TheMarkerShowsTheSnappedPointAndTheCancelKeyCancels) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  start({"TOP", "QDIV=1", "MAXIMIZE=ON", "CANCEL=F5"});
  Display* d = server->dpy;
  XWindowAttributes a;
  EXPECT_TRUE(wait_for([&] {
    XGetWindowAttributes(d, top, &a);
    return a.width == DisplayWidth(d, DefaultScreen(d)) && a.height == DisplayHeight(d, DefaultScreen(d));
  }, 10)) << "the window is " << a.width << "x" << a.height;
  wait_prompt();
  // Back to a picture of 640 by 480 for the rest.
  // The editor lays the picture out inside the window after the window
  // changes, so the room the rest takes is read again until the picture
  // comes out 640 by 480.
  ASSERT_TRUE(wait_for([&] {
    XWindowAttributes w, g;
    XGetWindowAttributes(d, top, &w);
    XGetWindowAttributes(d, gfx, &g);
    if (g.width == 640 && g.height == 480) return true;
    const int height = 480 + w.height - g.height;
    if (height > 0 && (w.width != 640 || w.height != height)) {
      XResizeWindow(d, top, 640, unsigned(height));
      XSync(d, False);
    }
    return false;
  }, 10));
  ASSERT_TRUE(wait_for([&] { return grab(gfx).w == 640; }, 10));
  EXPECT_NE(ed.output().find("=> Use key <F5> to cancel commands"), std::string::npos) << ed.output();
  for (const char* l : {"view scale=1 center 320,-240", "resolution 1", "snap step=10", "near dots=10"}) type_line(l);
  wait_prompt(5);
  Picture before = grab(gfx);
  // The pointer at (203, 197): the marker, a cross, at the grid point
  // (200, 200).
  ASSERT_NO_FATAL_FAILURE(wait_digitising("global #p $position", 203, 197));
  auto marker_at = [](const Picture& p, int x, int y) {
    return p.w > x + 8 && p.at(x - 6, y) != 0 && p.at(x + 6, y) != 0 && p.at(x, y - 6) != 0 && p.at(x, y + 6) != 0 &&
           p.at(x + 3, y - 3) == 0;
  };
  Picture p;
  // Each try moves the pointer off and back (both snap to the same grid
  // point): a move to where the pointer already is sends no motion, so a
  // first move that came before the editor looked for motion is not lost.
  bool marked = wait_for([&] {
    move_to(gfx, 204, 198);
    move_to(gfx, 203, 197);
    return marker_at(p = grab(gfx), 200, 200);
  }, 10);
  keep(p, "x11_marker");
  EXPECT_TRUE(marked) << ed.output();
#ifdef TAVO_HAVE_XFIXES
  // The pointer's image: none while the marker stands in for it, the
  // general one between commands, the CURSOR type's while a later point is
  // awaited.
  auto pointer_image = [&] {
    std::vector<unsigned long> dots;
    if (XFixesCursorImage* c = XFixesGetCursorImage(d)) {
      dots.assign(c->pixels, c->pixels + size_t(c->width) * c->height);
      XFree(c);
    }
    return dots;
  };
  auto blank = [](const std::vector<unsigned long>& v) {
    for (unsigned long px : v)
      if (px >> 24) return false;
    return true;
  };
  EXPECT_TRUE(wait_for([&] { return blank(pointer_image()); }, 10)) << "the pointer shows over the marker";
#endif
  size_t from = ed.output().size();
  key(XK_F5);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Command Cancelled", from) != std::string::npos; })) << ed.output();
  wait_prompt(6);
#ifdef TAVO_HAVE_XFIXES
  std::vector<unsigned long> general;
  EXPECT_TRUE(wait_for([&] { return !blank(general = pointer_image()); }, 10)) << "no pointer after the command";
#endif
  EXPECT_TRUE(wait_for([&] { return (p = grab(gfx)) == before; }, 10)) << "the marker stayed";
  // The F5 was no command of its own.
  EXPECT_EQ(ed.output().find("KEY.F5", from), std::string::npos) << ed.output();
  // $NEAR: a box 10 dots each way around the point.
  ASSERT_NO_FATAL_FAILURE(wait_digitising("global #n $near", 303, 297));
  bool boxed = wait_for([&] {
    move_to(gfx, 304, 298);
    move_to(gfx, 303, 297);
    p = grab(gfx);
    return p.w > 320 && p.at(290, 290) != 0 && p.at(310, 310) != 0 && p.at(290, 305) != 0 && p.at(305, 290) != 0;
  }, 10);
  keep(p, "x11_near_box");
  EXPECT_TRUE(boxed) << ed.output();
  click(gfx, 303, 297);
  wait_prompt(7);
  EXPECT_TRUE(wait_for([&] { return (p = grab(gfx)) == before; }, 10)) << "the NEAR box stayed";
#ifdef TAVO_HAVE_XFIXES
  // Without the cursor snapping there is no marker: the pointer takes the
  // shape of CURSOR 4 while a point is awaited.
  type_line("cursor 4 snap=off");
  wait_prompt(8);
  ASSERT_NO_FATAL_FAILURE(wait_digitising("global #q $position", 203, 197));
  std::vector<unsigned long> shaped;
  EXPECT_TRUE(wait_for([&] {
    shaped = pointer_image();
    return !blank(shaped) && shaped != general;
  }, 10)) << "the pointer does not take the CURSOR type's shape";
  key(XK_F5);
  wait_prompt(9);
#endif
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// The menu window stands beside the graphics window, not over it: with the
// main window widened by the menu's column the picture keeps 640 dots, and
// VIEW ALL shows the whole design there as a window without a menu does.
TEST_F(XwinTest, ViewAllWithAMenuShowsTheWholeDesignBesideIt) {
  ASSERT_TRUE(editor_test::write_cell(
      t, "TOP", {editor_test::box(1, 0, 0, 500, 40), editor_test::box(2, 460, 0, 500, 300)}, {}, 1));
  t.write("M1.DAT", "#BEGIN top 1\n* 1 1 \"BOX\" \"add box layer 3 at 0 0 40 40\" RET\n#END\n");
  e2e::RunOptions o;
  o.args = {"M1.DAT"};
  ASSERT_EQ(e2e::run("traygen", t, o).exit_code, 0);
  fs::rename(t.file("M1.MEN"), t.file("home/AUXIL/M1.MEN"));
  Picture want = headless_picture({"TOP", "QDIV=1"}, {"view all"});

  start({"TOP", "QDIV=1"});
  wait_prompt();
  Window menu = find_menu_window(top, gfx);
  ASSERT_NE(menu, 0u) << ed.output();
  Display* d = server->dpy;
  XWindowAttributes m, g, a;
  ASSERT_TRUE(wait_for([&] {
    XGetWindowAttributes(d, menu, &m);
    XGetWindowAttributes(d, gfx, &g);
    XGetWindowAttributes(d, top, &a);
    return g.width + m.width == a.width;
  }, 10)) << "graphics " << g.width << " and menu " << m.width << " in " << a.width;
  EXPECT_GE(m.x, g.x + g.width) << "the menu lies over the picture";
  XResizeWindow(d, top, unsigned(640 + m.width), unsigned(a.height));
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] { return grab(gfx).w == 640; }, 10));
  type_line("view all");
  wait_prompt(2);
  Picture got;
  bool same = wait_for([&] { return (got = grab(gfx)) == want; }, 10);
  keep(got, "x11_view_all_menu");
  keep(want, "headless_view_all");
  EXPECT_TRUE(same) << got.w << "x" << got.h << " against " << want.w << "x" << want.h << "\n" << ed.output();
  XGetWindowAttributes(d, menu, &m);
  EXPECT_EQ(m.x, 640);
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// The menu's text as the test draws it itself: each row's text in a font,
// in the rows of a menu window of that size, as lit dots.
std::vector<bool> menu_text_mask(int w, int h, int rows, const std::vector<std::string>& texts, XFontStruct* f) {
  Display* d = server->dpy;
  Window root = DefaultRootWindow(d);
  Pixmap pm = XCreatePixmap(d, root, unsigned(w), unsigned(h), unsigned(DefaultDepth(d, DefaultScreen(d))));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
  XFillRectangle(d, pm, gc, 0, 0, unsigned(w), unsigned(h));
  XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
  XSetFont(d, gc, f->fid);
  int rh = std::min(22, h / rows);
  int top_y = std::max(0, std::min(rh * 3 / 2, h - rh * rows));
  int text_y = std::max(0, (rh - (f->ascent + f->descent)) / 2);
  for (size_t i = 0; i < texts.size(); ++i)
    XDrawString(d, pm, gc, 2, top_y + int(i + 1) * rh + text_y + f->ascent, texts[i].data(), int(texts[i].size()));
  XImage* img = XGetImage(d, pm, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  std::vector<bool> lit(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) lit[size_t(y) * size_t(w) + size_t(x)] = (XGetPixel(img, x, y) & 0xFFFFFF) != 0;
  XDestroyImage(img);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  return lit;
}

// ENVIRONMENT=PLAINFONT: the menu's text is in Courier a dot lower than its
// rows (bold for rows of 22 dots) where the fixed font would have fitted;
// without it the fixed font.  Where the server has no such Courier the
// menu stays in the fixed font, without a word.
TEST_F(XwinTest, PlainFontDrawsTheMenuInCourierSizedToItsRows) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  t.write("M1.DAT", "#BEGIN top 1\n* 1 1 \"BOX\" \"add box \" RET\n* 2 1 \"VIEW\" \"view all\" RET\n#END\n");
  e2e::RunOptions o;
  o.args = {"M1.DAT"};
  ASSERT_EQ(e2e::run("traygen", t, o).exit_code, 0);
  fs::rename(t.file("M1.MEN"), t.file("home/AUXIL/M1.MEN"));
  int rows = formats::menufile::read_menu_file(t.file("home/AUXIL/M1.MEN")).header.max_row + 1;
  Display* d = server->dpy;
  XFontStruct* fixed = XLoadQueryFont(d, "fixed");
  ASSERT_NE(fixed, nullptr);
  // The rows of a 480-dot menu, and Courier a dot lower than they are.
  int rh = std::min(22, 480 / rows);
  std::string courier_name = std::string("-*-courier-") + (rh - 1 >= 19 ? "bold" : "medium") + "-r-normal--" +
                             std::to_string(rh - 1) + "-*-*-*-*-*-iso8859-1";
  XFontStruct* courier = XLoadQueryFont(d, courier_name.c_str());
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "PLAINFONT" : "system font");
    if (plain) ::setenv("PLAINFONT", "YES", 1);
    std::vector<std::string> args = {"TOP", "QDIV=1"};
    if (plain) args.push_back("ENVIRONMENT=PLAINFONT");
    start(args);
    ::unsetenv("PLAINFONT");
    wait_prompt();
    move_to(gfx, 100, 100);
    Window menu = find_menu_window(top, gfx);
    ASSERT_NE(menu, 0u) << ed.output();
    XFontStruct* f = plain && courier ? courier : fixed;
    Picture got;
    std::string differ;
    auto same = [&] {
      differ.clear();
      got = grab(menu);
      if (got.w <= 0) return false;
      std::vector<bool> want = menu_text_mask(got.w, got.h, rows, {"BOX", "VIEW"}, f);
      // The frame of the row under the pointer aside.
      int rh = std::min(22, got.h / rows), top_y = std::max(0, std::min(rh * 3 / 2, got.h - rh * rows));
      for (int y = 0; y < got.h; ++y)
        for (int x = 1; x + 1 < got.w; ++x) {
          int in_row = ((y - top_y) % rh + rh) % rh;
          if (in_row == 0 || in_row == rh - 1) continue;
          size_t i = size_t(y) * size_t(got.w) + size_t(x);
          if ((got.rgb[i] != 0) != want[i] && differ.size() < 200) differ += " " + std::to_string(x) + "," + std::to_string(y);
        }
      return differ.empty();
    };
    bool shown = wait_for(same, 10);
    keep(got, plain ? "x11_menu_plain_font" : "x11_menu_system_font");
    EXPECT_TRUE(shown) << got.w << "x" << got.h << " rows of " << rh << " dots, " << courier_name
                       << (courier ? "" : " (not on this server)") << ", differ at" << differ << "\n"
                       << ed.output();
    if (plain) {
      EXPECT_NE(ed.output().find(" => Do not use system font"), std::string::npos) << ed.output();
    }
    type_line("quit yes");
    EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
    wait_for([] { return find_top("TAVO") == 0; }, 10);
  }
  if (courier) XFreeFont(d, courier);
  XFreeFont(d, fixed);
}

// ADD CIRCLE without its centre: the circle follows the pointer in its
// layer's colour while the centre is digitised, and the click places it
// there, drawn as the same circle typed would be.
TEST_F(XwinTest, ACircleFollowsThePointerUntilItIsPlaced) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  const std::vector<std::string> setup = {"view scale=1 center 320,-240", "resolution 1", "snap step=10"};
  std::vector<std::string> placed = setup;
  placed.push_back("add circle layer 2 radius=50 n_sides=8 at 300 -200");
  Picture before = headless_picture({"TOP", "QDIV=1"}, setup);
  Picture want = headless_picture({"TOP", "QDIV=1"}, placed);
  ASSERT_NO_FATAL_FAILURE(start_typed(setup));
  ASSERT_NO_FATAL_FAILURE(wait_digitising("add circle layer 2 radius=50 n_sides=8", 200, 300));
  // The octagon about the pointer at (200, 300) (where the marker shows):
  // its flat sides 50 dots left and right of it, nothing inside, and
  // nothing of it about (300, 200) yet.
  auto around = [](const Picture& p, int x, int y) {
    auto lit = [&](int px, int py) {
      for (int dx = -1; dx <= 1; ++dx)
        if (p.at(px + dx, py) != 0) return true;
      return false;
    };
    return p.w > 400 && lit(x - 50, y) && lit(x + 50, y) && p.at(x + 20, y + 20) == 0;
  };
  Picture p;
  int nudge = 0;
  bool follows = wait_for([&] {
    move_to(gfx, 200 + (nudge++ & 1), 300);
    move_to(gfx, 200, 300);
    p = grab(gfx);
    return around(p, 200, 300) && !around(p, 300, 200);
  }, 10);
  keep(p, "x11_circle_at_200_300");
  EXPECT_TRUE(follows) << ed.output();
  follows = wait_for([&] {
    move_to(gfx, 300 + (nudge++ & 1), 200);
    move_to(gfx, 300, 200);
    p = grab(gfx);
    return around(p, 300, 200) && !around(p, 200, 300);
  }, 10);
  keep(p, "x11_circle_at_300_200");
  EXPECT_TRUE(follows) << "the circle did not move with the pointer\n" << ed.output();
  click(gfx, 300, 200);
  wait_prompt(5);
  bool same = wait_for([&] { return (p = grab(gfx)) == want; }, 10);
  keep(p, "x11_circle_placed");
  EXPECT_TRUE(same) << "the circle is not where it followed the pointer, or its outline stayed\n" << ed.output();
  EXPECT_FALSE(want == before);
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// Editing a placed cell in place keeps the parent drawn around it: the
// parent's own box and the cell's other placement stay in the picture, and
// what is added to the cell shows in both placements at once (in the other
// placement without fill, as FILL is MIXED ON; filled with FILL ALL ON).
TEST_F(XwinTest, EditInPlaceDrawsTheParentAroundTheCell) {
  ASSERT_TRUE(editor_test::write_cell(t, "SUB", {editor_test::box(1, 0, 0, 20, 20)}, {}, 1));
  ASSERT_TRUE(editor_test::write_cell(
      t, "TOP",
      {editor_test::place(1, 0, 100, 100), editor_test::place(1, 0, 300, 100), editor_test::box(2, 200, 300, 260, 340)},
      {"SUB"}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("view scale=1 center 320,-240");
  wait_prompt(2);
  // A dot lit, or for the other placement, drawn without fill, a dot of
  // its outline within 10 dots to the left.
  auto lit = [](const Picture& p, int x, int y) {
    if (p.w <= x || p.h <= y) return false;
    if (x < 300) return p.at(x, y) != 0;
    for (int i = x; i >= x - 10; --i)
      if (p.at(i, y) != 0) return true;
    return false;
  };
  Picture p;
  ASSERT_TRUE(wait_for([&] {
    p = grab(gfx);
    return lit(p, 110, 110) && lit(p, 310, 110) && lit(p, 230, 320);
  }, 10)) << ed.output();
  type_line("pedit near 100 -110");
  wait_prompt(3);
  type_line("add box layer 3 at 100 -125 120 -135");
  wait_prompt(4);
  bool drawn = wait_for([&] {
    p = grab(gfx);
    return lit(p, 110, 110) && lit(p, 310, 110) && lit(p, 230, 320) && lit(p, 110, 130) && lit(p, 310, 130);
  }, 10);
  keep(p, "x11_edit_in_place");
  EXPECT_TRUE(drawn) << "edited " << lit(p, 110, 110) << ", other placement " << lit(p, 310, 110) << ", parent box "
                     << lit(p, 230, 320) << ", new box " << lit(p, 110, 130) << " and " << lit(p, 310, 130) << "\n"
                     << ed.output();
  EXPECT_FALSE(lit(p, 110, 150)) << "nothing drawn above the new box";
  EXPECT_EQ(p.at(310, 110), 0u) << "the other placement is filled with FILL MIXED ON";
  type_line("fill all on");
  wait_prompt(5);
  EXPECT_TRUE(wait_for([&] { return (p = grab(gfx)).w > 310 && p.at(310, 110) != 0; }, 10))
      << "the other placement is not filled with FILL ALL ON";
  type_line("exit");
  wait_prompt(6);
  // P_EDIT NEAR without a point digitises it: a click beside every cell asks
  // again, a click on the side of the other placement edits that one in
  // place.
  type_line("resolution 1");
  type_line("snap step=10");
  wait_prompt(8);
  ASSERT_NO_FATAL_FAILURE(wait_digitising("pedit near", 500, 400));
  size_t from = ed.output().size();
  click(gfx, 500, 400);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("No cell found at the point given", from) != std::string::npos; }))
      << ed.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  click(gfx, 300, 110);  // on the left side of its box
  wait_prompt(9);
  EXPECT_NE(ed.output().find("P_EDIT NOW  IN (299,-111) (301,-109) ! Cell SUB", from), std::string::npos)
      << ed.output();
  type_line("add box layer 4 at 300 -145 320 -150");
  type_line("exit");
  wait_prompt(11);
  Picture want = headless_picture(
      {"TOP", "QDIV=1"}, {"view scale=1 center 320,-240", "pedit near 100 -110", "add box layer 3 at 100 -125 120 -135",
                          "fill all on", "exit", "resolution 1", "snap step=10", "pedit near 300 -110",
                          "add box layer 4 at 300 -145 320 -150", "exit"});
  bool same = wait_for([&] { return (p = grab(gfx)) == want; }, 10);
  keep(p, "x11_p_edit_click");
  keep(want, "headless_p_edit_near");
  EXPECT_TRUE(same) << ed.output();
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// The text window's picture as the editor draws it: the first font of its
// list ("fixed"), rows a line height apart (ascent, descent and 2), half a
// character in from the left, the normal colour (green) on black.
Picture text_window_picture(int w, int h, const std::vector<std::string>& lines, int top) {
  Display* d = server->dpy;
  Picture p;
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (!font) return p;
  int line_h = font->ascent + font->descent + 2, char_w = std::max(1, int(font->max_bounds.width));
  Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), unsigned(w), unsigned(h), unsigned(DefaultDepth(d, DefaultScreen(d))));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XSetFont(d, gc, font->fid);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, pm, gc, 0, 0, unsigned(w), unsigned(h));
  XSetForeground(d, gc, 0x00FF00);
  int rows = std::max(1, h / line_h), cols = std::max(1, (w - char_w / 2) / char_w);
  for (int r = 0; r < rows && top + r < int(lines.size()); ++r) {
    std::string s = lines[size_t(top + r)].substr(0, size_t(cols + 1));
    if (!s.empty()) XDrawString(d, pm, gc, char_w / 2, r * line_h + font->ascent, s.data(), int(s.size()));
  }
  XImage* img = XGetImage(d, pm, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  p.w = w;
  p.h = h;
  p.rgb.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.rgb[size_t(y) * size_t(w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
  XDestroyImage(img);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  XFreeFont(d, font);
  return p;
}

int text_line_height() {
  XFontStruct* font = XLoadQueryFont(server->dpy, "fixed");
  if (!font) return 1;
  int h = font->ascent + font->descent + 2;
  XFreeFont(server->dpy, font);
  return h;
}

bool viewable(Window w) {
  XWindowAttributes a;
  return w && XGetWindowAttributes(server->dpy, w, &a) && a.map_state == IsViewable;
}

// The width of the text window's scroll bars.
constexpr int kScrollBar = 14;

constexpr const char* kContinue = "Press <Enter> or <Left & Right> mouse buttons to continue.";

// A listing longer than the message lines goes to the text window over the
// graphics area, its newest line the last row; the paging keys move it as
// the user reads, and Enter (or both mouse buttons) brings the picture back.
TEST_F(XwinTest, AListingGoesToTheTextWindowAndPagesByKeys) {
  std::vector<cf::Component> boxes;
  for (int i = 0; i < 120; ++i) boxes.push_back(editor_test::box(1 + i % 5, i * 3, 0, i * 3 + 2, 20 + i));
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", boxes, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  Window text = first_child(gfx);
  ASSERT_NE(text, 0u);
  EXPECT_TRUE(wait_for([&] { return !viewable(text); }, 10)) << "the text window shows in graphics mode";
  Picture drawn = grab(gfx);
  // A short output stays in the message lines.
  type_line("menu nosuch");
  wait_prompt(2);
  EXPECT_TRUE(wait_for([&] { return !viewable(text); }, 10)) << ed.output();
  size_t from = ed.output().size();
  type_line("show * all");
  ASSERT_TRUE(wait_for([&] { return ed.output().find(kContinue, from) != std::string::npos; })) << ed.output();
  ASSERT_TRUE(wait_for([&] { return viewable(text); }, 10)) << ed.output();
  // The lines of the listing, as the transcript has them.
  std::string o = ed.output();
  size_t begin = o.find("Press <Esc> to stop.\n", from), end = o.find(kContinue, from);
  ASSERT_NE(begin, std::string::npos) << o;
  std::vector<std::string> lines;
  for (size_t at = begin; at < end;) {
    size_t nl = o.find('\n', at);
    if (nl == std::string::npos || nl >= end) break;
    lines.push_back(o.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_GT(lines.size(), 120u);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(server->dpy, text, &a));
  // The text lies beside the vertical scroll bar and above the horizontal
  // one.
  int tw = a.width - kScrollBar, th = a.height - kScrollBar;
  int n = int(lines.size()), rows = th / text_line_height(), page = std::max(1, rows * 3 / 4);
  ASSERT_GT(n, rows);
  auto text_area = [&](const Picture& p) {
    Picture c;
    if (p.w < tw || p.h < th) return c;
    c.w = tw;
    c.h = th;
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) c.rgb.push_back(p.at(x, y));
    return c;
  };
  auto shows = [&](int top, const char* what) {
    Picture want = text_window_picture(tw, th, lines, top), got;
    bool same = wait_for([&] { return text_area(got = grab(text)) == want; }, 10);
    keep(got, std::string("x11_text_") + what);
    EXPECT_TRUE(same) << what << ": the text window does not show the listing from line " << top;
  };
  shows(n - rows, "end_of_listing");
  move_to(gfx, 320, 240);  // keys go where the pointer is (no window manager)
  key(XK_Home);
  shows(0, "home");
  key(XK_Next);
  shows(page, "page_down");
  key(XK_Down);
  shows(page + 1, "down");
  key(XK_End);
  shows(n + 1 - rows, "end");
  key(XK_Prior);
  shows(n + 1 - rows - page, "page_up");
  // The vertical scroll bar: its down arrow scrolls a line, its trough
  // below the thumb a page, and the thumb dragged to the bottom shows the
  // end.
  key(XK_Home);
  shows(0, "home_again");
  int bar_x = a.width - kScrollBar / 2;
  click(text, bar_x, th - kScrollBar / 2);
  shows(1, "bar_line_down");
  click(text, bar_x, th - kScrollBar - 2);
  shows(1 + page, "bar_page_down");
  int thumb_y = -1;
  ASSERT_TRUE(wait_for([&] {
    Picture g = grab(text);
    for (int y = kScrollBar; y < th - kScrollBar && thumb_y < 0 && g.w > bar_x; ++y)
      if (g.at(bar_x, y) == 0xA0A0A0) thumb_y = y;
    return thumb_y >= 0;
  }, 10)) << "no thumb in the scroll bar";
  Display* dd = server->dpy;
  move_to(text, bar_x, thumb_y + 2);
  XTestFakeButtonEvent(dd, 1, True, 0);
  move_to(text, bar_x, th / 2);
  move_to(text, bar_x, th + 40);
  XTestFakeButtonEvent(dd, 1, False, 0);
  XSync(dd, False);
  shows(n + 2 - rows, "bar_dragged_to_end");
  move_to(gfx, 320, 240);
  // Other keys wait: the listing stays until Enter.
  key(XK_a);
  EXPECT_TRUE(wait_for([&] { return viewable(text); }, 10));
  key(XK_Return);
  ASSERT_TRUE(wait_for([&] { return !viewable(text); }, 10)) << ed.output();
  wait_prompt(3);
  EXPECT_TRUE(wait_for([&] { return grab(gfx) == drawn; }, 10)) << "the picture did not come back";
  // Both mouse buttons end the wait as well.
  from = ed.output().size();
  type_line("show * all");
  ASSERT_TRUE(wait_for([&] { return ed.output().find(kContinue, from) != std::string::npos; })) << ed.output();
  ASSERT_TRUE(wait_for([&] { return viewable(text); }, 10));
  Display* d = server->dpy;
  move_to(text, 100, 100);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 3, True, 0);
  XTestFakeButtonEvent(d, 3, False, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] { return !viewable(text); }, 10)) << ed.output();
  wait_prompt(4);
  move_to(gfx, 320, 240);
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

// Esc stops a long listing: the text window says so, and the rest of the
// components are not listed; a SHOW to a file stopped so writes no file.
TEST_F(XwinTest, EscStopsALongListing) {
  const int count = 40000;
  std::vector<cf::Component> boxes;
  for (int i = 0; i < count; ++i) boxes.push_back(editor_test::box(1, (i % 200) * 3, (i / 200) * 3, (i % 200) * 3 + 2, (i / 200) * 3 + 2));
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", boxes, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  move_to(gfx, 320, 240);
  size_t from = ed.output().size();
  type_line("show * all");
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Press <Esc> to stop.", from) != std::string::npos; }))
      << ed.output().substr(from);
  key(XK_Escape);
  ASSERT_TRUE(wait_for([&] { return ed.output().find(kContinue, from) != std::string::npos; }, 120));
  std::string o = ed.output().substr(from);
  EXPECT_NE(o.find("SHOW INCOMPLETE -- Cancelled by user"), std::string::npos) << o.substr(o.size() > 2000 ? o.size() - 2000 : 0);
  size_t listed = 0;
  for (size_t at = o.find("BOX"); at != std::string::npos; at = o.find("BOX", at + 1)) ++listed;
  EXPECT_LT(listed, size_t(count)) << "the listing was not stopped";
  key(XK_Return);
  wait_prompt(2);
  // Stopped while it writes a file, SHOW leaves the earlier file as it was.
  t.write("OUT.SHO", "earlier\n");
  from = ed.output().size();
  type_line("show all file=out");
  // Esc once the command runs (an Esc before it goes to the input line).
  ASSERT_TRUE(wait_for([&] { return ed.output().find("show all file=out\n", from) != std::string::npos; }));
  key(XK_Escape);
  ASSERT_TRUE(wait_for([&] { return ed.output().find("Command Cancelled", from) != std::string::npos; }, 120))
      << ed.output().substr(from);
  wait_prompt(3);
  std::ifstream kept(t.file("OUT.SHO"));
  std::stringstream ss;
  ss << kept.rdbuf();
  EXPECT_EQ(ss.str(), "earlier\n");
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0);
}

// Closing the window asks whether to end the session; a click on Journal
// ends it with the journal kept (exit code 5).
TEST_F(XwinTest, AMessageBoxIsAnsweredByAClick) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  Display* d = server->dpy;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = top;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, top, False, NoEventMask, &e);
  XSync(d, False);
  Window box = 0;
  ASSERT_TRUE(wait_for([&] { return (box = find_top("END SESSION?")) != 0; })) << ed.output();
  // The buttons are the runs of button colour across the box's lower part.
  std::vector<std::pair<int, int>> buttons;
  int row = -1;
  ASSERT_TRUE(wait_for([&] {
    Picture p = grab(box);
    buttons.clear();
    for (int y = p.h - 1; y >= p.h / 2 && buttons.empty(); --y) {
      for (int x = 0; x < p.w; ++x) {
        if (p.at(x, y) != 0x404040) continue;
        int x0 = x;
        while (x < p.w && p.at(x, y) == 0x404040) ++x;
        if (x - x0 > 20) buttons.emplace_back(x0, x);
      }
      if (buttons.size() == 2) row = y;
      else buttons.clear();
    }
    return buttons.size() == 2;
  }, 10));
  click(box, (buttons[0].first + buttons[0].second) / 2, row);
  EXPECT_EQ(ed.wait_exit(), 5) << ed.output();
  EXPECT_TRUE(t.exists("TOP.JOU"));
}

// QUIT asks with a box that has no default button: Enter chooses nothing,
// the letter of an answer does.  The cell's name stands out in its colour.
TEST_F(XwinTest, ABoxWithoutADefaultWaitsForTheAnswersLetter) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("add box layer 7 at 20 20 30 30");
  wait_prompt(2);
  type_line("quit");
  Window box = 0;
  ASSERT_TRUE(wait_for([&] { return (box = find_top("QUIT?")) != 0; })) << ed.output();
  // The name in the colour of its mark.
  EXPECT_TRUE(wait_for([&] {
    Picture p = grab(box);
    size_t marked = 0;
    for (uint32_t v : p.rgb) marked += v == 0x6080FF;
    return marked > 5;
  }, 10));
  move_to(box, 5, 5);  // keys go where the pointer is (no window manager)
  key(XK_Return);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(find_top("QUIT?"), 0u) << "Enter chose an answer\n" << ed.output();
  EXPECT_FALSE(ed.ended());
  key(XK_n);
  ASSERT_TRUE(wait_for([&] { return find_top("QUIT?") == 0; })) << ed.output();
  wait_prompt(3);
  type_line("exit");
  ASSERT_EQ(ed.wait_exit(), 0) << ed.output();
  cf::CellFile cell = cf::read_cell_file(t.file("TOP.CEL"));
  int layer7 = 0;
  for (const cf::Component& c : cell.components) layer7 += c.layer == 7;
  EXPECT_EQ(layer7, 1) << "the session went on after No and saved its work";
}

// PAUSE counts down before graphics mode and before the editor ends: Enter
// ends the pause at the start; at the end Esc stops the countdown, and the
// editor then waits for Enter before it leaves.
TEST_F(XwinTest, ThePauseCountsDownUntilEnterOrEsc) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  start({"TOP", "QDIV=1", "PAUSE=60"});
  ASSERT_TRUE(wait_for([&] { return ed.output().find("PAUSE  60") != std::string::npos; }, 20)) << ed.output();
  move_to(gfx, 100, 100);
  key(XK_Return);
  wait_prompt();  // long before the minute is over
  type_line("exit");
  // The Enter that ended the pause was no empty command.
  EXPECT_TRUE(wait_for([&] { return ed.output().find("Layer 0; Sel=0> exit") != std::string::npos; }, 10))
      << ed.output();
  ASSERT_TRUE(wait_for([&] {
    std::string o = ed.output();
    return o.rfind("PAUSE  60") != o.find("PAUSE  60");
  }, 20)) << ed.output();
  key(XK_Escape);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(ed.ended()) << "Esc at the end waits for Enter\n" << ed.output();
  key(XK_Return);
  EXPECT_EQ(ed.wait_exit(20), 0) << ed.output();
}

// Esc during the start's countdown stops it, and the start-up report in the
// text window waits to be read (paged) until Enter brings the picture.
TEST_F(XwinTest, EscDuringTheStartKeepsTheReportUntilEnter) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  start({"TOP", "QDIV=1", "PAUSE=60"});
  ASSERT_TRUE(wait_for([&] { return ed.output().find("PAUSE  60") != std::string::npos; }, 20)) << ed.output();
  Window text = first_child(gfx);
  EXPECT_TRUE(wait_for([&] { return viewable(text); }, 10));
  move_to(gfx, 100, 100);
  key(XK_Escape);
  ASSERT_TRUE(wait_for([&] {
    std::string o = ed.output();
    size_t c = o.find(kContinue);
    return c != std::string::npos && o.find(kContinue, c + 1) != std::string::npos;
  }, 20)) << ed.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(wait_for([&] { return viewable(text); }, 10)) << ed.output();
  EXPECT_EQ(ed.output().find("; Sel="), std::string::npos) << "the session went on\n" << ed.output();
  key(XK_Home);
  key(XK_Return);
  wait_prompt();
  EXPECT_TRUE(wait_for([&] { return !viewable(text); }, 10));
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(20), 0) << ed.output();
}

// A start-up warning keeps the report in the text window until Enter; the
// warning's line shows its two colours side by side (the word WARNING in
// red, the rest in green).
TEST_F(XwinTest, AStartUpWarningShowsInColourInTheTextWindow) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  start({"TOP", "QDIV=1", "AUX=OLD"});
  ASSERT_TRUE(wait_for([&] { return ed.output().find(kContinue) != std::string::npos; }, 20)) << ed.output();
  Window text = first_child(gfx);
  ASSERT_TRUE(wait_for([&] { return viewable(text); }, 10));
  int line_h = text_line_height();
  bool both = false;
  Picture p;
  wait_for([&] {
    p = grab(text);
    for (int row = 0; row * line_h < p.h && !both; ++row) {
      bool red = false, green = false;
      for (int y = row * line_h; y < (row + 1) * line_h && y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
          red |= p.at(x, y) == 0xFF0000;
          green |= p.at(x, y) == 0x00FF00;
        }
      both = red && green;
    }
    return both;
  }, 10);
  keep(p, "x11_text_warning");
  EXPECT_TRUE(both) << "no row with the warning in red beside green text\n" << ed.output();
  move_to(gfx, 100, 100);
  key(XK_Return);
  wait_prompt();
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(20), 0) << ed.output();
}

// An error of several lines (a load error with the cell stack) is a listing:
// it shows in the text window until Enter.
TEST_F(XwinTest, ALoadErrorWithItsCellStackShowsInTheTextWindow) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  ASSERT_TRUE(editor_test::write_cell(t, "X", {editor_test::box(1, 0, 0, 10, 10)}, {}, 2));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  Window text = first_child(gfx);
  move_to(gfx, 100, 100);
  size_t from = ed.output().size();
  type_line("edit cell x");
  ASSERT_TRUE(wait_for([&] { return ed.output().find(kContinue, from) != std::string::npos; }, 20)) << ed.output();
  std::string o = ed.output().substr(from);
  EXPECT_NE(o.find("! Cell Stack:"), std::string::npos) << o;
  EXPECT_TRUE(wait_for([&] { return viewable(text); }, 10));
  key(XK_Return);
  wait_prompt(2);
  EXPECT_TRUE(wait_for([&] { return !viewable(text); }, 10));
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(20), 0) << ed.output();
}

// A one-key question is asked in the text window: a key that is no answer
// asks again, y answers Y, and the picture comes back.
TEST_F(XwinTest, AOneKeyQuestionIsAnsweredInTheTextWindow) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  ASSERT_TRUE(editor_test::write_cell(t, "OLD", {editor_test::box(2, 0, 0, 5, 5)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  Window text = first_child(gfx);
  move_to(gfx, 100, 100);
  type_line("select all");
  wait_prompt(2);
  const std::string question = "Do you want to replace it (Y or N)? ";
  size_t from = ed.output().size();
  type_line("group old 0 0");
  ASSERT_TRUE(wait_for([&] { return ed.output().find(question, from) != std::string::npos; }, 20)) << ed.output();
  EXPECT_TRUE(wait_for([&] { return viewable(text); }, 10));
  key(XK_x);
  ASSERT_TRUE(wait_for([&] {
    std::string o = ed.output();
    size_t q = o.find(question, from);
    return q != std::string::npos && o.find(question, q + 1) != std::string::npos;
  }, 20)) << ed.output();
  key(XK_y);
  wait_prompt(3);
  EXPECT_TRUE(wait_for([&] { return !viewable(text); }, 10));
  EXPECT_NE(ed.output().find(question + "x\n"), std::string::npos) << ed.output();
  type_line("exit");
  EXPECT_EQ(ed.wait_exit(20), 0) << ed.output();
  cf::CellFile old = cf::read_cell_file(t.file("OLD.CEL"));
  bool grouped = false;
  for (const cf::Component& c : old.components) grouped |= c.type == cf::kBox && c.layer == 1;
  EXPECT_TRUE(grouped) << "OLD was not replaced\n" << ed.output();
}

// When the display goes away under it (here its connection is killed), the
// editor writes out its journal, so that the next start recovers the
// session, and ends as after a closed window.
TEST_F(XwinTest, ALostDisplayKeepsTheJournal) {
  ASSERT_TRUE(editor_test::write_cell(t, "TOP", {editor_test::box(1, 0, 0, 10, 10)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  type_line("add box layer 7 at 20 20 30 30");
  wait_prompt(2);
  XKillClient(server->dpy, top);
  XSync(server->dpy, False);
  EXPECT_EQ(ed.wait_exit(), 5) << ed.output();
  EXPECT_NE(t.read("TOP.JOU").find("ADD BOX  LAYER=7"), std::string::npos) << t.read("TOP.JOU") << ed.output();
}

// A larger window gets a larger picture, drawn whole: the box beyond the
// old width shows once the view puts it there.
TEST_F(XwinTest, AResizeRedrawsTheWholePicture) {
  ASSERT_TRUE(editor_test::write_cell(
      t, "TOP", {editor_test::box(1, 100, 100, 200, 150), editor_test::box(1, 700, 500, 760, 560)}, {}, 1));
  start({"TOP", "QDIV=1"});
  wait_prompt();
  XWindowAttributes a;
  XGetWindowAttributes(server->dpy, top, &a);
  int status = a.height - 480;
  XResizeWindow(server->dpy, top, 800, unsigned(600 + status));
  XSync(server->dpy, False);
  type_line("view scale=1 center 400,-300");
  Picture p;
  ASSERT_TRUE(wait_for([&] {
    p = grab(gfx);
    return p.w == 800 && p.h == 600 && p.at(730, 530) == 0xFFFF00 && p.at(150, 120) == 0xFFFF00;
  }, 20)) << ed.output();
  keep(p, "x11_resized");
  EXPECT_NE(p.at(730, 570), 0xFFFF00u);
  EXPECT_NE(p.at(90, 120), 0xFFFF00u);
  type_line("quit yes");
  EXPECT_EQ(ed.wait_exit(), 0) << ed.output();
}

}  // namespace

#else

TEST(XwinTest, SkippedWithoutX11) { GTEST_SKIP() << "this build has no X11: the X display tests do not run"; }

#endif
