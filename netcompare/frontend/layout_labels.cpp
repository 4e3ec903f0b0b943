// Labels of the flat layout: the texts of nets, devices and pads become the
// label table that pairs layout objects with those of the other netlist and
// marks power, ground, clock and pin nets; one label on several nets joins
// them (a virtual connection) when it ends with the virtual character; the
// layout text's statements are applied to labelled nets; pads are tied to
// their nets and, after matching, their connections are checked.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/frontend/reduce.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace zov {

namespace {

// Index of the netlist being read. It selects the label commands, statements, running number and
// join map used below, and 1 - current() is the netlist on the other side.
int current() { return db().current; }

NetRecord* find_net(SubcktRecord* c, const char* name) {
  return static_cast<NetRecord*>(lookup_name(c->nets, name));
}

// Local and pin exclude each other, so the local bit is cleared in the same step that sets the pin
// bit.
void make_pin(NetRecord* n) { n->flags = (n->flags & ~uint32_t(NET_LOCAL)) | NET_PIN; }

// Takes a snapshot of the chain, so a caller can relink or replace the nodes while walking the
// result.
std::vector<TextNode*> texts_of(LabelRecord* l) {
  std::vector<TextNode*> v;
  for (TextNode* t = l->texts; t; t = t->next) v.push_back(t);
  return v;
}

// Replaces the whole chain by one new node. Head, tail and count must change together, because
// later code appends through tail and reads text_count to tell a single text from an ambiguous
// one.
void set_only_text(LabelRecord* l, const char* text) {
  TextNode* node = arena_new<TextNode>();
  node->text = store_name(text);
  l->texts = l->tail = node;
  l->text_count = 1;
}

void debug7(const char* fmt, const char* a, const char* b = "", const char* c = "") {
  if (run().debug_level == 7) print_to_log(fmt, a, b, c);
}

// ---------------------------------------------------------------- label commands

void dump_layout_labels(SubcktRecord* c) {
  // Kind 4 entries are printed first, then kind 5. The last column tells whether the named object
  // is really in the circuit, which is the same test that decides below whether a command without
  // an extracted text is used.
  const NameTable& t = db().layout_labels[current()];
  for (int kind : {4, 5}) {
    print_to_log(kind == 4 ? "\n*************** NET LABELS IN LAYOUT ***************\n"
                           : "\n*************** DEVICE LABELS IN LAYOUT ***************\n");
    print_to_log("%-15s %-20s %-6s %s\n", kind == 4 ? "NET" : "DEVICE", "LABELS", "COUNT", "PRESENT ?");
    for_each_entry<LabelRecord>(t, [&](LabelRecord* l) {
      if (l->kind != kind) return;
      bool present = kind == 4 ? lookup_name(c->nets, l->name) != nullptr
                               : lookup_name(c->devices, l->name) != nullptr;
      print_to_log("%-15s %-20s %-6d %s\n", l->name, l->texts ? l->texts->text : "",
                   int(l->text_count), present ? "YES" : "NO");
    });
  }
}

// Merges the label commands into the tables of extracted texts, so the rest of the labelling sees
// one source. It has to run before those tables are scanned for ambiguous objects.
void apply_label_commands(SubcktRecord* c) {
  for_each_entry<LabelRecord>(db().layout_labels[current()], [&](LabelRecord* cmd) {
    bool net = cmd->kind == 4;
    const char* text = cmd->texts ? cmd->texts->text : "";
    NameTable& table = net ? c->object_texts : device_text_table(c);
    auto missing = [&]() {
      print_message(net ? "  No net exists in the layout with name <<%s>>. Label ignored.\n"
                        : "  No device exists in the layout with name <<%s>>. Label ignored.\n",
                    cmd->name);
    };
    auto* l = static_cast<LabelRecord*>(lookup_name(table, cmd->name));
    if (l && l->kind == cmd->kind) {
      if (l->text_count == 1) {
        // A command before the .EXT line gives way to the extracted text.
        if (cmd->flags == 0 || !std::strcmp(l->texts->text, text)) return;
        set_only_text(l, text);
        return;
      }
      // With several extracted texts the command settles the matter whatever its flags are. A net
      // with texts A and B and a command giving A is left with A alone, so it is not reported as
      // ambiguous afterwards.
      set_only_text(l, text);
      return;
    }
    // The name is in the table under another kind, so the command does not fit the object and the
    // entry stays as it was.
    if (l) {
      missing();
      return;
    }
    // No text was extracted for the name. The object itself must exist before an entry is made,
    // otherwise the table would label something that is not in the circuit.
    bool exists = net ? find_net(c, cmd->name) != nullptr : lookup_name(c->devices, cmd->name) != nullptr;
    if (!exists) {
      missing();
      return;
    }
    add_label_text(table, cmd->name, text, cmd->kind);
  });
}

// Reads the net's role from the label text: its first character, its ending, then the whole word.
// Flags are only added and the text itself is left unchanged, so the label table is still keyed by
// the full label.
void classify_net_label(NetRecord* n, const char* text) {
  const ControlSettings& C = ctl();
  size_t len = std::strlen(text);
  bool pin = false;
  // The mark characters are tested for being set first. An unset one is zero and would otherwise
  // equal the terminator of an empty label.
  if (C.no_collapse_devices && C.no_collapse_device_char && text[0] == C.no_collapse_device_char) {
    n->flags |= NET_NOC;
    debug7("Found no collapse net <<%s>>.\n", n->name);
  } else if (C.no_collapse_net && C.no_collapse_net_char && text[0] == C.no_collapse_net_char) {
    pin = true;
    debug7("Found pin net <<%s>>.\n", n->name);
  }
  char v = C.virtual_char;
  // A label ending in the virtual character sets no flag here. Whether nets are joined depends on
  // how many carry the label, which is known only once the label table is full.
  if (C.virtual_connections && v && len > 0 && text[len - 1] == v) {
    // The virtual character in the last place but one introduces a type letter. With ':' as that
    // character, "A:O" has length 3 and text[1] is ':', so 'O' gives PAD_OUTPUT and makes the net
    // a pin. An unlisted letter changes nothing.
    debug7("Found virtual net <<%s>>.\n", n->name);
  } else if (v && len >= 2 && text[len - 2] == v) {
    uint32_t bit = 0;
    switch (std::toupper(static_cast<unsigned char>(text[len - 1]))) {
      case 'B': bit = PAD_BIDIR; break;
      case 'C': bit = PAD_CLOCK; break;
      case 'G': bit = PAD_GROUND; break;
      case 'I': bit = PAD_INPUT; break;
      case 'O': bit = PAD_OUTPUT; break;
      case 'P': case 'S': bit = PAD_POWER; break;
      default: break;
    }
    if (bit) {
      n->flags |= bit;
      pin = true;
    }
    debug7("Original label is <<%s>>.\n", text);
  }
  // These names must match the whole label in upper case. A longer text such as "VDD1" gets no
  // type from them.
  if (!std::strcmp(text, "VCC") || !std::strcmp(text, "VDD")) {
    n->flags |= PAD_POWER;
    pin = true;
  } else if (!std::strcmp(text, "GND") || !std::strcmp(text, "GROUND") || !std::strcmp(text, "VSS")) {
    n->flags |= PAD_GROUND;
    pin = true;
  } else if (!std::strcmp(text, "CLK") || !std::strcmp(text, "CLOCK")) {
    n->flags |= PAD_CLOCK;
    pin = true;
  }
  if (pin) make_pin(n);
}

// Removes the leading mark even when no-collapse devices are switched off; the setting decides
// only whether DEV_NOC is set. The node belongs to the device text table, so later lookups there
// also see the shortened text.
void strip_device_label_mark(DeviceRecord* d, TextNode* t) {
  char c = ctl().no_collapse_device_char;
  if (!c || t->text[0] != c) return;
  debug7("Original label is <<%s>>.\n", t->text);
  t->text = store_name(t->text + 1);
  if (ctl().no_collapse_devices) {
    d->flags |= DEV_NOC;
    debug7("Found no collapse device <<%s>>.\n", d->name);
  }
  debug7("Modified label is <<%s>>.\n", t->text);
}

void strip_pad_label_mark(TextNode* t) {
  char c = ctl().no_collapse_device_char;
  if (!c || t->text[0] != c) return;
  // One or two leading marks are dropped: with '*' as the mark, both "*A" and "**A" become "A".
  // Reading text[1] is valid because text[0] is not the terminator.
  t->text = store_name(t->text + (t->text[1] == c ? 2 : 1));
}

void recognized(const char* label, const char* what, const char* name) {
  print_message("  LABEL <<%s>> in the layout is recognized. Attached to %s %s.\n", label, what, name);
}

// Turns the tables "object to texts" into c->labels, which runs the other way: the entry is named
// by the label and its texts are object names. The steps depend on each other: commands, then
// filling the table, then sorting out labels of mixed kind, then deciding what a label with
// several objects means, and last the messages and error counts.
void attach_layout_labels(SubcktRecord* c) {
  layout().virtual_labels = 0;
  apply_label_commands(c);
  // Nets (and circuit texts), then devices and pads.
  for_each_entry<LabelRecord>(c->object_texts, [&](LabelRecord* l) {
    if (l->kind == 6 || l->kind == 50) return;
    if (l->kind != 4) fatal_error("^Internal error. Unknown text record: %d.", int(l->kind));
    // Several texts on one net give no usable label. The net stays unlabelled and out of
    // c->labels, and the flag brings it into the report further down.
    if (l->text_count > 1) {
      l->flags |= LBL_AMBIGUOUS_NET;
      return;
    }
    NetRecord* n = find_net(c, l->name);
    if (!n) {
      debug7("Net <<%s>> doesn't exist. <<%s>> is labeled as <<%s>>.\n", l->name, l->name, l->texts->text);
      return;
    }
    n->flags |= NET_LABELLED;
    classify_net_label(n, l->texts->text);
    // Here the label is the key and the net name is the text, so two nets with the same label end
    // up in one entry with text_count 2.
    add_label_text(c->labels, l->texts->text, l->name, 4);
  });
  if (c->device_texts.buckets)
    for_each_entry<LabelRecord>(c->device_texts, [&](LabelRecord* l) {
      if (l->kind != 5) fatal_error("^Internal error. Unknown text record: %d.", int(l->kind));
      if (l->text_count > 1) {
        l->flags |= LBL_AMBIGUOUS_DEVICE;
        return;
      }
      // Kind 5 texts serve devices and pads alike. The device table is asked first, so a name
      // found there is not tried as a pad.
      if (auto* d = static_cast<DeviceRecord*>(lookup_name(c->devices, l->name))) {
        d->flags |= DEV_LABELLED;
        // The mark must go before the label is entered below, or the entry would be keyed by the
        // marked text and would not pair with the plain name.
        strip_device_label_mark(d, l->texts);
      } else if (auto* p = static_cast<PadRecord*>(lookup_name(db().block.pads, l->name))) {
        p->flags |= PADF_LABELLED;
        strip_pad_label_mark(l->texts);
      } else {
        debug7("Device <<%s>> doesn't exist. <<%s>> is labeled as <<%s>>.\n", l->name, l->name,
               l->texts->text);
        return;
      }
      add_label_text(c->labels, l->texts->text, l->name, 5);
    });
  // A label given to nets and devices names its nets only.
  for_each_entry<LabelRecord>(c->labels, [&](LabelRecord* l) {
    // Kind 50 is the mixed case. It has to be reduced to kind 4 before the next pass, which
    // handles only kinds 4 and 5.
    if (l->kind != 50) return;
    std::vector<TextNode*> keep;
    // Names that are nets stay. A device that falls out loses DEV_LABELLED, since no label leads
    // to it any more.
    for (TextNode* t : texts_of(l)) {
      if (find_net(c, t->text)) keep.push_back(t);
      else if (auto* d = static_cast<DeviceRecord*>(lookup_name(c->devices, t->text)))
        d->flags &= ~uint32_t(DEV_LABELLED);
    }
    l->texts = l->tail = nullptr;
    l->text_count = 0;
    // The kept nodes are chained again in their old order. Each next pointer is cleared first,
    // because it may still lead to a node that was dropped.
    for (TextNode* t : keep) {
      t->next = nullptr;
      if (l->tail) l->tail->next = t;
      else l->texts = t;
      l->tail = t;
      ++l->text_count;
    }
    l->kind = 4;
  });
  const ControlSettings& S = ctl();
  for_each_entry<LabelRecord>(c->labels, [&](LabelRecord* l) {
    size_t len = std::strlen(l->name);
    // With ':' as the virtual character and virtual connections on, "A:" on nets 3 and 7 asks for
    // a join and is counted. Plain "A" on the same two nets is marked as shared and reported below
    // as an open label.
    if (l->kind == 4 && l->text_count > 1) {
      if (S.virtual_connections && S.virtual_char && len && l->name[len - 1] == S.virtual_char) {
        l->flags |= LBL_VIRTUAL;
        ++layout().virtual_labels;
        for (TextNode* t : texts_of(l)) recognized(l->name, "net", t->text);
      } else {
        l->flags |= LBL_SHARED_NETS;
      }
    } else if (l->kind == 4 && l->text_count == 1) {
      recognized(l->name, "net", l->texts->text);
    } else if (l->kind == 5 && l->text_count > 1) {
      l->flags |= LBL_SHARED_DEVICES;
    } else if (l->kind == 5 && l->text_count == 1) {
      recognized(l->name, "device", l->texts->text);
    }
  });
  // Counts one shorted label error for each object with several texts, however many texts it has.
  auto ambiguous = [&](const NameTable& t) {
    for_each_entry<LabelRecord>(t, [&](LabelRecord* l) {
      if (!(l->flags & (LBL_AMBIGUOUS_NET | LBL_AMBIGUOUS_DEVICE))) return;
      std::string line = format_text((l->flags & LBL_AMBIGUOUS_NET) ? "  Ambiguous LABEL for net <<%s>>: "
                                                                    : "  Ambiguous LABEL for device <<%s>>: ",
                                     l->name);
      for (TextNode* t : texts_of(l)) line += std::string(t->text) + " ";
      print_message("%s\n", line.c_str());
      ++c->shorted_label_errors;
    });
  };
  ambiguous(c->object_texts);
  if (c->device_texts.buckets) ambiguous(c->device_texts);
  // In these two text modes a shared label is not relied on: its nets or devices lose their
  // labelled flag. In other modes they keep it and only the message and the count follow.
  bool drop = S.text_mode == TEXT_AUTO || S.text_mode == TEXT_SKIP;
  for_each_entry<LabelRecord>(c->labels, [&](LabelRecord* l) {
    if (!(l->flags & (LBL_SHARED_NETS | LBL_SHARED_DEVICES))) return;
    bool nets = l->flags & LBL_SHARED_NETS;
    std::string line = format_text(nets ? "  Same LABEL <<%s>> for nets : " : "  Same LABEL <<%s>> for devices : ", l->name);
    for (TextNode* t : texts_of(l)) {
      line += std::string(t->text) + " ";
      if (!drop) continue;
      if (nets) {
        if (NetRecord* n = find_net(c, t->text)) n->flags &= ~uint32_t(NET_LABELLED);
      } else if (auto* d = static_cast<DeviceRecord*>(lookup_name(c->devices, t->text))) {
        d->flags &= ~uint32_t(DEV_LABELLED);
      }
    }
    print_message("%s\n", line.c_str());
    // One error for each shared label, not for each object that carries it.
    ++c->open_label_errors;
  });
}

// ---------------------------------------------------------------- net-label file

void write_net_label_file(SubcktRecord* c, FILE* f) {
  // Nets come first, then devices, then nets of high degree without a label. The lines use the
  // statement form "*.NAME", and the blank label column of the last group leaves room for a name.
  std::fprintf(f, "* LAYOUT NET LABELS\n*\n");
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    if (!(n->flags & ~uint32_t(0x7f))) return;
    const char* text = first_object_text(c->object_texts, n->name);
    // A net that lost its flag, through an ambiguous or a shared label, still has a text and can
    // be written here as well as in the ambiguous lines below. A labelled net without a text means
    // the tables disagree, which is fatal.
    if (!(n->flags & NET_LABELLED) && !text) return;
    if (!text) fatal_error("^Internal error. While printing spice file. Net label doesn't exist.");
    std::fprintf(f, "*.NETLABEL %-8s    %-15s\n", n->name, text);
  });
  // Here the entry is named by the object and the texts are its labels, so the object is printed
  // first.
  auto ambiguous = [&](const NameTable& t, uint32_t bit, const char* head) {
    for_each_entry<LabelRecord>(t, [&](LabelRecord* l) {
      if (!(l->flags & bit)) return;
      std::fprintf(f, head, l->name);
      for (TextNode* x = l->texts; x; x = x->next) std::fprintf(f, "%s  ", x->text);
      std::fprintf(f, "\n");
    });
  };
  // Here the entry is named by the label and the texts are the objects, so the label is printed
  // last.
  auto shared = [&](uint32_t bit, const char* head) {
    for_each_entry<LabelRecord>(c->labels, [&](LabelRecord* l) {
      if (!(l->flags & bit)) return;
      std::fprintf(f, "%s", head);
      for (TextNode* x = l->texts; x; x = x->next) std::fprintf(f, "%s  ", x->text);
      std::fprintf(f, "    %-8s\n", l->name);
    });
  };
  ambiguous(c->object_texts, LBL_AMBIGUOUS_NET, "*.AMBIGUOUS_NETLABEL %-8s    ");
  shared(LBL_SHARED_NETS, "*.AMBIGUOUS_NETLABEL  ");
  std::fprintf(f, "*\n");
  std::fprintf(f, "* LAYOUT DEVICE LABELS\n*\n");
  for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
    if (!(d->flags & DEV_LABELLED)) return;
    const char* text = first_object_text(device_text_table(c), d->name);
    if (!text) fatal_error("^Internal error. While printing spice file. Net label doesn't exist.");
    std::fprintf(f, "*.DEVICELABEL %-8s    %-15s\n", d->name, text);
  });
  ambiguous(device_text_table(c), LBL_AMBIGUOUS_DEVICE, "*.AMBIGUOUS_DEVICELABEL %-8s    ");
  shared(LBL_SHARED_DEVICES, "*.AMBIGUOUS_DEVICELABEL  ");
  std::fprintf(f, "*\n");
  int limit = ctl().unlabeled_degree;
  std::fprintf(f, "* UNLABELED LAYOUT NETS WHOSE DEGREE IS GREAER THAN %d.\n*\n", limit);
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    // The limit itself is not included: with a limit of 10, a net needs 11 connections to be
    // listed.
    if (!(n->flags & NET_LABELLED) && n->connection_count > limit)
      std::fprintf(f, "*.NETLABEL %-8s    \n", n->name);
  });
  std::fprintf(f, "*\n");
}

