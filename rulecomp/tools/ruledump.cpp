// ruledump [--stable] FILE: prints a compiled rule file field by field, each
// array with its items.  With --stable the input files show only their base
// names and sizes (no directories, dates or times), so that a dump can be
// compared across machines.  A file the codec refuses ends with its message
// and exit code 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/rulefile.h"
#include "rulecomp/tools/fielddump.h"

namespace rf = formats::rulefile;

namespace {

// The file that holder_text reads. It is a global because HolderText is a plain function pointer
// and cannot carry the file along. It does not own the file: dump sets it before the first lookup,
// and it is good only while that file lives.
const rf::RuleFile* g_file = nullptr;

// Finds the text of a holder in the file's text stream. A holder or stream range that is out of
// bounds gives "?", so the dump goes on.
std::string holder_text(int32_t h) {
  const rf::RuleFile& f = *g_file;
  if (h <= 0 || h >= f.text_holders.count) return "?";
  const uint8_t* r = f.text_holders.item(h);
  int32_t start;
  int16_t length;
  // The start is an i32 at byte 4 of the item and the length an i16 at byte 8. Copying them out
  // with memcpy needs no alignment of the item.
  std::memcpy(&start, r + 4, 4);
  std::memcpy(&length, r + 8, 2);
  // The sum is taken in 64 bits because a start near the int32_t maximum plus the length would
  // overflow. Refusing length 0 also keeps length - 1 below from turning into a huge size_t.
  if (start < 0 || length <= 0 || int64_t(start) + length > f.text_stream.count) return "?";
  // The stored length is one more than the text returned: start 10 and length 4 give the three
  // bytes 10 to 12, and length 1 gives an empty text.
  return std::string(reinterpret_cast<const char*>(f.text_stream.items.data()) + start, size_t(length - 1));
}

// Keeps what follows the last slash: "a/b.rul" gives "b.rul", and a path without a slash comes
// back unchanged.
std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Prints an array of fixed-width names. The width is the array's own item_size, so arrays of
// different widths can share this function.
void names(const char* title, const rf::SerialArray& a) {
  std::printf("%s %d\n", title, int(a.count));
  for (int32_t k = 0; k < a.count; ++k)
    std::printf("  %d: \"%s\"\n", int(k),
                rf::fixed_text(reinterpret_cast<const char*>(a.item(k)), size_t(a.item_size)).c_str());
}

void dump(const rf::RuleFile& f, bool stable) {
  // Must come before the first holder_text call, which reads the file through this pointer.
  g_file = &f;
  const rf::RuleFileHeader& h = f.header;
  std::printf("title \"%s\" version %.10g kind %d words %d,%d\n", h.title.c_str(), h.version, h.kind_code,
              int(h.word_1), int(h.word_2));
  std::printf("arguments %d\n", int(h.argument_names.size()));
  // Arguments are numbered from 1, so element 0 is shown as %1.
  for (size_t k = 0; k < h.argument_names.size(); ++k)
    std::printf("  %%%d \"%s\"\n", int(k + 1), h.argument_names[k].c_str());
  std::printf("passes %d largest_border %.10g no_rule_check %d platform %d editor_layers", h.pass_count,
              h.largest_border, h.no_rule_check, h.platform);
  for (int16_t l : h.editor_layers) std::printf(" %d", l);
  std::printf("\ninput files %d\n", int(f.input_files.count));
  for (int32_t k = 0; k < f.input_files.count; ++k) {
    rf::InputFileRecord r = f.input_files.record<rf::InputFileRecord>(k);
    std::string name = rf::fixed_text(r.file_name, sizeof r.file_name);
    if (stable)
      std::printf("  %d: \"%s\" size %d\n", int(k), base_name(name).c_str(), int(r.size));
    else
      std::printf("  %d: \"%s\" created \"%s\" date %d seconds %d size %d\n", int(k), name.c_str(),
                  rf::fixed_text(r.date_text, sizeof r.date_text).c_str(), int(r.date), int(r.seconds),
                  int(r.size));
  }
  std::printf("spec holders %d:", int(f.pattern_holders.count));
  for (int32_t k = 0; k < f.pattern_holders.count; ++k) {
    int32_t v = f.pattern_holders.record<int32_t>(k);
    std::printf(" %d\"%s\"", int(v), holder_text(v).c_str());
  }
  std::printf("\nlayers %d\n", int(f.layer_ids.count));
  for (int32_t k = 0; k < f.layer_ids.count; ++k)
    std::printf("  %d: %s\n", int(k), fielddump::layer_fields(f.layer_ids.record<rf::LayerId>(k)).c_str());
  std::printf("danger/safe mode %d\n", f.danger_safe_mode);
  // The mode is always printed, the cell names only for modes 3 and 4.
  if (f.danger_safe_mode == 3 || f.danger_safe_mode == 4) names("danger/safe cells", f.danger_safe);
  names("flatten", f.flatten);
  names("no flatten", f.no_flatten);
  // No newline is added because parameter_fields ends with one.
  std::printf("parameters\n%s", fielddump::parameter_fields(f.parameters).c_str());
  if (f.parameters.save_layers) {
    std::printf("saved layers %d:", int(f.saved_layers.count));
    for (int32_t k = 0; k < f.saved_layers.count; ++k) std::printf(" %d", f.saved_layers.record<int16_t>(k));
    std::printf("\n");
  }
  if (f.kind() == rf::kExtractionRules) {
    std::printf("pin groups %d:", int(f.pin_groups.count));
    for (int32_t k = 0; k < f.pin_groups.count; ++k) {
      rf::PinGroupRecord g = f.pin_groups.record<rf::PinGroupRecord>(k);
      std::printf(" (%d,%d)", int(g.first), int(g.count));
    }
    std::printf("\npin list %d:", int(f.pin_list.count));
    for (int32_t k = 0; k < f.pin_list.count; ++k) {
      rf::PinRecord p = f.pin_list.record<rf::PinRecord>(k);
      std::printf(" %d", p.terminal);
      // Label 0 means no text here; without the test it would print as "?".
      if (p.label) std::printf("\"%s\"", holder_text(p.label).c_str());
    }
    std::printf("\n");
    names("disjoint nets", f.disjoint_nets);
    names("unconnected nets", f.unconnected_nets);
  }
  names("device names", f.device_names);
  std::printf("text holders %d, aux %d x %d bytes\n", int(f.text_holders.count), int(f.text_aux.count),
              f.text_aux.item_size);
  // Starts at 1 because holder_text refuses 0. The count printed above includes item 0, so a count
  // of 4 is followed by three texts.
  for (int32_t k = 1; k < f.text_holders.count; ++k) std::printf("  %d: \"%s\"\n", int(k), holder_text(k).c_str());
  std::printf("actions %d\n", int(f.actions.count));
  // Passing holder_text lets an action's text fields show the text beside the holder number.
  for (int32_t k = 0; k < f.actions.count; ++k)
    std::printf("  %d: %s\n", int(k), fielddump::action_fields(f.actions.record<rf::Action>(k), holder_text).c_str());
  if (f.kind() == rf::kExtractionRules) {
    std::printf("subcircuits %d\n", int(f.subckts.count));
    for (int32_t k = 0; k < f.subckts.count; ++k) {
      rf::SubcktRecord s = f.subckts.record<rf::SubcktRecord>(k);
      // A prefix or suffix of 0 prints an empty text instead of the "?" that holder_text would
      // give.
      std::printf("  %d: \"%s\" cells \"%s\" first_pin %d pins %d type %d safe %d flatten %d nonpins %d pattern %d "
                  "prefix %d\"%s\" suffix %d\"%s\" value_layer %d pin_layer %d\n",
                  int(k), rf::fixed_text(s.name, sizeof s.name).c_str(), rf::fixed_text(s.cells, sizeof s.cells).c_str(),
                  int(s.first_pin), int(s.pin_count), int(s.device_number), s.safe, s.flatten, s.nonpins, s.pattern,
                  int(s.label_prefix), s.label_prefix ? holder_text(s.label_prefix).c_str() : "",
                  int(s.label_suffix), s.label_suffix ? holder_text(s.label_suffix).c_str() : "", s.value_layer,
                  s.pin_layer);
    }
    std::printf("subcircuit pins %d\n", int(f.subc_pins.count));
    for (int32_t k = 0; k < f.subc_pins.count; ++k) {
      rf::SubcPinRecord p = f.subc_pins.record<rf::SubcPinRecord>(k);
      std::printf("  %d: layer %d pin %d label %d\"%s\"\n", int(k), p.layer, int(p.pin_number), int(p.label),
                  holder_text(p.label).c_str());
    }
  }
}

}  // namespace

// Returns 0 after a full dump, 1 when a FormatError was caught and 2 when no file was named.
int main(int argc, char** argv) {
  bool stable = false;
  const char* file = nullptr;
  for (int k = 1; k < argc; ++k) {
    // The option may stand before or after the file; of several other arguments the last one is
    // taken as the file.
    if (std::strcmp(argv[k], "--stable") == 0) stable = true;
    else file = argv[k];
  }
  if (!file) {
    std::fprintf(stderr, "usage: ruledump [--stable] FILE\n");
    return 2;
  }
  try {
    rf::RuleFile f = rf::read_rule_file(file);
    dump(f, stable);
  } catch (const formats::FormatError& e) {
    // The message goes to standard output, where the dump goes too, so captured output shows why
    // it ended. The cast makes the offset match %llu whatever its own type.
    std::printf("%s: %s (at byte %llu)\n", file, e.what(), static_cast<unsigned long long>(e.offset));
    return 1;
  }
  return 0;
}
