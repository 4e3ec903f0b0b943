// The backend on an X display, on plain Xlib: one top-level window holding
// the graphics window and, below it, the status box with its three lines
// (the input line and two message lines); the text window, the scrolling
// listing that covers the graphics area in text mode; message boxes as small
// top-level windows of their own.  X events become the editor's messages: presses,
// releases and motion in the graphics window, keys, exposure, size changes
// and the window manager's close request.  The picture comes as colour
// indices through a 256-colour table and is put on the window in whatever
// visual the server offers (TrueColor, or allocated colours otherwise).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/ui/console.h"
#include "platform/ui/ui.h"

namespace platform::ui {

namespace {

// The graphics window's mouse messages and the virtual key codes the editor
// knows.
constexpr Msg kMouseMove = 0x0200, kLeftDown = 0x0201, kLeftUp = 0x0202, kRightDown = 0x0204,
              kRightUp = 0x0205, kMiddleDown = 0x0207, kMiddleUp = 0x0208;
constexpr Param kCtrlBit = 0x0008, kShiftBit = 0x0004;
constexpr int kStartWidth = 640, kStartHeight = 480;

Param mouse_lparam(int x, int y) {
  return Param((uint32_t(uint16_t(int16_t(y))) << 16) | uint16_t(int16_t(x)));
}

// Virtual key code of a key without a character of its own (0: none).
int virtual_key(KeySym k) {
  switch (k) {
    case XK_Escape: return 0x1B;
    case XK_Left: case XK_KP_Left: return 0x25;
    case XK_Up: case XK_KP_Up: return 0x26;
    case XK_Right: case XK_KP_Right: return 0x27;
    case XK_Down: case XK_KP_Down: return 0x28;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    case XK_BackSpace: return 0x08;
    case XK_Tab: return 0x09;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Insert: return 0x2D;
    case XK_Delete: return 0x2E;
    default:
      if (k >= XK_F1 && k <= XK_F12) return 0x70 + int(k - XK_F1);
      return 0;
  }
}

std::string plain_label(const std::string& label) {
  std::string s;
  for (char c : label)
    if (c != '&') s += c;
  return s;
}

// A box's text: colours of the marks 1-7, and the text colour (mark 8).
constexpr uint32_t kBoxColours[8] = {0xFFFFFF, 0xFFFFFF, 0xFFFF00, 0x00FF00,
                                     0xFF5050, 0x00FFFF, 0x6080FF, 0xFF40FF};
constexpr uint32_t kBoxText = 0xFFFFFF;

// The characters of a box line that are drawn.
std::string visible_text(const std::string& line) {
  std::string v;
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 32) v += c;
  return v;
}

// A box's text broken into lines of at most `width` drawn characters: at
// the last blank that fits, else after the last '/' (a path name, with
// "..." ending the line and starting the next), else anywhere, the same
// way.  A line led by a tab stays centred in its continuations.
std::vector<std::string> wrap_box_text(const std::string& text, size_t width) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(at, e - at);
    bool centred = !line.empty() && line[0] == '\t';
    std::string lead = centred ? "\t" : "";
    for (;;) {
      // Where the drawn characters pass the width.
      size_t count = 0, cut = std::string::npos;
      for (size_t i = 0; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) >= 32 && ++count > width) {
          cut = i;
          break;
        }
      }
      if (cut == std::string::npos) break;
      size_t blank = line.rfind(' ', cut);
      if (blank != std::string::npos && blank > lead.size()) {
        out.push_back(line.substr(0, blank));
        size_t next = line.find_first_not_of(' ', blank);
        line = lead + (next == std::string::npos ? std::string() : line.substr(next));
        continue;
      }
      size_t room = cut > 3 ? cut - 3 : cut;
      size_t slash = line.rfind('/', room);
      size_t brk = slash != std::string::npos && slash > lead.size() ? slash + 1 : std::max<size_t>(room, 1);
      out.push_back(line.substr(0, brk) + "...");
      line = lead + "..." + line.substr(brk);
    }
    out.push_back(line);
    if (e == text.size()) break;
    at = e + 1;
  }
  while (!out.empty() && visible_text(out.back()).empty()) out.pop_back();
  return out;
}

// Colour bytes of the console's 8 text colours.
constexpr uint32_t kTextColours[8] = {0x000000, 0xFFFFFF, 0xFFFF00, 0x00FF00,
                                      0xFF0000, 0x00FFFF, 0x0000FF, 0xFF00FF};

// The text window's scroll bars: their width and colours.
constexpr int kScrollBar = 14;
constexpr uint32_t kTrough = 0x303030, kBarFace = 0x606060, kThumb = 0xA0A0A0, kArrow = 0xE0E0E0;

class X11 : public Backend, public EventSource {
 public:
  explicit X11(Display* d) : dpy_(d) {
    screen_ = DefaultScreen(dpy_);
    visual_ = DefaultVisual(dpy_, screen_);
    depth_ = DefaultDepth(dpy_, screen_);
    cmap_ = DefaultColormap(dpy_, screen_);
    for (const char* name : {"fixed", "6x13", "7x13", "-*-*-medium-r-*-*-13-*-*-*-*-*-*-*"}) {
      font_ = XLoadQueryFont(dpy_, name);
      if (font_) break;
    }
    if (font_) {
      ascent_ = font_->ascent;
      line_h_ = font_->ascent + font_->descent + 2;
      char_w_ = std::max(1, int(font_->max_bounds.width));
    }
    status_h_ = 3 * line_h_ + 4;
    wm_delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    if (visual_->c_class == TrueColor || visual_->c_class == DirectColor) {
      true_colour_ = true;
      mask_shift(visual_->red_mask, red_);
      mask_shift(visual_->green_mask, green_);
      mask_shift(visual_->blue_mask, blue_);
    }
    set_event_source(this);
  }

  ~X11() override {
    if (event_source() == this) set_event_source(nullptr);
    if (box_.win) XDestroyWindow(dpy_, box_.win);
    if (top_) XDestroyWindow(dpy_, top_);
    if (gc_) XFreeGC(dpy_, gc_);
    if (menu_font_ && menu_font_ != font_) XFreeFont(dpy_, menu_font_);
    if (font_) XFreeFont(dpy_, font_);
    XCloseDisplay(dpy_);
  }

