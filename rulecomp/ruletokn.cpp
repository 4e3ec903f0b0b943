// The statement reader: the compiler's tables at start, the statement keyword
// table with the keywords each rule kind admits, the rules file and its
// included files, the statement loop with its order rules, CONST and the
// reader of a number or named constant.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

// Reads the rule source and hands each statement to its parser. set_rule_kind comes first, then
// init_rule_tables, which builds the tables and the set of admitted keywords, then
// open_rules_source, which records the file and starts the token reader, and last read_statements,
// which loops to the end of the source. Statements share st and params: a flag left by one
// statement, such as a STAMP, decides whether a later one is still allowed. Named constants go
// into an array that real_token searches, so a constant has to be defined before it is used.
Statements st;
rf::RuleParameters params{};

namespace {

// init_rule_tables derives start values and the admitted keywords from this. Changing the kind
// afterwards leaves those as they were, so the tables have to be set up again.
int g_rule_kind = rf::kDesignRules;

#pragma pack(push, 1)
// Packed to 35 + 4 + 8 = 47 bytes, the item size given to the "Named constants" array. The listing
// module reads the items through its own copy of this struct, so both must change together.
struct NamedConstant {
  char name[35];
  int32_t line;
  double value;
};
#pragma pack(pop)
static_assert(sizeof(NamedConstant) == 47);

// The bare keyword texts in the form the token reader takes. The index is the Keyword value, and
// open_rules_source fills the array before init_tokens gets it.
const char* g_keyword_texts[kKeywordCount];

}  // namespace