void print_net_label_file(SubcktRecord* c) {
  const ControlSettings& S = ctl();
  // Each kind of run has its own file name setting. Without a name for this run nothing is
  // written.
  const std::optional<std::string>& name = run().duz ? S.net_label_file_duz : S.net_label_file;
  if (!name) return;
  std::string path = S.output_directory && !S.output_directory->empty()
                         ? join_with_separator(*S.output_directory, *name, '/')
                         : *name;
  path = platform::normalize_separators(path);
  platform::AtomicFile file;
  if (!file.open(path, false))
    fatal_error("^FATAL ERROR :<<%s>> cannot be opened for writing.", path.c_str());
  write_net_label_file(c, file.stream());
  // Failure to complete the file ends the run just as failure to open it does, so a partial file
  // is not passed over in silence.
  if (!file.commit())
    fatal_error("^FATAL ERROR :<<%s>> could not be written completely.", path.c_str());
}

// ---------------------------------------------------------------- statements

void reread(StatementItem* item) {
  // Gives a stored statement line back to the lexer. File name and line number are restored with
  // it, so the lexer's position belongs to the statement and not to the last line read.
  LexState& L = lex();
  L.file_name = item->file_name;
  L.line_number = item->line_number;
  set_current_line(item->line_text);
}

void read_label(std::string& buf) {
  if (ctl().labels_upper) next_word(buf);
  else next_word_as_is(buf);
}

