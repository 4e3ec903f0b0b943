// Every one of the 129 statement keywords as the first word of a statement,
// in design rules and in extraction rules: the rule kind admits it or not, and
// an admitted keyword alone on its line ends as its statement's parser says.
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace keywords_test {

using namespace rc_test;
using rulecomp::kKeywordCount;
using rulecomp::kKeywords;

// kOk and kNotValid are marks and not texts to look for. The test tells them apart by comparing
// pointers, so a table row must use these names; a literal with the same characters may have
// another address and would then be taken for an expected message.
constexpr const char* kOk = "";
constexpr const char* kNotValid = "NOT VALID";
// Unlike the two marks above, this is a real message. It goes to stops_with like the literals in
// the table and has a name because so many rows share it.
constexpr const char* kNotImplemented = "Not implemented.";

// One row of the table: what the compiler does with a keyword when nothing else stands on its
// line. Apart from the two marks, an outcome is the message the run must stop with.
struct Outcome {
  // Repeats the compiler's own spelling, so that the test can prove the row belongs to the keyword
  // of the same number.
  const char* keyword;
  const char* design;      // kOk: read without a stop; kNotValid: refused by the kind
  // Takes the same values as design, for rule kind 1. The two often differ: MAXCOUNT asks for its
  // count in design rules and is refused in extraction rules, while LABEL is the other way round.
  const char* extraction;
};

// The outcome of each keyword alone on a line, in keyword-number order.
const Outcome kOutcomes[kKeywordCount] = {
    {"REM", kNotValid, kNotValid},
    {"NOT", "An operator is not expected at the beginning of a line.",
     "An operator is not expected at the beginning of a line."},
    {"AND", "An operator is not expected at the beginning of a line.",
     "An operator is not expected at the beginning of a line."},
    {"OR", "An operator is not expected at the beginning of a line.",
     "An operator is not expected at the beginning of a line."},
    {"XOR", "An operator is not expected at the beginning of a line.",
     "An operator is not expected at the beginning of a line."},
    {"CONST", "Constant specification missing.", "Constant specification missing."},
    {"INPUT", "The word LAYER was expected.", "The word LAYER was expected."},
    {"OUTPUT", "Layer specification missing.", "Layer specification missing."},
    {"MODIFY", "Layer specification missing.", "Layer specification missing."},
    {"SCRATCH", "The word LAYER was expected.", "The word LAYER was expected."},
    {"LAYER", kNotValid, kNotValid},
    {"LAYERS", kNotValid, kNotValid},
    {"ERRORS", kNotValid, kNotValid},
    {"RENAME", kNotValid, kNotValid},
    {"DELETE", kNotValid, kNotValid},
    {"SHRINK", kNotImplemented, kNotImplemented},
    {"BLOAT", kNotImplemented, kNotImplemented},
    {"MINWIDTH", kNotImplemented, kNotValid},
    {"MINNOTCH", kNotImplemented, kNotValid},
    {"MINSIDE", kNotImplemented, kNotValid},
    {"MINANGLE", kNotImplemented, kNotValid},
    {"MAXANGLE", kNotImplemented, kNotValid},
    {"MINSPACING", kNotImplemented, kNotValid},
    {"DEBUG", "Invalid debug option.", "Invalid debug option."},
    {"PANELX", "Panel size missing.", "Panel size missing."},
    {"PANELY", "Panel size missing.", "Panel size missing."},
    {"RECTANGLES", kNotImplemented, kNotValid},
    {"BADPOLY", "Layer number missing", "Layer number missing"},
    {"GEOMETRY", kNotValid, kNotValid},
    {"MAXCOUNT", "Max error count missing missing", kNotValid},
    {"INCLUDE", "Name of file to include expected.", "Name of file to include expected."},
    {"SKIPPEDPOLY", "Layer number missing", "Layer number missing"},
    {"OFFGRID", kNotImplemented, kNotValid},
    {"NDIV", kNotImplemented, kNotImplemented},
    {"SWAPX", "Swap size not implimented.", "Swap size not implimented."},
    {"SWAPY", "Swap size not implimented.", "Swap size not implimented."},
    {"DETAIL", "Invalid detail option.", kNotValid},
    {"MAXQUAD", kNotImplemented, kNotValid},
    {"TOUCHING", kNotImplemented, kNotImplemented},
    {"BORDER", "Border missing.", "Border missing."},
    {"BLOATANGLE", "Angle missing.", "Angle missing."},
    {"DANGERCELL", "Cell name (or {) expected", "Cell name (or {) expected"},
    {"ERRORLAYER", "Layer number missing", "Layer number missing"},
    {"CONNECT", "Layer name expected.", "Layer name expected."},
    {"LABEL", kNotValid, "Layer specification missing."},
    {"MUST", kNotValid, "\"LABEL\" expected"},
    {"DISJOINT", kNotValid, "Net specification missing."},
    {"UNCONNECTED", kNotValid, "Net specification missing."},
    {"PATHLAYER", kNotValid, "Layer number missing"},
    {"ALLDANGER", kOk, kOk},
    {"CUTRESOLUTION", "Resolution missing.", "Resolution missing."},
    {"SNAP", kNotImplemented, kNotImplemented},
    {"SNAP45", kNotImplemented, kNotImplemented},
    {"ATTACH", "\"TEXT\" expected.", "\"TEXT\" expected."},
    {"PADSIZE", kNotValid, "Pad dimension missing."},
    {"OVERLAPPING", kNotImplemented, kNotImplemented},
    {"STAMP", "Layer name expected.", "Layer name expected."},
    {"ISLANDS", kNotImplemented, kNotImplemented},
    {"LIST", kNotValid, "\"NODES\" expected."},
    {"286ONLY", kOk, kOk},
    {"AAONLY", kOk, kOk},
    {"ENDAA", kOk, kOk},
    {"WARNACUTE", "Layer number missing", "Layer number missing"},
    {"DEVICE", kNotValid, "Device name expected."},
    {"RESISTOR", kNotValid, "There is no RESISTOR keyword yet--use general device statement."},
    {"TRANSISTOR", kNotValid, "Device name expected."},
    {"PINS", kNotValid, "Keyword not expected here.\nBad device cell or subcircuit specifcation above?"},
    {"SUBCIRCUIT", kNotValid, "Subcircuit name expected."},
    {"MINAREA", kNotImplemented, kNotValid},
    {"ALLSAFE", kOk, kOk},
    {"SAFECELL", "Cell name (or {) expected", "Cell name (or {) expected"},
    {"SAVE", kNotValid, "Layer specification missing."},
    {"NOSAVE", kNotValid, "Layer specification missing."},
    {"FLATTEN", "Cell name (or {) expected", "Cell name (or {) expected"},
    {"NOFLATTEN", "Cell name (or {) expected", "Cell name (or {) expected"},
    {"CAPACITOR", kNotValid, "Device name expected."},
    {"DANGERLAYER", "Layer name (or {) expected", "Layer name (or {) expected"},
    {"SAFELAYER", "Layer name (or {) expected", "Layer name (or {) expected"},
    {"BOUNDS", kNotImplemented, kNotImplemented},
    {"ASPECTRATIO", kNotImplemented, kNotImplemented},
    {"ISBOX", kNotImplemented, kNotImplemented},
    {"BRIDGE", "{ expected.", kNotValid},
    {"COMMENT", kNotValid, kOk},
    {"INCELL", kNotValid, kNotValid},
    {"MAXREACH", "Reach missing", "Reach missing"},
    {"MAXBOXREACH", "Reach missing", "Reach missing"},
    {"2ONLY", kOk, kOk},
    {"4ONLY", kOk, kOk},
    {"3ONLY", kOk, kOk},
    {"END3", kOk, kOk},
    {"PDRANTENNALAYER", kNotValid, kNotValid},
    {"PDRGROUNDLAYER", kNotValid, kNotValid},
    {"PDRDEVICELAYER", kNotValid, kNotValid},
    {"AVRATIO", kNotValid, kNotValid},
    {"PVRATIO", kNotValid, kNotValid},
    {"ASRATIO", kNotValid, kNotValid},
    {"PSRATIO", kNotValid, kNotValid},
    {"DEVICELAYER", kNotValid, "Layer number missing"},
    {"SMOOTH", kNotImplemented, kNotImplemented},
    {"DEVICECELL", kNotValid, "Device cell name expected."},
    {"RULESET", "No rule set names found.", kNotValid},
    {"NOECC", kNotValid, kOk},
    {"USECASE", kNotValid, kNotValid},
    {"NOCASE", kNotValid, kNotValid},
    {"MINBORDER", "Border missing.", "Border missing."},
    {"OOPSLAYERS", kNotValid, kNotValid},
    {"NOMASK", kNotValid, kNotValid},
    {"CHECKINPUT", kOk, kOk},
    {"NOCHECKINPUT", kOk, kOk},
    {"NORUL", kOk, kOk},
    {"STOPONMAXCOUNT", kOk, kNotValid},
    {"ALLOWQUICK", kNotValid, kOk},
    {"ISCIRCLE", kNotImplemented, kNotImplemented},
    {"MAXCIRCLEREACH", "Reach missing", "Reach missing"},
    {"HOLEAREAFRACTION", kNotImplemented, kNotImplemented},
    {"MAXSPACING", kNotImplemented, kNotValid},
    {"NODE", kNotValid, kNotImplemented},
    {"SAMEPOLYGON", kNotValid, kNotImplemented},
    {"NOHIERWARNING", kOk, kOk},
    {"AREARATIO", kNotValid, kNotValid},
    {"NOWARNACUTE", kOk, kOk},
    {"MINFILL", kNotImplemented, kNotValid},
    {"PANELVERTICES", "Panel size missing.", "Panel size missing."},
    {"NOPANELS", kOk, kOk},
    {"WIREWIDTH", "Width.", "Width."},
    {"NOLOGACUTE", kOk, kOk},
    {"EXTENT", kNotImplemented, kNotImplemented},
    {"EXTENTIN", kNotImplemented, kNotImplemented},
    {"MINMEMORY", "Memory.", "Memory."},
};

class Keywords : public RuleTest {};

// Checks two things against the hand-written table: the kind bits in the compiler's keyword table
// and what a real compile does. A new keyword needs a row at its own number, and a change to its
// kinds or to its parser's first message needs the row changed too.
TEST_F(Keywords, EveryKeywordIsAdmittedOrRefusedByItsRuleKind) {
  // Each keyword is compiled afresh for both kinds, so one that stops the run cannot keep the
  // following ones from being tried.
  for (int kind : {0, 1}) {
    // The name by which the refusal message calls the rule kind. It must agree with the kind
    // number passed to compile below.
    const char* word = kind == 0 ? "DRC" : "ZARN";
    for (int k = 0; k < kKeywordCount; ++k) {
      const Outcome& o = kOutcomes[k];
      // Rows are matched to keywords by position alone, so one row out of place would shift all
      // that follow. Ending the test here gives one clear failure instead of a long run of
      // misleading ones. A row left out at the end shows up too, because its keyword is then a
      // null pointer and not the expected text.
      ASSERT_STREQ(o.keyword, kKeywords[k].text) << "table order at " << k;
      const char* expected = kind == 0 ? o.design : o.extraction;
      // The kinds field is a set of bits, one for design and one for extraction rules, so a
      // keyword may belong to both, to one or to neither. REM, for example, is in the compiler's
      // table but refused by both kinds.
      const bool admitted = (kKeywords[k].kinds & (kind == 0 ? rulecomp::kD : rulecomp::kE)) != 0;
      // A layer is declared first, so the keyword is met as the start of a second statement. The
      // line ends right after it, which makes a parser that needs more report the first thing it
      // misses.
      Compiled c = compile(std::string("INPUT LAYER 1 A\n") + o.keyword + "\n", kind);
      // Built for every keyword, because it is used both ways: a refused keyword must produce it,
      // and an admitted one that stops must not.
      std::string not_valid = std::string(o.keyword) + " is not a valid " + word + " operation.";
      // A comparison of addresses, which works because the table rows hold the very pointers of
      // the two marks.
      if (expected == kNotValid) {
        // The table bit and the compile are checked separately, so a failure shows whether the
        // kind was entered wrongly or the refusal did not happen.
        EXPECT_FALSE(admitted) << o.keyword;
        EXPECT_TRUE(stops_with(c, not_valid)) << o.keyword << " in " << word;
      } else if (expected == kOk) {
        // These keywords are complete by themselves, such as ALLSAFE or NOPANELS, so the whole
        // text must be read through without a stop.
        EXPECT_TRUE(reads(c)) << o.keyword << " in " << word;
      } else {
        // The keyword got past the check of its kind and its own parser ended the run. CONST
        // alone, for example, must stop with "Constant specification missing."
        EXPECT_TRUE(stops_with(c, expected)) << o.keyword << " in " << word;
        // Makes sure the stop did not come with a refusal by kind as well, which would mean that
        // the keyword was not admitted after all.
        EXPECT_EQ(c.console.find(not_valid), std::string::npos) << o.keyword;
      }
    }
  }
}

TEST_F(Keywords, InnerUnderscoresAreIgnored) {
  // The usual spelling, the plain one, and one with an underscore in the middle of a word, which
  // shows that the position of an inner underscore does not matter.
  for (const char* spelling : {"NO_CHECK_INPUT", "NOCHECKINPUT", "N_O_CHECKINPUT"}) {
    Compiled c = compile(std::string("INPUT LAYER 1 A\n") + spelling + "\n");
    EXPECT_TRUE(reads(c)) << spelling;
    // Reading without a stop is not enough: the setting must also be off, which shows that the
    // spelling was understood as this keyword.
    EXPECT_EQ(rulecomp::params.check_input, 0) << spelling;
  }
  // A leading or trailing underscore is part of the word.
  EXPECT_TRUE(stops_with(compile("_NOCHECKINPUT\n"), "Undeclared layer name or misspelled keyword."));
}

}  // namespace keywords_test
}  // namespace