// The entries stand in the order of the Keyword enum, because the position in this table comes
// back as the token's value; inserting one means inserting in both places. An entry with kinds 0
// is still recognised as a keyword, but read_statements refuses it at the start of a statement
// under each rule kind.
const KeywordEntry kKeywords[kKeywordCount] = {
    {"REM", 0},                 {"NOT", kD | kE | kA},      {"AND", 0},
    {"OR", 0},                  {"XOR", 0},                 {"CONST", kD | kE | kA},
    {"INPUT", kD | kE | kA},    {"OUTPUT", kD | kE | kA},   {"MODIFY", kD | kE | kA},
    {"SCRATCH", kD | kE | kA},  {"LAYER", 0},               {"LAYERS", 0},
    {"ERRORS", 0},              {"RENAME", 0},              {"DELETE", 0},
    {"SHRINK", kD | kE | kA},   {"BLOAT", kD | kE | kA},    {"MINWIDTH", kD},
    {"MINNOTCH", kD},           {"MINSIDE", kD},            {"MINANGLE", kD},
    {"MAXANGLE", kD},           {"MINSPACING", kD},         {"DEBUG", kD | kE | kA},
    {"PANELX", kD | kE | kA},   {"PANELY", kD | kE | kA},   {"RECTANGLES", kD},
    {"BADPOLY", kD | kE | kA},  {"GEOMETRY", 0},            {"MAXCOUNT", kD},
    {"INCLUDE", kD | kE | kA},  {"SKIPPEDPOLY", kD | kE | kA}, {"OFFGRID", kD},
    {"NDIV", kD | kE | kA},     {"SWAPX", kD | kE | kA},    {"SWAPY", kD | kE | kA},
    {"DETAIL", kD},             {"MAXQUAD", kD},            {"TOUCHING", kD | kE | kA},
    {"BORDER", kD | kE | kA},   {"BLOATANGLE", kD | kE | kA}, {"DANGERCELL", kD | kE | kA},
    {"ERRORLAYER", kD | kE | kA}, {"CONNECT", kD | kE | kA}, {"LABEL", kE},
    {"MUST", kE},               {"DISJOINT", kE},           {"UNCONNECTED", kE},
    {"PATHLAYER", kE},          {"ALLDANGER", kD | kE | kA}, {"CUTRESOLUTION", kD | kE | kA},
    {"SNAP", kD | kE | kA},     {"SNAP45", kD | kE | kA},   {"ATTACH", kD | kE | kA},
    {"PADSIZE", kE},            {"OVERLAPPING", kD | kE | kA}, {"STAMP", kD | kE},
    {"ISLANDS", kD | kE | kA},  {"LIST", kE},               {"286ONLY", kD | kE | kA},
    {"AAONLY", kD | kE | kA},   {"ENDAA", kD | kE | kA},    {"WARNACUTE", kD | kE | kA},
    {"DEVICE", kE},             {"RESISTOR", kE},           {"TRANSISTOR", kE},
    {"PINS", kE},               {"SUBCIRCUIT", kE},         {"MINAREA", kD},
    {"ALLSAFE", kD | kE | kA},  {"SAFECELL", kD | kE | kA}, {"SAVE", kE},
    {"NOSAVE", kE},             {"FLATTEN", kD | kE | kA},  {"NOFLATTEN", kD | kE | kA},
    {"CAPACITOR", kE},          {"DANGERLAYER", kD | kE | kA}, {"SAFELAYER", kD | kE | kA},
    {"BOUNDS", kD | kE | kA},   {"ASPECTRATIO", kD | kE | kA}, {"ISBOX", kD | kE | kA},
    {"BRIDGE", kD},             {"COMMENT", kE},            {"INCELL", 0},
    {"MAXREACH", kD | kE | kA}, {"MAXBOXREACH", kD | kE | kA}, {"2ONLY", kD | kE | kA},
    {"4ONLY", kD | kE | kA},    {"3ONLY", kD | kE | kA},    {"END3", kD | kE | kA},
    {"PDRANTENNALAYER", 0},     {"PDRGROUNDLAYER", 0},      {"PDRDEVICELAYER", 0},
    {"AVRATIO", 0},             {"PVRATIO", 0},             {"ASRATIO", 0},
    {"PSRATIO", 0},             {"DEVICELAYER", kE},        {"SMOOTH", kD | kE | kA},
    {"DEVICECELL", kE},         {"RULESET", kD | kA},       {"NOECC", kE},
    {"USECASE", 0},             {"NOCASE", 0},              {"MINBORDER", kD | kE | kA},
    {"OOPSLAYERS", 0},          {"NOMASK", 0},              {"CHECKINPUT", kD | kE | kA},
    {"NOCHECKINPUT", kD | kE | kA}, {"NORUL", kD | kE | kA}, {"STOPONMAXCOUNT", kD},
    {"ALLOWQUICK", kE},         {"ISCIRCLE", kD | kE | kA}, {"MAXCIRCLEREACH", kD | kE | kA},
    {"HOLEAREAFRACTION", kD | kE | kA}, {"MAXSPACING", kD}, {"NODE", kE},
    {"SAMEPOLYGON", kE},        {"NOHIERWARNING", kD | kE | kA}, {"AREARATIO", kA},
    {"NOWARNACUTE", kD | kE | kA}, {"MINFILL", kD},         {"PANELVERTICES", kD | kE | kA},
    {"NOPANELS", kD | kE | kA}, {"WIREWIDTH", kD | kE | kA}, {"NOLOGACUTE", kD | kE | kA},
    {"EXTENT", kD | kE | kA},   {"EXTENTIN", kD | kE | kA}, {"MINMEMORY", kD | kE | kA},
};

// A number outside the table gives an empty text, so callers need not check the range.
const char* keyword_text(int keyword) {
  return keyword >= 0 && keyword < kKeywordCount ? kKeywords[keyword].text : "";
}

int rule_kind() { return g_rule_kind; }
void set_rule_kind(int kind) { g_rule_kind = kind; }

