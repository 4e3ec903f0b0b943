// Layer declarations: INPUT (read from the design), OUTPUT (written back to
// the editor), MODIFY (read, changed and written back) and SCRATCH (never
// leaves the run); and the reading and checking of cell names.
#include <cctype>
#include <cstring>
#include <vector>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// Lies outside what read_layer_number returns for a real number, which is 0 to 1256, or -1 to -9
// for a dummy layer, so callers can tell a token that is no layer number from a dummy one.
constexpr int kNotALayerNumber = -10;
constexpr int kMaxEditorLayers = 5;
// The records of an item are sized one larger than this: entry 0 is the item itself, entries 1 to
// 50 belong to its INCELL specifications.
constexpr int kMaxInCell = 50;

// Turns a token into the stored layer number and also writes it back to t->value, because
// check_layer_number_clash reads it from there. An input 0 is stored as 256 and an input 1000 as
// 1256, which leaves 0 to mean an output that takes no editor layer. MODIFY sets both flags, so 0
// and 1000 match neither special case and are rejected. A token that is no number gives
// kNotALayerNumber, and the caller words the error.
int read_layer_number(token_record* t, int input, int output) {
  int32_t v;
  if (t->type == INTEGER) {
    v = t->value;
    int stored;
    if (v == 0 && output && !input) {
      stored = 0;
    } else if (v == 0 && input && !output) {
      stored = 256;
    } else if (v == 1000 && input && !output) {
      stored = 1256;
    } else if (v != 0 && v == params.device_mask_layer) {
      report_token_error(t, "Layer %d is reserved for device masks and may not be used as another layer.",
                         int(v));
    } else if ((v >= 1 && v <= 255) || (v >= 1001 && v <= 1255)) {
      stored = v;
    } else {
      print_log_and_console("An TAVO layer number must be between 1 and %d\n(or 1001 and %d for second "
                            "cell).\n",
                            255, 1255);
      print_wrapped_text(1, run.log_stream, "%s",
                         "The cell outline box layer (0, 1000 for second cell) is allowed for input "
                         "layers.");
      report_token_error(t, "Illegal layer number.");
    }
    t->value = stored;
    return stored;
  }
  // For %3, k is 3, argument 3 is marked as used and -3 is returned. %0 and %10 are reported here,
  // while text that parse_int refuses falls through to kNotALayerNumber.
  if (t->text[0] == '%' && t->type != ASTRING) {
    int32_t k;
    if (parse_int(t->text + 1, &k)) {
      if (k < 1 || k > 9) {
        print_log_and_console("%s", format_text("A dummy layer number must be between %%1 and %%9\n"));
        report_token_error(t, "Illegal parameter number.");
      }
      st.argument_used[k] = 1;
      t->value = -k;
      return -k;
    }
  }
  return kNotALayerNumber;
}

// An INPUT item that repeats an input number gets a warning only; for OUTPUT and MODIFY items the
// same clash is an error. The warning turns 256 and 1256 back into 0 and 1000, the numbers as
// written in the rules.
void report_layer_number_clash(int number, const token_record& t, int input, int real_output,
                               int existing) {
  if (input && !real_output) {
    int shown = number == 256 ? 0 : number == 1256 ? 1000 : number;
    // A backtick in the existing layer's name is taken as the sign of a MODIFY layer's input
    // version and selects the wording.
    if (std::strchr(layer(existing).id.layer_name, '`'))
      report_token_warning(&t, "Layer number %d is also a MODIFY layer--\nan output and copy of an input "
                               "will go to the same layer.",
                           shown);
    else
      report_token_warning(&t, "Layer number %d is also an input layer.", shown);
    return;
  }
  report_token_error(&t, "Input layer number %d has already been specified.", number);
}