// The list is empty when the netlist has no statement of this kind, so callers loop over it
// without a test.
std::vector<StatementItem*> statement_items(const char* kind) {
  std::vector<StatementItem*> v;
  if (auto* s = static_cast<StatementList*>(lookup_name(db().statements[current()], kind)))
    for (StatementItem* i = s->first; i; i = i->next) v.push_back(i);
  return v;
}

// The nets a label names; an error (and false) when it names none.
bool labelled_nets(SubcktRecord* c, const std::string& label, std::vector<NetRecord*>* out) {
  // Names in the entry that are no longer nets are skipped, and the result counts as a failure
  // only if nothing is left. A label of a device is treated as unknown. After a join the entry
  // names only the new net, so statements reach the joined net through the old label.
  auto* l = static_cast<LabelRecord*>(lookup_name(c->labels, label));
  out->clear();
  if (l && l->kind == 4)
    for (TextNode* t = l->texts; t; t = t->next)
      if (NetRecord* n = find_net(c, t->text)) out->push_back(n);
  if (out->empty()) {
    report_error_or_warning("There is no net in the layout labeled as <<%s>>.", label.c_str());
    return false;
  }
  return true;
}

// An unknown word gives 0. EXTERNAL2 then still makes the net a pin, but adds no type.
uint32_t external_type(const std::string& w) {
  if (w == "INPUT") return PAD_INPUT;
  if (w == "OUTPUT") return PAD_OUTPUT;
  if (w == "BIDIRECTIONAL") return PAD_BIDIR;
  if (w == "POWER") return PAD_POWER;
  if (w == "GROUND") return PAD_GROUND;
  if (w == "CLOCK") return PAD_CLOCK;
  return 0;
}

