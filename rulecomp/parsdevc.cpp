// DEVICE_CELL and SUBCIRCUIT: cells of the design that the extractor takes as
// whole devices or as subcircuits instead of extracting their contents.
#include <cstring>
#include <string>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// A nonzero pin_count marks a device cell: parse_cell_pins and parse_pin_format both refuse a
// count of 0, while a subcircuit record keeps the 0 it was initialized with.
const char* kind_word(const rf::SubcktRecord& r) { return r.pin_count ? "Device cell" : "Subcircuit"; }

// An identifier passes in either mode; a nonzero strings also lets in quoted text, undetermined
// tokens and keywords. A destination needs room for maximum + 1 bytes, and the copy depends on
// report_token_error not returning after the length test.
void read_name_token(token_record* t, const char* what, int maximum, char* destination, int strings,
                     int across) {
  must_get_by_mode(t, across, "%s expected.", what);
  const bool ok = t->type == IDENTIFIER ||
                  (strings && (t->type == ASTRING || t->type == UNDETERMINED || t->type == KEY_WORD));
  if (!ok) report_token_error(t, "%s expected.", what);
  if (std::strlen(t->text) > size_t(maximum))
    report_token_error(t, "%s more then %d characters.", what, maximum);
  if (destination) std::memcpy(destination, t->text, std::strlen(t->text) + 1);
}

// The text up to the next single '%' ("%%" is one '%'); 1 when one was found.
int split_pin_format(const std::string& text, size_t* position, std::string* out) {
  out->clear();
  size_t p = *position;
  // Leading spaces are dropped only at the start of the text. The second call starts past the '%',
  // so spaces at the front of the suffix are kept. For "IN%_%%" the first call gives "IN" and
  // returns 1, the second gives "_%" and returns 0.
  if (p == 0)
    while (p < text.size() && text[p] == ' ') ++p;
  while (p < text.size()) {
    if (text[p] == '%') {
      if (p + 1 < text.size() && text[p + 1] == '%') {
        *out += '%';
        p += 2;
        continue;
      }
      *position = p + 1;
      return 1;
    }
    *out += text[p++];
  }
  *position = p;
  return 0;
}

// Pins go into st.subc_pins as they are read, while r itself is stored later by parse_device_cell.
// The index of the first pin therefore has to be taken before the first add, and the pins of one
// cell form one run, numbered from 1.
void parse_cell_pins(rf::SubcktRecord* r) {
  r->first_pin = number_of_items(st.subc_pins, "parsdevc--1");
  optional_delimiter('=');
  const bool braces = optional_delimiter('{');
  int32_t count = 0;
  for (;;) {
    token_record t;
    // Inside braces the list may span lines and running out of input is fatal; without them the
    // end of the line ends the list.
    int got = braces ? get_token_across_lines(&t) : get_token(&t);
    if (!got) {
      if (braces) abort_run("Unexpected end of device specification.");
      break;
    }
    if (is_delimiter(t, '}')) {
      expect_end_of_line(";");
      break;
    }
    if (is_delimiter(t, ';')) continue;
    int n = t.type == IDENTIFIER ? find_layer(t) : 0;
    if (n == 0) report_token_error(&t, "Pin layer expected.");
    check_layer_readable(t, n);
    set_needs_connect(n);
    token_record label;
    // With no destination the label is only checked here; its text is kept through
    // add_text_holder, whose result goes into the pin record.
    read_name_token(&label, "Pin label", 80, nullptr, 1, 0);
    rf::SubcPinRecord pin{int16_t(n), count + 1, add_text_holder(label.text, nullptr)};
    add_item(st.subc_pins, &pin, "parsdevc--2");
    ++count;
  }
  if (count == 0) report_token_file_error(0, 0, "Pins not specified.");
  r->pin_count = count;
}

void parse_pin_format(rf::SubcktRecord* r) {
  optional_delimiter('=');
  token_record t;
  int32_t count = int_token(&t, "Number of pins expected.");
  if (count <= 0) report_token_error(&t, "Number of pins expected.");
  token_record l;
  r->pin_layer = int16_t(layer_operand(&l, 0, "Pin layer expected."));
  set_needs_connect(r->pin_layer);
  // This form adds nothing to st.subc_pins. The count, the one layer and the text around the pin
  // number take the place of the records, and -1 marks that.
  r->first_pin = -1;
  r->pin_count = count;
  optional_delimiter('=');
  token_record f;
  must_get(&f, "Pin label format expected.");
  const std::string text = f.text;
  size_t position = 0;
  std::string prefix, suffix;
  if (!split_pin_format(text, &position, &prefix))
    report_token_error(&f, "The pin format does not contain a \"%%\" for the pin number.");
  if (!prefix.empty()) r->label_prefix = add_text_holder(prefix.c_str(), nullptr);
  // The pin number has a single place in the label, so a second single '%' is refused. Whatever
  // this call collects is the suffix.
  if (split_pin_format(text, &position, &suffix))
    report_token_error(&f, "The pin format contains more than one \"%%\" for the pin number.");
  while (!suffix.empty() && suffix.back() == ' ') suffix.pop_back();
  if (!suffix.empty()) r->label_suffix = add_text_holder(suffix.c_str(), nullptr);
}

}  // namespace