// Compares t.value with the editor, text and ID layers of the input layers in the table. The
// matches are collected in one flag, so a layer whose editor and text layer are both 5 is reported
// once.
void check_layer_number_clash(const token_record& t, int input, int real_output) {
  const int number = t.value;
  for (int k = 1; k <= tables.layer_count; ++k) {
    const LayerId& id = tables.layers[size_t(k)].id;
    if (!id.is_input) continue;
    bool clash = false;
    for (int e = 0; e < id.editor_layer_count && e < kMaxEditorLayers; ++e)
      if (id.editor_layers[e] == number) clash = true;
    if (!clash && id.text_layer == number) clash = true;
    // An unset id_layer is 0 and cannot match: the number is never 0 here, since input turns 0
    // into 256 and an output 0 skips this check.
    if (!clash && id.id_layer == number) clash = true;
    if (clash) report_layer_number_clash(number, t, input, real_output, k);
  }
}

// Stores a new layer name in the record and returns its line number for declare_layer. Only an
// IDENTIFIER token is accepted, so a keyword cannot name a layer, and the name must be new among
// both the declared layers and the rule sets.
int read_layer_name(LayerId* record) {
  token_record t;
  if (!get_token(&t) || t.type != IDENTIFIER) {
    if (t.type == NO_SYMBOL) must_get(&t, "Layer name missing.");
    report_token_error(&t, "Layer name missing.");
  }
  if (std::strlen(t.text) > 31) report_token_error(&t, "A layer name must be at most %d characters.", 31);
  if (find_layer_by_name(t.text)) report_token_error(&t, "Layer name has already been specified.");
  if (find_rule_set(t.text, 0) >= 0)
    report_token_error(&t, "\"%s\" has already been used as a rule set name", t.text);
  rf::set_fixed_text(record->layer_name, sizeof record->layer_name, t.text);
  return t.line;
}

// Enters the record in the layer table. For MODIFY, add_layer has to run first, because the input
// version is made from the layer number it returns.
void declare_layer(const LayerId& record, int line, int input, int real_output, const char* where) {
  int n = add_layer(record, line, where);
  if (input && real_output) {
    // A MODIFY layer: its input version takes the editor layers, and a copy
    // brings the input to the declared layer.
    Action copy;
    make_layer_version(n, &copy, 0, "IN");
    copy.pass = 0;
    copy.action_pass_type = 0;
    copy.rules_line = 0;
    add_action(copy, "parselay--1");
  }
}

