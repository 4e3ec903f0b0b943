/*
 * Holds the digitising grid and the spacer, and runs the commands that change, journal and undo
 * them. Each command parses its arguments into a copy of the current values and stores the copy
 * only at the end, so a rejected argument leaves the settings as they were. SNAP and RESOLUTION
 * share one set of values and both store through set_snap_resolution, which keeps the old set for
 * undo, passes part of the new one to db::settings and recomputes the grid origins. The spacer has
 * its own values and undo copy, stored through set_spacer.
 */
#include "editor/ui/snap.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/layers.h"
#include "editor/database/settings.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/view.h"

namespace editor::ui {

SnapState snap;
SpacerState spacer;

namespace {

constexpr int32_t kMaxStep = 10000000;

// Judges the token read last, so it is only meaningful straight after a read from the scanner.
bool is_number_token() { return sc.token_class == kInteger || sc.token_class == kReal; }

double user(int32_t v) { return double(v) / session_div(); }

std::string pair_text(int32_t x, int32_t y) { return "(" + format_units(x) + "," + format_units(y) + ")"; }

void journal_snap_part() {
  journal_append("ANGLE=%d  ", snap.v.angle);
  journal_append("STEP=%s", pair_text(snap.v.step_x, snap.v.step_y).c_str());
  journal_append("  OFFSET=%s", format_coord(snap.v.off_x, snap.v.off_y).c_str());
}

void journal_resolution_part() {
  journal_append("STEP=%s", pair_text(snap.v.res_x, snap.v.res_y).c_str());
  journal_append("  MODE=%s", snap.v.hard ? "HARD" : "SOFT");
}

// The next keyword of the table; a number (where one may stand) counts as
// the keyword STEP (token 1) and is left to be read.  0 at the end.
int keyword_or_step(const KeywordTable& table, bool number_allowed) {
  int t = xget_keyword(table, kKeyword, "");
  if (sc.token_class == kEnd) return 0;
  if (number_allowed && is_number_token()) {
    sc.push_back = true;
    return 1;
  }
  // The token's class is checked before t, so a string or symbol gets a different message from a
  // word that is not in the table.
  if (sc.token_class != kWord) error("Expected keyword");
  if (t <= 0) error("Unrecognizable keyword");
  return t;
}

// The remainder of a negative number is negative in C++, so m is added and the remainder taken
// again: -50 with m 250 gives -50, then 200. A modulus of zero or less gives 0 instead of
// dividing.
int32_t mod_positive(int32_t a, int32_t m) { return m > 0 ? ((a % m) + m) % m : 0; }

}  // namespace

// Also drops the undo copies. The grid origins stay at zero until update_snap_origins runs, and
// db::settings is not touched.
void reset_snap() {
  snap = SnapState{};
  spacer = SpacerState{};
}

// Adds half a step so that rounding down finds the nearest grid point, and half a pixel to measure
// from the pixel's centre. With the box at 0, step 250 and one unit per dot the origin is 125.5,
// so 120 units on gives 245.5 and rounds to 0, while 130 gives 255.5 and rounds to 250. It reads
// the view, so it has to run again when the view changes.
void update_snap_origins() {
  double half_pixel = view.units_per_dot / 2;
  snap.origin[0] = view.box[0] + snap.v.res_x / 2.0 + half_pixel;
  snap.origin[1] = view.box[1] + snap.v.res_y / 2.0 + half_pixel;
  snap.origin[2] = view.box[0] + snap.v.step_x / 2.0 + half_pixel;
  snap.origin[3] = view.box[1] + snap.v.step_y / 2.0 + half_pixel;
  // The smaller step must cover at least 1.5 dots: at scale 0.01 a step of 250 is 2.5 dots and
  // shows, one of 100 is 1 dot and does not.
  snap.snap_visible = view.cur.scale * std::min(snap.v.step_x, snap.v.step_y) >= 1.5;
}

void set_snap_resolution(const SnapValues& in) {
  SnapValues v = in;
  // The resolution is a divisor below, so it is raised to 1 before the remainders are taken.
  if (v.res_x < 1) v.res_x = 1;
  if (v.res_y < 1) v.res_y = 1;
  // One bad axis resets both: with resolution 50, steps 250 and 120 both become 50, because 120
  // leaves 20.
  if (v.step_x < v.res_x || v.step_y < v.res_y || v.step_x % v.res_x || v.step_y % v.res_y) {
    v.step_x = v.res_x;
    v.step_y = v.res_y;
  }
  if (v.off_x % v.res_x || v.off_y % v.res_y) v.off_x = v.off_y = 0;
  // Undo is one level deep. Since the current values are saved here, undoing a second time brings
  // back what the first undo removed.
  snap.undo = snap.v;
  snap.v = v;
  // Brings the offsets into 0 to step - 1, so -50 on a step of 250 becomes 200.
  snap.reduced_x = mod_positive(v.off_x, v.step_x);
  snap.reduced_y = mod_positive(v.off_y, v.step_y);
  db::settings.resolution = v.res_x;
  db::settings.resolution_hard = v.hard;
  db::settings.snap_step = v.step_x;
  update_snap_origins();
}

void exec_snap_cmd() {
  static const KeywordTable kSnapKeywords{{1, "STEP"}, {2, "ANGLE"}, {3, "OFFSET"}};
  SnapValues v = snap.v;
  bool first = true;
  for (;;) {
    // A bare number stands for STEP only as the first argument; later on it is an error.
    int t = keyword_or_step(kSnapKeywords, first);
    if (t == 0) break;
    first = false;
    switch (t) {
      case 1: {
        xget_token(kEmptyTable, kKeyword, "~snap size");
        if (!is_number_token()) error("Expected snap step value(s)");
        sc.push_back = true;
        v.step_x = get_distance_arg(0, kMaxStep, "~snap size");
        // A single number sets both axes. The next token is only peeked at and pushed back, so
        // that the loop still sees a keyword or the end of the command.
        v.step_y = v.step_x;
        xget_token(kEmptyTable, kKeyword, "");
        sc.push_back = true;
        if (is_number_token()) v.step_y = get_distance_arg(0, kMaxStep, "~y-direction snap size");
        for (int32_t s : {v.step_x, v.step_y}) {
          int32_t r = s == v.step_x ? v.res_x : v.res_y;
          // A step below the resolution passes here and is raised to it after the loop. With
          // resolution 50, 30 becomes 50, 250 is taken and 120 is refused.
          if (s >= r && s % r)
            error("SNAP STEP=%.*f must be an integer times RESOLUTION=%.*f", util.decimals, user(s), util.decimals,
                  user(r));
        }
        break;
      }
      case 2: {
        int a = get_int_arg(0, 90, "snap angle");
        if (a != 0 && a != 45 && a != 90) error("Snap angle must be 0, 45, or 90 degrees");
        v.angle = a;
        break;
      }
      case 3: {
        std::vector<Point> pts;
        get_coordinates_arg(-kPosition, pts, false);
        v.off_x = pts[0].x;
        v.off_y = pts[0].y;
        if (v.off_x % v.res_x)
          error("X-OFFSET=%.*f must be an integer times RESOLUTION=%.*f", util.decimals, user(v.off_x),
                util.decimals, user(v.res_x));
        if (v.off_y % v.res_y)
          error("Y-OFFSET=%.*f must be an integer times RESOLUTION=%.*f", util.decimals, user(-v.off_y),
                util.decimals, user(v.res_y));
        break;
      }
    }
  }
  if (v.step_x < v.res_x) v.step_x = v.res_x;
  if (v.step_y < v.res_y) v.step_y = v.res_y;
  // Checked after the loop because STEP and ANGLE may come in either order, and after the raising
  // above because that can change whether the steps are equal.
  if (v.angle == 45 && v.step_x != v.step_y) error("X and Y snap steps must be equal when snap angle is 45 degrees");
  set_snap_resolution(v);
  journal_append("SNAP  ");
  journal_snap_part();
  journal_append("\n!  RESOLUTION  ");
  journal_resolution_part();
  translate_image(true);
}

void exec_resolution_cmd() {
  static const KeywordTable kResKeywords{{1, "STEP"}, {2, "MODE"}, {3, "HARD"}, {4, "SOFT"}};
  static const KeywordTable kModes{{3, "HARD"}, {4, "SOFT"}};
  SnapValues v = snap.v;
  // -1 means that no step was given, as when only the mode changes; a given 0 becomes 1.
  int32_t res = -1;
  for (;;) {
    int t = keyword_or_step(kResKeywords, true);
    if (t == 0) break;
    if (t == 1) {
      res = get_distance_arg(0, kMaxStep, "resolution");
      if (res == 0) res = 1;
    } else if (t == 2) {
      int m = xget_keyword(kModes, kKeyword, "resolution mode (HARD or SOFT)");
      if (sc.token_class != kWord || m <= 0) error("Expected HARD or SOFT keyword");
      v.hard = m == 3;
    } else {
      v.hard = t == 3;
    }
  }
  // A new resolution resets step and offset even where the old ones would fit: going from 50 to 10
  // turns a step of 250 into 10. Repeating the present resolution keeps them.
  if (res > 0 && (res != v.res_x || res != v.res_y)) {
    v.res_x = v.res_y = res;
    v.step_x = v.step_y = res;
    v.off_x = v.off_y = 0;
  }
  set_snap_resolution(v);
  journal_append("RESOLUTION  ");
  journal_resolution_part();
  journal_append("\n!  SNAP  ");
  journal_snap_part();
  translate_image(true);
}

void undo_snap_cmd() {
  // Resolution and snap are restored together, whichever of the two commands made the change.
  SnapValues previous = snap.undo;
  set_snap_resolution(previous);
  journal_append("! SNAP  ");
  journal_snap_part();
  journal_append(";\n! RESOLUTION  ");
  journal_resolution_part();
}

// ---- SPACER ------------------------------------------------------------------------------------

namespace {

void set_spacer(const SpacerValues& v) {
  spacer.undo = spacer.v;
  spacer.v = v;
  journal_append("SPACER %s  SPACE=%s  TRACK_LAYERS=%s  STYLE=%d", v.on ? "ON" : "OFF", format_units(v.spacing).c_str(),
                 v.track_layers ? "ON" : "OFF", v.style);
}

}  // namespace

// Takes three forms: nothing toggles the spacer, a lone number sets the spacing and turns it on,
// and otherwise keywords are read until the end.
void exec_spacer_cmd() {
  static const KeywordTable kSpacerKeywords{{1, "ON"},      {1, "YES"},    {1, "ENABLED"}, {2, "OFF"},
                                            {2, "NO"},      {2, "DISABLED"}, {3, "TRACK_LAYERS"},
                                            {4, "SPACING"}, {4, "SPACE"},  {5, "LAYER"},   {6, "STYLE"}};
  SpacerValues v = spacer.v;
  int t = xget_keyword(kSpacerKeywords, kKeyword, "");
  if (sc.token_class == kEnd) {
    v.on = !v.on;
    set_spacer(v);
    return;
  }
  if (is_number_token()) {
    sc.push_back = true;
    v.spacing = get_distance_arg(0, kMaxStep, "spacing");
    v.on = true;
    expect_end_of_command();
    set_spacer(v);
    return;
  }
  // The first token was read only to tell the forms apart, so it goes back for the loop to read.
  sc.push_back = true;
  for (;;) {
    t = xget_keyword(kSpacerKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword");
    switch (t) {
      case 1: v.on = true; break;
      case 2: v.on = false; break;
      case 3: {
        v.track_layers =
            get_on_off_keyword("^Enable layer tracking (Y or N)?", "Expected ON/ENABLED/YES or OFF/DISABLED/NO keyword");
        break;
      }
      case 4: v.spacing = get_distance_arg(0, kMaxStep, "spacing"); break;
      case 5: {
        xget_token(kEmptyTable, kLayerNameType, "layer name or number or * for default layer");
        int n;
        if (sc.token_class == kStar) n = db::lt.current;
        else if (sc.token_class == kInteger && sc.int_value >= 0 && sc.int_value <= 255) n = sc.int_value;
        else if (sc.token_class == kName || sc.token_class == kString) {
          n = match_name(sc.name_text, kLayerName);
          if (n < 0) error("Layer name not in use");
        } else {
          error("Expected layer name or number or * for default layer");
        }
        // Tested after the lookup, so that * or a name that leads to layer 0 is refused as well.
        if (n == 0) error("LAYER 0 cannot be used to set the SPACING parameter");
        // The spacing is copied now; a later change to the layer does not reach the spacer.
        v.spacing = db::lt.layers[n].spacing;
        break;
      }
      case 6: v.style = get_int_arg(1, 4, "style number"); break;
      default: error("Unrecognizable keyword");
    }
  }
  set_spacer(v);
}

void undo_spacer_cmd() {
  journal_append(" ! ");
  // The copy is needed: set_spacer takes a reference and overwrites spacer.undo before reading it,
  // so passing spacer.undo itself would restore nothing.
  SpacerValues previous = spacer.undo;
  set_spacer(previous);
}

}  // namespace editor::ui