void parse_device_cell(int keyword) {
  if (keyword != kwDEVICECELL && keyword != kwSUBCIRCUIT) abort_run("Internal error parsdevc--3");
  const bool device = keyword == kwDEVICECELL;
  const char* word = device ? "Device cell" : "Subcircuit";
  rf::SubcktRecord r{};
  // -1 stands for a value layer not read yet; the test after the option loop refuses a record that
  // still holds it.
  r.value_layer = -1;
  token_record t;
  read_name_token(&t, format_text("%s name", word), 34, r.name, 0, 0);
  const int32_t n = number_of_items(st.subckts, "parsdevc--4");
  for (int32_t k = 0; k < n; ++k) {
    rf::SubcktRecord e;
    get_item(st.subckts, k, &e, "parsdevc--5");
    if (std::strcmp(e.name, r.name) == 0) report_token_error(&t, "%s name \"%s\" has already been used.", word, r.name);
  }
  optional_delimiter(',');
  if (st.device_number_counter >= 32767) report_token_error(&t, "More than %d device types.", 32767);
  st.device_number_counter = int16_t(st.device_number_counter + 1);
  r.device_number = st.device_number_counter;
  token_record c;
  if (!get_token(&c) || (std::strcmp(c.text, "CELL") != 0 && std::strcmp(c.text, "CELLS") != 0)) {
    if (c.type == NO_SYMBOL) must_get(&c, "\"CELL\" or \"CELLS\" expected.");
    report_token_error(&c, "\"CELL\" or \"CELLS\" expected.");
  }
  optional_delimiter('=');
  token_record cells;
  read_name_token(&cells, "Cell name(s)", 32, r.cells, 1, 0);
  // Cell specifications are compared as written, so two different texts count as different here
  // whatever cells they select.
  for (int32_t k = 0; k < n; ++k) {
    rf::SubcktRecord e;
    get_item(st.subckts, k, &e, "parsdevc--6");
    if (std::strcmp(e.cells, r.cells) == 0)
      report_token_error(&cells, "%s \"%s\" has an identical cell specification.", kind_word(e), e.name);
  }
  r.pattern = (std::strchr(r.cells, '*') && std::strchr(r.cells, '|')) ? 1 : 0;
  static const char* const options[] = {"", "SAFE", "FLATTEN", "NONPINS", "VALUELAYER", "PINS", "PINFORMAT"};
  int pin_form = 0;
  for (int read = 0;; ++read) {
    // A subcircuit takes exactly one option, which has to be VALUELAYER. A device cell reads on
    // until PINS or PINFORMAT, so its other options have to come before those.
    if (!device && read == 1) break;
    token_record o;
    if (!get_token_across_lines(&o)) abort_run("Unexpected end of device specification.");
    if (is_delimiter(o, '/')) {
      if (!get_token_across_lines(&o)) abort_run("Unexpected end of device specification.");
    }
    // The result is the index in options, so the case numbers and the pin_form values 5 and 6
    // depend on the order of that table.
    int k = o.type == DELIMITER ? 0 : match_keyword(0, 0, o.text, 6, options);
    if (k <= 0) report_token_error(&o, "Invalid DEVICE CELL specification keyword.");
    if (!device && k != 4) report_token_error(&o, "Not a valid subcircuit option.");
    switch (k) {
      case 1: r.safe = 1; break;
      case 2: r.flatten = 1; break;
      case 3: r.nonpins = 1; break;
      case 4: {
        delim_token('=');
        token_record v;
        r.value_layer = int16_t(layer_operand_or_none(&v, 0, "Value layer name expected."));
        break;
      }
      default:
        pin_form = k;
        break;
    }
    if (pin_form) break;
  }
  if (r.value_layer == -1) report_token_file_error(0, 0, "Value layer not sepcified.");
  if (device) {
    if (pin_form == 5) parse_cell_pins(&r);
    else if (pin_form == 6) parse_pin_format(&r);
    else abort_run("Internal error parsdevc--8");
  }
  expect_end_of_line(";");
  print_log("--Specification complete.\n");
  // The record goes in last, when its pins or label texts are already stored and its fields are
  // final.
  add_item(st.subckts, &r, "parsdevc--7");
}

}  // namespace rulecomp