// Applies the statements kind by kind in a fixed order, not in the order of the text. VIRTUAL
// comes before POWER and GROUND, so those two act on the joined nets.
void apply_layout_statements(SubcktRecord* c) {
  std::string buf;
  std::vector<NetRecord*> nets;
  // Every label of a line, each applied with f; the line ends at an error.
  auto each_label = [&](const char* kind, auto&& f) {
    // The try block encloses one statement, so an aborted line does not stop the ones after it.
    for (StatementItem* item : statement_items(kind)) try {
        reread(item);
        // The first word is the statement's keyword and is dropped.
        next_word(buf);
        while (!at_line_end()) {
          read_label(buf);
          std::string label = buf;
          uint32_t pad = 0;
          // Only PINS labels may carry a type suffix. It is taken off the label before the lookup
          // and its bits are passed on to f.
          if (!std::strcmp(kind, "PINS")) pad = strip_pad_suffix(label);
          // Labels before the unknown one have already taken effect. In a line naming A, B and C
          // with B unknown, A is marked and C is not read.
          if (!labelled_nets(c, label, &nets)) break;
          for (NetRecord* n : nets) f(n, pad);
        }
      } catch (const LineAbort&) {
      }
  };
  each_label("NOC", [](NetRecord* n, uint32_t) { n->flags |= NET_NOC; });
  for (StatementItem* item : statement_items("EXTERNAL2")) try {
      reread(item);
      next_word(buf);
      read_label(buf);
      std::string label = buf;
      uint32_t type = 0;
      if (!at_line_end()) {
        next_word(buf);
        type = external_type(buf);
      }
      if (!labelled_nets(c, label, &nets)) continue;
      for (NetRecord* n : nets) {
        make_pin(n);
        n->flags |= type;
      }
    } catch (const LineAbort&) {
    }
  each_label("PINS", [](NetRecord* n, uint32_t pad) {
    make_pin(n);
    n->flags |= pad;
  });
  if (ctl().virtual_connections) {
    for (StatementItem* item : statement_items("VIRTUAL")) try {
        reread(item);
        next_word(buf);
        // All labels are collected and checked before anything is joined, so one bad label leaves
        // the nets of the whole statement as they were. Duplicates must be refused: the join
        // removes every label after the first from the table, and a repeated one would be removed
        // twice or take the first label with it.
        std::vector<LabelRecord*> labels;
        bool bad = false;
        while (!at_line_end() && !bad) {
          read_label(buf);
          auto* l = static_cast<LabelRecord*>(lookup_name(c->labels, buf));
          if (!l) {
            report_error_or_warning("There is no net in the layout labeled as <<%s>>.", buf.c_str());
            bad = true;
          } else if (l->kind != 4) {
            report_error_or_warning("<<%s>> not attached to net.", buf.c_str());
            bad = true;
          } else if (std::find(labels.begin(), labels.end(), l) != labels.end()) {
            report_error_or_warning("Duplicate label.");
            bad = true;
          } else {
            labels.push_back(l);
          }
        }
        if (!bad) join_labelled_nets(c, labels);
      } catch (const LineAbort&) {
      }
  }
  each_label("POWER", [](NetRecord* n, uint32_t) { n->flags |= PAD_POWER; });
  each_label("GROUND", [](NetRecord* n, uint32_t) { n->flags |= PAD_GROUND; });
  for (StatementItem* item : statement_items("RENAME")) {
    ClassSave save;
    // With '=' read as a blank, "A=B" and "A B" give the same two words. The change must come
    // before the line is read again.
    lex().cls[static_cast<unsigned char>('=')] |= CC_BLANK;
    reread(item);
    // Three words are read: the keyword, the old name and the new name, which is still in buf when
    // the record is changed.
    next_word(buf);
    next_word(buf);
    std::string from = buf;
    next_word(buf);
    NameTable& models = db().saved[current()].models;
    auto* m = static_cast<ModelRecord*>(lookup_name(models, from));
    if (!m) fatal_error("^Internal error. Model name <<%s>> not found.", from.c_str());
    // The entry must leave the table under its old hash and come back under the new one. Changing
    // name or hash while it is linked would leave it in the wrong bucket.
    unlink_entry(models, m);
    m->name = store_name(buf.c_str());
    m->hash = hash_name(m->name);
    relink_entry(models, m);
  }
  // Tested only after all statements, so one run reports every faulty line it reaches before
  // stopping.
  if (msg().errors > 0)
    fatal_error("^There are %d warning(s) and %d error(s).\nCannot run ZOV.", msg().warnings,
                msg().errors);
}