// Has to run before a source is opened, since recording the source file needs the arrays made
// here. The start values depend on the rule kind in force at the call.
void init_rule_tables() {
  create_layer_table();
  // Clears flags, counters and handles together, so it must precede the creation of the arrays;
  // afterwards it would wipe their handles.
  st = Statements{};
  // 47 is sizeof(NamedConstant), held by the assertion above.
  st.named_constants = create_virtual_array("Named constants", 47);
  st.disjoint_nets = create_virtual_array("Disjoint nets", rf::kNetNameSize);
  st.unconnected_nets = create_virtual_array("Unconnected nets", rf::kNetNameSize);
  st.input_files = create_virtual_array("Input files", rf::kInputFileSize);
  st.danger_safe = create_virtual_array("Danger/safe", rf::kCellNameItemSize);
  st.flatten = create_virtual_array("Flatten", rf::kCellNameItemSize);
  st.no_flatten = create_virtual_array("No Flatten", rf::kCellNameItemSize);
  st.pin_groups = create_virtual_array("Pin groups", rf::kPinGroupSize);
  st.pin_list = create_virtual_array("Pin list", rf::kPinListSize);
  st.saved_layers = create_virtual_array("Saved layers", rf::kSavedLayerSize);
  passes = Passes{};
  passes.step_passes = create_virtual_array("Step passes", 12);
  st.device_names = create_virtual_array("Device names", rf::kDeviceNameSize);
  st.subckts = create_virtual_array("Subckts", rf::kSubcktSize);
  st.subc_pins = create_virtual_array("Subc pins", rf::kSubcPinSize);
  st.dev_spec = create_virtual_array("Dev spec", 38);
  st.pattern_holders = create_virtual_array("pattern_holders", rf::kPatternHolderSize);

  // The settings block and its start values.
  const bool extraction = g_rule_kind == rf::kExtractionRules;
  // Everything starts at zero; the lines below set the fields whose start value differs.
  params = rf::RuleParameters{};
  params.check_input = 1;
  params.max_count = 1000;
  params.panel_x = -1.0;
  params.panel_y = -1.0;
  params.reach_limits[0] = params.reach_limits[1] = -1.0;
  params.error_layer = 99;
  params.path_layer = 98;
  params.skipped_poly_layer = -1;
  params.bad_poly_layer = -1;
  params.device_mask_layer = extraction ? 251 : 0;
  params.acute_warning_layer = 99;
  params.log_acute = 1;
  // The bound is inclusive: the arrays are indexed by pass number and have kMaxPasses + 1 entries,
  // with entry 0 set as well.
  for (int k = 0; k <= rf::kMaxPasses; ++k) {
    params.pass_border[k] = -1.0;
    params.pass_min_border[k] = extraction ? -1.0 : 0.0;
  }
  params.min_memory = 32.0;
  // Written again because the reset of st put in 44.9 for each kind, and extraction starts from
  // 45.
  st.bloat_angle = extraction ? 45.0 : 44.9;
  init_text_holders(rf::kTextAuxSize);

  // A kind that is neither design nor extraction is treated as area ratio.
  const uint8_t kind_bit = g_rule_kind == rf::kDesignRules ? kD
                         : g_rule_kind == rf::kExtractionRules ? kE : kA;
  // STAMP, for example, has kD | kE = 3: the design bit 1 and the extraction bit 2 admit it, while
  // the area-ratio bit 4 gives 3 & 4 = 0 and it is refused.
  for (int k = 0; k < kKeywordCount; ++k) st.allowed[k] = (kKeywords[k].kinds & kind_bit) ? 1 : 0;
  st.rule_kind_word = g_rule_kind == rf::kDesignRules ? "DRC"
                    : g_rule_kind == rf::kExtractionRules ? "ZARN" : "";
}

// Stores name, date and size of a source file for the compiled rule file, and stops the run when
// the file cannot be found. The same file included twice is recorded twice and counts twice
// against the limit.
void record_input_file(const char* file_name) {
  file_date_record r;
  std::string full = complete_file_name(file_name, "", "");
  std::snprintf(r.file_name, sizeof r.file_name, "%.256s", full.c_str());
  if (!get_file_date(&r)) abort_run("Input file %s does not exist.", file_name);
  // Tested before the new record is added, so exactly kMaxInputFiles files are accepted, the main
  // rules file among them.
  if (st.input_file_count >= rf::kMaxInputFiles)
    abort_run("Input file %s makes more than %d rule files (the rules file and the files it "
              "includes).",
              file_name, rf::kMaxInputFiles);
  rf::InputFileRecord rec{};
  rf::set_fixed_text(rec.file_name, sizeof rec.file_name, r.file_name);
  rf::set_fixed_text(rec.date_text, sizeof rec.date_text, r.date_text);
  rec.date = r.date;
  rec.seconds = r.seconds;
  rec.size = r.size;
  add_item(st.input_files, &rec, "ruletokn--1");
  ++st.input_file_count;
}

