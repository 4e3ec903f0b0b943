// Layer declarations and the layer table: editor layer numbers, clashes,
// IN_CELL selections, MODIFY layers, versions and the limits.
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace layers_test {

using namespace rc_test;

// Small rule sources are compiled and the layer table they leave behind is then read through
// layer_named and layer_number. The table, the counts and the argument flags are global state of
// the compiler, so every expectation about them describes the latest compile and must come before
// the next one. Sources that are meant to fail are judged by the message that stops them, and
// warnings by the console text kept in the Compiled result.
class Layers : public RuleTest {};

// The index k is not checked against editor_layer_count, so callers pass only positions the
// declaration filled.
int16_t editor_layer(const rulecomp::LayerRecord& r, int k) { return r.id.editor_layers[k]; }

TEST_F(Layers, EditorLayerNumbers) {
  Compiled c = compile("INPUT LAYER 0 BOX\nOUTPUT LAYER 0 NOWHERE\nINPUT LAYER %3 ARG\n"
                       "INPUT LAYER 1+2+3+4+1001 FIVE\n");
  ASSERT_TRUE(reads(c));
  // Input layer 0 is stored as 256, which keeps it apart from a layer without any editor layer. A
  // written 256 is refused in the cases below.
  EXPECT_EQ(editor_layer(layer_named("BOX"), 0), 256);
  // An output to layer 0 goes nowhere: the record stays, but with no editor layer and without the
  // output flag.
  EXPECT_EQ(int(layer_named("NOWHERE").id.editor_layer_count), 0);
  EXPECT_EQ(int(layer_named("NOWHERE").id.is_output), 0);
  // An argument is stored as its negated number, so %3 becomes -3, and its use is flagged under
  // index 3.
  EXPECT_EQ(editor_layer(layer_named("ARG"), 0), -3);
  EXPECT_EQ(int(rulecomp::st.argument_used[3]), 1);
  EXPECT_EQ(int(layer_named("FIVE").id.editor_layer_count), 5);
  EXPECT_EQ(editor_layer(layer_named("FIVE"), 4), 1001);
  EXPECT_STREQ(rulecomp::layer_name_with_editor_layers(layer_number("FIVE")), "FIVE[1+2+3+4+1001]");

  using Case = rc_test::ErrorCase;
  // Each source is compiled alone, so a clash arises only within one entry. TEXT and ID numbers
  // occupy input layer numbers too. The length cases sit one past their limits: a 32-character
  // layer name against 31, a 33-character cell name against 32.
  const Case cases[] = {
      {"INPUT LAYER 1+2+3+4+5+6 SIX", "At most 5 TAVO layers my be combined on input."},
      {"INPUT LAYER %0 X", "Illegal parameter number."},
      {"INPUT LAYER %10 X", "Illegal parameter number."},
      {"INPUT LAYER 256 X", "Illegal layer number."},
      {"MODIFY LAYER 0 X", "Illegal layer number."},
      {"OUTPUT LAYER 1000 X", "Illegal layer number."},
      {"INPUT LAYER X", "Layer number expected."},
      {"INPUT LAYER 1 A\nOUTPUT LAYER 1 B", "Input layer number 1 has already been specified."},
      {"INPUT LAYER 1 A TEXT 7\nOUTPUT LAYER 7 B", "Input layer number 7 has already been specified."},
      {"INPUT LAYER 1 A ID 8\nMODIFY LAYER 8 B", "Input layer number 8 has already been specified."},
      {"INPUT LAYER 1 A; 2 A", "Layer name has already been specified."},
      {"INPUT LAYER 1 ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", "A layer name must be at most 31 characters."},
      {"INPUT LAYER 1 A B", "Semi-colon (or nothing) expected."},
      {"INPUT 1 A", "The word LAYER was expected."},
      {"OUTPUT BLUE LAYER 1 A", "The word LAYER or a layer output type was expected."},
      {"INPUT LAYER", "Layer specification missing."},
      {"INPUT LAYER { }", "No layer specification found."},
      {"OUTPUT LAYER 9 R INCELL X Y", "Semi-colon (or nothing) expected."},
      {"OUTPUT LAYER 9 NOT INCELL X Y", "INCELL can only be used with INPUT layers."},
      {"INPUT LAYER 1 NOT A", "\"INCELL\" expected"},
      {"INPUT LAYER 1 NOT INCELL X A INCELL Y B", "Only one IN_CELL specification can be used after an "
                                                  "initial NOT"},
      {"INPUT LAYER 1 INCELL X.Y A", "The character '.' is not allowed in a cell name."},
      {"INPUT LAYER 1 INCELL ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567 A", "The cell name is too long."},
      {"INPUT LAYER 1 INCELL X@MAIN A", "The character '@' is not allowed in a cell name."},
      {"DEVICE_LAYER 3\nINPUT LAYER 3 A", "Layer 3 is reserved for device masks"},
  };
  for (const Case& k : cases) EXPECT_TRUE(stops_with(compile(std::string(k.source) + "\n", 1), k.message)) << k.source;

  // Clashes that only warn: two input layers, and an input on a MODIFY layer.
  c = compile("INPUT LAYER 1 A\nINPUT LAYER 1 B\nOUTPUT LAYER 9 X\nOUTPUT LAYER 9 Y\n");
  ASSERT_TRUE(reads(c));
  EXPECT_NE(c.console.find("Layer number 1 is also an input layer."), std::string::npos);
  c = compile("MODIFY LAYER 4 M\nINPUT LAYER 4 N\n");
  ASSERT_TRUE(reads(c));
  EXPECT_NE(flat(c.console).find("Layer number 4 is also a MODIFY layer-- an output and copy of an input will "
                                 "go to the same layer."),
            std::string::npos);
  // 32-character alternatives of a cell name, wildcards not counted; @MAIN
  // as a whole alternative.
  EXPECT_TRUE(reads(compile("INPUT LAYER 1 INCELL ABCDEFGHIJKLMNOPQRSTUVWXYZ123456* A\n")));
  // The lower-case @main is accepted as well.
  EXPECT_TRUE(reads(compile("INPUT LAYER 1 INCELL @MAIN|X A; 2 INCELL @main B\n")));
}

TEST_F(Layers, InCellSelections) {
  // Each name makes a layer of its own, also when several share one editor layer: three on 5, two
  // on 6 and one on 7 give the six counted below.
  ASSERT_TRUE(reads(compile("INPUT LAYER 5 INCELL P* VA INCELL Q VB NOT REST TEXT 9\n"
                            "INPUT LAYER 6 INCELL R WA INCELL S WB\n"
                            "INPUT LAYER 7 NOT INCELL T OTHER\n")));
  EXPECT_EQ(rulecomp::tables.layer_count, 6);
  const auto& va = layer_named("VA");
  const auto& vb = layer_named("VB");
  const auto& rest = layer_named("REST");
  // The selection counts from 1 within the declaration's own cell specifications; 0 marks the NOT
  // layer, which takes what P* and Q leave over.
  EXPECT_EQ(int(va.id.cell_spec_selected), 1);
  EXPECT_EQ(int(vb.id.cell_spec_selected), 2);
  EXPECT_EQ(int(rest.id.cell_spec_selected), 0);
  // All three layers point to the same run of two specifications, and TEXT 9, written after the
  // last name, holds for the earlier ones too.
  for (const auto* r : {&va, &vb, &rest}) {
    EXPECT_EQ(int(r->id.cell_spec_first), 0);
    EXPECT_EQ(int(r->id.cell_spec_count), 2);
    EXPECT_EQ(int(r->id.text_layer), 9);
  }
  // Specifications of all declarations share one list: P* and Q take entries 0 and 1, so R starts
  // at 2.
  EXPECT_EQ(int(layer_named("WA").id.cell_spec_first), 2);
  EXPECT_EQ(layer_number("WA") + 1, layer_number("WB"));
  const auto& other = layer_named("OTHER");
  // An initial NOT adds nothing to that list; its one cell name is held as a text of its own.
  EXPECT_EQ(int(other.id.cell_spec_count), 0);
  EXPECT_STREQ(runtime::get_text_holder(other.id.cell_spec_single), "T");
  // The suffix tells apart layers with the same editor number: B for the second selection, ~ for
  // the remainder.
  EXPECT_STREQ(rulecomp::layer_name_with_editor_layers(layer_number("VB")), "VB[5B]");
  EXPECT_STREQ(rulecomp::layer_name_with_editor_layers(layer_number("REST")), "REST[5~]");
}

TEST_F(Layers, ListsAndModifyLayers) {
  // Braces over several lines, ';' between items, a missing '}' at the end.
  ASSERT_TRUE(reads(compile("INPUT LAYERS {\n 1 A; 2 B\n 3 C\n}\nSCRATCH LAYERS { S1\n S2")));
  EXPECT_EQ(rulecomp::tables.layer_count, 5);
  ASSERT_TRUE(reads(compile("MODIFY LAYER 8 M\n")));
  // The count starts afresh with each compile. One MODIFY declaration makes two layers, the output
  // M and the input M`IN, both for editor layer 8.
  EXPECT_EQ(rulecomp::tables.layer_count, 2);
  const auto& m = layer_named("M");
  const auto& in = layer_named("M`IN");
  EXPECT_EQ(int(m.id.is_output), 1);
  EXPECT_EQ(int(m.id.is_input), 0);
  EXPECT_EQ(int(in.id.is_input), 1);
  EXPECT_EQ(editor_layer(in, 0), 8);
  // The declaration alone also produces the action that copies M`IN to M; no statement asks for
  // it.
  auto a = actions();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(int(a[0].opcode), 2);
  EXPECT_EQ(int(a[0].in_layer_1), layer_number("M`IN"));
  EXPECT_EQ(int(a[0].out_layer), layer_number("M"));
}

TEST_F(Layers, VersionsOfARewrittenLayer) {
  // S1 is read in a later pass (the width check), then written again: the
  // earlier contents become S1`0 and what read them reads S1`0.
  Compiled c = compile("INPUT LAYER 1 A\nINPUT LAYER 2 B\nOUTPUT LAYER 9 R\nOUTPUT LAYER 10 Q\n"
                       "SCRATCH LAYER S1\nALLSAFE\n"
                       "S1 = A AND B\nR = MIN_WIDTH(S1, 1)\nS1 = A OR B\nQ = S1\n");
  ASSERT_TRUE(reads(c));
  int v = layer_number("S1`0");
  // Layer number 0 means that the name was not found.
  ASSERT_NE(v, 0);
  // Opcodes 16, 4 and 5 are the width check, the AND and the OR. The AND was recorded before S1
  // was rewritten, so its output must be renumbered together with the check's input, or the check
  // would read the OR's result.
  auto width = actions_of(16).at(0);
  EXPECT_EQ(int(width.in_layer_1), v);
  auto ands = actions_of(4).at(0);
  EXPECT_EQ(int(ands.out_layer), v);
  auto ors = actions_of(5).at(0);
  // The last contents keep the plain name, so statements after the rewrite need no change.
  EXPECT_EQ(int(ors.out_layer), layer_number("S1"));
  EXPECT_EQ(int(layer_named("S1").s.version_count), 1);
}

TEST_F(Layers, TheLayerLimit) {
  // The closing brace is left off so that the same text serves both compiles: exactly 5000 layers,
  // then one more.
  std::string source = "SCRATCH LAYERS {\n";
  for (int k = 1; k <= 5000; ++k) source += " L" + std::to_string(k) + "\n";
  EXPECT_TRUE(reads(compile(source + "}\n")));
  EXPECT_EQ(rulecomp::tables.layer_count, 5000);
  Compiled c = compile(source + " EXTRA\n}\n");
  EXPECT_TRUE(stops_with(c, "Run terminated."));
  EXPECT_NE(flat(c.console).find("You are only allowed 5000 layers. (This includes layers generated by the "
                                 "program.) Layer \"EXTRA\", defined on line 5002, exceeds the limit."),
            std::string::npos);
}

}  // namespace layers_test
}  // namespace