// A layout net whose label equals the name of a pin of the other circuit becomes a pin too. Empty
// pin places are skipped, and without the other circuit nothing happens.
void mark_layout_pins_from_schematic(SubcktRecord* c) {
  SubcktRecord* other = db().flat[1 - current()];
  if (!other) return;
  for (int i = 0; i < other->pin_count; ++i) {
    NetRecord* pin = other->pins[i];
    if (!pin) continue;
    auto* l = static_cast<LabelRecord*>(lookup_name(c->labels, pin->name));
    if (!l || l->kind != 4) continue;
    for (TextNode* t = l->texts; t; t = t->next)
      if (NetRecord* n = find_net(c, t->text)) make_pin(n);
  }
}

// Follows a net through repeated joins. If 3 went into 101 and 101 into 102, two steps give 102
// and the third lookup ends the walk. The guard allows one lookup more than there are entries, so
// even a circular map ends. A name that was not joined comes back unchanged.
std::string resolved_net_name(std::string name) {
  const auto& joined = layout().joined[current()];
  for (size_t guard = 0; guard <= joined.size(); ++guard) {
    auto it = joined.find(name);
    if (it == joined.end()) break;
    name = it->second;
  }
  return name;
}
}  // namespace

// ---------------------------------------------------------------- public

void remove_label_entry(SubcktRecord* c, const char* name, int row) {
  // Row 0 is keyed by net name, any other row by label text. A missing entry is fatal, so a caller
  // that is not sure must look first.
  NameTable& t = row == 0 ? c->object_texts : c->labels;
  EntryHeader* e = lookup_name(t, name);
  if (!e) fatal_error("^Internal error. <<%s>> doesn't exist in labels[%d]", name, row);
  unlink_entry(t, e);
}

