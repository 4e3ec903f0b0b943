/*
 * Writes the diagnostic log and turns window-message numbers and scroll codes into readable names.
 * init_debug_log() resets the shared state in dbg and fills it from environment switches. All
 * output then passes through dbg_printf(), which drops it while dbg.on is false and opens the file
 * at the first write. trace_window_message() sits on top, choosing a format for each message and
 * falling back on message_name() for the rest.
 */
#include "editor/ui/debuglog.h"

#include <cstdarg>
#include <cstring>
#include <map>

#include "platform/env.h"

namespace editor::ui {

DebugState dbg;

namespace {

// The table is built on the first call and kept for the rest of the run. The numbers have gaps, so
// callers must look them up with find() and allow for a miss.
const std::map<unsigned, const char*>& message_names() {
  static const std::map<unsigned, const char*> names{
      {0, "WM_NULL"}, {1, "WM_CREATE"}, {2, "WM_DESTROY"}, {3, "WM_MOVE"}, {5, "WM_SIZE"}, {6, "WM_ACTIVATE"},
      {7, "WM_SETFOCUS"}, {8, "WM_KILLFOCUS"}, {10, "WM_ENABLE"}, {11, "WM_SETREDRAW"}, {12, "WM_SETTEXT"},
      {13, "WM_GETTEXT"}, {14, "WM_GETTEXTLENGTH"}, {15, "WM_PAINT"}, {16, "WM_CLOSE"}, {17, "WM_QUERYENDSESSION"},
      {18, "WM_QUIT"}, {19, "WM_QUERYOPEN"}, {20, "WM_ERASEBKGND"}, {21, "WM_SYSCOLORCHANGE"}, {22, "WM_ENDSESSION"},
      {24, "WM_SHOWWINDOW"}, {26, "WM_WININICHANGE"}, {27, "WM_DEVMODECHANGE"}, {28, "WM_ACTIVATEAPP"},
      {29, "WM_FONTCHANGE"}, {30, "WM_TIMECHANGE"}, {31, "WM_CANCELMODE"}, {32, "WM_SETCURSOR"},
      {33, "WM_MOUSEACTIVATE"}, {34, "WM_CHILDACTIVATE"}, {35, "WM_QUEUESYNC"}, {36, "WM_GETMINMAXINFO"},
      {38, "WM_PAINTICON"}, {39, "WM_ICONERASEBKGND"}, {40, "WM_NEXTDLGCTL"}, {42, "WM_SPOOLERSTATUS"},
      {43, "WM_DRAWITEM"}, {44, "WM_MEASUREITEM"}, {45, "WM_DELETEITEM"}, {46, "WM_VKEYTOITEM"},
      {47, "WM_CHARTOITEM"}, {48, "WM_SETFONT"}, {49, "WM_GETFONT"}, {50, "WM_SETHOTKEY"}, {51, "WM_GETHOTKEY"},
      {55, "WM_QUERYDRAGICON"}, {57, "WM_COMPAREITEM"}, {65, "WM_COMPACTING"}, {68, "WM_COMMNOTIFY"},
      {70, "WM_WINDOWPOSCHANGING"}, {71, "WM_WINDOWPOSCHANGED"}, {72, "WM_POWER"}, {74, "WM_COPYDATA"},
      {75, "WM_CANCELJOURNAL"}, {78, "WM_NOTIFY"}, {80, "WM_INPUTLANGCHANGEREQUEST"}, {81, "WM_INPUTLANGCHANGE"},
      {82, "WM_TCARD"}, {83, "WM_HELP"}, {84, "WM_USERCHANGED"}, {85, "WM_NOTIFYFORMAT"}, {123, "WM_CONTEXTMENU"},
      {124, "WM_STYLECHANGING"}, {125, "WM_STYLECHANGED"}, {126, "WM_DISPLAYCHANGE"}, {127, "WM_GETICON"},
      {128, "WM_SETICON"}, {129, "WM_NCCREATE"}, {130, "WM_NCDESTROY"}, {131, "WM_NCCALCSIZE"},
      {132, "WM_NCHITTEST"}, {133, "WM_NCPAINT"}, {134, "WM_NCACTIVATE"}, {135, "WM_GETDLGCODE"},
      {160, "WM_NCMOUSEMOVE"}, {161, "WM_NCLBUTTONDOWN"}, {162, "WM_NCLBUTTONUP"}, {163, "WM_NCLBUTTONDBLCLK"},
      {164, "WM_NCRBUTTONDOWN"}, {165, "WM_NCRBUTTONUP"}, {166, "WM_NCRBUTTONDBLCLK"}, {167, "WM_NCMBUTTONDOWN"},
      {168, "WM_NCMBUTTONUP"}, {169, "WM_NCMBUTTONDBLCLK"}, {256, "WM_KEYDOWN"}, {257, "WM_KEYUP"},
      {258, "WM_CHAR"}, {259, "WM_DEADCHAR"}, {260, "WM_SYSKEYDOWN"}, {261, "WM_SYSKEYUP"}, {262, "WM_SYSCHAR"},
      {263, "WM_SYSDEADCHAR"}, {264, "WM_KEYLAST"}, {269, "WM_IME_STARTCOMPOSITION"},
      {270, "WM_IME_ENDCOMPOSITION"}, {271, "WM_IME_COMPOSITION"}, {272, "WM_INITDIALOG"}, {273, "WM_COMMAND"},
      {274, "WM_SYSCOMMAND"}, {275, "WM_TIMER"}, {276, "WM_HSCROLL"}, {277, "WM_VSCROLL"}, {278, "WM_INITMENU"},
      {279, "WM_INITMENUPOPUP"}, {287, "WM_MENUSELECT"}, {288, "WM_MENUCHAR"}, {289, "WM_ENTERIDLE"},
      {306, "WM_CTLCOLORMSGBOX"}, {307, "WM_CTLCOLOREDIT"}, {308, "WM_CTLCOLORLISTBOX"}, {309, "WM_CTLCOLORBTN"},
      {310, "WM_CTLCOLORDLG"}, {311, "WM_CTLCOLORSCROLLBAR"}, {312, "WM_CTLCOLORSTATIC"}, {512, "WM_MOUSEMOVE"},
      {513, "WM_LBUTTONDOWN"}, {514, "WM_LBUTTONUP"}, {515, "WM_LBUTTONDBLCLK"}, {516, "WM_RBUTTONDOWN"},
      {517, "WM_RBUTTONUP"}, {518, "WM_RBUTTONDBLCLK"}, {519, "WM_MBUTTONDOWN"}, {520, "WM_MBUTTONUP"},
      {521, "WM_MBUTTONDBLCLK"}, {528, "WM_PARENTNOTIFY"}, {529, "WM_ENTERMENULOOP"}, {530, "WM_EXITMENULOOP"},
      {531, "WM_NEXTMENU"}, {532, "WM_SIZING"}, {533, "WM_CAPTURECHANGED"}, {534, "WM_MOVING"},
      {536, "WM_POWERBROADCAST"}, {537, "WM_DEVICECHANGE"}, {544, "WM_MDICREATE"}, {545, "WM_MDIDESTROY"},
      {546, "WM_MDIACTIVATE"}, {547, "WM_MDIRESTORE"}, {548, "WM_MDINEXT"}, {549, "WM_MDIMAXIMIZE"},
      {550, "WM_MDITILE"}, {551, "WM_MDICASCADE"}, {552, "WM_MDIICONARRANGE"}, {553, "WM_MDIGETACTIVE"},
      {560, "WM_MDISETMENU"}, {561, "WM_ENTERSIZEMOVE"}, {562, "WM_EXITSIZEMOVE"}, {563, "WM_DROPFILES"},
      {564, "WM_MDIREFRESHMENU"}, {641, "WM_IME_SETCONTEXT"}, {642, "WM_IME_NOTIFY"}, {643, "WM_IME_CONTROL"},
      {644, "WM_IME_COMPOSITIONFULL"}, {645, "WM_IME_SELECT"}, {646, "WM_IME_CHAR"}, {656, "WM_IME_KEYDOWN"},
      {657, "WM_IME_KEYUP"}, {673, "WM_MOUSEHOVER"}, {675, "WM_MOUSELEAVE"}, {768, "WM_CUT"}, {769, "WM_COPY"},
      {770, "WM_PASTE"}, {771, "WM_CLEAR"}, {772, "WM_UNDO"}, {773, "WM_RENDERFORMAT"},
      {774, "WM_RENDERALLFORMATS"}, {775, "WM_DESTROYCLIPBOARD"}, {776, "WM_DRAWCLIPBOARD"},
      {777, "WM_PAINTCLIPBOARD"}, {778, "WM_VSCROLLCLIPBOARD"}, {779, "WM_SIZECLIPBOARD"},
      {780, "WM_ASKCBFORMATNAME"}, {781, "WM_CHANGECBCHAIN"}, {782, "WM_HSCROLLCLIPBOARD"},
      {783, "WM_QUERYNEWPALETTE"}, {784, "WM_PALETTEISCHANGING"}, {785, "WM_PALETTECHANGED"}, {786, "WM_HOTKEY"},
      {791, "WM_PRINT"}, {792, "WM_PRINTCLIENT"}, {856, "WM_HANDHELDFIRST"}, {863, "WM_HANDHELDLAST"},
      {864, "WM_AFXFIRST"}, {895, "WM_AFXLAST"}, {896, "WM_PENWINFIRST"}, {911, "WM_PENWINLAST"}};
  return names;
}

// Only the presence of the variable counts, not its value: a switch set to 0 is still on.
bool env_set(const char* name) { return platform::get_env(name).has_value(); }

}  // namespace

void init_debug_log(const std::string& command_line) {
  // Closing comes before the reset below, which would otherwise overwrite the only pointer to the
  // open file and leak it.
  close_debug_log();
  // The TEST TRACE setting is carried across the reset, because it comes from a command and not
  // from the environment.
  bool test_trace = dbg.test_trace;
  dbg = DebugState{};
  dbg.test_trace = test_trace;
  // TAVO$DEBUG is the master switch. Without it the other variables are not even read and their
  // flags stay false.
  if (!env_set("TAVO$DEBUG")) return;
  dbg.on = true;
  dbg.messages = env_set("TAVO$EVENTS");
  dbg.escape = env_set("TAVO$ESCAPE");
  dbg.trace = env_set("TAVO$TRACE");
  dbg.flush = env_set("TAVO$FLUSH");
  dbg.palette = env_set("TAVO$PALETTE");
  dbg.paint = env_set("TAVO$PAINT");
  dbg.term = env_set("TAVO$TERM");
  dbg.loop = env_set("TAVO$LOOP");
  // This first write is what opens the file, so dbg.on has to be set before it, and TAVO$FLUSH
  // read before it for the opening lines to be flushed too.
  dbg_printf("TAVO %s\n", "version 4.88");
  dbg_printf("debug_on=%d  debug_flush=%d  debug_messages=%d\ndebug_escape=%d  debug_trace=%d  debug_palette=%d\n"
             "debug_paint=%d, debug_term=%d  debug_loop=%d\n",
             dbg.on, dbg.flush, dbg.messages, dbg.escape, dbg.trace, dbg.palette, dbg.paint, dbg.term, dbg.loop);
  dbg_printf("szCmdLine='%s'\n", command_line.c_str());
}

void close_debug_log() {
  if (dbg.file) std::fclose(dbg.file);
  // Clearing the pointer makes a second close harmless. It also means that a later dbg_printf(),
  // with dbg.on still set, opens the file again.
  dbg.file = nullptr;
}

void dbg_printf(const char* fmt, ...) {
  if (!dbg.on) return;
  if (!dbg.file) {
    // Mode "w" empties the file, so reopening after close_debug_log() discards what was logged
    // before.
    dbg.file = std::fopen("tavo.dbg", "w");
    if (!dbg.file) {
      // Without a log the editor goes on; tracing stops.
      dbg.on = false;
      return;
    }
  }
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(dbg.file, fmt, ap);
  va_end(ap);
  // Flushing after each call is slower, but it gets the latest lines out of the stdio buffer even
  // if the program dies straight afterwards.
  if (dbg.flush) std::fflush(dbg.file);
}

// Every result is written into one static buffer, so a second call overwrites the first. Copy the
// text if two names are needed together, and do not call this from several threads at once.
const char* message_name(unsigned n) {
  static char buf[64];
  // Numbers from 1024 up are named by their offset, so 1030 gives WM_USER+6. The table ends at
  // 911, so nothing in it is hidden by this test.
  if (n >= 1024) {
    std::snprintf(buf, sizeof buf, "WM_USER+%d", int(n - 1024));
    return buf;
  }
  auto it = message_names().find(n);
  if (it != message_names().end()) {
    std::snprintf(buf, sizeof buf, "%s", it->second);
    return buf;
  }
  // Numbers below 1024 that the table lacks are shown in hex: 1000 gives Unknown
  // message[0x000003e8].
  std::snprintf(buf, sizeof buf, "Unknown message[0x%08x]", n);
  return buf;
}

const char* scroll_code_name(int code) {
  static const char* const names[9] = {"SB_LINEUP/LEFT",   "SB_LINEDOWN/RIGHT", "SB_PAGEUP/LEFT",
                                       "SB_PAGEDOWN/RIGHT", "SB_THUMBPOSITION", "SB_THUMBTRACK",
                                       "SB_TOP/LEFT",      "SB_BOTTOM/RIGHT",   "SB_ENDSCROLL"};
  static char buf[48];
  // Codes 0 to 8 index the table directly, so its order must not change. These names are literals
  // and stay valid; only the text for an unknown code shares the static buffer.
  if (code >= 0 && code < 9) return names[code];
  std::snprintf(buf, sizeof buf, "Unknown message[%d]", code);
  return buf;
}

void trace_window_message(const std::string& cls, unsigned msg, intptr_t wp, intptr_t lp, const std::string& focus) {
  // Either switch lets the trace through, and the test comes first so that an untraced message
  // costs no formatting. The lines still reach the file only while dbg.on is set.
  if (!dbg.test_trace && !dbg.messages) return;
  const char* c = cls.empty() ? "NULL" : cls.c_str();
  switch (msg) {
    // The size arrives packed in lp, width in the low 16 bits and height in the next 16:
    // 0x02580320 prints as (800,600).
    case 5: dbg_printf("%s:WM_SIZE=(%d,%d)  wParam=%d\n", c, int(lp & 0xffff), int((lp >> 16) & 0xffff), int(wp)); return;
    case 7: dbg_printf("%s:WM_SETFOCUS=%s\n", c, focus.c_str()); return;
    case 8: dbg_printf("%s:WM_KILLFOCUS=%s\n", c, focus.c_str()); return;
    case 258: {
      // Common control characters are spelled out, since printing a raw line feed or backspace
      // would upset the layout of the log. Other characters leave name null and are printed as
      // themselves.
      const char* name = wp == 0 ? "NULL" : wp == 8 ? "BACK_SPACE" : wp == 9 ? "TAB" : wp == 10 ? "LINE_FEED"
                       : wp == 13 ? "ENTER" : wp == 27 ? "ESCAPE" : nullptr;
      if (name) dbg_printf("%s:WM_CHAR=%s   %x\n", c, name, unsigned(lp));
      else dbg_printf("%s:WM_CHAR='%c'   %x\n", c, int(wp), unsigned(lp));
      return;
    }
    // Both parameters are cut to int for printing, so on a 64-bit build only the low 32 bits of a
    // pointer or handle appear.
    default: dbg_printf("%s:%s (%d,%d)\n", c, message_name(msg), int(wp), int(lp));
  }
}

}  // namespace editor::ui
