// The fill-density check R = MIN_FILL { A, fraction, parameters }: at least
// the fraction of every checking window must be covered by layer A; the
// windows tile a box inside margins.
#include <cstring>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// The order of these values matters. The edge loops and offsets[] need kLeftMargin to
// kBottomMargin to stay 1 to 4, and k - kXP needs kXP to kTextSize to stay in a row. A new word
// also changes the count 15 passed to match_keyword and the size of given.
enum FillWord {
  kLeftMargin = 1, kRightMargin, kTopMargin, kBottomMargin, kMargin, kXP, kYP, kDX, kDY,
  kTextSize, kTavo, kExtentIn, kSelf, kExtent, kShowPanels
};
// Entry 0 is a filler, because a match result of 0 is handled as "no such word". The texts also
// appear in messages.
const char* const kFillWords[] = {"",       "LEFTMARGIN", "RIGHTMARGIN", "TOPMARGIN",
                                  "BOTTOMMARGIN", "MARGIN", "XP",        "YP",
                                  "DX",     "DY",         "TEXTSIZE",    "TAVO",
                                  "EXTENTIN", "SELF",     "EXTENT",      "SHOWPANELS"};
// Indexed by FillWord for the four edges. Entry 0 stands in for MARGIN, whose own value 5 lies
// past the end.
const char* const kEdgeNames[] = {"All edges", "Left", "Right", "Top", "Bottom"};

}  // namespace