// Makes one new net out of all nets the label names and moves their connections to it. Every named
// net must still exist. Afterwards the label names the new net only, and the joined map leads from
// each old name to the new one.
void join_virtual_nets(SubcktRecord* c, LabelRecord* label) {
  DbState& D = db();
  int idx = current();
  std::string name;
  // The number goes up until it is free as a net name, as extracted nets may have numbers too. If
  // 101 and 102 are taken, 103 is used.
  do {
    name = std::to_string(++D.running_number[idx]);
  } while (find_net(c, name.c_str()));
  // The old names are copied first, because the label's texts are replaced before the connections
  // are moved.
  std::vector<std::string> old;
  for (TextNode* t = label->texts; t; t = t->next) old.push_back(t->text);
  NetRecord* n = new_net(c->nets, name.c_str(), NET_LOCAL);
  n->flags |= NET_LABELLED | NET_VIRTUAL | NET_MERGED;
  ++c->net_totals[1];
  ++c->net_totals[8];
  ++c->net_totals[10];
  // The new net gets its type and pin flags from the label text; apart from these it has just the
  // flags set above.
  classify_net_label(n, label->name);
  LabelRecord* text = add_label_text(c->object_texts, name.c_str(), label->name, 4);
  text->flags |= LBL_VIRTUAL;
  std::string joined;
  for (size_t i = 0; i < old.size(); ++i) {
    // Builds a readable name from the parts: nets 3 and 7 with ':' as the virtual character give
    // "3:7".
    if (i) joined += ctl().virtual_char ? std::string(1, ctl().virtual_char) : std::string();
    joined += old[i];
  }
  new_flagged_text(D.pseudo_names[idx], name.c_str(), joined.c_str(), 1);
  set_only_text(label, name.c_str());
  std::string line = format_text("  Processing label: %s\n  Net[%s] <= Nets[%s", label->name,
                                 name.c_str(), old.empty() ? "" : old[0].c_str());
  for (size_t i = 1; i < old.size(); ++i) line += " : " + old[i];
  print_message("%s]\n", line.c_str());
  for (size_t i = 0; i < old.size(); ++i) {
    NetRecord* o = find_net(c, old[i].c_str());
    if (!o)
      fatal_error(i == 0 ? "^Internal error. Net<<%s>> doesn't exist. label(1)."
                         : "^Internal error. Net<<%s>> doesn't exist. label(2).",
                  old[i].c_str());
    // The connections are listed before they move, since relinking overwrites the next pointer the
    // walk needs.
    std::vector<ConnectionNode*> conns;
    for (ConnectionNode* k = o->connections; k; k = k->next) conns.push_back(k);
    for (ConnectionNode* k : conns) {
      // The device pin points back to its net and must change together with the list. Each node is
      // put at the head of the new list, so prev is empty and the former head gets a back link.
      k->device->pins[k->pin].net = n;
      k->prev = nullptr;
      k->next = n->connections;
      if (n->connections) n->connections->prev = k;
      n->connections = k;
    }
    n->connection_count += o->connection_count;
    o->connections = nullptr;
    o->connection_count = 0;
    // The old record leaves the table but is not freed here; its name is still needed for the next
    // steps. The flag tells a holder of the pointer that the net is gone.
    o->flags |= NET_REMOVED;
    unlink_entry(c->nets, o);
    if (lookup_name(c->object_texts, o->name)) remove_label_entry(c, o->name, 0);
    // Pads keep the net name they were read with and find the surviving net through this map.
    layout().joined[idx][o->name] = name;
    // The joined nets leave the circuit: both its running count and the
    // count after merging keep the number of nets it holds.
    --c->net_totals[1];
    --c->net_totals[8];
  }
}