  bool headless() const override { return false; }
  bool interactive() const override { return true; }
  bool cancelled() const override { return cancelled_; }
  void drop_typeahead() override {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      handle(e);
    }
    typeahead_.clear();
  }
  bool has_screen() const override { return true; }

  // ---- the transcript: standard output and the message lines ----

  void write(std::string_view text) override {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    open_ = text.back() != '\n';
    for (char c : text) {
      if (c == '\n') {
        messages_.push_back(partial_);
        partial_.clear();
        while (messages_.size() > 2) messages_.pop_front();
      } else if (c != '\r') {
        partial_ += c;
      }
    }
    status_dirty_ = true;
  }
  void end_line() override {
    if (open_) write("\n");
  }
  void flush() override {
    std::fflush(stdout);
    if (status_dirty_) draw_status();
    if (text_dirty_) draw_text_window();
    XFlush(dpy_);
  }
  void beep() override {
    XBell(dpy_, 0);
    XFlush(dpy_);
  }

  // ---- windows ----

  void show_main_window(Hwnd main, Hwnd graphics, std::string_view title) override {
    main_ = main;
    graphics_ = graphics;
    if (top_) return;
    ::Window root = RootWindow(dpy_, screen_);
    unsigned long black = BlackPixel(dpy_, screen_);
    gw_ = kStartWidth;
    gh_ = kStartHeight;
    tw_ = gw_;
    th_ = gh_ + status_h_;
    top_ = XCreateSimpleWindow(dpy_, root, 0, 0, unsigned(tw_), unsigned(th_), 0, black, black);
    XSelectInput(dpy_, top_, StructureNotifyMask | ExposureMask | KeyPressMask | KeyReleaseMask |
                                 ButtonPressMask | ButtonReleaseMask);
    XSetWMProtocols(dpy_, top_, &wm_delete_, 1);
    XSizeHints hints{};
    hints.flags = PMinSize;
    hints.min_width = 32;
    hints.min_height = 32 + status_h_;
    XSetWMNormalHints(dpy_, top_, &hints);
    XClassHint cls{const_cast<char*>("tavo32"), const_cast<char*>("Tavo32")};
    XSetClassHint(dpy_, top_, &cls);
    gfx_ = XCreateSimpleWindow(dpy_, top_, 0, 0, unsigned(gw_), unsigned(gh_), 0, black, black);
    XSelectInput(dpy_, gfx_, ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                 LeaveWindowMask);
    cross_ = XCreateFontCursor(dpy_, XC_crosshair);
    watch_ = XCreateFontCursor(dpy_, XC_watch);
    // The CURSOR types, and none at all where a marker takes its place.
    const unsigned shapes[5] = {XC_crosshair, XC_tcross, XC_cross, XC_plus, XC_dotbox};
    for (int i = 0; i < 5; ++i) type_cursor_[i + 1] = XCreateFontCursor(dpy_, shapes[i]);
    char empty[1] = {0};
    Pixmap blank = XCreateBitmapFromData(dpy_, gfx_, empty, 1, 1);
    XColor none{};
    type_cursor_[0] = XCreatePixmapCursor(dpy_, blank, blank, &none, &none, 0, 0);
    XFreePixmap(dpy_, blank);
    XDefineCursor(dpy_, gfx_, busy_ ? watch_ : input_pointer());
    // A message box asked before the window (the recovery's) made the GC.
    if (!gc_) {
      gc_ = XCreateGC(dpy_, top_, 0, nullptr);
      if (font_) XSetFont(dpy_, gc_, font_->fid);
    }
    set_title(title);
    // The text window lies on the graphics window, so that it covers exactly
    // the picture and a look at the graphics window shows what the user sees.
    text_win_ = XCreateSimpleWindow(dpy_, gfx_, 0, 0, unsigned(gw_), unsigned(gh_), 0, black, black);
    XSelectInput(dpy_, text_win_, ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask);
    if (text_mode_) XMapWindow(dpy_, text_win_);
    menu_win_ = XCreateSimpleWindow(dpy_, top_, 0, 0, 1, 1, 0, black, black);
    XSelectInput(dpy_, menu_win_, ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
    XMapWindow(dpy_, gfx_);
    XMapWindow(dpy_, top_);
    XFlush(dpy_);
  }

  // ---- the menu window: a column of rows at the right of the graphics
  // window, as wide as its widest row ----

  void show_menu(const std::vector<MenuRow>& rows) override {
    menu_rows_ = rows;
    menu_pressed_ = -1;
    menu_hl_ = -1;
    place_menu();
  }

  void set_plain_menu_font(bool on) override {
    plain_menu_font_ = on;
    menu_font_for_ = -1;
    if (menu_rows_.size() >= 2) place_menu();
  }

  void highlight_menu_row(int row, uint32_t rgb) override {
    menu_hl_rgb_ = rgb;
    set_menu_highlight(row);
  }

  // The frame around the highlighted row: the old one is drawn over in the
  // background, the new one in the highlight colour.
  void set_menu_highlight(int row) {
    if (row >= int(menu_rows_.size()) || row < 1) row = -1;
    if (row == menu_hl_ || !menu_win_ || menu_rows_.size() < 2) {
      menu_hl_ = row;
      return;
    }
    if (menu_hl_ > 0) frame_row(menu_hl_, 0x000000);
    menu_hl_ = row;
    if (menu_hl_ > 0) frame_row(menu_hl_, menu_hl_rgb_);
    XFlush(dpy_);
  }
  void frame_row(int row, uint32_t rgb) {
    XSetForeground(dpy_, gc_, pixel_of(rgb));
    XDrawRectangle(dpy_, menu_win_, gc_, 0, menu_top_ + row * menu_rh_, unsigned(std::max(menu_w_ - 1, 1)),
                   unsigned(std::max(menu_rh_ - 1, 1)));
  }

  void place_menu() {
    if (!menu_win_) return;
    if (menu_rows_.size() < 2 || text_mode_) {
      XUnmapWindow(dpy_, menu_win_);
      XFlush(dpy_);
      return;
    }
    int n = int(menu_rows_.size());
    menu_rh_ = std::max(1, std::min(22, gh_ / n));
    menu_top_ = std::max(0, std::min(menu_rh_ * 3 / 2, gh_ - menu_rh_ * n));
    choose_menu_font(menu_rh_);
    int width = 6 * char_w_ + 3;
    for (const MenuRow& r : menu_rows_)
      width = std::max(width, text_reach(r.text, menu_font_) + (r.swatch != MenuRow::kNoSwatch ? 29 + 3 : 5));
    width = std::min(width, tw_ - 32);
    // The menu stands beside the picture, not on it: the first menu shown
    // sets its column, kept for the session, so that taking the menu down
    // and showing it again between commands leaves the picture alone.  A
    // wider page (the view page while digitising) reaches over the picture
    // while it is shown.
    if (menu_strip_ == 0) {
      menu_strip_ = width;
      place_graphics(tw_, th_);
    }
    menu_w_ = std::max(width, menu_strip_);
    XMoveResizeWindow(dpy_, menu_win_, tw_ - menu_w_, 0, unsigned(menu_w_), unsigned(gh_));
    XMapRaised(dpy_, menu_win_);
    draw_menu();
  }

  void draw_menu() {
    if (!menu_win_ || menu_rows_.size() < 2) return;
    XSetForeground(dpy_, gc_, BlackPixel(dpy_, screen_));
    XFillRectangle(dpy_, menu_win_, gc_, 0, 0, unsigned(menu_w_), unsigned(gh_));
    XFontStruct* f = menu_font_ ? menu_font_ : font_;
    int text_y = std::max(0, (menu_rh_ - (f ? f->ascent + f->descent : line_h_ - 2)) / 2);
    for (size_t i = 1; i < menu_rows_.size(); ++i) {
      const MenuRow& r = menu_rows_[i];
      int y = menu_top_ + int(i) * menu_rh_;
      if (r.swatch == MenuRow::kNoSwatch) {
        draw_text(menu_win_, 2, y + text_y, r.text, r.rgb, f);
        continue;
      }
      draw_swatch(r, 1, y, 26, std::max(menu_rh_ - 1, 1));
      draw_text(menu_win_, 28, y + text_y, r.text, r.rgb, f);
    }
    if (menu_hl_ > 0 && menu_hl_ < int(menu_rows_.size())) frame_row(menu_hl_, menu_hl_rgb_);
    XFlush(dpy_);
  }

  void draw_swatch(const MenuRow& r, int x, int y, int w, int h) {
    XSetForeground(dpy_, gc_, pixel_of(r.swatch_rgb));
    if (r.swatch == MenuRow::kSolid || r.tile.size() != 576) {
      XFillRectangle(dpy_, menu_win_, gc_, x, y, unsigned(w), unsigned(h));
      return;
    }
    XDrawRectangle(dpy_, menu_win_, gc_, x, y, unsigned(w - 1), unsigned(h - 1));
    std::vector<XPoint> dots;
    for (int dy = 1; dy < h - 1; ++dy)
      for (int dx = 1; dx < w - 1; ++dx)
        if (r.tile[size_t((dy % 24) * 24 + dx % 24)]) dots.push_back(XPoint{short(x + dx), short(y + dy)});
    if (!dots.empty()) XDrawPoints(dpy_, menu_win_, gc_, dots.data(), int(dots.size()), CoordModeOrigin);
  }

  // The row under y, or -1.
  int menu_row_at(int y) const {
    if (menu_rows_.size() < 2 || y < menu_top_ + menu_rh_) return -1;
    int row = (y - menu_top_) / menu_rh_;
    return row < int(menu_rows_.size()) ? row : -1;
  }

  void menu_button(const XButtonEvent& b, bool down) {
    int button = b.button == Button1 ? 1 : b.button == Button2 ? 2 : b.button == Button3 ? 3 : 0;
    if (!button) return;
    int row = menu_row_at(b.y);
    if (down) {
      menu_pressed_ = button == 1 ? row : -1;
      return;
    }
    // A left click counts only when released on the row where it was
    // pressed; the other buttons act on release anywhere in the window.
    if (button == 1 && (row < 0 || row != menu_pressed_)) return;
    menu_pressed_ = -1;
    if (!line_active_ || line_done_) {
      if (graphics_) post_message(graphics_, WM_MENU_PICK, button, row);
      return;
    }
    if (!menu_pick_hook()) return;
    std::string text;
    bool run = false;
    if (!menu_pick_hook()(row, button, text, run)) return;
    line_ = text;
    caret_ = line_.size();
    status_dirty_ = true;
    if (run) {
      line_done_ = true;
      wake_ = true;
    }
  }

  void set_title(std::string_view title) override {
    if (!top_) return;
    std::string t(title);
    XStoreName(dpy_, top_, t.c_str());
    XFlush(dpy_);
  }

  void graphics_size(int& w, int& h) override {
    w = top_ ? gw_ : kStartWidth;
    h = top_ ? gh_ : kStartHeight;
  }

  void put_image(int x, int y, int w, int h, const uint8_t* index, size_t stride,
                 const uint32_t* rgb) override {
    if (!gfx_ || w <= 0 || h <= 0) return;
    unsigned long pixel[256];
    for (int i = 0; i < 256; ++i) pixel[i] = pixel_of(rgb[i]);
    XImage* img = XCreateImage(dpy_, visual_, unsigned(depth_), ZPixmap, 0, nullptr, unsigned(w),
                               unsigned(h), 32, 0);
    if (!img) return;
    image_.assign(size_t(img->bytes_per_line) * size_t(h), 0);
    img->data = reinterpret_cast<char*>(image_.data());
    bool direct = img->bits_per_pixel == 32 && img->byte_order == native_order();
    for (int r = 0; r < h; ++r) {
      const uint8_t* src = index + size_t(r) * stride;
      if (direct) {
        auto* dst = reinterpret_cast<uint32_t*>(image_.data() + size_t(r) * size_t(img->bytes_per_line));
        for (int c = 0; c < w; ++c) dst[c] = uint32_t(pixel[src[c]]);
      } else {
        for (int c = 0; c < w; ++c) XPutPixel(img, c, r, pixel[src[c]]);
      }
    }
    XPutImage(dpy_, gfx_, gc_, img, 0, 0, x, y, unsigned(w), unsigned(h));
    img->data = nullptr;
    XDestroyImage(img);
    XFlush(dpy_);
  }

  void sync_display() override { XSync(dpy_, False); }

  void set_busy(bool busy) override {
    if (busy == busy_) return;
    busy_ = busy;
    if (!gfx_) return;
    XDefineCursor(dpy_, gfx_, busy ? watch_ : input_pointer());
    XDefineCursor(dpy_, top_, busy ? watch_ : None);
    XFlush(dpy_);
  }

  void set_input_cursor(int type) override {
    if (type == input_type_) return;
    input_type_ = type;
    if (!gfx_ || busy_) return;
    XDefineCursor(dpy_, gfx_, input_pointer());
    XFlush(dpy_);
  }

  void maximize() override {
    if (!top_) return;
    int sw = DisplayWidth(dpy_, DefaultScreen(dpy_)), sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
    // A window manager is asked for the maximised state; without one the
    // window takes the screen's size itself.
    Atom state = XInternAtom(dpy_, "_NET_WM_STATE", False);
    Atom horz = XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    Atom vert = XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = top_;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = long(horz);
    e.xclient.data.l[2] = long(vert);
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XMoveResizeWindow(dpy_, top_, 0, 0, unsigned(sw), unsigned(sh));
    XFlush(dpy_);
  }

  bool pointer_position(int& x, int& y) override {
    if (!gfx_) return false;
    ::Window root, child;
    int rx, ry;
    unsigned mask;
    return XQueryPointer(dpy_, gfx_, &root, &child, &rx, &ry, &x, &y, &mask);
  }

  // ---- the text window ----

  void text_write(int colour, std::string_view text) override {
    write(text);
    uint8_t c = uint8_t(colour & 7);
    size_t at = 0;
    while (at < text.size()) {
      size_t e = text.find('\n', at);
      bool ended = e != std::string_view::npos;
      append_text_piece(c, text.substr(at, (ended ? e : text.size()) - at), ended);
      if (!ended) break;
      at = e + 1;
    }
  }

  // A piece of a line: it opens a new line when the last one ended (an
  // empty piece too, so that an empty line stays in the listing), else it
  // goes on the open line.
  void append_text_piece(uint8_t colour, std::string_view piece, bool ended) {
    if (tprev_ended_) tlines_.emplace_back();
    TextLine& l = tlines_.back();
    for (char ch : piece) {
      if (ch == '\r') continue;
      if (ch == '\t') {
        do {
          l.text += ' ';
          l.colour.push_back(colour);
        } while (l.text.size() % 8);
        continue;
      }
      l.text += static_cast<unsigned char>(ch) < 32 ? ' ' : ch;
      l.colour.push_back(colour);
    }
    tprev_ended_ = ended;
    tlongest_ = std::max(tlongest_, l.text.size());
    // A listing of a whole chip would fill the memory: the oldest lines go
    // beyond a bound that no one pages through.
    if (tlines_.size() > kMaxTextLines) {
      size_t drop = kMaxTextLines / 10;
      tlines_.erase(tlines_.begin(), tlines_.begin() + std::ptrdiff_t(drop));
      ttop_ = std::max(0, ttop_ - int(drop));
    }
    // The newest line is the last visible row.
    int rows = text_rows();
    if (int(tlines_.size()) > ttop_ + rows) ttop_ = int(tlines_.size()) - rows;
    text_dirty_ = true;
  }

  void clear_text() override {
    tlines_.clear();
    tprev_ended_ = true;
    tlongest_ = 0;
    ttop_ = tcol_ = 0;
    text_dirty_ = true;
  }

  void set_text_mode(bool on) override {
    text_mode_ = on;
    if (!on) clear_text();
    if (!text_win_) return;
    if (on) {
      XMoveResizeWindow(dpy_, text_win_, 0, 0, unsigned(gw_), unsigned(gh_));
      XMapRaised(dpy_, text_win_);
      if (menu_win_) XUnmapWindow(dpy_, menu_win_);
      draw_text_window();
    } else {
      XUnmapWindow(dpy_, text_win_);
      text_dirty_ = false;
      place_menu();
    }
    XFlush(dpy_);
  }

  void wait_text(std::string_view prompt) override {
    announce_wait(prompt);
    struct Guard {
      X11* x;
      ~Guard() {
        x->text_waiting_ = false;
        x->text_prompt_.clear();
        x->status_dirty_ = true;
      }
    } guard{this};
    text_prompt_.assign(prompt);
    text_waiting_ = true;
    text_done_ = false;
    text_buttons_ = 0;
    status_dirty_ = true;
    while (!text_done_) {
      Message m;
      if (!get_message(m)) {  // the program is ending
        post_quit_message(int(m.wparam));
        break;
      }
      dispatch_message(m);
    }
    std::fwrite("\n", 1, 1, stdout);
    std::fflush(stdout);
    open_ = false;
  }

  int read_key() override {
    std::fflush(stdout);
    struct Guard {
      X11* x;
      ~Guard() { x->key_waiting_ = false; }
    } guard{this};
    key_waiting_ = true;
    key_result_ = -1;
    status_dirty_ = true;
    while (key_result_ < 0) {
      Message m;
      if (!get_message(m)) {  // the program is ending
        post_quit_message(int(m.wparam));
        return -1;
      }
      dispatch_message(m);
    }
    return key_result_;
  }

  // The text lies left of the vertical scroll bar and above the horizontal
  // one.
  int text_area_w() const { return std::max(1, gw_ - kScrollBar); }
  int text_area_h() const { return std::max(1, gh_ - kScrollBar); }
  int text_rows() const { return std::max(1, text_area_h() / std::max(1, line_h_)); }
  int text_cols() const { return std::max(1, (text_area_w() - char_w_ / 2) / std::max(1, char_w_)); }

  // ---- the scroll bars: an arrow at each end, the thumb in the trough ----
  // One bar's geometry along its axis: the trough between the arrows, the
  // thumb's length and place for the position within 0..range.
  struct Bar {
    int start = 0, length = 0, thumb = 0, at = 0;
  };
  static Bar bar_geometry(int extent, int shown, int total, int position, int range) {
    Bar b;
    b.start = kScrollBar;
    b.length = std::max(0, extent - 2 * kScrollBar);
    b.thumb = std::min(b.length, std::max(8, int(int64_t(b.length) * shown / std::max(1, total))));
    b.at = b.start + (range > 0 ? int(int64_t(b.length - b.thumb) * std::clamp(position, 0, range) / range) : 0);
    return b;
  }
  int vrange() const { return std::max(0, int(tlines_.size()) + 2 - text_rows()); }
  int hrange() const { return std::max(0, int(tlongest_) + 2 - text_cols()); }
  Bar vbar() const { return bar_geometry(text_area_h(), text_rows(), int(tlines_.size()) + 2, ttop_, vrange()); }
  Bar hbar() const { return bar_geometry(text_area_w(), text_cols(), int(tlongest_) + 2, tcol_, hrange()); }

  void draw_scroll_bars() {
    int bx = text_area_w(), by = text_area_h();
    auto fill = [&](uint32_t rgb, int x, int y, int w, int h) {
      if (w <= 0 || h <= 0) return;
      XSetForeground(dpy_, gc_, pixel_of(rgb));
      XFillRectangle(dpy_, text_win_, gc_, x, y, unsigned(w), unsigned(h));
    };
    // Troughs, the corner, the arrows' boxes and the thumbs.
    fill(kTrough, bx, 0, kScrollBar, by);
    fill(kTrough, 0, by, bx, kScrollBar);
    fill(kBarFace, bx, by, kScrollBar, kScrollBar);
    fill(kBarFace, bx + 1, 1, kScrollBar - 2, kScrollBar - 2);
    fill(kBarFace, bx + 1, by - kScrollBar + 1, kScrollBar - 2, kScrollBar - 2);
    fill(kBarFace, 1, by + 1, kScrollBar - 2, kScrollBar - 2);
    fill(kBarFace, bx - kScrollBar + 1, by + 1, kScrollBar - 2, kScrollBar - 2);
    Bar v = vbar(), h = hbar();
    fill(kThumb, bx + 2, v.at, kScrollBar - 4, v.thumb);
    fill(kThumb, h.at, by + 2, h.thumb, kScrollBar - 4);
    // The arrows: a small triangle pointing out of each end.
    XSetForeground(dpy_, gc_, pixel_of(kArrow));
    int c = kScrollBar / 2;
    for (int i = 0; i < 4; ++i) {
      XDrawLine(dpy_, text_win_, gc_, bx + c - i, 4 + i, bx + c + i, 4 + i);                          // up
      XDrawLine(dpy_, text_win_, gc_, bx + c - i, by - 5 - i, bx + c + i, by - 5 - i);                // down
      XDrawLine(dpy_, text_win_, gc_, 4 + i, by + c - i, 4 + i, by + c + i);                          // left
      XDrawLine(dpy_, text_win_, gc_, bx - 5 - i, by + c - i, bx - 5 - i, by + c + i);                // right
    }
  }

  // A press on a scroll bar: the arrows move by a line (a column), the
  // trough by a page (8 columns), and the thumb is dragged.  True when the
  // press was on a bar.
  bool scroll_bar_press(int x, int y) {
    int bx = text_area_w(), by = text_area_h();
    int rows = text_rows(), page = std::max(1, rows * 3 / 4);
    if (x >= bx && y < by) {
      Bar v = vbar();
      if (y < v.start) --ttop_;
      else if (y >= by - kScrollBar) ++ttop_;
      else if (y < v.at) ttop_ -= page;
      else if (y >= v.at + v.thumb) ttop_ += page;
      else drag_ = {1, y - v.at};
    } else if (y >= by && x < bx) {
      Bar h = hbar();
      if (x < h.start) --tcol_;
      else if (x >= bx - kScrollBar) ++tcol_;
      else if (x < h.at) tcol_ -= 8;
      else if (x >= h.at + h.thumb) tcol_ += 8;
      else drag_ = {2, x - h.at};
    } else {
      return x >= bx && y >= by;
    }
    clamp_text_scroll();
    text_dirty_ = true;
    return true;
  }

  // The thumb follows the pointer while it is dragged.
  void scroll_bar_drag(int x, int y) {
    if (drag_.axis == 1) {
      Bar v = vbar();
      int span = v.length - v.thumb;
      if (span > 0) ttop_ = int((int64_t(y - drag_.grab - v.start) * vrange() + span / 2) / span);
    } else if (drag_.axis == 2) {
      Bar h = hbar();
      int span = h.length - h.thumb;
      if (span > 0) tcol_ = int((int64_t(x - drag_.grab - h.start) * hrange() + span / 2) / span);
    } else {
      return;
    }
    clamp_text_scroll();
    text_dirty_ = true;
  }

  // The top line stays between the first and (lines + 2 - rows), the first
  // column between 0 and (longest + 2 - columns).
  void clamp_text_scroll() {
    ttop_ = std::max(0, std::min(ttop_, int(tlines_.size()) + 2 - text_rows()));
    tcol_ = std::max(0, std::min(tcol_, int(tlongest_) + 2 - text_cols()));
  }

  // A key in text mode: true when it was the text window's.
  bool text_key(KeySym k) {
    int rows = text_rows(), page = std::max(1, rows * 3 / 4);
    switch (k) {
      case XK_Prior: case XK_KP_Prior: ttop_ -= page; break;
      case XK_Next: case XK_KP_Next: ttop_ += page; break;
      case XK_Home: case XK_KP_Home: ttop_ = 0; break;
      case XK_End: case XK_KP_End: ttop_ = int(tlines_.size()) + 1 - rows; break;
      case XK_Up: case XK_KP_Up: --ttop_; break;
      case XK_Down: case XK_KP_Down: ++ttop_; break;
      case XK_Left: case XK_KP_Left: tcol_ -= 8; break;
      case XK_Right: case XK_KP_Right: tcol_ += 8; break;
      case XK_Return: case XK_KP_Enter:
        if (!text_waiting_) return false;
        text_done_ = true;
        wake_ = true;
        return true;
      default:
        return false;
    }
    clamp_text_scroll();
    text_dirty_ = true;
    return true;
  }

  // Releasing a button with the other still held (or the left one with
  // Ctrl) ends the wait as Enter does.
  void text_button(const XButtonEvent& b, bool down) {
    unsigned bit = b.button == Button1 ? 1u : b.button == Button3 ? 2u : 0u;
    if (!bit) return;
    if (down) {
      if (bit == 1u && text_buttons_ == 0) scroll_bar_press(b.x, b.y);
      text_buttons_ |= bit;
      return;
    }
    if (bit == 1u) drag_ = {};
    bool chord = (text_buttons_ & ~bit) != 0 || (bit == 1u && (b.state & ControlMask));
    text_buttons_ &= ~bit;
    if (chord && text_waiting_) {
      text_done_ = true;
      wake_ = true;
    }
  }

  void draw_text_window() {
    text_dirty_ = false;
    text_drawn_ms_ = now_ms();
    if (!text_win_ || !text_mode_ || !gc_) return;
    XSetForeground(dpy_, gc_, BlackPixel(dpy_, screen_));
    XFillRectangle(dpy_, text_win_, gc_, 0, 0, unsigned(std::max(gw_, 1)), unsigned(std::max(gh_, 1)));
    int rows = text_rows(), cols = text_cols();
    int x0 = char_w_ / 2;
    for (int r = 0; r < rows; ++r) {
      size_t i = size_t(ttop_ + r);
      if (ttop_ + r < 0 || i >= tlines_.size()) break;
      const TextLine& l = tlines_[i];
      size_t from = size_t(tcol_), to = std::min(l.text.size(), size_t(tcol_ + cols + 1));
      // Runs of one colour.
      size_t a = from;
      while (a < to) {
        size_t b = a;
        while (b < to && l.colour[b] == l.colour[a]) ++b;
        draw_text(text_win_, x0 + text_width(l.text.substr(from, a - from)), r * line_h_,
                  l.text.substr(a, b - a), kTextColours[l.colour[a] & 7]);
        a = b;
      }
    }
    draw_scroll_bars();
    XFlush(dpy_);
  }

  // ---- the events ----

  bool poll(int timeout_ms) override {
    if (status_dirty_) draw_status();
    // While a listing pours in, the text window is drawn now and then; when
    // the program waits, at once.
    if (text_dirty_ && (timeout_ms != 0 || now_ms() - text_drawn_ms_ >= 40)) draw_text_window();
    XFlush(dpy_);
    if (take_wake()) return true;
    if (!XPending(dpy_)) {
      if (timeout_ms == 0) return false;
      std::fflush(stdout);  // the transcript is complete whenever the program waits
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, timeout_ms);
    }
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      handle(e);
    }
    if (status_dirty_) draw_status();
    if (text_dirty_ && (timeout_ms != 0 || now_ms() - text_drawn_ms_ >= 40)) draw_text_window();
    return take_wake();
  }

  // A wait of the program ended here (line accepted, box answered).
  bool take_wake() {
    bool w = wake_;
    wake_ = false;
    return w;
  }

  // A prompt goes on standard output at once: whoever watches it sees that
  // a line or a key is awaited.
  void announce_wait(std::string_view prompt) {
    end_line();
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);
  }

  // ---- the input line ----

  std::optional<std::string> read_line(std::string_view prompt) override {
    announce_wait(prompt);
    struct Guard {
      X11* x;
      ~Guard() {
        x->line_active_ = false;
        x->status_dirty_ = true;
      }
    } guard{this};
    prompt_.assign(prompt);
    line_.clear();
    caret_ = 0;
    overwrite_ = false;
    cancelled_ = false;
    line_done_ = false;
    line_active_ = true;
    shortcuts_ = true;
    browse_ = history_.size();
    status_dirty_ = true;
    // What was typed ahead while the program was busy comes first.
    while (!line_done_ && !typeahead_.empty()) {
      Key k = typeahead_.front();
      typeahead_.pop_front();
      line_key(k.sym, k.state, k.chars, k.n);
    }
    while (!line_done_) {
      Message m;
      if (!get_message(m)) {  // the program is ending: leave the quit for the outer loop
        post_quit_message(int(m.wparam));
        return std::nullopt;
      }
      dispatch_message(m);
    }
    std::string line = line_;
    // The transcript on standard output shows the line as typed; the
    // message lines keep their messages.
    std::string echo = line + "\n";
    std::fwrite(echo.data(), 1, echo.size(), stdout);
    std::fflush(stdout);
    open_ = false;
    if (!cancelled_ && keep_in_history_ && !line.empty() && (history_.empty() || history_.back() != line))
      history_.push_back(line);
    if (history_.size() > 128) history_.pop_front();
    return line;
  }

  // ---- message boxes ----

  int message_box(const BoxSpec& asked) override {
    end_line();
    write("*** " + asked.title + " ***\n");
    std::string text = strip_box_marks(asked.text);
    write(text);
    if (text.empty() || text.back() != '\n') write("\n");
    std::fflush(stdout);
    Box& b = box_;
    b = Box{};
    b.asked = &asked;
    b.lines = wrap_box_text(asked.text, 60);
    int n = int(asked.buttons.size());
    // Without a default button, Enter and the arrows choose nothing: the
    // user has to name the answer.
    b.focus = asked.default_button < n ? asked.default_button : -1;
    int text_w = 0;
    for (auto& l : b.lines) text_w = std::max(text_w, text_width(visible_text(l)) + (l[0] == '\t' ? 4 * char_w_ : 0));
    int bw = 0;
    for (auto& l : asked.buttons) bw = std::max(bw, text_width(plain_label(l)) + 16);
    b.button_w = std::max(bw, 60);
    b.button_h = line_h_ + 8;
    int buttons_w = n * b.button_w + (n - 1) * 10;
    b.w = std::max(text_w, buttons_w) + 32;
    b.h = int(b.lines.size()) * line_h_ + b.button_h + 40;
    b.button_y = b.h - b.button_h - 12;
    b.button_x0 = (b.w - buttons_w) / 2;
    ::Window root = RootWindow(dpy_, screen_);
    int bx = 40, by = 40;
    if (top_) {
      ::Window child;
      XTranslateCoordinates(dpy_, top_, root, (tw_ - b.w) / 2, (th_ - b.h) / 3, &bx, &by, &child);
    }
    b.win = XCreateSimpleWindow(dpy_, root, std::max(bx, 0), std::max(by, 0), unsigned(b.w), unsigned(b.h),
                                1, WhitePixel(dpy_, screen_), pixel_of(0x202020));
    XSelectInput(dpy_, b.win, ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                  StructureNotifyMask);
    XSetWMProtocols(dpy_, b.win, &wm_delete_, 1);
    if (top_) XSetTransientForHint(dpy_, b.win, top_);
    std::string title = asked.title;
    XStoreName(dpy_, b.win, title.c_str());
    if (!gc_) {
      gc_ = XCreateGC(dpy_, b.win, 0, nullptr);
      if (font_) XSetFont(dpy_, gc_, font_->fid);
    }
    XMapRaised(dpy_, b.win);
    XFlush(dpy_);
    struct Guard {
      X11* x;
      ~Guard() {
        if (x->box_.win) XDestroyWindow(x->dpy_, x->box_.win);
        x->box_.win = 0;
        XFlush(x->dpy_);
      }
    } guard{this};
    while (b.result < 0) {
      Message m;
      if (!get_message(m)) {
        post_quit_message(int(m.wparam));
        return asked.none_at_end ? -1 : std::max(0, n - 1);
      }
      dispatch_message(m);
    }
    int r = b.result;
    write("=> " + plain_label(asked.buttons[size_t(r)]) + "\n");
    std::fflush(stdout);
    return r;
  }

 private:
  struct Channel {
    int shift = 0, bits = 0;
  };
  struct Key {
    KeySym sym;
    unsigned state;
    char chars[8];
    int n;
  };
  struct Box {
    ::Window win = 0;
    const BoxSpec* asked = nullptr;
    std::vector<std::string> lines;
    int w = 0, h = 0, button_w = 0, button_h = 0, button_x0 = 0, button_y = 0;
    int focus = 0, pressed = -1, result = -1;
  };

  static void mask_shift(unsigned long mask, Channel& c) {
    c = Channel{};
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++c.shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++c.bits;
    }
  }
  static int native_order() {
    uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first ? LSBFirst : MSBFirst;
  }

  unsigned long pixel_of(uint32_t rgb) {
    unsigned r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    if (true_colour_) {
      auto part = [](unsigned v, const Channel& c) {
        unsigned long x = c.bits >= 8 ? (unsigned long)v << (c.bits - 8) : v >> (8 - c.bits);
        return x << c.shift;
      };
      return part(r, red_) | part(g, green_) | part(b, blue_);
    }
    auto it = allocated_.find(rgb);
    if (it != allocated_.end()) return it->second;
    XColor c{};
    c.red = uint16_t(r * 257);
    c.green = uint16_t(g * 257);
    c.blue = uint16_t(b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    unsigned long p = (r + g + b) > 384 ? WhitePixel(dpy_, screen_) : BlackPixel(dpy_, screen_);
    if (XAllocColor(dpy_, cmap_, &c)) p = c.pixel;
    allocated_[rgb] = p;
    return p;
  }

  // Texts are in the window's font unless another one is given (the menu's).
  int text_width(const std::string& s, XFontStruct* f = nullptr) const {
    if (!f) f = font_;
    if (!f) return int(s.size()) * char_w_;
    return XTextWidth(f, s.data(), int(s.size()));
  }
  // How far the drawn text reaches: past its width where the last glyph
  // overhangs.
  int text_reach(const std::string& s, XFontStruct* f) const {
    if (!f) return text_width(s);
    int dir, ascent, descent;
    XCharStruct all{};
    XTextExtents(f, s.data(), int(s.size()), &dir, &ascent, &descent, &all);
    return std::max(int(all.width), int(all.rbearing));
  }
  void draw_text(::Window w, int x, int y, const std::string& s, uint32_t colour, XFontStruct* f = nullptr) {
    if (!f) f = font_;
    if (!f || s.empty()) return;
    XSetForeground(dpy_, gc_, pixel_of(colour));
    if (f != font_) XSetFont(dpy_, gc_, f->fid);
    XDrawString(dpy_, w, gc_, x, y + f->ascent, s.data(), int(s.size()));
    if (f != font_) XSetFont(dpy_, gc_, font_->fid);
  }

  // The menu's font for its row height: the fixed font while it is lower
  // than a row; else, and always when the plain font is asked for, Courier
  // a dot lower than a row (bold from 19 dots), in the Latin-1 character
  // set or any other; the fixed font where no such Courier is to be had.
  void choose_menu_font(int row_h) {
    if (row_h == menu_font_for_) return;
    menu_font_for_ = row_h;
    if (menu_font_ && menu_font_ != font_) XFreeFont(dpy_, menu_font_);
    menu_font_ = font_;
    if (font_ && !plain_menu_font_ && font_->ascent + font_->descent < row_h) return;
    int px = row_h - 1;
    if (px < 2) return;
    const char* weight = px >= 19 ? "bold" : "medium";
    for (const char* set : {"iso8859-1", "*-*"}) {
      std::string name = "-*-courier-" + std::string(weight) + "-r-normal--" + std::to_string(px) + "-*-*-*-*-*-" + set;
      if (XFontStruct* f = XLoadQueryFont(dpy_, name.c_str())) {
        menu_font_ = f;
        return;
      }
    }
  }

  void layout(int w, int h) {
    if (place_graphics(w, h) && menu_rows_.size() >= 2) place_menu();
  }

  // The graphics window takes the upper area less the menu's column; true
  // when it changed size (the editor is told, and draws it again).
  bool place_graphics(int w, int h) {
    int gw = std::max(w - menu_strip_, 32), gh = std::max(h - status_h_, 32);
    tw_ = w;
    th_ = h;
    if (gw == gw_ && gh == gh_) return false;
    gw_ = gw;
    gh_ = gh;
    XResizeWindow(dpy_, gfx_, unsigned(gw_), unsigned(gh_));
    if (text_win_) {
      XResizeWindow(dpy_, text_win_, unsigned(gw_), unsigned(gh_));
      clamp_text_scroll();
      text_dirty_ = true;
    }
    post_message(graphics_, WM_SIZE, 0, Param(uint32_t(gw_) | (uint32_t(gh_) << 16)));
    invalidate(graphics_);
    status_dirty_ = true;
    return true;
  }

  void draw_status() {
    status_dirty_ = false;
    if (!top_ || !gc_) return;
    int y0 = gh_;
    XSetForeground(dpy_, gc_, BlackPixel(dpy_, screen_));
    XFillRectangle(dpy_, top_, gc_, 0, y0, unsigned(std::max(tw_, 1)), unsigned(status_h_));
    XSetForeground(dpy_, gc_, pixel_of(0x808080));
    XDrawLine(dpy_, top_, gc_, 0, y0, tw_, y0);
    int x0 = char_w_ / 2 + 1;
    // Line 0: the prompt and the line being typed, with its caret.
    if (line_active_) {
      draw_text(top_, x0, y0 + 2, prompt_, kTextColours[3]);
      int px = x0 + text_width(prompt_);
      draw_text(top_, px, y0 + 2, line_, kTextColours[1]);
      int cx = px + text_width(line_.substr(0, caret_));
      XSetForeground(dpy_, gc_, pixel_of(0xFFFFFF));
      if (overwrite_)
        XFillRectangle(dpy_, top_, gc_, cx, y0 + 2 + line_h_ - 3, unsigned(char_w_), 2);
      else
        XFillRectangle(dpy_, top_, gc_, cx, y0 + 2, 1, unsigned(line_h_ - 1));
    }
    if (!line_active_ && text_waiting_) draw_text(top_, x0, y0 + 2, text_prompt_, kTextColours[3]);
    // Lines 1 and 2: the last messages.
    std::vector<std::string> shown(messages_.begin(), messages_.end());
    if (!partial_.empty()) shown.push_back(partial_);
    while (shown.size() > 2) shown.erase(shown.begin());
    for (size_t i = 0; i < shown.size(); ++i)
      draw_text(top_, x0, y0 + 2 + int(i + 1) * line_h_, shown[i], kTextColours[3]);
    XFlush(dpy_);
  }

  void draw_box() {
    Box& b = box_;
    if (!b.win) return;
    XSetForeground(dpy_, gc_, pixel_of(0x202020));
    XFillRectangle(dpy_, b.win, gc_, 0, 0, unsigned(b.w), unsigned(b.h));
    // Colour marks switch the colour of what follows; a line led by a tab
    // is centred.
    uint32_t colour = kBoxText;
    for (size_t i = 0; i < b.lines.size(); ++i) {
      const std::string& l = b.lines[i];
      int lw = text_width(visible_text(l));
      int x = l[0] == '\t' ? std::max(16 + 4 * char_w_, (b.w - lw) / 2) : 16;
      int y = 16 + int(i) * line_h_;
      std::string run;
      auto flush = [&] {
        draw_text(b.win, x, y, run, colour);
        x += text_width(run);
        run.clear();
      };
      for (char c : l) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 1 && u <= 8) {
          flush();
          colour = u == 8 ? kBoxText : kBoxColours[u];
        } else if (u >= 32) {
          run += c;
        }
      }
      flush();
    }
    for (int i = 0; i < int(b.asked->buttons.size()); ++i) {
      int x = b.button_x0 + i * (b.button_w + 10);
      XSetForeground(dpy_, gc_, pixel_of(i == b.pressed ? 0x606060 : 0x404040));
      XFillRectangle(dpy_, b.win, gc_, x, b.button_y, unsigned(b.button_w), unsigned(b.button_h));
      XSetForeground(dpy_, gc_, pixel_of(i == b.focus ? 0xFFFF00 : 0xC0C0C0));
      XDrawRectangle(dpy_, b.win, gc_, x, b.button_y, unsigned(b.button_w - 1), unsigned(b.button_h - 1));
      std::string label = plain_label(b.asked->buttons[size_t(i)]);
      draw_text(b.win, x + (b.button_w - text_width(label)) / 2, b.button_y + 4, label, 0xFFFFFF);
    }
    XFlush(dpy_);
  }

  int box_button_at(int x, int y) const {
    const Box& b = box_;
    if (y < b.button_y || y >= b.button_y + b.button_h) return -1;
    for (int i = 0; i < int(b.asked->buttons.size()); ++i) {
      int bx = b.button_x0 + i * (b.button_w + 10);
      if (x >= bx && x < bx + b.button_w) return i;
    }
    return -1;
  }

  void box_key(KeySym k, const char* chars, int nchars) {
    Box& b = box_;
    int n = int(b.asked->buttons.size());
    if (k == XK_Return || k == XK_KP_Enter || k == XK_space) {
      if (b.focus < 0) return;
      b.result = b.focus;
      wake_ = true;
    } else if (k == XK_Escape) {
      b.result = n - 1;
      wake_ = true;
    } else if (k == XK_Left || k == XK_Up || k == XK_ISO_Left_Tab) {
      if (b.focus < 0) return;
      b.focus = (b.focus + n - 1) % n;
      draw_box();
    } else if (k == XK_Right || k == XK_Down || k == XK_Tab) {
      if (b.focus < 0) return;
      b.focus = (b.focus + 1) % n;
      draw_box();
    } else if (nchars == 1 && std::isalnum(static_cast<unsigned char>(chars[0]))) {
      int a = box_answer(*b.asked, std::string(1, chars[0]));
      if (a >= 0) b.result = a;
      wake_ = true;
    }
  }

  // A key while a line is typed: editing, recall, and the keys the program
  // turns into lines of its own.
  void line_key(KeySym k, unsigned state, const char* chars, int nchars) {
    bool ctrl = state & ControlMask, alt = state & Mod1Mask, shift = state & ShiftMask;
    keep_in_history_ = true;
    auto accept = [&] {
      line_done_ = true;
      wake_ = true;
      status_dirty_ = true;
    };
    // A typed shortcut: the line's first word names a KEY macro.
    auto shortcut = [&](bool exact) {
      if (!shortcuts_ || !key_line_hook() || caret_ < 1 || caret_ > 29) return false;
      std::string word = line_.substr(0, line_.find(' '));
      if (word.empty() || word.size() > 28) return false;
      for (char& ch : word) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      std::string text;
      bool run = false;
      if (!key_line_hook()((exact ? "=" : "~") + word, text, run)) return false;
      shortcuts_ = false;
      line_ = text;
      caret_ = line_.size();
      status_dirty_ = true;
      if (run) accept();
      return true;
    };
    if (k == XK_Return || k == XK_KP_Enter) {
      if (shortcut(true)) return;
      return accept();
    }
    if (k == XK_Escape) {
      cancelled_ = true;
      line_.clear();
      return accept();
    }
    int vk = virtual_key(k);
    if (line_.empty() && ((vk >= 0x70 && vk <= 0x7B) || (vk >= 0x25 && vk <= 0x28))) {
      std::string name;
      if (vk >= 0x70) {
        if (int(ctrl) + int(alt) + int(shift) > 1) return;
        name = (ctrl ? "C" : alt ? "A" : shift ? "S" : "") + ("F" + std::to_string(vk - 0x6F));
      } else {
        static const char* const arrows[] = {"LEFT", "UP", "RIGHT", "DOWN"};
        name = std::string(ctrl ? "C" : "") + arrows[vk - 0x25];
      }
      std::string text;
      bool run = false;
      if (key_line_hook() && key_line_hook()(name, text, run)) {
        line_ = text;
        caret_ = line_.size();
        status_dirty_ = true;
        if (vk < 0x70) keep_in_history_ = false;
        if (run) accept();
        return;
      }
      if (vk >= 0x70) return;
    }
    switch (k) {
      case XK_BackSpace:
        if (caret_ > 0) line_.erase(--caret_, 1);
        break;
      case XK_Delete: case XK_KP_Delete:
        if (caret_ < line_.size()) line_.erase(caret_, 1);
        break;
      case XK_Left: case XK_KP_Left:
        if (caret_ > 0) --caret_;
        break;
      case XK_Right: case XK_KP_Right:
        if (caret_ < line_.size()) ++caret_;
        break;
      case XK_Home: case XK_KP_Home:
        caret_ = 0;
        break;
      case XK_End: case XK_KP_End:
        caret_ = line_.size();
        break;
      case XK_Insert: case XK_KP_Insert:
        overwrite_ = !overwrite_;
        break;
      case XK_Up: case XK_Prior: case XK_KP_Up:
        if (browse_ == 0) {
          beep();
        } else {
          line_ = history_[--browse_];
          caret_ = line_.size();
        }
        break;
      case XK_Down: case XK_Next: case XK_KP_Down:
        if (browse_ < history_.size()) ++browse_;
        line_ = browse_ < history_.size() ? history_[browse_] : std::string();
        caret_ = line_.size();
        break;
      case XK_Tab:
        break;
      default: {
        if (nchars != 1 || int(ctrl) + int(alt) == 1) return;
        unsigned char c = static_cast<unsigned char>(chars[0]);
        if (c < 32 || c == 127) return;
        // A blank typed into the empty line turns the shown menu's page.
        if (c == ' ' && line_.empty() && menu_rows_.size() >= 2 && menu_pick_hook()) {
          std::string text;
          bool run = false;
          menu_pick_hook()(0, 3, text, run);
          return;
        }
        if (overwrite_ && caret_ < line_.size())
          line_[caret_++] = char(c);
        else
          line_.insert(caret_++, 1, char(c));
        if (c == ' ' ? shortcut(true) : (line_.find(' ') >= caret_ && shortcut(false))) return;
      }
    }
    status_dirty_ = true;
  }

  void handle(XEvent& e) {
    ::Window w = e.xany.window;
    switch (e.type) {
      case Expose:
        if (w == gfx_) {
          if (graphics_) invalidate(graphics_);
        } else if (w == top_) {
          status_dirty_ = true;
        } else if (w == menu_win_ && menu_win_ && e.xexpose.count == 0) {
          draw_menu();
        } else if (w == box_.win && e.xexpose.count == 0) {
          draw_box();
        } else if (w == text_win_ && text_win_) {
          text_dirty_ = true;
        }
        break;
      case ConfigureNotify:
        if (w == top_) layout(e.xconfigure.width, e.xconfigure.height);
        break;
      case ClientMessage:
        if (Atom(e.xclient.data.l[0]) == wm_delete_) {
          if (box_.win && w == box_.win) {
            box_.result = int(box_.asked->buttons.size()) - 1;
            wake_ = true;
          } else if (w == top_ && main_)
            post_message(main_, WM_CLOSE);
        }
        break;
      case ButtonPress:
      case ButtonRelease: {
        bool down = e.type == ButtonPress;
        if (box_.win && w == box_.win) {
          if (e.xbutton.button != Button1) break;
          int at = box_button_at(e.xbutton.x, e.xbutton.y);
          if (down) {
            box_.pressed = at;
          } else {
            if (at >= 0 && at == box_.pressed) box_.result = at;
            wake_ = true;
            box_.pressed = -1;
          }
          draw_box();
          break;
        }
        if (w == text_win_ && text_win_) {
          text_button(e.xbutton, down);
          break;
        }
        if (w == menu_win_ && menu_win_ && !box_.win) {
          set_menu_highlight(menu_row_at(e.xbutton.y));
          menu_button(e.xbutton, down);
          break;
        }
        if (w != gfx_ || !graphics_ || box_.win) break;
        Msg m;
        switch (e.xbutton.button) {
          case Button1: m = down ? kLeftDown : kLeftUp; break;
          case Button2: m = down ? kMiddleDown : kMiddleUp; break;
          case Button3: m = down ? kRightDown : kRightUp; break;
          default: return;  // the wheel
        }
        Param wp = ((e.xbutton.state & ControlMask) ? kCtrlBit : 0) | ((e.xbutton.state & ShiftMask) ? kShiftBit : 0);
        post_message(graphics_, m, wp, mouse_lparam(e.xbutton.x, e.xbutton.y));
        break;
      }
      case MotionNotify: {
        if (w == text_win_ && text_win_) {
          scroll_bar_drag(e.xmotion.x, e.xmotion.y);
          break;
        }
        if (w == menu_win_ && menu_win_) {
          set_menu_highlight(menu_row_at(e.xmotion.y));
          break;
        }
        if (w != gfx_ || !graphics_ || box_.win) break;
        // Motion right behind motion is one move; motion past a press or a
        // release must stay behind it.
        XEvent next;
        while (XPending(dpy_) && (XPeekEvent(dpy_, &next), next.type == MotionNotify && next.xany.window == gfx_))
          XNextEvent(dpy_, &e);
        Param wp = (e.xmotion.state & ControlMask) ? kCtrlBit : 0;
        post_message(graphics_, kMouseMove, wp, mouse_lparam(e.xmotion.x, e.xmotion.y));
        break;
      }
      case LeaveNotify:
        if (w == gfx_ && graphics_ && !box_.win)
          post_message(graphics_, kMouseMove, 0, mouse_lparam(e.xcrossing.x, e.xcrossing.y));
        break;
      case KeyPress:
      case KeyRelease: {
        char chars[8] = {};
        KeySym k = NoSymbol;
        int n = XLookupString(&e.xkey, chars, sizeof chars - 1, &k, nullptr);
        bool down = e.type == KeyPress;
        if (box_.win) {
          if (down) box_key(k, chars, n);
          break;
        }
        if (line_active_ && !line_done_) {
          if (down) line_key(k, e.xkey.state, chars, n);
          break;
        }
        // In text mode the paging keys scroll the listing; while the
        // listing waits for Enter, other keys do nothing.
        if (text_mode_ && text_win_) {
          if (down && text_key(k)) break;
          if (text_waiting_) break;
        }
        // A one-key question takes the next character.
        if (key_waiting_) {
          if (down && n == 1) {
            key_result_ = static_cast<unsigned char>(chars[0]);
            key_waiting_ = false;
            wake_ = true;
          }
          break;
        }
        Hwnd target = graphics_ ? graphics_ : main_;
        if (!target) break;
        int vk = virtual_key(k);
        // Typing while the program is busy is kept for the next input line,
        // as a terminal does; Esc drops it.  The arrows and Esc also go to
        // the graphics window, where a command may be waiting for them.
        if (down && k == XK_Escape) typeahead_.clear();
        if (down && (n == 1 || (vk >= 0x70 && vk <= 0x7B) || vk == 0x2E) && k != XK_Escape &&
            typeahead_.size() < 4096) {
          Key key{k, e.xkey.state, {}, n};
          std::memcpy(key.chars, chars, sizeof key.chars);
          typeahead_.push_back(key);
        }
        if (vk) {
          post_message(target, down ? WM_KEYDOWN : WM_KEYUP, vk, 0);
        } else if (down && n == 1) {
          post_message(main_ ? main_ : target, WM_CHAR, static_cast<unsigned char>(chars[0]), 0);
        }
        if (down && vk == 0x1B && main_) post_message(main_, WM_CHAR, 0x1B, 0);
        break;
      }
      default:
        break;
    }
  }

  Display* dpy_;
  int screen_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  Colormap cmap_ = 0;
  XFontStruct* font_ = nullptr;
  // The menu's font, chosen for the row height it was chosen for.
  XFontStruct* menu_font_ = nullptr;
  int menu_font_for_ = -1;
  bool plain_menu_font_ = false;
  int ascent_ = 11, line_h_ = 15, char_w_ = 6, status_h_ = 49;
  Atom wm_delete_ = 0, wm_protocols_ = 0;
  bool true_colour_ = false;
  Channel red_, green_, blue_;
  std::map<uint32_t, unsigned long> allocated_;
  std::vector<uint8_t> image_;

  Hwnd main_ = nullptr, graphics_ = nullptr;
  ::Window top_ = 0, gfx_ = 0;
  GC gc_ = nullptr;
  int tw_ = 0, th_ = 0, gw_ = 0, gh_ = 0;

  bool open_ = false;
  std::deque<std::string> messages_;
  std::string partial_;
  bool status_dirty_ = false;

  bool line_active_ = false, line_done_ = false, cancelled_ = false, overwrite_ = false;
  bool keep_in_history_ = true;
  bool shortcuts_ = true;
  std::string prompt_, line_;
  size_t caret_ = 0;
  std::deque<std::string> history_;
  size_t browse_ = 0;
  std::deque<Key> typeahead_;
  bool wake_ = false;

  ::Window menu_win_ = 0;
  std::vector<MenuRow> menu_rows_;
  int menu_rh_ = 22, menu_top_ = 0, menu_pressed_ = -1, menu_w_ = 1, menu_hl_ = -1;
  int menu_strip_ = 0;  // the menu's column beside the graphics window
  uint32_t menu_hl_rgb_ = 0xFFFFFF;

  // The text window: its lines (each character with its colour), the
  // scroll position, and the wait for Enter at the end of a listing.
  struct TextLine {
    std::string text;
    std::vector<uint8_t> colour;
  };
  static constexpr size_t kMaxTextLines = 200000;
  std::deque<TextLine> tlines_;
  bool tprev_ended_ = true;
  size_t tlongest_ = 0;
  int ttop_ = 0, tcol_ = 0;
  // The thumb being dragged: axis 1 vertical, 2 horizontal (0 none), and
  // where on it the pointer holds it.
  struct Drag {
    int axis = 0, grab = 0;
  } drag_;
  ::Window text_win_ = 0;
  bool text_mode_ = true, text_dirty_ = false, text_waiting_ = false, text_done_ = false;
  unsigned text_buttons_ = 0;
  bool key_waiting_ = false;
  int key_result_ = -1;
  uint64_t text_drawn_ms_ = 0;
  std::string text_prompt_;

  Box box_;
  Cursor cross_ = 0, watch_ = 0;
  Cursor type_cursor_[6] = {};
  int input_type_ = -1;
  Cursor input_pointer() const { return input_type_ >= 0 && input_type_ <= 5 ? type_cursor_[input_type_] : cross_; }
  bool busy_ = false;
};

DisplayLostHook& lost_hook() {
  static DisplayLostHook h;
  return h;
}

int display_lost(Display*) {
  std::fflush(stdout);
  std::fprintf(stderr, "tavo32: the X display is gone\n");
  int code = lost_hook() ? lost_hook()() : 10;
  std::exit(code);
}

}  // namespace

void set_display_lost_hook(DisplayLostHook h) { lost_hook() = std::move(h); }

std::unique_ptr<Backend> make_x11_backend(std::string& error) {
  XSetIOErrorHandler(display_lost);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = XDisplayName(nullptr);
    error = std::string("cannot open X display \"") + (name ? name : "") + "\"";
    return nullptr;
  }
  return std::make_unique<X11>(d);
}

bool x11_built() { return true; }

}  // namespace platform::ui