// Reads the items after the keyword, either the rest of the line or a list in braces that may run
// over several lines. Each item is gathered in its own records and declared only when its options
// have been read, because TEXT and ID stand after the name. The "+" delimiter pushed here lets 5+6
// split into tokens and must be popped again on the way out, so every normal end of the loop is a
// break that leads to pop_delimiters.
void parse_layer_items(int input, int output, int kind, int error_flag, int keyword) {
  push_delimiters_with("+");
  token_record t;
  must_get(&t, "Layer specification missing.");
  const bool braces = is_delimiter(t, '{');
  if (!braces) back_up_token();
  int items = 0;
  for (;;) {
    // The item's first token.
    int got = braces ? get_token_across_lines(&t) : get_token(&t);
    if (!got) break;
    if (braces && is_delimiter(t, '}')) {
      expect_end_of_line(";");
      break;
    }
    back_up_token();
    std::vector<LayerRecord> records(size_t(kMaxInCell) + 1);
    LayerId& base = records[0].id;
    const bool scratch = keyword == kwSCRATCH;
    bool real_output = false;
    token_record number_token_record;
    // A SCRATCH item has no layer number, so its record keeps no editor layer and it is marked
    // neither input nor output.
    if (!scratch) {
      must_get(&number_token_record, "Layer number expected.");
      int number = read_layer_number(&number_token_record, input, output);
      if (number == kNotALayerNumber) report_token_error(&number_token_record, "Layer number expected.");
      real_output = output && number != 0;
      // OUTPUT with number 0 declares a layer that is not written to the editor: real_output is
      // false, no clash is looked for and is_output stays unset.
      const bool output_zero = output && !input && number == 0;
      if (!output_zero) {
        if (input || real_output) check_layer_number_clash(number_token_record, input, real_output);
        base.editor_layer_count = 1;
        base.editor_layers[0] = int16_t(number);
        // The text layer starts as the item's first layer number and changes only if a TEXT option
        // follows.
        base.text_layer = int16_t(number);
        base.id_layer = 0;
      }
      // Only INPUT items may combine layers. For 5+6+7 the count ends at 3 with editor_layers 5,
      // 6, 7, and text_layer stays 5. The limit is tested before each store, so the array is not
      // overrun.
      if (input && !real_output) {
        token_record plus;
        while (get_token(&plus)) {
          if (!is_delimiter(plus, '+')) {
            back_up_token();
            break;
          }
          if (base.editor_layer_count >= kMaxEditorLayers)
            report_token_error(&plus, "At most %d TAVO layers my be combined on input.", kMaxEditorLayers);
          token_record more;
          if (!get_token(&more)) {
            more = plus;
            report_token_error(&plus, "Layer number expected.");
          }
          int m = read_layer_number(&more, input, output);
          if (m == kNotALayerNumber) report_token_error(&more, "Layer number expected.");
          check_layer_number_clash(more, input, real_output);
          base.editor_layers[base.editor_layer_count] = int16_t(m);
          base.editor_layer_count = int16_t(base.editor_layer_count + 1);
        }
      }
    }
    const bool input_item = input && !real_output;
    if (input) {
      base.is_input = 1;
    } else if (real_output) {
      base.layer_kind = kind;
      base.is_error_layer = uint8_t(error_flag);
      base.is_output = 1;
    }
    // The IN_CELL specifications.
    int n = 0;
    bool initial_not = false, final_not = false;
    int line = 0;
    token_record w;
    for (;;) {
      if (!get_token(&w)) break;
      if (w.type == KEY_WORD && (w.value == kwNOT || w.value == kwINCELL) && !(input_item && keyword == kwINPUT))
        report_token_error(&w, "INCELL can only be used with INPUT layers.");
      // The place of NOT decides its meaning. Before the first INCELL it inverts that one
      // specification; after one or more it names the layer for the remaining cells and ends the
      // list. In the first case the INCELL token is only looked at and put back, so that the next
      // turn of the loop handles it.
      if (w.type == KEY_WORD && w.value == kwNOT) {
        if (n == 0) {
          initial_not = true;
          token_record k;
          if (!get_token(&k) || !(k.type == KEY_WORD && k.value == kwINCELL)) {
            if (k.type == NO_SYMBOL) must_get(&k, "\"INCELL\" expected");
            report_token_error(&k, "\"INCELL\" expected");
          }
          back_up_token();
          continue;
        }
        final_not = true;
        line = read_layer_name(&base);
        break;
      }
      if (w.type == KEY_WORD && w.value == kwINCELL) {
        if (initial_not && n > 0)
          report_token_error(&w, "Only one IN_CELL specification can be used after an initial NOT");
        ++n;
        if (n > kMaxInCell) report_token_error(&w, "At most %d IN_CELL specifications are allowed.", kMaxInCell);
        token_record cell;
        read_cell_name(&cell);
        int32_t holder = add_text_holder(cell.text, nullptr);
        if (initial_not) {
          base.cell_spec_single = holder;
          line = read_layer_name(&base);
        } else {
          // The first INCELL copies the base to all 50 records, each with its own selection
          // number. The start position is taken before add_item appends the first holder, so the
          // item's holders form one run of cell_spec_count entries beginning at cell_spec_first.
          if (n == 1) {
            for (int k = 1; k <= kMaxInCell; ++k) {
              records[size_t(k)].id = base;
              records[size_t(k)].id.cell_spec_selected = uint8_t(k);
            }
            base.cell_spec_first = number_of_items(st.pattern_holders, "parselay--2");
          }
          base.cell_spec_count += 1;
          add_item(st.pattern_holders, &holder, "parselay--3");
          int l = read_layer_name(&records[size_t(n)].id);
          // read_layer_name searches only declared layers, and the names of this item are not
          // declared yet, so duplicates within the item need their own comparison. The name token
          // is put back and read again to have it for the error report.
          for (int k = 1; k < n; ++k)
            if (std::strcmp(records[size_t(k)].id.layer_name, records[size_t(n)].id.layer_name) == 0) {
              token_record name;
              back_up_token();
              get_token(&name);
              report_token_error(&name, "Layer name has already been specified.");
            }
          records[size_t(n)].s.defined_line = l;
        }
        continue;
      }
      back_up_token();
      break;
    }
    if (n == 0) line = read_layer_name(&base);
    // The options of input items: TEXT and ID.
    if (input) {
      token_record o;
      while (get_token(&o)) {
        if (o.type == IDENTIFIER && (std::strcmp(o.text, "TEXT") == 0 || std::strcmp(o.text, "ID") == 0)) {
          const bool text = o.text[0] == 'T';
          token_record v;
          const char* missing = text ? "TEXT layer number expected." : "ID layer number expected.";
          if (!get_token(&v)) must_get(&v, "%s", missing);
          int m = read_layer_number(&v, input, output);
          if (m == kNotALayerNumber) report_token_error(&v, "%s", missing);
          check_layer_number_clash(v, input, real_output);
          // With an initial NOT only the base is declared, so only entry 0 needs the option;
          // otherwise entries 1 to n take it as well.
          for (int k = 0; k <= (initial_not ? 0 : n); ++k) {
            LayerId& r = records[size_t(k)].id;
            if (text) r.text_layer = int16_t(m);
            else r.id_layer = int16_t(m);
          }
          if (!initial_not && n > 0) {
            if (text) base.text_layer = int16_t(m);
            else base.id_layer = int16_t(m);
          }
          continue;
        }
        back_up_token();
        break;
      }
    }
    if (n == 0 || initial_not) {
      declare_layer(base, line, input, real_output, "parselay--4");
    } else {
      // The records were copied from the base before its start position and final count were
      // known, so both are filled in now. For 5 INCELL A x INCELL B y NOT z, x gets selection 1
      // and y selection 2, both with count 2, and z is declared last from the base.
      for (int k = 1; k <= n; ++k) {
        LayerId& r = records[size_t(k)].id;
        r.cell_spec_first = base.cell_spec_first;
        r.cell_spec_count = base.cell_spec_count;
        r.text_layer = base.text_layer;
        r.id_layer = base.id_layer;
        declare_layer(r, records[size_t(k)].s.defined_line, input, real_output, "parselay--5");
      }
      if (final_not) declare_layer(base, line, input, real_output, "parselay--6");
    }
    ++items;
    // The rest of the item's line.
    token_record rest;
    // An item may end with the line, a semicolon or, inside braces, the closing brace. Anything
    // else left over is an error.
    if (!get_token(&rest)) continue;
    if (is_delimiter(rest, ';')) continue;
    if (braces && is_delimiter(rest, '}')) {
      expect_end_of_line(";");
      break;
    }
    report_token_error(&rest, "Semi-colon (or nothing) expected.");
  }
  pop_delimiters();
  if (items == 0) report_token_file_error(0, 0, "No layer specification found.");
}

}  // namespace