// Gathers the nets of all labels under the first one, each net once: {3, 7} and {7, 9} become 3,
// 7, 9. The labels must be distinct entries, and the first must have a text, since new nodes are
// hung on its tail.
void join_labelled_nets(SubcktRecord* c, const std::vector<LabelRecord*>& labels) {
  if (labels.empty()) return;
  LabelRecord* first = labels[0];
  std::set<std::string> names;
  for (TextNode* t = first->texts; t; t = t->next) names.insert(t->text);
  for (size_t i = 1; i < labels.size(); ++i) {
    for (TextNode* t = labels[i]->texts; t; t = t->next) {
      if (!names.insert(t->text).second) continue;
      // A new node is made because the old one is still linked into the other label's chain.
      TextNode* node = arena_new<TextNode>();
      node->text = t->text;
      first->tail->next = node;
      first->tail = node;
      ++first->text_count;
    }
    // The other labels are taken out of the table, so from here on the nets are reached through
    // the first label only.
    remove_label_entry(c, labels[i]->name, 1);
  }
  if (names.size() < 2) return;  // one net: nothing to join
  join_virtual_nets(c, first);
}

// The order matters. The label file is written before any join and so shows the nets as extracted.
// Virtual labels are joined before the statements, which can then address the joined nets.
void process_layout_labels(SubcktRecord* c) {
  if (run().debug_level == 7) dump_layout_labels(c);
  attach_layout_labels(c);
  if (ctl().print_net_labels) print_net_label_file(c);
  print_message("Checking virtual connections....\n");
  if (layout().virtual_labels > 0) {
    // The labels are collected first and joined afterwards, so the tables do not change under the
    // running iteration.
    std::vector<LabelRecord*> virtual_labels;
    for_each_entry<LabelRecord>(c->labels, [&](LabelRecord* l) {
      if (l->kind == 4 && (l->flags & LBL_VIRTUAL)) virtual_labels.push_back(l);
    });
    for (LabelRecord* l : virtual_labels) join_virtual_nets(c, l);
  }
  if (ctl().virtual_connections && ctl().text_mode == TEXT_EQUIV && ctl().equivalence_file)
    read_virtual_equivalences(c, *ctl().equivalence_file);
  apply_layout_statements(c);
  if (!run().duz && ctl().comparison != CMP_LVL) mark_layout_pins_from_schematic(c);
  // This comes last because NET_NOC can be set by a label or by a statement, and because joins
  // move devices to other nets. One such net is enough to mark every device on it.
  for_each_entry<NetRecord>(c->nets, [](NetRecord* n) {
    if (!(n->flags & NET_NOC)) return;
    for (ConnectionNode* k = n->connections; k; k = k->next) k->device->flags |= DEV_NOC;
  });
}

