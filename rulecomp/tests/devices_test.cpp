// Device statements, their PINS and NAME lines, device cells and subcircuits,
// bridges and area ratios.
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace devices_test {

using namespace rc_test;

// Every rule text in this file starts with these lines, so a body may use WELL, ACTIVE, POLY,
// METAL and MARK as inputs and GATE, SD and RESID as layers already generated. ERRS and S1 are
// declared but nothing here gives them content; the case expecting "Layer was never generated."
// counts on that. Adding or renaming a layer here can change the outcome of several tests at once.
constexpr const char* kHead =
    "INPUT LAYER 1 WELL\nINPUT LAYER 2 ACTIVE\nINPUT LAYER 3 POLY\nINPUT LAYER 4 METAL\n"
    "INPUT LAYER 5 MARK\nOUTPUT LAYER 9 ERRS\nSCRATCH LAYER GATE; SD; RESID; S1\n"
    "GATE = POLY AND ACTIVE\nSD = ACTIVE AND NOT POLY\nRESID = POLY AND MARK\n";

class Devices : public RuleTest {
 protected:
  // Puts the head before the body and ends the last line, so a body needs no closing newline. The
  // kind defaults to 1, extraction rules; the bridge tests pass 0 for design rules. A miss prints
  // the body and lets the next case run, which the loops over case tables rely on.
  void expect_stop(const std::string& body, const char* message, int kind = 1) {
    EXPECT_TRUE(stops_with(compile(std::string(kHead) + body + "\n", kind), message)) << body;
  }
  // Reads the device names the latest compile left in the compiler's shared state, in the order
  // they were stored. A further compile must not come between the one under test and this call.
  std::vector<std::string> device_names() const {
    std::vector<std::string> v;
    for (int32_t k = 0; k < runtime::number_of_items(rulecomp::st.device_names, "t"); ++k) {
      // Room for the longest name allowed, 34 characters, and its terminating null. If the limit
      // on device names is raised, this buffer has to grow with it.
      char n[35];
      runtime::get_item(rulecomp::st.device_names, k, n, "t");
      v.push_back(n);
    }
    return v;
  }
};

TEST_F(Devices, Transistors) {
  // On one line, or in braces over several lines: two actions, three terminals
  // and one pin group of four pins.
  for (const char* body : {"TRANSISTOR N ID = GATE, GATE = POLY, S$D = SD/POLYGON, BULK = WELL",
                           "TRANSISTOR N {\n ID = GATE\n GATE = POLY, S$D = SD/NODE\n BULK = WELL }"}) {
    // This has to be an ASSERT: the actions and the pin list read below mean nothing if the rules
    // did not compile.
    ASSERT_TRUE(reads(compile(std::string(kHead) + body + "\n", 1))) << body;
    // One device statement yields one action of type 29 and one of type 30, so each is looked up
    // by its own type.
    auto d1 = actions_of(29), d2 = actions_of(30);
    ASSERT_EQ(d1.size(), 1u);
    ASSERT_EQ(d2.size(), 1u);
    EXPECT_EQ(int(d1[0].i16(64)), 3);
    EXPECT_EQ(int(d1[0].i16(62)), 1);
    EXPECT_EQ(int(d1[0].i32(88)), 0);  // the pin group goes with the second step
    EXPECT_EQ(int(d2[0].i32(88)), 1);
    // The ID layer brings no pin for a transistor: GATE gives one, S$D gives two because it
    // touches twice, and BULK gives one, so 1 + 2 + 1 = 4.
    EXPECT_EQ(runtime::number_of_items(rulecomp::st.pin_list, "t"), 4);
    // Terminal entries start at byte 116 and take 32 bytes each. S$D is the second terminal, so
    // its touch count, 6 bytes into the entry, lies at 116 + 32 + 6 = 154.
    EXPECT_EQ(int(d1[0].i32(116 + 32 + 6)), 2);  // S$D touches twice
  }
  expect_stop("TRANSISTOR N ID = GATE, GATE = POLY, S$D = SD/POLYGON", "BULK layer not specified.");
  expect_stop("TRANSISTOR N ID = GATE, GATE = POLY, S$D = SD", "/POLYGON or /NODE expected.");
  expect_stop("TRANSISTOR N ID = GATE, GATE = POLY, GATE = POLY", "GATE already specified.");
  expect_stop("TRANSISTOR N ID = GATE, GAUGE = POLY", "Transitor component name (ID, GATE, S$D, or BULK) expected.");
  expect_stop("CAPACITOR C ID = GATE, PX = POLY", "Capicator component name (ID, PLUS  or MINUS) expected.");
  // The second statement is also without its terminals, but the repeated name is what must be
  // reported, so the name has to be checked before the components are.
  expect_stop("CAPACITOR C ID = GATE, PLUS = POLY, MINUS = ACTIVE\nCAPACITOR C ID = SD", "Device name \"C\" has already been used.");
  // 35 letters is the shortest name over the limit of 34.
  expect_stop("TRANSISTOR " + std::string(35, 'N') + " ID = GATE", "Device name more then 34 characters.");
  expect_stop("RESISTOR R", "There is no RESISTOR keyword yet--use general device statement.");
  // A second device on one ID layer warns; an ID layer that is connected stops.
  Compiled c = compile(std::string(kHead) +
                       "CAPACITOR C1 ID = GATE, PLUS = POLY, MINUS = ACTIVE\n"
                       "CAPACITOR C2 ID = GATE, PLUS = POLY, MINUS = ACTIVE\n", 1);
  // Sharing an ID layer is a warning and not a stop, so the compile must succeed and the text is
  // looked for in the console. The two names differ on purpose, since a repeated name would stop
  // the run first.
  ASSERT_TRUE(reads(c));
  EXPECT_NE(c.console.find("C2 devices have the same ID layer as C1 devices."), std::string::npos);
  // The CONNECT stands first, so GATE is already marked as connected when the device statement is
  // read.
  expect_stop("CONNECT GATE\nCAPACITOR C1 ID = GATE, PLUS = POLY, MINUS = ACTIVE",
              "Layer GATE has been used in a connection rule,\nand therefore cannot be used as a device ID layer.");
}

TEST_F(Devices, GeneralDevicesAndTheirPins) {
  // One terminal of range 2 to 3: two combinations, each with its pins and name.
  ASSERT_TRUE(reads(compile(std::string(kHead) +
                            "DEVICE ID = RESID\n METAL 2:3 /POLYGONS\n PINS(2) = RESID METAL \"A\", METAL \"B\"\n"
                            " PINS(3) = RESID METAL \"A\" METAL \"B\" METAL \"C\"\n NAME(2) = R2\n NAME(3) = R3\n}\n",
                            1)));
  // The call to at throws when no action was made, which fails the test instead of reading past
  // the end of an empty vector.
  auto d = actions_of(29).at(0);
  EXPECT_EQ(int(d.i16(94)), 1);   // one variable component
  EXPECT_EQ(int(d.i16(96)), 1);   // terminal 1
  // The range 2:3 allows 3 - 2 + 1 = 2 touch counts, and each one needs its own PINS and NAME
  // line. That gives two pin groups and two names here, and the device number counter below ends
  // at 2 as well.
  EXPECT_EQ(int(d.i32(88)), 2);   // two pin groups
  EXPECT_EQ(int(d.i32(56)), 2);   // two names
  EXPECT_EQ(int(d.u8(92)), 1);    // labeled pins
  // The header gives no name in this text, so both names come from the NAME lines.
  EXPECT_EQ(device_names(), (std::vector<std::string>{"R2", "R3"}));
  EXPECT_EQ(int(d.i16(60)), 1);
  EXPECT_EQ(int(rulecomp::st.device_number_counter), 2);

  // Giving only the pins of count 2 names what is missing.
  Compiled c = compile(std::string(kHead) + "DEVICE R ID = RESID\n METAL 2:3 /POLYGONS\n PINS(2) = RESID METAL METAL\n"
                                            " NAME(2) = R2\n}\n", 1);
  EXPECT_TRUE(stops_with(c, "Run aborted on device specification."));
  // The search text runs on from the heading straight to PINS(3), so it also shows that count 2,
  // which was given in full, is not listed ahead of it.
  EXPECT_NE(c.console.find("For device spec:\nPINS(3) Specification missing.\nNAME(3) Specification missing.\n"),
            std::string::npos) << c.console;
  // Without variable components the name comes from the header.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "DEVICE DIODE ID = RESID\n METAL 1 /POLYGONS\n PINS = METAL RESID\n}\n", 1)));
  EXPECT_EQ(device_names(), std::vector<std::string>{"DIODE"});

  using Case = rc_test::ErrorCase;
  // Each source holds one mistake to be reported, and many break off without the closing brace
  // because the stop comes before it would be read. Pin numbers in messages count the ID layer's
  // pin: in RESID METAL "A" METAL "A" the two equal labels are on pins 2 and 3. A /WIDTH without a
  // count takes both width places, so a second one is refused, whereas with a count of 1 it is the
  // third that is refused.
  const Case cases[] = {
      {"DEVICE D ID = RESID\n METAL 1 /POLYGONS\n}", "PINS specification missing."},
      {"DEVICE ID = RESID\n METAL 1 /POLYGONS\n PINS = RESID METAL\n}", "NAME specification missing."},
      {"DEVICE D ID = RESID\n METAL 1 /POLYGONS\n PINS = RESID METAL\n PINS = RESID METAL\n}",
       "Pins have already been specified."},
      {"DEVICE D ID = RESID\n METAL 3:1 /POLYGONS", "Upper limit is less than lower limit."},
      {"DEVICE D ID = RESID\n METAL 1 /POLYGONS\n METAL 1 /POLYGONS", "Layer name used in more than one component."},
      {"DEVICE D ID = RESID\n METAL 1", "/POLYGON or /NODE not specified."},
      {"DEVICE D ID = RESID\n METAL /POLYGONS", "Touch count, /WIDTH, or /AREA expected."},
      {"DEVICE D ID = RESID\n METAL 1 /POLYGONS\n PINS = RESID POLY\n}", "Layer is not part of device."},
      {"DEVICE D ID = RESID\n METAL 1 /POLYGONS\n PINS = RESID RESID\n}", "Layer RESID has already been specified."},
      {"DEVICE D ID = RESID\n METAL 2 /POLYGONS\n PINS = RESID METAL \"A\" METAL \"A\"\n}",
       "Pins 2 and 3 have the same label."},
      {"DEVICE D ID = RESID\n METAL 2 /POLYGONS\n PINS = RESID METAL \"A\" METAL\n}",
       "This should be followed by a label, because previous pin(s) on layer METAL are labeled."},
      {"DEVICE D ID = RESID\n METAL 2 /NODES\n PINS = RESID METAL \"A\" METAL \"B\"\n}",
       "Labeled pins cannot be used on a layer where touching nodes"},
      {"DEVICE D ID = RESID\n METAL /WIDTH\n POLY /WIDTH\n}", "WIDTH component already specified."},
      {"DEVICE D ID = RESID\n METAL 1 /WIDTH\n POLY 1 /WIDTH\n WELL 1 /WIDTH\n}", "WIDTH components already specified."},
      {"DEVICE D ID = RESID\n METAL 3 /WIDTH\n}", "/WIDTH may only be used with touch count 1 or 2"},
      {"DEVICE D ID = RESID\n METAL 1 /AREA\n POLY 1 /AREA\n}", "AREA component already specified."},
      {"DEVICE D ID = RESID\n METAL 1 /WIDTH\n PINS = RESID METAL\n}", "Only one of two WIDTH components are specified."},
      {"DEVICE D ID = RESID WIDTH = 1\n METAL 1 /POLYGONS\n PINS = RESID METAL\n}",
       "You must specify a WIDTH component if you specify length, width, or L/W of the ID polygon."},
      {"DEVICE D ID = RESID GROUP\n", "Invalid key word."},
      {"DEVICE D COLOUR = 2", "ID or ERR or WIDTH or LENGTH or LBYW expected."},
      {"DEVICE D\n}", "ID layer not specified."},
      {"DEVICE D ID = RESID\n METAL 1 /POLYGONS\n POLY 1 /POLYGONS\n WELL 1 /POLYGONS\n ACTIVE 1 /POLYGONS\n"
       " GATE 1 /POLYGONS\n SD 1 /POLYGONS\n MARK 1 /POLYGONS\n ERRS 1 /POLYGONS\n S1 1 /POLYGONS\n",
       "Layer was never generated."},
  };
  for (const Case& k : cases) expect_stop(k.source, k.message);
  // The width components: one terminal touching twice, or two touching once.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "DEVICE D ID = RESID\n METAL /WIDTH, EPS = 0.01\n PINS = RESID METAL METAL\n}\n", 1)));
  auto w = actions_of(29).at(0);
  // Bytes 66 and 68 hold the terminals that supply the two width components. METAL touches twice
  // here and is the first terminal, so both places say 1.
  EXPECT_EQ(int(w.i16(66)), 1);
  EXPECT_EQ(int(w.i16(68)), 1);
  EXPECT_EQ(w.f64(76), 0.01);
  ASSERT_TRUE(reads(compile(std::string(kHead) + "DEVICE D ID = RESID\n METAL 1 /WIDTH\n POLY 1 /WIDTH\n PINS = RESID METAL POLY\n}\n", 1)));
  // The rules were compiled again, so the action must be fetched anew; the old copy still
  // describes the one-terminal device. METAL and POLY now supply one width each, giving terminals
  // 1 and 2.
  w = actions_of(29).at(0);
  EXPECT_EQ(int(w.i16(66)), 1);
  EXPECT_EQ(int(w.i16(68)), 2);
}

TEST_F(Devices, TheNumberOfCombinationsIsBounded) {
  // Each range 0:99 allows 100 touch counts, so two of them make 100 * 100 = 10000 combinations,
  // well over the bound of 1000. PINS(1,1) takes one count for each variable component.
  expect_stop("DEVICE D ID = RESID\n METAL 0:99 /POLYGONS\n POLY 0:99 /POLYGONS\n PINS(1,1) = RESID\n}",
              "Device D has more than 1000 combinations of touch counts.");
}

TEST_F(Devices, CellsAndSubcircuits) {
  ASSERT_TRUE(reads(compile(std::string(kHead) +
                            "SUBCIRCUIT RAM, CELLS = RAM* /VALUELAYER = 0\n"
                            "DEVICE_CELL PAD, CELL = PAD_*|IO* /VALUE_LAYER = METAL /PINS = { METAL \"IN\"\n METAL OUT }\n"
                            "DEVICE_CELL BOND, CELL = BOND /VALUE_LAYER = 0 /SAFE /PINFORMAT = 3 METAL \"P%_IN\"\n"
                            "DEVICE_CELL PCT, CELL = PCT /VALUE_LAYER = 0 /PINFORMAT = 1 METAL \"%%X%\"\n", 1)));
  std::vector<rulecomp::rf::SubcktRecord> r(4);
  // The records stand in the order of the four statements, so r[0] is RAM, r[1] PAD, r[2] BOND and
  // r[3] PCT.
  for (int k = 0; k < 4; ++k) runtime::get_item(rulecomp::st.subckts, k, &r[size_t(k)], "t");
  EXPECT_EQ(int(r[0].pin_count), 0);
  EXPECT_EQ(int(r[0].value_layer), 0);
  EXPECT_EQ(int(r[1].pin_count), 2);
  EXPECT_EQ(int(r[1].pattern), 1);
  EXPECT_EQ(int(r[1].value_layer), layer_number("METAL"));
  // With /PINFORMAT the pins are described by a label pattern and not listed one by one, so there
  // is no first pin and the index is -1.
  EXPECT_EQ(int(r[2].first_pin), -1);
  EXPECT_EQ(int(r[2].safe), 1);
  // The single "%" splits the label pattern: "P%_IN" leaves "P" before it and "_IN" after it.
  EXPECT_STREQ(runtime::get_text_holder(r[2].label_prefix), "P");
  EXPECT_STREQ(runtime::get_text_holder(r[2].label_suffix), "_IN");
  // A doubled "%%" stands for a literal percent sign, so "%%X%" has one real split point, at its
  // end, and the prefix is "%X".
  EXPECT_STREQ(runtime::get_text_holder(r[3].label_prefix), "%X");
  // Nothing follows the split point, and an empty suffix is kept as 0 instead of a text handle, so
  // the number itself is compared.
  EXPECT_EQ(int(r[3].label_suffix), 0);
  // Device cells that follow each other take consecutive device numbers.
  EXPECT_EQ(int(r[1].device_number) + 1, int(r[2].device_number));

  using Case = rc_test::ErrorCase;
  // The long device cell name has 26 letters and 9 digits, 35 characters, one over the limit. Of
  // the two repeated subcircuits, one reuses the name with other cells and the other reuses the
  // cells under another name, so each check is reached by itself.
  const Case cases[] = {
      {"DEVICE_CELL RAM, CELLS = RAM* /PINFORMAT = 1 METAL P%", "Value layer not sepcified."},
      {"SUBCIRCUIT RAM, CELLS = RAM*", "Unexpected end of device specification."},
      {"SUBCIRCUIT RAM, CELLS = RAM* /SAFE", "Not a valid subcircuit option."},
      {"SUBCIRCUIT RAM, CELLS = RAM* /VALUELAYER = 0\nSUBCIRCUIT RAM, CELLS = ROM /VALUELAYER = 0",
       "Subcircuit name \"RAM\" has already been used."},
      {"SUBCIRCUIT RAM, CELLS = RAM* /VALUELAYER = 0\nSUBCIRCUIT ROM, CELLS = RAM* /VALUELAYER = 0",
       "Subcircuit \"RAM\" has an identical cell specification."},
      {"DEVICE_CELL ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789, CELL = X /VALUE_LAYER = 0 /PINFORMAT = 1 METAL P%",
       "Device cell name more then 34 characters."},
      {"DEVICE_CELL P, CELL = X /VALUE_LAYER = 0 /PINFORMAT = 1 METAL PIN", "does not contain a \"%\""},
      {"DEVICE_CELL P, CELL = X /VALUE_LAYER = 0 /PINFORMAT = 1 METAL P%A%", "contains more than one \"%\""},
      {"DEVICE_CELL P, CELL = X /VALUE_LAYER = 0 /PINS = ", "Pins not specified."},
      {"DEVICE_CELL P, CELL = X /COLOUR", "Invalid DEVICE CELL specification keyword."},
      {"DEVICE_CELL P X", "\"CELL\" or \"CELLS\" expected."},
  };
  for (const Case& k : cases) expect_stop(k.source, k.message);
}

TEST_F(Devices, Bridges) {
  ASSERT_TRUE(reads(compile(std::string(kHead) +
                            "ALLSAFE\nBRIDGE { BRIDGE = METAL, POSTS = POLY, WIDTH = 1:2, LENGTH = 3\n"
                            " L/W = 3/2 : 4, ISBRIDGE = ERRS }\n", 0)));
  auto b1 = actions_of(36), b2 = actions_of(37);
  ASSERT_EQ(b1.size(), 1u);
  ASSERT_EQ(b2.size(), 1u);
  // A bridge is worked out in two steps, and the output layer ERRS belongs to the second; the
  // first must carry none.
  EXPECT_EQ(int(b1[0].out_layer_2), 0);
  EXPECT_EQ(int(b2[0].out_layer_2), layer_number("ERRS"));
  // A limit may be an expression: 3/2 is evaluated to 1.5, and the range then runs from 1.5 at
  // byte 324 to 4 at byte 332.
  EXPECT_EQ(b2[0].f64(324), 1.5);
  EXPECT_EQ(b2[0].f64(332), 4.0);
  EXPECT_EQ(int(b2[0].i16(132)), layer_number("POLY"));
  EXPECT_EQ(int(b2[0].i32(138)), 2);
  // Both steps must carry the same number here. It is compared between the two and not with a
  // fixed value, which this test leaves open.
  EXPECT_EQ(int(b1[0].i16(146)), int(b2[0].i16(146)));
  Compiled c = compile(std::string(kHead) + "BRIDGE { BRIDGE = METAL, POSTS = POLY, LENGTH = 3, ISBRIDGE = ERRS }\n", 0);
  EXPECT_TRUE(stops_with(c, "Error in BRIDGE specification."));
  // The missing parameter is named on the console, while the stop itself has a general message, so
  // the two are checked apart.
  EXPECT_NE(c.console.find("Bridge WIDTH not specified."), std::string::npos);
  expect_stop("BRIDGE { BRIDGE = METAL, POSTS = METAL }", "BRIDGE and POSTS set to the same layer.", 0);
  expect_stop("BRIDGE { SPAN = 3 }", "\"}\" or bridge parameter keyword expected.", 0);
}

}  // namespace devices_test
}  // namespace
