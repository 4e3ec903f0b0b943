/*
 * Turns a wanted centre and scale into a view that fits the window and the drawing limits, and
 * runs the VIEW command on top of that. Callers change view.cur; compute_view_window then corrects
 * it, hands the fixed-point scale and the box to the kernels, and goes on through
 * update_view_thresholds to update_view_filter, so a later stage reads what an earlier one stored.
 * exec_view_cmd gathers the changes of its keywords in view.cur and fits them once at the end. A
 * saved window whose scale is 0 counts as not set.
 */
#include "editor/ui/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/geometry.h"
#include "editor/database/kernels.h"
#include "editor/database/layers.h"
#include "editor/database/store.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/palette.h"
#include "editor/ui/snap.h"

namespace editor::ui {

ViewState view;

namespace {

constexpr double kLargest = 250000000.0;
constexpr int32_t kLimit = db::kDrawingLimit;

// Scale at which 2 * kLargest units span the window height less one dot: 601 dots give 600 /
// 500000000 = 0.0000012 dots per unit. The second form keeps the result above zero for a height of
// 0 or 1.
double smallest_scale() { return bip.height > 1 ? (bip.height - 1) / (2 * kLargest) : 1.0 / (2 * kLargest); }

int32_t fit_length(int dots) {
  // The smallest length that scales to at least this many dots.
  // ceil(dots / scale) with the fixed-point scale, then checked.
  int64_t fixed = db::kview.view_scale;
  // Starts one below the rounded-up quotient and lets the loop step up until the kernel's own
  // scaling agrees. For 800 dots at fixed scale 1073742 (about 0.004) the quotient rounds up to
  // 200000, so the search starts at 199999.
  int64_t l = fixed > 0 ? ((int64_t(dots) << 28) + fixed - 1) / fixed - 1 : 0;
  if (l < 0) l = 0;
  while (l < 2 * int64_t(kLimit) && db::asmScaleLength(int32_t(l)) < dots) ++l;
  return int32_t(std::min<int64_t>(l, 2 * int64_t(kLimit)));
}

// Returns the low end of a span around centre, shifting the span instead of shortening it where it
// would cross a limit. centre is rewritten to the middle of the placed span, so it may differ from
// what was asked. length must not exceed 2 * kLimit, which fit_length ensures.
int32_t place_axis(double& centre, int32_t length) {
  double c = centre;
  // Clamped while still a double, since a huge centre would not fit int32_t after rounding.
  int32_t r = c > kLargest ? kLimit : c < -kLargest ? -kLimit : int32_t(std::lround(c));
  int64_t lo = int64_t(r) - length / 2;
  if (lo + length > kLimit) lo = int64_t(kLimit) - length;
  if (lo < -kLimit) lo = -kLimit;
  centre = double(lo + length / 2);
  return int32_t(lo);
}

}  // namespace

// The derived fields fall back to their defaults too (box and width are 0), so compute_view_window
// has to run before they are used.
void reset_view() { view = ViewState{}; }

void compute_view_window() {
  if (bip.width == 0 || bip.height == 0) return;
  double s = view.cur.scale;
  double smallest = smallest_scale();
  // The negated test also sends a NaN scale to the smallest one, along with zero and negative
  // scales.
  if (!(s >= smallest)) {
    s = smallest;
  } else {
    s = std::min(s, 4.0);
    int32_t res = db_resolution();
    // Zooming in stops when the window is four resolution steps wide. With 800 dots and a
    // resolution of 1000 units the scale is held at 800 * 0.25 / 1000 = 0.2, which shows 4000
    // units.
    if (res > 0 && res > bip.width / (s * 4.000001)) s = bip.width * 0.25 / res;
  }
  int32_t fixed = int32_t(std::lround(s * 268435456.0));
  if (fixed < 1) fixed = 1;
  // Must be stored before the fit_length calls below, which read it. The scale is then taken back
  // from the rounded value, so that units_per_dot and the box match what the kernels use.
  db::kview.view_scale = fixed;
  s = fixed / 268435456.0;
  view.cur.scale = s;
  view.units_per_dot = 1.0 / s;
  view.width = fit_length(bip.width);
  view.height = fit_length(bip.height);
  int32_t x0 = place_axis(view.cur.x, view.width);
  int32_t y0 = place_axis(view.cur.y, view.height);
  view.box[0] = x0;
  view.box[1] = y0;
  view.box[2] = x0 + view.width;
  view.box[3] = y0 + view.height;
  std::memcpy(db::kview.view_box, view.box, sizeof view.box);
  view.windows[12] = view.cur;
  set_top_transform(view.box);
  update_view_thresholds();
}

// Turns dot sizes into database units, dropping fractions. At 250 units per dot fill_skip is 62,
// thin_wire 83, fill_wire 125 and min_text 1750.
void update_view_thresholds() {
  double u = view.units_per_dot;
  view.fill_skip = int32_t(u / 4);
  view.thin_wire = int32_t(u / 3);
  view.fill_wire = int32_t(u / 2);
  view.corner_tolerance = int32_t(0.71 * u + 1);
  view.solid_wire = int32_t(u);
  view.min_text = int32_t(std::min(7 * u, 2e9));
  view.three_dots = int32_t(std::min(std::ceil(3 * u), 2e9));
  // 8000 * u leaves the int32_t range above about 268000 units per dot, so it is capped before the
  // cast.
  view.far_dots = int32_t(std::min(8000 * u, 2e9));
  view.fill_budget = 0;
  update_snap_origins();
  compute_grids();
  update_view_filter();
}

void update_view_filter() {
  int depth = display_cell_depth();
  // limit_scale is in dots per user unit, so the scale per database unit is multiplied by
  // session_div() first. The limits take hold strictly below limit_scale.
  if (view.limit_on && view.cur.scale * session_div() < view.limit_scale) {
    view.small_filter = true;
    view.cell_depth = std::min(depth, view.limit_depth);
    // The larger of the two size limits wins: 2 dots at 2500 units per dot make 5000 units, which
    // overrides a limit_units of 3000.
    view.min_size = std::max<int32_t>(int32_t(std::lround(view.limit_dots * view.units_per_dot)), view.limit_units);
    view.all_layers_shown = true;
    for (int l = 0; l < 256; ++l) {
      view.layer_shown[l] = !view.layer_hidden[l];
      if (view.layer_hidden[l]) view.all_layers_shown = false;
    }
  } else {
    view.small_filter = false;
    view.cell_depth = depth;
    view.min_size = 0;
    std::fill(std::begin(view.layer_shown), std::end(view.layer_shown), 1);
    view.all_layers_shown = true;
  }
  set_frame_settings(pal.outline_depth != 0 || view.cell_depth == 0);
}

void view_resized() {
  // Without this a zero scale would be raised to the smallest one, leaving the view zoomed fully
  // out.
  if (view.cur.scale == 0) view.cur.scale = 0.004;
  compute_view_window();
}

bool get_data_box(int32_t out[4], int kind) {
  if (!db::store_ready()) return false;
  // Starts inside out, so the first record counted sets all four sides. If none counts, out is
  // left untouched.
  int32_t b[4] = {kLimit, kLimit, -kLimit, -kLimit};
  bool any = false;
  db::for_each_level_record([&](uint8_t* r) {
    uint8_t st = r[1];
    if (st & kBlankedMark) return;  // blanked: not shown
    // Either of the two status bits is enough here, while kind 40 needs 0x20. Other kinds take
    // every record that is not blanked.
    if (kind == 16 && !(st & 0x30)) return;
    if (kind == 40 && !(st & 0x20)) return;
    any = true;
    b[0] = std::min(b[0], db::rec_i32(r, 8));
    b[1] = std::min(b[1], db::rec_i32(r, 12));
    b[2] = std::max(b[2], db::rec_i32(r, 16));
    b[3] = std::max(b[3], db::rec_i32(r, 20));
  });
  if (any) std::memcpy(out, b, sizeof b);
  return any;
}

// ---- VIEW ----------------------------------------------------------------------------------

namespace {

// Codes start at 1 because the parser loops treat 0 and below as an unknown word. Synonyms such as
// ON and YES share one code.
enum {
  kBoxKw = 1, kCenterKw, kScaleKw, kMoveKw, kInKw, kOutKw, kNorthKw, kSouthKw, kEastKw, kWestKw, kOnKw, kOffKw,
  kSaveKw, kWindowKw, kHomeKw, kLastKw, kAllKw, kSelectKw, kLimitKw
};
const KeywordTable kViewKeywords{
    {kBoxKw, "BOX"},       {kCenterKw, "CENTER"}, {kScaleKw, "SCALE"},   {kMoveKw, "MOVE"},     {kInKw, "IN"},
    {kOutKw, "OUT"},       {kNorthKw, "NORTH"},   {kSouthKw, "SOUTH"},   {kEastKw, "EAST"},     {kWestKw, "WEST"},
    {kOnKw, "ON"},         {kOnKw, "YES"},        {kOnKw, "ENABLED"},    {kOffKw, "OFF"},       {kOffKw, "NO"},
    {kOffKw, "DISABLED"},  {kSaveKw, "SAVE"},     {kWindowKw, "WINDOW"}, {kHomeKw, "HOME"},     {kLastKw, "LAST"},
    {kAllKw, "ALL"},       {kSelectKw, "SELECT"}, {kLimitKw, "LIMIT"}};
const KeywordTable kSaveKeywords{{1, "LAST"}, {2, "IN"}, {3, "WINDOW"}};
const KeywordTable kLimitKeywords{{1, "SCALE"}, {2, "ON"},    {2, "YES"},   {2, "ENABLED"}, {3, "OFF"},
                                  {3, "NO"},    {3, "DISABLED"}, {4, "DOTS"}, {5, "DEPTH"}, {6, "UNITS"},
                                  {7, "LAYERS"}, {7, "SHOW_LAYERS"}};

// Rounds input to the three decimals the journal prints, so that a replayed command gets the same
// value.
double thousandths(double v) { return std::round(v * 1000.0) / 1000.0; }

// Centres on b and takes the tighter axis. In an 800 by 600 window a box of 4000 by 2000 units,
// counting the + 1, gives min(0.2, 0.3) = 0.2. The + 1 keeps a single point from dividing by zero,
// and the doubles keep wide boxes from overflowing. b must have its low corner first.
void fit_box(const int32_t b[4], double factor) {
  view.cur.x = (double(b[0]) + b[2]) / 2;
  view.cur.y = (double(b[1]) + b[3]) / 2;
  view.cur.scale = factor * std::min(bip.width / (double(b[2]) - b[0] + 1), bip.height / (double(b[3]) - b[1] + 1));
}

void journal_box(const int32_t b[4]) {
  journal_coord(b[0], b[3]);
  journal_coord(b[2], b[1]);
}

}  // namespace

void exec_view_cmd() {
  view.in_view_cmd = true;
  // Clears the flag on each way out, exceptions included; while it is set log_view_change does
  // nothing.
  struct Guard {
    ~Guard() { view.in_view_cmd = false; }
  } guard;
  ViewSnapshot before = view.cur;
  bool limit_before = view.small_filter;
  int depth_before = view.cell_depth;
  int32_t min_before = view.min_size;
  bool moved = false, limit_given = false, layers_given = false, first_box = false;
  int drawing = -1;
  // Kept for two uses: undoing a LIMIT that hides all layers, and giving the redraw the box shown
  // before the command.
  ViewState saved = view;
  journal_append("VIEW");
  bool first = true;
  for (;;) {
    int t = xget_keyword(kViewKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword");
    if (t <= 0) error("Unrecognizable keyword");
    if (first && t == kBoxKw) first_box = true;
    first = false;
    journal_append(" %s", keyword_text(kViewKeywords, t));
    switch (t) {
      case kBoxKw: {
        std::vector<Point> pts;
        get_coordinates_arg(kBox, pts, false);
        int32_t b[4] = {pts[0].x, pts[0].y, pts[1].x, pts[1].y};
        journal_box(b);
        fit_box(b, 1.0);
        moved = true;
        break;
      }
      case kCenterKw: {
        std::vector<Point> pts;
        get_coordinates_arg(kPosition, pts, false);
        journal_coord(pts[0].x, pts[0].y);
        view.cur.x = pts[0].x;
        view.cur.y = pts[0].y;
        moved = true;
        break;
      }
      case kScaleKw: {
        double v = thousandths(get_real_arg(0, 100000, "view scale in dots per user unit"));
        if (v < 0.001) v = 0.001;
        journal_append("=%.3f", v);
        view.cur.scale = v / session_div();
        moved = true;
        break;
      }
      case kMoveKw: {
        Point d = get_displacement_arg(0);
        journal_coord(d.x, d.y);
        view.cur.x -= d.x;
        view.cur.y -= d.y;
        moved = true;
        break;
      }
      case kInKw: case kOutKw: {
        double f = thousandths(get_real_arg(0.001, 1000000, "view factor"));
        // A factor below 1 is an increment: IN 0.5 enlarges by 1.5. The direction comes from the
        // keyword alone.
        if (f < 1) f += 1;
        if (f == std::floor(f)) journal_append(" %ld", long(f));
        else journal_append(" %.3f", f);
        if (t == kInKw) view.cur.scale *= f;
        else view.cur.scale /= f;
        moved = true;
        break;
      }
      // Half-window steps use the size from before the command, because width and height are not
      // refitted until all keywords are read.
      case kNorthKw: view.cur.y -= view.height / 2.0; moved = true; break;
      case kSouthKw: view.cur.y += view.height / 2.0; moved = true; break;
      case kEastKw: view.cur.x += view.width / 2.0; moved = true; break;
      case kWestKw: view.cur.x -= view.width / 2.0; moved = true; break;
      case kOnKw: drawing = 1; break;
      case kOffKw: drawing = reading_from_console() ? 1 : 0; break;
      case kSaveKw: {
        bool last = false;
        // Skips LAST, IN and WINDOW in any order; the first other token is pushed back to be read
        // as the window number.
        for (;;) {
          int s = xget_keyword(kSaveKeywords, kKeyword, "");
          if (sc.token_class == kWord && s == 1) {
            last = true;
            continue;
          }
          if (sc.token_class == kWord && s > 1) continue;
          sc.push_back = true;
          break;
        }
        int n = get_int_arg(1, 9, "window number");
        if (last && view.windows[0].scale != 0) {
          view.windows[n] = view.windows[0];
          journal_append(" LAST");
        } else {
          // Saves the view as it was when the command began, not the result of keywords before
          // SAVE.
          view.windows[n] = before;
        }
        journal_append(" IN WINDOW %d", n);
        break;
      }
      case kWindowKw: {
        int n = get_int_arg(1, 9, "window number");
        journal_append(" %d", n);
        if (view.windows[n].scale == 0) error("Window uninitialized");
        view.cur = view.windows[n];
        moved = true;
        break;
      }
      case kHomeKw: case kLastKw: {
        const ViewSnapshot& w = view.windows[t == kHomeKw ? 11 : 0];
        if (w.scale != 0) view.cur = w;
        moved = true;
        break;
      }
      case kAllKw: case kSelectKw: {
        int32_t b[4];
        if (get_data_box(b, t == kAllKw ? 15 : 16)) fit_box(b, 0.95);
        moved = true;
        break;
      }
      case kLimitKw: {
        limit_given = true;
        for (;;) {
          int l = xget_keyword(kLimitKeywords, kKeyword, "");
          if (sc.token_class == kEnd) {
            sc.push_back = true;
            break;
          }
          if (sc.token_class != kWord || l <= 0) {
            // A word that is no LIMIT keyword but is a VIEW keyword ends the list and goes back to
            // the outer loop. LIMIT keywords are tried first, so ON after LIMIT switches the
            // limits, not the drawing.
            if (sc.token_class == kWord && l <= 0 && search_list(int(std::strlen(sc.name_text)), sc.name_text, kViewKeywords, nullptr, kTakeFirst) > 0) {
              sc.push_back = true;
              break;
            }
            error(sc.token_class == kWord ? "Unrecognizable keyword" : "Expected keyword");
          }
          switch (l) {
            case 1: view.limit_scale = thousandths(get_real_arg(0, 100, "limit scale in dots per user unit")); break;
            case 2: view.limit_on = true; break;
            case 3: view.limit_on = false; break;
            case 4: view.limit_dots = get_int_arg(0, 10, "size of smallest visible object in dots"); break;
            case 5: view.limit_depth = std::min(get_int_arg(0, 100, "limit depth"), 48); break;
            case 6: view.limit_units = get_int_arg(0, 1000000, "size of smallest visible object in units"); break;
            case 7: {
              uint8_t mask[256];
              db::get_layer_list_arg(mask, false);
              bool any = false;
              for (int i = 0; i < 256; ++i) {
                view.layer_hidden[i] = !(mask[i] & 1);
                if (mask[i] & 1) any = true;
              }
              if (!any) {
                // layer_hidden is already overwritten at this point, so the whole state is put
                // back before the error.
                view = saved;
                error("All layers turned off.");
              }
              layers_given = true;
              break;
            }
          }
        }
        journal_append(" %s SCALE=%.3f DEPTH=%d DOTS=%d ", view.limit_on ? "ON" : "OFF", view.limit_scale,
                       view.limit_depth, view.limit_dots);
        journal_append("UNITS=%d", view.limit_units);
        if (layers_given) {
          uint8_t mask[256];
          for (int i = 0; i < 256; ++i) mask[i] = view.layer_hidden[i] ? 0 : 1;
          db::journal_layer_list(" SHOW_LAYERS ", mask, 1);
        }
        break;
      }
    }
  }
  // compute_view_window reaches update_view_filter itself, so a limit change needs the direct call
  // only when the view did not move.
  if (moved) compute_view_window();
  else if (limit_given) update_view_filter();
  if (drawing >= 0) xset_view_off(drawing ? 0 : 1);
  bool centre_changed = !(view.cur == before);
  // A new layer list forces the redraw by itself, since none of the compared values reflects it.
  if (centre_changed || view.small_filter != limit_before || view.cell_depth != depth_before ||
      view.min_size != min_before || layers_given) {
    if (centre_changed) {
      // The old view becomes LAST, so repeating VIEW LAST switches between two views.
      view.windows[0] = before;
      if (!first_box) {
        journal_append("\n! box =");
        journal_box(view.box);
      }
    }
    redraw_after_view_change(saved.box);
  } else if (bip.redraw_flags & 0x20) {
    translate_image(true);
  }
}

// Journals view changes made outside the VIEW command. The first call just records a starting
// point; later ones write the box if the view differs from the last one recorded, and that
// recorded view becomes LAST.
void log_view_change() {
  if (view.in_view_cmd) return;
  if (view.cur == view.journaled) return;
  if (view.journaled_once) {
    journal_append("~`VIEW BOX ");
    journal_box(view.box);
    view.windows[0] = view.journaled;
  }
  view.journaled_once = true;
  view.journaled = view.cur;
}

}  // namespace editor::ui