// Translates the keyword into the input and output flags, reads the words up to the one that ends
// the heading, and leaves the items to parse_layer_items.
void parse_layer_declaration(int keyword) {
  int input = 0, output = 0;
  switch (keyword) {
    case kwINPUT: input = 1; break;
    case kwOUTPUT: output = 1; break;
    case kwMODIFY: input = output = 1; break;
    case kwSCRATCH: break;
    default: abort_run("Internal error parselay--7");
  }
  int kind = 3, error_flag = 0;
  token_record t;
  if (keyword == kwINPUT || keyword == kwSCRATCH) {
    if (!get_token(&t)) must_get(&t, "The word LAYER was expected.");
    if (!(t.type == KEY_WORD && (t.value == kwLAYER || t.value == kwLAYERS)))
      report_token_error(&t, "The word LAYER was expected.");
  } else {
    // The index of a word is its case label in the switch below, so the two must change together;
    // entry 0 is a filler because matching starts at 1.
    static const char* const words[] = {"",        "LAYER",   "LAYERS", "ERRORS",
                                        "ERROR",   "OUTLINE", "WIRE",   "GEOMETRY",
                                        "POLYGON", "MASK"};
    // LAYER, LAYERS, ERRORS and GEOMETRY end the heading, while the other words expect more.
    // OUTPUT ERROR LAYER sets error_flag and keeps kind 3; OUTPUT MASK LAYER gives kind 1, the
    // kind that the assignment code treats as a mask layer.
    for (;;) {
      if (!get_token(&t)) break;
      int w = match_keyword(1, 0, t.text, 9, words);
      if (w <= 0) report_token_error(&t, "The word LAYER or a layer output type was expected.");
      bool ends = false;
      switch (w) {
        case 1: case 2: ends = true; break;
        case 3: kind = 2; ends = true; break;
        case 4: error_flag = 1; break;
        case 5: case 6: kind = 2; break;
        case 7: kind = 1; ends = true; break;
        case 8: case 9: kind = 1; break;
        default: abort_run("Internal error parselay--8");
      }
      if (ends) break;
    }
    if (keyword == kwMODIFY) {
      // The output kind of a MODIFY layer is read and accepted; the layer
      // keeps the plain kind of its editor layer.
      kind = 0;
      error_flag = 0;
    }
  }
  parse_layer_items(input, output, kind, error_flag, keyword);
}