rf::InputFileRecord get_rules_file_record() {
  rf::InputFileRecord rec{};
  // Item 0 is the main rules file, because open_rules_source records it before any include can be
  // read. With nothing recorded yet, the caller gets a zeroed record.
  if (number_of_items(st.input_files, "ruletokn--2") > 0) get_item(st.input_files, 0, &rec, "ruletokn--3");
  return rec;
}

void open_rules_source(const char* file_name) {
  for (int k = 0; k < kKeywordCount; ++k) g_keyword_texts[k] = kKeywords[k].text;
  std::string name = complete_file_name(file_name, "", "RUL");
  // Recording comes before opening, so a missing rules file ends the run here with its name in the
  // message.
  record_input_file(name.c_str());
  // The parsers test for '{', '}', '=' and ';' as delimiter tokens, so these must stay in the
  // first string.
  init_tokens("(){},=;/:", "_~$.#", 1, kKeywordCount, g_keyword_texts, '!', '&');
  open_token_file(name.c_str(), '!', 1);
}

void include_rules_file(const token_record& token) {
  std::string name = complete_file_name(token.text, "", "RUL");
  // The file must be known before anything of it is read.
  if (!file_exists(name.c_str())) report_token_error(&token, "File does not exist.");
  include_token_file(name.c_str());
  record_input_file(name.c_str());
}

// Stores the value in the token as well as returning it. A token of another type is left alone and
// returns the real_value it already had.
double token_number(token_record* t) {
  if (t->type == INTEGER) {
    t->real_value = double(t->value);
  } else if (t->type == NUMBER) {
    // The reader's own conversion adds the digits one by one; the value of the
    // text is the nearest double.
    t->real_value = std::strtod(t->text, nullptr);
  }
  return t->real_value;
}

double number_operand(token_record* t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The message is expanded once here and handed on through "%s", so a percent sign in the
  // expanded text is not taken for a format.
  Formatted m(format, ap);
  va_end(ap);
  number_token(t, "%s", m.c_str());
  return token_number(t);
}

// Accepts a literal number or the name of a constant defined earlier. An identifier that matches
// no constant ends in the caller's message, just as a token of a wrong type does.
double real_token(token_record* t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted m(format, ap);
  va_end(ap);
  if (!get_token(t)) {
    // The mark falls on the end of the line.
    must_get(t, "%s", m.c_str());
  }
  if (t->type == INTEGER || t->type == NUMBER) return token_number(t);
  if (t->type == IDENTIFIER) {
    int32_t n = number_of_items(st.named_constants, "ruletokn--4");
    for (int32_t k = 0; k < n; ++k) {
      NamedConstant c;
      get_item(st.named_constants, k, &c, "ruletokn--5");
      // The comparison is exact. The value is also put into the token, so callers may read it
      // there as they would for a literal.
      if (std::strcmp(c.name, t->text) == 0) {
        t->real_value = c.value;
        return c.value;
      }
    }
  }
  // Does not return, which is why no value follows.
  report_token_error(t, "%s", m.c_str());
}