// Needs the join map, so it runs after the labels are processed. A pad whose net cannot be found
// stays untied and is left out of the later check.
void attach_layout_pads(SubcktRecord* c) {
  NameTable& pads = db().block.pads;
  c->pad_devices = pads.entry_count;
  int unlabelled = 0;
  for_each_entry<PadRecord>(pads, [&](PadRecord* p) {
    if (p->net_name) {
      std::string name = resolved_net_name(p->net_name);
      if (NetRecord* n = find_net(c, name.c_str())) {
        // The pad's own types are used only for a net that has none; types from a label or a
        // statement are kept as they are.
        if (!(n->flags & PAD_TYPES)) n->flags |= p->pad_types;
        p->flags |= PADF_TIED;
        p->net = n;
        // NET_PAD_NET records that a pad reaches this net. The pad check uses it to find nets of
        // the other circuit whose partner lacks one.
        n->flags = (n->flags & ~uint32_t(NET_LOCAL)) | NET_PIN | NET_PAD_NET;
      }
    }
    if (p->flags & PADF_LABELLED) {
      if (const char* t = first_object_text(device_text_table(c), p->name)) p->label = store_name(t);
    } else {
      print_message("  PAD <<%s>> in the layout is not labeled.\n", p->name);
      ++unlabelled;
    }
  });
  if (unlabelled)
    print_message("There are %d PADS in the layout that are not labeled.\nPlease label the PADS to "
                  "check for pad connections.\n",
                  unlabelled);
}

// Accepts each name in all upper or all lower case, with or without a colon; "Vcc" does not match.
// It sets only the type bit and does not make the net a pin.
void mark_layout_power_ground(SubcktRecord* c) {
  auto mark = [&](const char* label, uint32_t bit) {
    auto* l = static_cast<LabelRecord*>(lookup_name(c->labels, label));
    if (!l || l->kind != 4) return;
    for (TextNode* t = l->texts; t; t = t->next)
      if (NetRecord* n = find_net(c, t->text)) n->flags |= bit;
  };
  for (const char* s : {"VCC", "vcc", "VCC:", "vcc:", "VDD", "vdd", "VDD:", "vdd:"}) mark(s, PAD_POWER);
  for (const char* s : {"VSS", "vss", "VSS:", "vss:", "GND", "gnd", "GND:", "gnd:"}) mark(s, PAD_GROUND);
}

// Runs after matching, as it needs the partner of each net. Index 1 is the layout and index 0 the
// circuit it is compared with. The result is the number of good pads, and 0 when there is nothing
// to compare.
int check_pad_connections() {
  DbState& D = db();
  int cmp = ctl().comparison;
  if (cmp == CMP_SVS || !D.flat[0] || !D.flat[1]) return 0;
  SubcktRecord* lay = D.flat[1];
  SubcktRecord* other = D.flat[0];
  const NameTable& st = D.statements[0];
  // Types on the other side mean something only if that side has them: from PINS or EXTERNAL2
  // statements, or from labels when two layouts are compared. Otherwise its types are not tested.
  bool statements = cmp == CMP_LVL || lookup_name(st, "PINS") || lookup_name(st, "EXTERNAL2");
  int good = 0;
  for_each_entry<PadRecord>(D.saved[1].pads, [&](PadRecord* p) {
    if (!(p->flags & PADF_TIED) || !p->net) return;
    NetRecord* n = p->net;
    // One common type bit is enough. An input pad on a net marked input and clock passes; a pad
    // without any type always counts as wrong.
    if (!(p->pad_types & n->flags & PAD_TYPES)) p->flags |= PADF_WRONG;
    if ((n->flags & NET_MATCHED) && n->partner) {
      p->flags |= PADF_NET_MATCHED;
      const char* partner_label = n->partner->name;
      // In this mode the partner's net name is not used as its label, so the text attached to that
      // net is compared instead. If it has none, the pad's label counts as different.
      if (cmp == CMP_LVL) partner_label = first_object_text(other->object_texts, n->partner->name);
      if (!p->label) p->flags |= PADF_NO_LABEL;
      else if (partner_label && !std::strcmp(p->label, partner_label)) p->flags |= PADF_LABEL_AGREES;
      else p->flags |= PADF_LABEL_DIFFERS;
      if (statements && !(n->partner->flags & n->flags & PAD_TYPES)) p->flags |= PADF_WRONG;
      // A good pad is tied, sits on a matched net, agrees in type wherever types are tested, and
      // has the partner's label.
      if (!(p->flags & PADF_WRONG) && (p->flags & PADF_LABEL_AGREES)) {
        p->flags |= PADF_GOOD;
        ++good;
      }
    }
  });
  lay->matched_pads = good;
  // The reverse direction: a pad of the other circuit whose matched layout net has no pad. The
  // count goes up once for each such pad, so two pads on one net add two.
  if (cmp == CMP_ZOV && statements)
    for_each_entry<PadRecord>(D.saved[0].pads, [&](PadRecord* p) {
      NetRecord* n = p->net;
      if (!n || !(n->flags & NET_MATCHED) || !n->partner) return;
      if (n->partner->flags & NET_PAD_NET) return;
      n->flags |= NET_MISSING_PAD;
      ++other->missing_pads;
    });
  return good;
}

}  // namespace zov