// Checks a name that may hold several alternatives separated by '|', each with up to 32 characters
// not counting '*'. Letters must be upper case. In @MAIN|A* the first alternative is skipped as a
// whole, '|' resets the count, and A* counts as 1.
void check_cell_name(const token_record& t, int allow_main) {
  const char* p = t.text;
  int count = 0;
  bool alternative_start = true;
  while (*p) {
    char c = *p;
    if (c == '|') {
      count = 0;
      alternative_start = true;
      ++p;
      continue;
    }
    if (c == '@' && allow_main && alternative_start) {
      // @MAIN must fill the whole alternative; in @MAINX the '@' falls through and is reported.
      // The comparisons stop at the first mismatch, so a short name is not read past its end.
      if ((p[1] == 'M' || p[1] == 'm') && (p[2] == 'A' || p[2] == 'a') && (p[3] == 'I' || p[3] == 'i') &&
          (p[4] == 'N' || p[4] == 'n') && (p[5] == 0 || p[5] == '|')) {
        p += 5;
        alternative_start = false;
        continue;
      }
    }
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
                    c == '#' || c == '*';
    if (!ok) report_token_error(&t, "The character '%c' is not allowed in a cell name.", c);
    if (c != '*') ++count;
    if (count > 32) report_token_error(&t, "The cell name is too long.");
    alternative_start = false;
    ++p;
  }
}

void read_cell_name(token_record* t) {
  must_get(t, "Cell name expected.");
  // Extraction rules accept these four names, compared exactly, before the character check, which
  // would reject their '@'.
  if (rule_kind() == rf::kExtractionRules &&
      (std::strcmp(t->text, "@DEV") == 0 || std::strcmp(t->text, "@SUB") == 0 ||
       std::strcmp(t->text, "@SUBDEV") == 0 || std::strcmp(t->text, "@DEVSUB") == 0))
    return;
  check_cell_name(*t, 1);
}

}  // namespace rulecomp