// Takes two forms: "CONST A = 1; B = 2.5" on one line, or a list in braces that may run over
// several lines. The flag braces decides which reader call is used and whether running out of
// tokens is the normal end or an error.
void parse_constants() {
  token_record t;
  if (!get_token(&t)) must_get(&t, "Constant specification missing.");
  const bool braces = t.type == DELIMITER && t.text[0] == '{';
  // The token was the first constant's name; it is put back so that the loop can read each
  // constant the same way.
  if (!braces) back_up_token();
  int defined = 0;
  for (;;) {
    if (braces) {
      if (!get_token_across_lines(&t)) abort_run("Unexpected end of file");
    } else if (!get_token(&t)) {
      break;
    }
    if (braces && t.type == DELIMITER && t.text[0] == '}') {
      expect_end_of_line(";");
      break;
    }
    // Empty entries are passed over, so "A = 1;; B = 2" defines two constants.
    if (t.type == DELIMITER && t.text[0] == ';') continue;
    if (t.type != IDENTIFIER) report_token_error(&t, "Name of constant expected");
    // The search covers the constants of earlier CONST statements too, so a name is defined once
    // for the whole source, included files among it.
    int32_t n = number_of_items(st.named_constants, "ruletokn--6");
    for (int32_t k = 0; k < n; ++k) {
      NamedConstant c;
      get_item(st.named_constants, k, &c, "ruletokn--7");
      if (std::strcmp(c.name, t.text) == 0) report_token_error(&t, "Constant name has already been used.");
    }
    // 34 characters and the closing zero fill the name field. A longer name is refused rather than
    // cut, since a cut name would no longer match the text that real_token compares.
    if (std::strlen(t.text) > 34) report_token_error(&t, "Name of constant expected");
    NamedConstant c{};
    rf::set_fixed_text(c.name, sizeof c.name, t.text);
    c.line = t.line;
    delim_token('=');
    token_record v;
    // The value has to be a literal number; the name of another constant is an error here.
    if (!get_token(&v)) must_get(&v, "Constant value missing.");
    if (v.type == INTEGER) c.value = double(v.value);
    else if (v.type == NUMBER) c.value = token_number(&v);
    else report_token_error(&v, "Not a legal constant value.");
    add_item(st.named_constants, &c, "ruletokn--8");
    ++defined;
    // After a constant: the end of the line, or ';' and the next one.
    token_record after;
    int got = braces ? get_token_across_lines(&after) : get_token(&after);
    if (!got) {
      if (braces) abort_run("Unexpected end of file");
      break;
    }
    // Back to the top of the loop, where the next constant, a closing brace or, without braces,
    // the end of the line is accepted. This is what allows a semicolon after the last constant.
    if (after.type == DELIMITER && after.text[0] == ';') continue;
    if (braces && after.type == DELIMITER && after.text[0] == '}') {
      expect_end_of_line(";");
      break;
    }
    // In braces a line break separates constants as ';' does: "A = 1" and "B = 2" on two lines are
    // accepted, while "A = 1 B = 2" on one line is an error at B.
    if (braces && after.line != v.line) {
      // A constant on the next line of the braces.
      back_up_token();
      continue;
    }
    report_token_error(&after, "Semi-colon (or nothing) expected.");
  }
  // Reached with nothing defined by statements such as "CONST {}" or "CONST ;".
  if (defined == 0) report_token_file_error(0, 0, "No constant specification found.");
}

namespace {

// Being noreturn matters for the switch in read_statements, where cases that call it have no
// break.
[[noreturn]] void keyword_error(const token_record& t, const char* message) {
  report_token_error(&t, "%s", message);
}

// Serves the statements that consist of a keyword alone and set one byte of the settings block.
void settings_flag(uint8_t* flag, uint8_t value) {
  *flag = value;
  expect_end_of_line(";");
}

}  // namespace