// The layer and the fraction come first in fixed order, then keywords in any order up to the
// closing brace. Checks that need several keywords wait until after the loop.
void parse_min_fill(Action* a) {
  delim_token('{');
  token_record t;
  a->in_layer_1 = int16_t(layer_operand(&t, 1, "Input layer expected."));
  optional_delimiter(',');
  token_record f;
  double fraction = number_operand(&f, "Fill in fraction expected.");
  optional_delimiter(',');
  // Written as a negated test so that a NaN is refused as well as 0; exactly 1.0 passes.
  if (!(fraction > 0) || fraction > 1)
    report_token_error(&f, "Fill in fraction must be greater than zero, less than or equal 1.0");
  a->set_f64(act::kFillFraction, fraction);
  // Indexed by FillWord, so slot 0 is unused. The box words are tracked by box_given instead.
  bool given[16] = {};
  bool box_given = false;
  token_record w;
  for (;;) {
    if (!get_token_across_lines(&w)) abort_run("Unexpected end of file");
    if (w.type == DELIMITER && w.text[0] == '}') break;
    // Only one comma is skipped between operands, so in "A, 0.5,, TAVO" the second comma arrives
    // here, gets 0 and is reported.
    int k = w.type == DELIMITER ? 0 : match_keyword(0, 0, w.text, 15, kFillWords);
    if (k < 0) report_token_error(&w, "Ambiguous key word.");
    if (k == 0) report_token_error(&w, "Specification expected.");
    switch (k) {
      case kTavo: case kExtentIn: case kSelf:
        a->set_u8(act::kFillBox, uint8_t(k == kTavo ? 1 : k == kExtentIn ? 2 : 3));
        box_given = true;
        break;
      case kExtent: {
        // Box code 4 is the one choice that needs a second layer, kept in in_layer_2.
        a->set_u8(act::kFillBox, 4);
        box_given = true;
        optional_delimiter('=');
        token_record l;
        a->in_layer_2 = int16_t(layer_operand(&l, 1, "Input layer expected."));
        break;
      }
      case kShowPanels:
        a->set_u8(act::kShowPanels, 1);
        break;
      case kLeftMargin: case kRightMargin: case kTopMargin: case kBottomMargin: case kMargin: {
        // MARGIN and the single edges exclude each other in either order.
        if (k == kMargin) {
          for (int e = kLeftMargin; e <= kBottomMargin; ++e)
            if (given[e]) report_token_error(&w, "%s already specified.", kEdgeNames[e]);
        } else if (given[kMargin]) {
          report_token_error(&w, "%s already specified.", kEdgeNames[k]);
        }
        if (given[k]) report_token_error(&w, "%s already specified.", kEdgeNames[k == kMargin ? 0 : k]);
        given[k] = true;
        optional_delimiter('=');
        token_record v;
        double margin = number_operand(&v, "Margin expected.");
        if (margin < 0) report_token_error(&v, "Margin must be >= 0");
        static const int offsets[] = {0, act::kLeftMargin, act::kRightMargin, act::kTopMargin,
                                      act::kBottomMargin};
        if (k == kMargin) {
          // MARGIN is spread over the four edge fields, so the action looks the same whichever
          // form was used. The edge flags stay false, which is why the completeness test below
          // asks for MARGIN first.
          for (int e = 1; e <= 4; ++e) a->set_f64(offsets[e], margin);
        } else {
          a->set_f64(offsets[k], margin);
        }
        break;
      }
      case kXP: case kYP: case kDX: case kDY: case kTextSize: {
        static const char* const names[] = {"XP", "YP", "DX", "DY", "TEXT SIZE"};
        static const int offsets[] = {act::kWindowX, act::kWindowY, act::kStepX, act::kStepY,
                                      act::kFillTextSize};
        // DX, for example, is 8, and 8 - 6 gives entry 2, the X step.
        const int i = k - kXP;
        if (given[k]) report_token_error(&w, "%s already specified.", kFillWords[k]);
        given[k] = true;
        optional_delimiter('=');
        token_record v;
        double value = number_operand(&v, "%s expected.", names[i]);
        if (value < 0) report_token_error(&v, "%s must be >= 0", names[i]);
        a->set_f64(offsets[i], value);
        // A window is no wider than the step from one window to the next.
        if ((k == kXP || k == kDX) && given[kXP] && given[kDX] &&
            a->f64(act::kWindowX) > a->f64(act::kStepX))
          report_token_error(&v, "XP must be <= DX");
        // Tested when the later of the two arrives, so their order is free: YP = 50 followed by DY
        // = 40 fails at DY, while equal values pass.
        if ((k == kYP || k == kDY) && given[kYP] && given[kDY] &&
            a->f64(act::kWindowY) > a->f64(act::kStepY))
          report_token_error(&v, "YP must be <= DY");
        break;
      }
      // Reached only if a word is added to the table without a case here.
      default:
        abort_run("Internal error parsfill--1");
    }
    optional_delimiter(',');
  }
  // Missing margins and missing window values are both listed before the single error at the end.
  bool incomplete = false;
  const bool any_edge = given[kLeftMargin] || given[kRightMargin] || given[kTopMargin] || given[kBottomMargin];
  const bool all_edges = given[kLeftMargin] && given[kRightMargin] && given[kTopMargin] && given[kBottomMargin];
  // Giving no margin at all is accepted; giving only LEFTMARGIN and TOPMARGIN lists Right and
  // Bottom as missing.
  if (!given[kMargin] && any_edge && !all_edges) {
    print_log_and_console("Either all margins or no margins must be specified.\n");
    for (int e = kLeftMargin; e <= kBottomMargin; ++e)
      if (!given[e]) print_log_and_console("%s margin not specified.\n", kEdgeNames[e]);
    incomplete = true;
  }
  const bool any_window = given[kXP] || given[kYP] || given[kDX] || given[kDY];
  const bool all_windows = given[kXP] && given[kYP] && given[kDX] && given[kDY];
  if (any_window && !all_windows) {
    print_log_and_console("All or none of XP, YP, DX, DY must be specified.\n");
    for (int e = kXP; e <= kDY; ++e)
      if (!given[e]) print_log_and_console("%s margin not specified.\n", kFillWords[e]);
    incomplete = true;
  }
  if (!box_given) {
    // At this point w holds the closing brace. Leaving out the box is only a warning, and code 1,
    // TAVO, is filled in below.
    report_token_warning(&w, "The type of box to be checked was not specified.");
    print_log_and_console("Choices are:\n\n");
    print_wrapped_text(1, run.log_stream, "%s",
                       "     TAVO: The TAVO cell bounding box.  This is the default.");
    print_wrapped_text(1, run.log_stream, "%s",
                       "     EXTENT_IN: A bounding box formed by all INPUT layers mentioned in the "
                       "rules.  Text and lines are not considered.");
    print_log_and_console("     SELF: The bounding box of layer %s\n", layer_name(a->in_layer_1));
    print_wrapped_text(1, run.log_stream, "%s",
                       "     EXTENT [=] <layer name>: the bounding box of some other layer.\n");
    print_wrapped_text(1, run.log_stream, "%s", "     See the rules specifications for details.");
    a->set_u8(act::kFillBox, 1);
  }
  if (incomplete) report_token_error(&w, "MIN_FILL specification incomplete.");
  params.extent_used = 1;
}

}  // namespace rulecomp
