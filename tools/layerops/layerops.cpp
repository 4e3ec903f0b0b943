// layerops: writes a small rule source file that performs one layer
// operation -- a boolean combination of two layers, a merge of every layer,
// a bloat or shrink, or the masking of every layer by one -- for the editor's
// command files that prepare a checker run.
#include "tools/layerops/layerops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"
#include "tools/common/outdir.h"

namespace {

struct BoolOp {
  const char* name;
  int inputs;
  bool confined;  // the result is confined to layer 0
  const char* rule;
};

const BoolOp kBoolOps[] = {
    {"a_and_b", 2, false, "c = a and b"},
    {"a_and_not_b", 2, false, "c = a and not b"},
    {"a_or_b", 2, false, "c = a or b"},
    {"a_xor_b", 2, false, "c = a xor b"},
    {"not_a", 1, true, "c = not a"},
    {"a_or_not_b", 2, true, "c = a or not b"},
    {"not_a_or_not_b", 2, true, "c = not a or not b"},
    {"not_a_and_not_b", 2, true, "c = not a and not b"},
    {"a_xor_not_b", 2, true, "c = a xor not b"},
};

bool same(const std::string& a, const char* b) {
  std::string x = a, y = b;
  tools::to_upper_case(x);
  tools::to_upper_case(y);
  return x == y;
}

[[noreturn]] void stop(const std::string& msg) {
  std::printf("\n%s\n", msg.c_str());
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

// Digits, optionally a '.' and more digits, at least one digit in all.
bool decimal_number(const std::string& s) {
  int digits = 0, dots = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c == '.' && dots == 0) ++dots;
    else return false;
  }
  return digits > 0;
}

[[noreturn]] void failed(const std::string& op) {
  std::printf("\nFAILED: Bad operation name: '%s'\n", op.c_str());
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

}  // namespace

int layerops_main(int argc, char** argv) {
  tools::reset_console();
  if (argc < 2) {
    std::printf("\nLAYEROPS is normally called by BOOLOP.CMD, MERGEOP.CMD, etc. to \ngenerate .RUL files.\n");
    return 10;
  }
  std::string type = argv[1];
  int need = 0;
  if (same(type, "BOOL")) need = 5;
  else if (same(type, "MERGE")) need = 4;
  else if (same(type, "BLOAT") || same(type, "SHRINK")) need = 5;
  else if (same(type, "MASK")) need = 6;
  else stop(tools::format("Invalid type code (argv[1]=%s)", type.c_str()));
  if (argc != need) stop("Incorrect argument count.");

  std::string rule_file = argv[2];
  std::string cut = argv[3];
  if (!decimal_number(cut)) stop(tools::format("Bad cut_resolution (argv[3]=%s)", cut.c_str()));
  std::string text = "all_safe\nbad_poly=0\nwarn_acute=0\n";
  text += tools::format("cut_resolution=%s\n", cut.c_str());
  if (same(type, "BOOL")) {
    const BoolOp* op = nullptr;
    for (const BoolOp& o : kBoolOps)
      if (same(argv[4], o.name)) op = &o;
    if (!op) failed(argv[4]);
    text += op->inputs == 1 ? "input layer %1 a;\n" : "input layer %1 a; %2 b;\n";
    if (op->confined) text += "input layer 0 bb;\n";
    text += tools::format("output layer %%%d c;\n", op->inputs + 1);
    text += op->rule;
    text += "\n";
    if (op->confined) text += "c = c and bb;\n";
  } else if (same(type, "MERGE")) {
    for (int j = 1; j <= 255; ++j) text += tools::format("modify layer %d L%d;\n", j, j);
  } else if (same(type, "BLOAT") || same(type, "SHRINK")) {
    std::string length = argv[4];
    if (!decimal_number(length)) stop(tools::format("Bad bloat/shrink length (argv[4]=%s)", length.c_str()));
    text += "input layer %1 a;\noutput layer %2 c;\n";
    text += tools::format("c=%s(a, %s);\n", type.c_str(), length.c_str());
  } else {
    std::string layer = argv[4];
    for (char c : layer)
      if (c < '0' || c > '9')
        stop(tools::format("Invalid character (%c) in mask layer number (argv[4]=%s)", c, layer.c_str()));
    long mask = layer.empty() || layer.size() > 4 ? 0 : std::stol(layer);
    if (mask < 1 || mask > 255)
      stop(tools::format("Mask layer number out of range [1:255] (argv[4]=%s)", layer.c_str()));
    std::string op = argv[5];
    bool x = same(op, "mask") || same(op, "x_and_mask");
    bool y = same(op, "mask") || same(op, "x_and_not_mask");
    if (!x && !y) failed(op);
    text += tools::format("input layer %ld mask_layer\n", mask);
    // Each layer's results go back onto that layer.  The rule compiler
    // refuses an output on a layer that an input already reads, but not an
    // input on a layer that outputs already write: the outputs come first.
    for (int j = 1; j <= 255; ++j) {
      if (j == mask) continue;
      if (x) text += tools::format("output layer %d x%d;\n", j, j);
      if (y) text += tools::format("output layer %d y%d;\n", j, j);
      text += tools::format("input  layer %d i%d;\n", j, j);
      if (x) text += tools::format("x%d = i%d and mask_layer;\n", j, j);
      if (y) text += tools::format("y%d = i%d and not mask_layer;\n", j, j);
    }
  }
  // The rule file appears only complete; a refused command line leaves an
  // earlier file of that name as it was.
  if (!tools::write_output(rule_file, text,
                           {"Could not create/open file %s\n", "Could not create/open file %s\n", true}))
    return 10;
  std::printf("Ok\n");
  return 0;
}