// Each turn begins at the first token of a statement. A parser must use up its statement
// completely, because a token it leaves behind is taken as the start of the next one. Order rules
// are tested before the parser runs, from flags that earlier statements left in st.
void read_statements() {
  token_record t;
  while (get_token_across_lines(&t)) {
    if (t.line > 32767 || get_token_line_number() > 32767)
      report_token_error(&t, "A rules file line beyond line %d cannot be recorded in an action.",
                         32767);
    // Cleared for each statement so that a setting made while parsing one does not carry over to
    // the next.
    st.add_at_end = 0;
    if (t.type == KEY_WORD) {
      const int k = t.value;
      // The range test relies on NOT, AND, OR and XOR staying next to each other in the enum.
      if (k >= kwNOT && k <= kwXOR)
        keyword_error(t, "An operator is not expected at the beginning of a line.");
      // The barrier is raised in the switch below by STAMP and AREARATIO, before their parsers
      // run.
      if (k == kwCONNECT && st.connect_barrier) {
        print_log_and_console("A connect rule cannot follow any of the following rules:\n");
        if (g_rule_kind == rf::kAreaRatioRules) print_log_and_console("     AREA_RATIO\n");
        else print_log_and_console("     STAMP\n");
        print_log_and_console("     NODE\n");
        print_log_and_console("     NODE_WITH\n");
        print_log_and_console("     LABELED\n");
        keyword_error(t, "CONNECT rule in wrong place.");
      }
      // Once node_seen is set, each statement that begins with a keyword is refused, plain
      // settings included. Statements that begin with a name do not come through this test.
      if (st.node_seen)
        keyword_error(t, "\"NODE\" or \"SAME_POLYGON\" operations must be the last operations in "
                         "the rule set.");
      if (st.area_ratio_seen && k == kwCONNECT)
        keyword_error(t, "CONNECT rules cannot follow AREA_RATIO checks.");
      if (k == kwCONNECT && st.stamp_seen) keyword_error(t, "CONNECT rules cannot follow a STAMP.");
      if (k == kwSTAMP) {
        // Noted before the remaining tests; a STAMP that fails one of them ends in an error
        // anyway, so the flag cannot mislead later statements.
        st.stamp_seen = 1;
        if (st.in_cell_seen)
          keyword_error(t, "STAMP and IN_CELL rules cannot be used in the same rule set.");
      }
      if ((k == kwSTAMP || k == kwCONNECT) && st.spacing_seen)
        keyword_error(t, "CONNECT and STAMP rules cannot follow MIN_SPACING or MAX_SPACING checks.");
      // Comes after the order rules, so a keyword that breaks both gets the message about its
      // place.
      if (!st.allowed[k])
        report_token_error(&t, "%s is not a valid %s operation.", t.text, st.rule_kind_word.c_str());
      switch (k) {
        case kwNOT: case kwAND: case kwOR: case kwXOR:
          keyword_error(t, "An operator is not expected at the beginning of a line.");
        case kwCONST: parse_constants(); break;
        case kwINPUT: case kwOUTPUT: case kwMODIFY: case kwSCRATCH:
          parse_layer_declaration(k);
          break;
        // The table admits these words for one kind or another, but a statement cannot begin with
        // them.
        case kwSHRINK: case kwBLOAT: case kwMINWIDTH: case kwMINNOTCH: case kwMINSIDE:
        case kwMINANGLE: case kwMAXANGLE: case kwMINSPACING: case kwRECTANGLES: case kwOFFGRID:
        case kwNDIV: case kwMAXQUAD: case kwTOUCHING: case kwSNAP: case kwSNAP45:
        case kwOVERLAPPING: case kwISLANDS: case kwMINAREA: case kwBOUNDS: case kwASPECTRATIO:
        case kwISBOX: case kwSMOOTH: case kwISCIRCLE: case kwHOLEAREAFRACTION: case kwMAXSPACING:
        case kwNODE: case kwSAMEPOLYGON: case kwMINFILL: case kwEXTENT: case kwEXTENTIN:
          keyword_error(t, "Not implemented.");
        case kwSWAPX: case kwSWAPY: keyword_error(t, "Swap size not implimented.");
        case kwDEBUG: parse_debug(); break;
        case kwPANELX: parse_panel_size(1); break;
        case kwPANELY: parse_panel_size(2); break;
        case kwPANELVERTICES: parse_panel_size(3); break;
        case kwBADPOLY: parse_bad_poly_layer(); break;
        case kwMAXCOUNT: parse_max_count(); break;
        case kwINCLUDE: parse_include(); break;
        case kwSKIPPEDPOLY: parse_skipped_poly_layer(); break;
        case kwDETAIL: parse_detail(); break;
        case kwBORDER: case kwMINBORDER: parse_border(k); break;
        case kwBLOATANGLE: parse_bloat_angle(); break;
        case kwDANGERCELL: case kwSAFECELL: parse_danger_safe_cells(k); break;
        case kwERRORLAYER: parse_special_layer(1); break;
        case kwPATHLAYER: parse_special_layer(2); break;
        case kwDEVICELAYER: parse_special_layer(3); break;
        case kwCONNECT:
          // Remembered for area-ratio rules, where after a CONNECT a statement that begins with a
          // name may only switch a rule set.
          st.connect_seen = 1;
          parse_connect();
          break;
        case kwLABEL: parse_label_layers(0); break;
        case kwMUST: parse_label_layers(1); break;
        case kwDISJOINT: parse_disjoint_nets(); break;
        case kwUNCONNECTED: parse_unconnected_nets(); break;
        case kwALLDANGER: case kwALLSAFE: parse_all_danger_safe(k); break;
        case kwCUTRESOLUTION: parse_cut_resolution(); break;
        case kwATTACH: parse_attach_text(); break;
        case kwPADSIZE: parse_pad_size(); break;
        case kwSTAMP:
          st.connect_barrier = 1;
          parse_stamp();
          break;
        case kwLIST: parse_list_nodes(); break;
        case kw286ONLY: case kw2ONLY: case kw4ONLY: parse_version_only(k); break;
        // The whole line is passed over and has no effect on the tables.
        case kwAAONLY: case kwENDAA: case kw3ONLY: case kwEND3: skip_rest_of_line(); break;
        case kwWARNACUTE: parse_acute_warning_layer(); break;
        case kwDEVICE: parse_device(); break;
        case kwRESISTOR:
          keyword_error(t, "There is no RESISTOR keyword yet--use general device statement.");
        case kwTRANSISTOR: parse_transistor(); break;
        case kwPINS:
          keyword_error(t, "Keyword not expected here.\nBad device cell or subcircuit specifcation "
                           "above?");
        case kwSUBCIRCUIT: case kwDEVICECELL: parse_device_cell(k); break;
        case kwSAVE: case kwNOSAVE: parse_save_list(t); break;
        case kwFLATTEN: case kwNOFLATTEN: parse_flatten_list(t); break;
        case kwCAPACITOR: parse_capacitor(); break;
        case kwDANGERLAYER: case kwSAFELAYER: parse_danger_safe_layers(k); break;
        case kwBRIDGE: parse_bridge(t); break;
        case kwCOMMENT: parse_comment_prefixes(); break;
        case kwMAXREACH: case kwMAXBOXREACH: case kwMAXCIRCLEREACH: parse_max_reach(k); break;
        case kwRULESET: parse_rule_set_names(t); break;
        case kwNOECC: settings_flag(&params.no_ecc, 1); break;
        case kwCHECKINPUT: settings_flag(&params.check_input, 1); break;
        case kwNOCHECKINPUT: settings_flag(&params.check_input, 0); break;
        case kwNORUL: settings_flag(&params.no_rule_check, 1); break;
        case kwSTOPONMAXCOUNT: settings_flag(&params.stop_on_max_count, 1); break;
        case kwALLOWQUICK: settings_flag(&params.allow_quick, 1); break;
        case kwNOHIERWARNING: settings_flag(&params.no_hier_warning, 1); break;
        case kwAREARATIO:
          st.connect_barrier = 1;
          parse_area_ratio(t);
          break;
        case kwNOWARNACUTE:
          // Replaces the start value 99 given by init_rule_tables.
          params.acute_warning_layer = -1;
          expect_end_of_line(";");
          break;
        case kwNOPANELS:
          params.no_panels = 1;
          // Further text on the line is skipped here, whereas the settings_flag statements call
          // for the end of the line.
          skip_rest_of_line();
          break;
        case kwWIREWIDTH: parse_wire_width(); break;
        case kwNOLOGACUTE: settings_flag(&params.log_acute, 0); break;
        case kwMINMEMORY: parse_min_memory(); break;
        // A keyword given a kind bit in kKeywords but no case above stops here with an error
        // instead of being ignored.
        default:
          keyword_error(t, "Not implemented.");
      }
      continue;
    }
    if (t.type == IDENTIFIER) {
      // Rule set names are tried first, ignoring case, so a name that is both a rule set and a
      // layer is read as a rule set switch.
      if (find_rule_set(t.text, 1) >= 0) {
        parse_rule_set_switch(t);
        continue;
      }
      if (g_rule_kind == rf::kAreaRatioRules && st.connect_seen) {
        print_log_and_console("     Only AREA_RATIO statements and RULE_SET ON/OFF statments are "
                              "allowed after connections.\n");
        keyword_error(t, "Not a RULE_SET name.");
      }
      // parse_assignment reads the target name itself, so the token goes back first.
      back_up_token();
      parse_assignment();
      continue;
    }
    keyword_error(t, "Not a keyword or layer name.");
  }
  // Runs after the last statement, when the CONNECT statements of the whole source, included files
  // among them, have been parsed.
  add_connect_actions();
}

}  // namespace rulecomp
