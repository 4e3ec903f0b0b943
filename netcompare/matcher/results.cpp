// The result files and the verdict: unmatched objects, parameter errors, the
// final results, the optional listings and the generated equivalence file.
// Every file is written beside its final name and renamed when complete; a
// write that fails stops the run, so a failed write never reads as clean.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"
#include "netcompare/matcher/listings.h"
#include "netcompare/matcher/match_state.h"
#include "netcompare/matcher/matcher.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace zov {

namespace {
// Closes the top and bottom of the summary boxes. It is 75 characters because the rows between are
// built to that width: for a count row, 2+9+21+1+11+1+10+3+6+9+2 = 75. Changing a field width in
// one row means taking the difference from another field of the same row, or the right-hand ## no
// longer lines up.
const std::string kHashes(75, '#');

// Ties one output file to a scope. Construct it, write through f() only while ok() is true, then
// call finish(). Leaving the scope without finish() goes straight to discard() in the destructor,
// so an unfinished file is given up rather than put in place. With no name the object stays
// closed, ok() is false and finish() does nothing.
class ResultFile {
 public:
  // An absent name is the normal way to say that this output is not wanted, so it returns with no
  // file and an empty path(). An output directory that is set but empty counts as not set, and
  // then the name is used as given. The separators are normalized last, so that path() in messages
  // and the file opened are the same string.
  explicit ResultFile(const std::optional<std::string>& name) {
    if (!name) return;
    const auto& dir = ctl().output_directory;
    path_ = dir && !dir->empty() ? join_with_separator(*dir, *name, '/') : *name;
    path_ = platform::normalize_separators(path_);
    if (!file_.open(path_, false))
      fatal_error("^FATAL ERROR :<<%s>> cannot be opened for writing.", path_.c_str());
    // The listings of a large chip run to hundreds of megabytes: they go to
    // the disk in large writes.  The C library takes the size only with a
    // buffer of the caller's (given none, it keeps its own of one block).
    buffer_.reset(new char[kBufferSize]);
    // The C library allows setvbuf only after the open and before any other operation on the
    // stream, so this has to stay the last step of the constructor, ahead of any write. The stream
    // then uses buffer_ until it is closed.
    std::setvbuf(file_.stream(), buffer_.get(), _IOFBF, kBufferSize);
  }
  // The destructor also runs after a successful finish(), so discard() is called on a file that
  // was already committed as well as on one given up half way.
  ~ResultFile() { file_.discard(); }
  FILE* f() const { return file_.stream(); }
  bool ok() const { return file_.is_open(); }
  const std::string& path() const { return path_; }
  // Call this once the writer is done. A failed commit ends the run through fatal_error, so code
  // placed after finish() can rely on the file being complete. That is why the messages that send
  // the user to a file mostly follow it.
  void finish() {
    if (!file_.is_open()) return;
    if (!file_.commit())
      fatal_error("^FATAL ERROR :<<%s>> could not be written completely.\nThe comparison result "
                  "is not valid.",
                  path_.c_str());
  }

 private:
  // 2 to the 18th, that is 262144 bytes. The same constant sizes the allocation and is passed to
  // setvbuf, and the two must agree or the stream would write past the buffer.
  static constexpr size_t kBufferSize = size_t(1) << 18;
  std::unique_ptr<char[]> buffer_;  // outlives the stream: declared before it
  platform::AtomicFile file_;
  std::string path_;
};

// Side 0 fills the first column of the reports and side 1 the second. Under CMP_ZOV side 1 is the
// layout and side 0 the schematic; under CMP_LVL both are layouts. The index is not checked, so
// pass only 0 or 1.
SubcktRecord* C(int i) { return db().flat[i]; }
const char* title(int i) { return report().title[i]; }

// Sends one finished text to the log and then to the console. The text is passed as an argument or
// through fputs and never as a format, so a percent sign in a file name is printed as it stands.
// An empty string prints nothing in either place.
void both_log_first(const std::string& s) {
  print_to_log("%s", s.c_str());
  std::fputs(s.c_str(), stdout);
}

// The box printer takes an array of C strings, so legend owns the text and legend_ptrs points into
// it. Assigning to a legend string later can leave its pointer dangling; prepare_legends()
// therefore fills both together, and has to run before head() prints them.
std::string legend[7];
const char* legend_ptrs[7];

// Builds the legend texts from the current settings. The two merge characters come from the
// control settings, so this belongs after those are read; the letters M, P and V and the question
// mark are the same marks that modify_names() puts into decorated names.
void prepare_legends() {
  legend[0] = format_text("<<%c>>      Indicates SERIES device merge.               ", ctl().series_char);
  legend[1] = format_text("<<%c>>      Indicates PARALLEL device merge.             ", ctl().parallel_char);
  legend[2] = format_text("<<%s>>      Indicates Merge device.                      ", "M");
  legend[3] = format_text("<<%s>>      Indicates Pseudo device.                     ", "P");
  legend[4] = format_text("<<%s>>      Indicates Virtual net.                       ", "V");
  legend[5] = format_text("<<%s>>      Indicates Device Parameter value set by user.", "?");
  legend[6] = "<<number>> Indicates Total Number of Devices included. ";
  // A %c with the value 0 puts a NUL inside the string, and c_str() would then show the legend
  // only as far as "<<". Cutting the NUL out keeps the rest. The pointer is taken after the cut
  // because erase may invalidate an earlier one.
  for (int i = 0; i < 7; ++i) {
    // A character setting that is not given leaves no character in its legend.
    if (legend[i].find('\0') != std::string::npos) legend[i].erase(legend[i].find('\0'), 1);
    legend_ptrs[i] = legend[i].c_str();
  }
}

void head(FILE* f, bool legends = true) {
  print_run_summary(f);
  if (legends) print_title_box(f, legend_ptrs);
}

// Collects the entries of a table for which keep returns true, in table order, so callers sort the
// result before printing. keep is a plain function pointer and a lambda with captures does not
// convert to it; write_forced_matches(), which needs a flag chosen at run time, has its own loops
// for that reason.
template <class T>
std::vector<T*> entries(const NameTable& t, bool (*keep)(T*)) {
  std::vector<T*> v;
  for_each_entry<T>(t, [&](T* e) {
    if (keep(e)) v.push_back(e);
  });
  return v;
}

// Slot 1 holds the number after preprocessing and slot 3 the number matched, as the rows of
// write_final_results() label them. With 120 devices after preprocessing and 118 matched, the
// result is 2. The verdict uses the same functions, so the files and the verdict cannot disagree
// on this number.
int unmatched_devices(int i) { return C(i)->dev_totals[1] - C(i)->dev_totals[3]; }
int unmatched_nets(int i) { return C(i)->net_totals[1] - C(i)->net_totals[3]; }

// A name of a bank merged from a million devices is megabytes long: it is
// written from where it lies, not copied.
void name_lines(FILE* f, const char* t, std::string_view name) {
  // The precision is limited to the length of the name because a string_view need not end in a
  // NUL; printf reads no further than the precision. A name of 20 characters is padded to 62, one
  // of 150 shows its first 62 here and leaves the rest to print_continued_lines().
  std::fprintf(f, "%s :%-62.*s\n", t, int(std::min(name.size(), size_t(62))), name.data());
  print_continued_lines(f, name, 62, 13, 62, 0);
}

// Writes the opening box of the unmatched file and, after it, the full list of unmatched devices.
// The nets follow from write_unmatched_objects(), which continues on the same stream, so that call
// has to come after this one.
void write_unmatched_summary(FILE* f) {
  head(f);
  std::fprintf(f, "%s\n", kHashes.c_str());
  for (int i = 0; i < 2; ++i)
    std::fprintf(f, "##%-9s%-21.21s %-11s %-10.10s = %-6d%-9s##\n", "", "Number of unmatched", title(i),
                 "devices", unmatched_devices(i), "");
  std::fprintf(f, "##%-9s%-44.44s = %-6d%-9s##\n", "", "Number of parameter errors", int(C(0)->dev_totals[6]), "");
  std::fprintf(f, "##%-9s%-8s%-9.9s%-45.45s##\n", "", "Check <<",
               ctl().parameter_error_file.value_or("").c_str(), ">> file for parameter errors");
  for (int i = 0; i < 2; ++i)
    std::fprintf(f, "##%-9s%-21.21s %-11s %-10.10s = %-6d%-9s##\n", "", "Number of unmatched", title(i),
                 "nets", unmatched_nets(i), "");
  // The pad row appears only when side 1 has pad devices at all, so a comparison without pads does
  // not show a meaningless zero.
  if (C(1)->pad_devices)
    std::fprintf(f, "##%-9s%-21.21s %-11s %-10.10s = %-6d%-9s##\n", "", "Number of unmatched", title(1),
                 "pads", int(C(1)->pad_devices - C(1)->matched_pads), "");
  for (int i = 0; i < 2; ++i)
    std::fprintf(f, "##%-9s%-21.21s %-11s %-10.10s = %-6d%-9s##\n", "", "Number of OutOfOrder", title(i),
                 "chains", int(C(i)->dev_totals[10]), "");
  if (C(1)->shorted_label_errors + C(1)->open_label_errors)
    std::fprintf(f, "##%-9s%-21.21s %-11s %-10.10s = %-6d%-9s##\n", "", "Number of errors in", title(1),
                 "labels", int(C(1)->shorted_label_errors + C(1)->open_label_errors), "");
  // This row and the section from write_suspicious_matches() hang on the same debug level. Change
  // both conditions together, or the box announces a count that has no list.
  if (run().debug_level == 6)
    std::fprintf(f, "##%-10s%-43.43s = %-6d%-9s##\n", "", "Number of suspicious device matches",
                 int(C(0)->dev_totals[9]), "");
  std::fprintf(f, "%s\n", kHashes.c_str());
  for (int i = 0; i < 2; ++i) {
    std::string s1 = format_text("The following %s DEVICES were not matched.", title(i));
    print_section_box(f, s1.c_str(), "**NO POTENTIAL MATCHES**");
    // The list is built from the flag on each device, while the count in the box above comes from
    // the totals. These are two separate records, so code that sets DEV_MATCHED without updating
    // the totals makes the box and the list differ.
    auto v = entries<DeviceRecord>(C(i)->devices, [](DeviceRecord* d) { return !(d->flags & DEV_MATCHED); });
    report_sort(v, compare_devices_for_report);
    int k = 0;
    // w is the column width of the side being listed and wo that of the other side, whose matched
    // nets stand in the right-hand column. They swap when i changes from 0 to 1.
    int w = report().width[i], wo = report().width[1 - i];
    for (DeviceRecord* d : v) {
      std::fprintf(f, "# :%d\n", ++k);
      name_lines(f, title(i), d->name);
      int conns;
      if (d->flags & DEV_PSEUDO) {
        print_pseudo_members(f, d);
        // In a pseudo device, pin 1 stands for a whole set of nets, one for each member, and the
        // other pins for one net each. So that pin is taken off and the members added: 4 pins and
        // 3 members give 3 + 4 - 1 = 6 connections.
        conns = d->member_count + d->pin_count - 1;
      } else {
        print_device_coordinates(f, d);
        conns = d->pin_count;
      }
      print_device_parameters(f, d);
      // A device may have no model, and a model may have no type keyword. Both become an empty
      // string here, since passing a null pointer to %s is undefined.
      const char* m = d->model ? d->model->name : "";
      const char* t = d->model && d->model->type_keyword ? d->model->type_keyword : "";
      // The two formats differ only by the blank after the last colon on side 1. Anything that
      // reads or compares these reports as text will notice if they are merged into one.
      std::fprintf(f, i == 0 ? "MODEL :%-11.11s TYPE :%-15.15s CONNECTED_TO :%d nets.\n"
                             : "MODEL :%-11.11s TYPE :%-15.15s CONNECTED_TO : %d nets.\n",
                   m, t, conns);
      std::fprintf(f, "%-9s %-*s %-*s\n", "TERMINAL", w, "NET_NAME", wo, "MATCHED_NET ?");
      for (int p = 0; p < d->pin_count; ++p) {
        // Pin 1 of a pseudo device is replaced by the gate nets of its tree, so one pin can give
        // several rows. This is the counterpart of the connection count worked out above for the
        // same device.
        if ((d->flags & DEV_PSEUDO) && p == 1) {
          print_tree_gate_nets(f, d, i);
          continue;
        }
        NetRecord* n = d->pins[p].net;
        // An open pin has no net and gets an empty name. The partner is shown only when the net is
        // flagged matched and has a partner as well; otherwise the question marks tell the reader
        // that this net is itself unmatched, often the reason the device is.
        std::string nn = n ? n->name : "";
        std::string pn = n && (n->flags & NET_MATCHED) && n->partner ? n->partner->name : "?????";
        std::fprintf(f, "%-9s %-*.*s %-*.*s\n", pin_name(d, p), w, w, nn.c_str(), wo, wo, pn.c_str());
        print_continued_lines(f, nn, size_t(w), 10, size_t(w), 1 + size_t(wo));
      }
      std::fprintf(f, "\n");
    }
  }
}

// Prints the table of devices on one net, for the unmatched nets as well as the nets of degree
// one. It reads the connection chain of the net into a vector and sorts that, so the chain itself
// keeps its order.
void write_net_connections(FILE* f, NetRecord* n, int i, const char* header_dev) {
  int w = report().width[i], wo = report().width[1 - i];
  std::fprintf(f, "%-9s %-*s %-*s\n", "TERMINAL", w, header_dev, wo, "MATCHED_DEVICE ?");
  std::vector<ConnectionNode*> conns;
  for (ConnectionNode* c = n->connections; c; c = c->next) conns.push_back(c);
  // Puts devices without a match first, as they are the likely cause of the trouble. Matched ones
  // on side 1 are ordered by their partner's name, which is a side 0 name, so that both sides list
  // corresponding devices in the same order. The sort is stable: a device touching the net with
  // two pins keeps its chain order.
  std::stable_sort(conns.begin(), conns.end(), [i](ConnectionNode* a, ConnectionNode* b) {
    bool pa = a->device->partner && (a->device->flags & DEV_MATCHED);
    bool pb = b->device->partner && (b->device->flags & DEV_MATCHED);
    if (pa != pb) return !pa;
    if (i == 1 && pa) return std::strcmp(a->device->partner->name, b->device->partner->name) < 0;
    return std::strcmp(a->device->name, b->device->name) < 0;
  });
  // The limit counts rows: with 3, the first three connections are printed, with 0 none. As
  // unmatched devices were sorted to the front, the matched ones are the first to be cut. The
  // heading printed by the caller still gives the full connection count.
  int limit = ctl().net_size_limit, k = 0;
  for (ConnectionNode* c : conns) {
    if (k++ >= limit) break;
    DeviceRecord* d = c->device;
    std::string_view dn = d->name;
    const char* pn = (d->flags & DEV_MATCHED) && d->partner ? d->partner->name : "?????";
    std::fprintf(f, "%-9s %-*.*s %-*.*s\n", pin_name(d, c->pin), w, w, dn.data(), wo, wo, pn);
    print_continued_lines(f, dn, size_t(w), 10, size_t(w), 1 + size_t(wo));
  }
}

// Lists unmatched nets for both sides in turn, with the numbering starting again at 1 for the
// second side. Despite the general name it handles nets only; the devices were already written
// with the summary.
void write_unmatched_objects(FILE* f) {
  for (int i = 0; i < 2; ++i) {
    std::string s1 = format_text("The following %s NETS were not matched.", title(i));
    print_section_box(f, s1.c_str(), "**NO POTENTIAL MATCHES**");
    auto v = entries<NetRecord>(C(i)->nets, [](NetRecord* n) { return !(n->flags & NET_MATCHED); });
    report_sort(v, compare_nets_by_degree);
    int k = 0;
    for (NetRecord* n : v) {
      std::fprintf(f, "# :%d\n", ++k);
      name_lines(f, title(i), n->name);
      std::fprintf(f, "CONNECTED TO :%d devices.\n", int(n->connection_count));
      write_net_connections(f, n, i, "DEVICE_NAME");
      std::fprintf(f, "\n");
    }
  }
}

// Looks for the flag on side 0 only and reaches the other side through the partner pointer, so a
// flag set just on a side 1 device would not be shown here.
void write_suspicious_matches(FILE* f) {
  std::string s1 = format_text("The following %s DEVICES were matched but.", title(0));
  print_section_box(f, s1.c_str(), "**SUSPICIOUS MATCHES**");
  auto v = entries<DeviceRecord>(C(0)->devices, [](DeviceRecord* d) { return (d->flags & DEV_SUSPICIOUS) != 0; });
  report_sort(v, compare_devices_for_report);
  int k = 0;
  for (DeviceRecord* d : v) {
    for (int side = 0; side < 2; ++side) {
      DeviceRecord* x = side == 0 ? d : d->partner;
      if (!x) continue;
      // Both halves of a pair carry the same number: side 0 raises k and side 1 repeats it. A
      // first pair therefore reads 1 and 1, the next 2 and 2.
      std::fprintf(f, "# :%d\n", side == 0 ? ++k : k);
      name_lines(f, title(side), x->name);
      std::fprintf(f, "MODEL :%-20.20s TYPE :%-10.10s CONNECTED_TO :%d nets.\n",
                   x->model ? x->model->name : "", x->model && x->model->type_keyword ? x->model->type_keyword : "",
                   int(x->pin_count));
      print_device_parameters(f, x);
    }
  }
}

// The chains of a side hang in a single ChainList stored under the name CHAIN. An empty table
// means there is nothing to report and the side is skipped; a table with entries but without that
// name breaks the rule and stops the run.
void write_out_of_order_chains(FILE* f) {
  for (int i = 0; i < 2; ++i) {
    const NameTable& t = db().chains[i];
    if (t.entry_count == 0) continue;
    auto* list = static_cast<ChainList*>(lookup_name(t, "CHAIN"));
    if (!list) fatal_error("^Internal error. Chain instances not found.");
    std::string s1 = format_text("The following %s TRANSISTOR CHAINS were", title(i));
    print_section_box(f, s1.c_str(), "**OUT OF ORDER**");
    int k = 0;
    for (ChainItem* c = list->first; c; c = c->next) {
      std::fprintf(f, "# :%d\n%s :", ++k, title(i));
      for (int j = 0; j < c->device_count; ++j) {
        std::string n = c->devices[j]->name;
        // The first device shares the line with the side title, the following ones are indented by
        // 13 blanks and numbered from 2. A chain of three devices thus gives the numbers 1, 2 and
        // 3 below a single heading.
        if (j == 0) std::fprintf(f, " %d : %-57.57s\n", 1, n.c_str());
        else std::fprintf(f, "%13s %d : %-57.57s\n", "", j + 1, n.c_str());
        print_continued_lines(f, n, 57, 18, 57, 0);
      }
    }
  }
}

// Net slot 10 counts the virtual connections, so the section is left out when both sides have
// none, and a side with none gets no title. For a layout side the names printed here are already
// decorated, because modify_names() runs before this file is written.
void write_virtual_connections(FILE* f) {
  if (!C(0)->net_totals[10] && !C(1)->net_totals[10]) return;
  print_section_box(f, "The following NETS are virtually connected", "**VIRTUAL CONNECTIONS**");
  for (int i = 0; i < 2; ++i) {
    if (!C(i)->net_totals[10]) continue;
    std::fprintf(f, "%s :\n", title(i));
    // On a layout side a virtual net is listed only if it also carries a label. On a schematic
    // side the virtual flag is enough, since labels are a matter of layouts here.
    bool layout_circuit = ctl().comparison == CMP_LVL || (ctl().comparison == CMP_ZOV && i == 1);
    for_each_entry<NetRecord>(C(i)->nets, [&](NetRecord* n) {
      if (!(n->flags & NET_VIRTUAL)) return;
      if (layout_circuit && !(n->flags & NET_LABELLED)) return;
      std::fprintf(f, "%11s %s\n", "", n->name);
    });
  }
}

// ---------------------------------------------------------------- layout sections

bool layout_comparison() { return ctl().comparison == CMP_ZOV || ctl().comparison == CMP_LVL; }

// The pad sections read only the saved pads of side 1. Under CMP_LVL too the pads reported are
// therefore those of the second layout.
const NameTable& layout_pads() { return db().saved[1].pads; }

// This is called with the type word of a pad and also with the flags of a net. That works because
// the pad type bits have the same positions in both words, which PAD_TYPES masks out in
// pad_report_key(); moving them in one record means moving them in the other.
std::string pad_types_text(uint32_t bits) { return format_pad_types(bits); }

// Unmatched pads first by their kind of trouble.
int pad_report_key(const PadRecord* p) {
  // The tests run in order and the first that holds decides. A pad without a net gets 0 and goes
  // to the front; a tied pad on an unmatched net gets 1. A pad with a type mismatch and a
  // differing label gets 2, not 3, though the report prints both remarks. A pad that meets none of
  // the tests also ends at 0.
  if (!(p->flags & PADF_TIED) || !p->net) return 0;
  if (!(p->flags & PADF_NET_MATCHED)) return 1;
  // The three-way AND leaves only type bits that the net and its partner have in common. If the
  // net is of types A and B and the partner of B, then B remains and the test fails; with A
  // against B nothing remains, and the pad counts as mismatched if PADF_WRONG is set too.
  if (p->net->partner && !(p->net->partner->flags & p->net->flags & PAD_TYPES) &&
      (p->flags & PADF_WRONG))
    return 2;
  if (p->flags & PADF_LABEL_DIFFERS) return 3;
  if (p->flags & PADF_NO_LABEL) return 4;
  return 0;
}

// Looks at the kind of trouble only. Two pads of one kind compare as equal, so names and positions
// have no part in their order.
bool compare_pads_for_report(const PadRecord* a, const PadRecord* b) {
  return pad_report_key(a) < pad_report_key(b);
}

// Sets the three columns for the pad tables, 15, 27 and 27 characters wide: 6+3+6, 1+25+1 and
// 5+16+6. The rows in the pad writers use the same widths, so a change here has to be made there
// as well.
void pad_heading(FILE* f) {
  std::fprintf(f, "%6s%3.3s%6s | %1s%25.25s%1s | %5s%16.16s%6s\n", "", "PAD", "", "",
               "PAD IS CONNECTED TO NET ?", "", "", "NET MATCHED TO ?", "");
  for (int i = 0; i < 2; ++i) std::fprintf(f, "%15.15s | %27.27s |\n", "", "");
}

// The coordinates are divided as integers, which drops the fraction towards zero: 12345 is shown
// as 12 and -1999 as -1. The label of 3 characters and the number field of 12 together fill the
// first column of 15.
void pad_position(FILE* f, const PadRecord* p) {
  std::fprintf(f, "X :%-12d | %-27.27s | \nY :%-12d | %-27.27s | \n", int(p->x / 1000), "",
               int(p->y / 1000), "");
  std::fprintf(f, "%-15.15s | %-27.27s | \n", "", "");
}

// Writes the pads that are not good and the nets that lack a pad, then announces the count at once
// on the log and console. That count takes in unconnected pads and missing-pad nets; pads on
// unmatched nets or with type and label remarks are listed without raising it. The path serves
// only for the message.
void write_pad_connection_errors(FILE* f, const std::string& path) {
  if (!layout_comparison()) return;
  int errors = 0;
  if (C(1)->pad_devices) {
    print_section_box(f, "The following PAD connections are erroneous", "**PAD CONNECTIONS**");
    std::fprintf(f, "\n");
    pad_heading(f);
    std::vector<PadRecord*> pads;
    for_each_entry<PadRecord>(layout_pads(), [&](PadRecord* p) {
      if (!(p->flags & PADF_GOOD)) pads.push_back(p);
    });
    report_sort(pads, compare_pads_for_report);
    int n = 0;
    for (PadRecord* p : pads) {
      std::fprintf(f, "# :%-5d%-7.7s | %-27.27s | \n", ++n, "", "");
      // The net pointer is used only for a pad flagged as tied. An untied pad is treated as having
      // no net whatever the pointer holds, which is the same rule as in pad_report_key().
      NetRecord* net = (p->flags & PADF_TIED) ? p->net : nullptr;
      if (!net) {
        std::fprintf(f, "%-15.15s | %-27.27s | %-27s\n", p->name, "PAD NOT CONNECTED.", "PAD NOT CONNECTED.");
        std::fprintf(f, "PAD TYPE :%-5.5s | %-27.27s | \n", pad_types_text(p->pad_types).c_str(), "");
        ++errors;
      } else if (!(p->flags & PADF_NET_MATCHED) || !net->partner) {
        std::fprintf(f, "%-15.15s | %-27.27s | %-27s\n", p->name, net->name, "NET NOT MATCHED.");
        std::fprintf(f, "PAD TYPE :%-5.5s | NET TYPE :%-17.17s | \n", pad_types_text(p->pad_types).c_str(),
                     pad_types_text(net->flags).c_str());
      } else {
        std::fprintf(f, "%-15.15s | %-27.27s | %-27s\n", p->name, net->name, net->partner->name);
        std::fprintf(f, "PAD TYPE :%-5.5s | NET TYPE :%-17.17s | NET TYPE :%-17.17s\n",
                     pad_types_text(p->pad_types).c_str(), pad_types_text(net->flags).c_str(),
                     pad_types_text(net->partner->flags).c_str());
        // These remarks are independent tests and not alternatives, so one pad can show a type
        // mismatch and a label problem below each other.
        if (p->flags & PADF_WRONG)
          std::fprintf(f, "%-15.15s | %-27.27s | %-27.27s\n", "", "** PAD TYPE MISMATCH.", "");
        if (p->flags & PADF_LABEL_DIFFERS) {
          std::fprintf(f, "%-15.15s | %-27.27s | %-27.27s\n", "", "** PAD LABELED.BUT ATTACHED", "");
          std::fprintf(f, "%-15.15s | %-27.27s | %-27.27s\n", "", "   TO A WRONG NET.", "");
        }
        if (p->flags & PADF_NO_LABEL) {
          std::fprintf(f, "%-15.15s | %-27.27s | %-27.27s\n", "", "** PAD NOT LABELED. BUT", "");
          std::fprintf(f, "%-15.15s | %-27.27s | %-27.27s\n", "", "   ATTACHED TO A NET.", "");
        }
      }
      pad_position(f, p);
    }
  }
  // Missing pads are looked for in one direction only: the flag sits on schematic nets on side 0,
  // and the layout net is reached through the partner. Hence the section is limited to layout
  // against schematic and left out when side 0 counts none.
  if (ctl().comparison == CMP_ZOV && C(0)->missing_pads) {
    print_section_box(f, "PAD connections are missing for following LAYOUT nets", "**MISSING PAD CONNECTIONS**");
    std::fprintf(f, "%13s%10.10s%13s | %7s%21.21s%7s\n", "", "LAYOUT NET", "", "", "MATCHED SCHEMATIC NET", "");
    for (int i = 0; i < 2; ++i) std::fprintf(f, "%36s | %36s\n", "", "");
    int n = 0;
    for_each_entry<NetRecord>(C(0)->nets, [&](NetRecord* net) {
      if (!(net->flags & NET_MISSING_PAD)) return;
      std::fprintf(f, "# :%-5d%28s |\n", ++n, "");
      std::string a = net->partner ? net->partner->name : "";
      std::string b = net->name;
      // Wraps both names side by side in pieces of 36 characters. The test for 0 forces one row
      // even if both names are empty. With names of 50 and 10 characters there are two rows, at 0
      // and 36, and in the second the shorter name is replaced by an empty string, so that c_str()
      // is not read beyond its end.
      for (size_t at = 0; at == 0 || at < a.size() || at < b.size(); at += 36)
        std::fprintf(f, "%-36.36s | %-36.36s\n", at < a.size() ? a.c_str() + at : "",
                     at < b.size() ? b.c_str() + at : "");
      std::fprintf(f, "%36s | %36s\n", "", "");
      ++errors;
    });
  }
  // One error gets a sentence of its own for the grammar, and with none there is no message at
  // all.
  if (errors == 1)
    both_log_first(format_text("Check <<%s>> file. There is 1 pad error.\n", path.c_str()));
  else if (errors > 1)
    both_log_first(format_text("Check <<%s>> file. There are %d pad errors.\n", path.c_str(), errors));
}

void write_label_errors(FILE* f) {
  if (!layout_comparison()) return;
  SubcktRecord* c = C(1);
  // Shared by both sections, which read the same kind of record the other way round: for a short,
  // name is the object and the texts are its labels; for an open, name is the label and the texts
  // are what it is used on. The texts are separated by commas, with none after the last.
  auto list = [&](const char* name, LabelRecord* l, int n) {
    std::fprintf(f, "# :%-5d%-7.7s |\n", n, "");
    std::fprintf(f, "%-15.15s | ", name);
    for (TextNode* t = l->texts; t; t = t->next) std::fprintf(f, "%s%s ", t->text, t->next ? "," : " ");
    std::fprintf(f, "\n%15.15s |\n", "");
  };
  if (c->shorted_label_errors) {
    print_section_box(f, "The Following LABELs are erroneous", "**SHORTED NETS**");
    std::fprintf(f, "%3s%10s%2s | %19s%19s%19s\n", "", "NET NUMBER", "", "", "NET IS LABELED AS ?", "");
    for (int i = 0; i < 2; ++i) std::fprintf(f, "%15.15s |\n", "");
    int n = 0;
    // Applied to the object texts and then to the device texts. n lives outside the lambda, so the
    // numbering runs on from the one table into the other.
    auto ambiguous = [&](const NameTable& t) {
      for_each_entry<LabelRecord>(t, [&](LabelRecord* l) {
        if (l->flags & (LBL_AMBIGUOUS_NET | LBL_AMBIGUOUS_DEVICE)) list(l->name, l, ++n);
      });
    };
    ambiguous(c->object_texts);
    // The device text table may not have been set up. A null bucket array shows that, and the
    // table is then passed over.
    if (c->device_texts.buckets) ambiguous(c->device_texts);
  }
  if (c->open_label_errors) {
    print_section_box(f, "The Following LABELs are erroneous", "**OPEN NETS**");
    std::fprintf(f, "%5s%5s%5s | %19s%19s%19s\n", "", "LABEL", "", "", "IS USED TO LABEL ?", "");
    int n = 0;
    for_each_entry<LabelRecord>(c->labels, [&](LabelRecord* l) {
      if (l->flags & (LBL_SHARED_NETS | LBL_SHARED_DEVICES)) list(l->name, l, ++n);
    });
  }
}

// The counterpart of the erroneous pad list, for the matched file. A good pad whose net or partner
// is missing is skipped, because the rows below read names and flags through both pointers.
void write_matched_pads(FILE* f) {
  if (!layout_comparison() || !C(1)->pad_devices) return;
  print_section_box(f, "The following PAD connections are matched", "**PAD CONNECTIONS**");
  std::fprintf(f, "\n");
  pad_heading(f);
  int n = 0;
  for_each_entry<PadRecord>(layout_pads(), [&](PadRecord* p) {
    if (!(p->flags & PADF_GOOD) || !p->net || !p->net->partner) return;
    std::fprintf(f, "# :%-5d%-7.7s | %-27.27s | \n", ++n, "", "");
    std::fprintf(f, "%-15.15s | %-27.27s | %-27.27s\n", p->name, p->net->name, p->net->partner->name);
    std::fprintf(f, "PAD TYPE :%-5.5s | NET TYPE :%-17.17s | NET TYPE :%-17.17s\n",
                 pad_types_text(p->pad_types).c_str(), pad_types_text(p->net->flags).c_str(),
                 pad_types_text(p->net->partner->flags).c_str());
    pad_position(f, p);
  });
}

// Decorated names: what merging, collapsing, virtual connections and labels
// made of a layout object, shown in the reports.
void modify_pseudo_device_names(DeviceRecord* d, int idx) {
  // Walks the tree below a pseudo device, children before the node. Only nodes that lack at least
  // one child get a new name; a node with both children is a joint and keeps its own, which for
  // the root is replaced by modify_names().
  if (d->left) modify_pseudo_device_names(d->left, idx);
  if (d->right) modify_pseudo_device_names(d->right, idx);
  if (d->left && d->right) return;
  bool user = d->flags & DEV_USER_SIZE;
  if (d->flags & DEV_MERGED) {
    // The count is found under the plain name, so the lookup must come before the name is
    // replaced. Running this twice on one device would search for the decorated name and could end
    // in the internal error. A merged device M12 of 4 members with a user size becomes M12[M,4,?],
    // without the user size M12[M,4].
    auto* e = static_cast<RenameEntry*>(lookup_name(db().pseudo_names[idx], d->name));
    if (!e) fatal_error("^Internal error. Pseudo node not found. modify_pseudo_device_names.");
    d->name = store_name((user ? format_text("%s[%s,%d,%s]", d->name, "M", int(e->member_count), "?")
                               : format_text("%s[%s,%d]", d->name, "M", int(e->member_count))).c_str());
  } else if (user) {
    d->name = store_name(format_text("%s[%s]", d->name, "?").c_str());
  }
}

// Replaces the names of nets, devices and pads of one side by decorated ones. Lookups in the
// rename and text tables go by the plain name, so it may run only once for each side, and work
// that needs plain names has to come before. Nothing here enters the object in its table again
// under the new name.
void modify_names(SubcktRecord* c, int idx) {
  NameTable& renames = db().pseudo_names[idx];
  auto count_of = [&](const char* name) {
    auto* e = static_cast<RenameEntry*>(lookup_name(renames, name));
    if (!e) fatal_error("^Internal error. Pseudo node not found. modify_names.");
    return int(e->member_count);
  };
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    bool v = n->flags & NET_VIRTUAL, l = n->flags & NET_LABELLED;
    if (!v && !l) return;
    const char* text = nullptr;
    if (l) {
      text = first_object_text(c->object_texts, n->name);
      if (!text) fatal_error("^Internal error. <<%s>> is labeled net. It doesn't exist in labels[0].", n->name);
    }
    // Net 12 made of 3 nets and labelled VDD becomes 12[V,3,VDD]; if only virtual it is 12[V,3],
    // if only labelled 12[VDD]. The count is asked for in the virtual cases alone, because a net
    // that is merely labelled need not have a rename entry and count_of() stops the run when there
    // is none.
    std::string s = v && l ? format_text("%s[%s,%d,%s]", n->name, "V", count_of(n->name), text)
                    : v    ? format_text("%s[%s,%d]", n->name, "V", count_of(n->name))
                           : format_text("%s[%s]", n->name, text);
    n->name = store_name(s.c_str());
  });
  for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
    bool user = d->flags & DEV_USER_SIZE;
    std::string s;
    // The order of the tests decides which mark a device gets: merged, then pseudo, then labelled,
    // then user size alone. A merged device with a label shows the merge and not the label.
    // Devices with none of these leave early and keep their name.
    if (d->flags & DEV_MERGED) {
      int k = count_of(d->name);
      s = user ? format_text("%s[%s,%d,%s]", d->name, "M", k, "?") : format_text("%s[%s,%d]", d->name, "M", k);
    } else if (d->flags & DEV_PSEUDO) {
      // The new name is put together before the tree below is renamed, since count_of() needs the
      // plain name of the device. The assignment at the end of the loop body then sets it on the
      // root.
      s = format_text("%s[%s,%d]", d->name, "P", count_of(d->name));
      modify_pseudo_device_names(d, idx);
    } else if (d->flags & DEV_LABELLED) {
      const char* text = first_object_text(device_text_table(c), d->name);
      if (!text) fatal_error("^Internal error. <<%s>> is labeled device. It doesn't exist in labels[0].", d->name);
      s = user ? format_text("%s[%s,%s]", d->name, text, "?") : format_text("%s[%s]", d->name, text);
    } else if (user) {
      s = format_text("%s[%s]", d->name, "?");
    } else {
      return;
    }
    d->name = store_name(s.c_str());
  });
  // The pads are kept in the saved block of the side and not in the circuit, but their label texts
  // are found in the same table as those of the devices.
  for_each_entry<PadRecord>(db().saved[idx].pads, [&](PadRecord* p) {
    if (!(p->flags & PADF_LABELLED)) return;
    const char* text = first_object_text(device_text_table(c), p->name);
    if (!text) fatal_error("^Internal error. <<%s>> is labeled pad device. It doesn't exist in labels[0].", p->name);
    p->name = store_name(format_text("%s[%s]", p->name, text).c_str());
  });
}

// Lists matched pairs whose parameters differ, found through the flag on side 0. The count in the
// box comes from device slot 6, the same one that decides whether the console mentions this file.
void write_parameter_errors(FILE* f) {
  head(f);
  std::fprintf(f, "%s\n", kHashes.c_str());
  std::fprintf(f, "##%-15s%-33.33s = %-6d%-14s##\n", "", "Number of parameter errors", int(C(0)->dev_totals[6]), "");
  std::fprintf(f, "%s\n", kHashes.c_str());
  print_section_box(f, "The following DEVICES were MATCHED but have DIFFERENT parameters.", "**PARAMETER ERROR**");
  print_column_heading(f, title(0), title(1));
  auto v = entries<DeviceRecord>(C(0)->devices, [](DeviceRecord* d) { return (d->flags & DEV_PARAM_ERROR) != 0; });
  report_sort(v, compare_devices_for_report);
  int k = 0;
  bool boxed = false;
  for (DeviceRecord* d : v) {
    // The second heading is printed once, at the first device that was not checked, and stays in
    // force for the rest of the list. This relies on the sort putting such devices last; a checked
    // one coming later would stand under the wrong heading. The numbering runs on across both
    // parts.
    if ((d->flags & DEV_NOT_CHECKED) && !boxed) {
      boxed = true;
      print_section_box(f, "PARAMETER ERRORS not checked for the following DEVICES.",
                        "**PARAMETER ERRORS will be checked after fixing the mismatches**");
      print_column_heading(f, title(0), title(1));
    }
    print_device_pair(f, d, d->partner, ++k);
  }
}

// ---------------------------------------------------------------- final results

const char* kFlagColumns[21] = {"SWAP",     "SMERGE", "PMERGE", "CHAIN",    "DCHAIN",   "DSIZE",
                                "DMODEL",   "SERIES", "PARALLEL", "DCOLLAPSE", "MODEL", "PARAM",
                                "OPEN",     "ONE-CNCT", "TWO-CNCT", "SHRT", "GATE/BASE-NET", "SD-NET",
                                "BOX-GM",   "MANHATTAN-GM", "REST-GM"};
// Runs in parallel with kFlagColumns: column c shows bit kFlagBits[c] of the flag word. Column 3,
// CHAIN, reads bit 19, and column 5, DSIZE, reads bit 3. A new column needs an entry at the same
// place in both arrays and the count of 21 raised here and in the loops.
const int kFlagBits[21] = {0, 1, 2, 19, 20, 3, 12, 4, 5, 26, 6, 7, 8, 9, 11, 10, 21, 22, 23, 24, 25};

// A word of 9 has bits 0 and 3 set, so it prints YES under SWAP and DSIZE and NO elsewhere. The
// same function serves the flags of device types and those of model cards, so both words must use
// one bit layout.
void flag_fields(FILE* f, uint32_t word) {
  for (int c = 0; c < 21; ++c) std::fprintf(f, " %-3s", (word >> kFlagBits[c]) & 1 ? "YES" : "NO");
  std::fprintf(f, "\n");
}

void flag_headings(FILE* f, const char* first_fmt, const char* a1, const char* a2, const char* b1,
                   const char* b2, bool two) {
  // Prints the column names downwards, one letter of each in a row, because the columns are only
  // three characters wide. SWAP fills rows 0 to 3 and gives blanks below. The row titles on the
  // left appear in the first two rows only.
  for (int row = 0; row < 12; ++row) {
    // first_fmt is used as a format, so it must hold two string fields when two is set and one
    // otherwise.
    if (two) std::fprintf(f, first_fmt, row == 0 ? a1 : row == 1 ? b1 : "", row == 0 ? a2 : row == 1 ? b2 : "");
    else std::fprintf(f, first_fmt, row == 0 ? a1 : row == 1 ? b1 : "");
    for (int c = 0; c < 21; ++c) {
      const char* n = kFlagColumns[c];
      char letter[2] = {int(std::strlen(n)) > row ? n[row] : ' ', 0};
      std::fprintf(f, " %-3s", letter);
    }
    std::fprintf(f, "\n");
  }
}

// The models of a netlist: those it was read with (global and inside its
// subckts) and those its preprocessing made.
std::vector<ModelRecord*> models_of(int i) {
  std::vector<ModelRecord*> v;
  // Both blocks are searched, and in each the global models and those inside its subckts. A null
  // bucket array marks a table that was not set up, and it is skipped.
  for (NetlistBlock* b : {&db().read_block[i], &db().saved[i]}) {
    if (b->models.buckets) for_each_entry<ModelRecord>(b->models, [&](ModelRecord* m) { v.push_back(m); });
    if (b->subckts.buckets)
      for_each_entry<SubcktRecord>(b->subckts, [&](SubcktRecord* s) {
        for_each_entry<ModelRecord>(s->models, [&](ModelRecord* m) { v.push_back(m); });
      });
  }
  // Groups the models by device type and then by type keyword, with a missing keyword treated as
  // empty. The sort is stable, so models alike in both stay in the order in which the blocks were
  // searched.
  std::stable_sort(v.begin(), v.end(), [](ModelRecord* a, ModelRecord* b) {
    if (a->device_type != b->device_type) return a->device_type < b->device_type;
    return std::strcmp(a->type_keyword ? a->type_keyword : "", b->type_keyword ? b->type_keyword : "") < 0;
  });
  return v;
}

// Suspicious matches: matches that structure alone made and that the names
// contradict, where a symmetric circuit let the matcher pair either way
// (the outputs of a flip-flop exchanged are a clean match to structure).
// Schematic against schematic: I/O and global nets matched to nets of
// another name; with a layout: labelled layout nets matched to a net their
// label does not name.  Listed in the generated equivalences.
int count_suspicious_name_matches() {
  int cmp = ctl().comparison, count = 0;
  if (cmp == CMP_SVS) {
    for_each_entry<NetRecord>(C(1)->nets, [&](NetRecord* n) {
      // The kind is a field of the flag word, so it is masked out and compared as a value. Testing
      // NET_PIN or NET_GLOBAL as a single bit would be a different test.
      uint32_t k = n->flags & NET_KIND;
      // The names are compared exactly, including case: a pin VDD matched to a net vdd counts as
      // suspicious. Nets without a match are not counted here, since they are reported as
      // unmatched.
      if ((k == NET_GLOBAL || k == NET_PIN) && (n->flags & NET_MATCHED) && n->partner &&
          std::strcmp(n->partner->name, n->name) != 0)
        ++count;
    });
    return count;
  }
  for_each_entry<NetRecord>(C(1)->nets, [&](NetRecord* n) {
    if (!(n->flags & NET_LABELLED) || !(n->flags & NET_MATCHED) || !n->partner) return;
    const char* label = first_object_text(C(1)->object_texts, n->name);
    if (!label) return;
    std::string l = label, p = n->partner->name;
    if (cmp == CMP_ZOV) {
      if (l != p && l != p + ":") ++count;
    } else if (const char* q = first_object_text(C(0)->object_texts, n->partner->name)) {
      if (l != q) ++count;
    }
  });
  return count;
}

// Puts together the summary from totals that earlier steps have filled in; apart from differences
// such as matched against unmatched it counts nothing itself. The number of suspicious matches is
// passed in, so that the file shows the same figure as the console.
void write_final_results(FILE* f, int suspicious) {
  print_run_summary(f);
  print_section_box(f, "The following were the", "**FINAL RESULTS of NETLIST COMPARISON**");
  std::fprintf(f, "%-45s%-15s%-15s\n", "", title(0), title(1));
  std::fprintf(f, "%-45s%-15s%-15s\n", "", "-----------", "-----------");
  std::fprintf(f, "%-42s : %-15.15s%-15.15s\n", "SUBCKT / CELL NAME", C(0)->name, C(1)->name);
  struct Row {
    const char* label;
    int v0, v1;
    bool blank;
  };
  auto row = [&](const Row& r) {
    std::fprintf(f, "%-42s : %-15d%-15d\n", r.label, r.v0, r.v1);
    if (r.blank) std::fprintf(f, "\n");
  };
  // dv and nv take the statistic first and the side second. The helper cnt in the table by device
  // type further down takes them the other way round, which is easy to mix up as both are plain
  // integers.
  auto dv = [](int st, int i) { return int(C(i)->dev_totals[st]); };
  auto nv = [](int st, int i) { return int(C(i)->net_totals[st]); };
  row({"NUMBER OF DEVICES BEFORE PREPROCESSING", dv(0, 0), dv(0, 1), false});
  row({"NUMBER OF DEVICES AFTER PREPROCESSING", dv(1, 0), dv(1, 1), false});
  row({"NUMBER OF DEVICES MATCHED", dv(3, 0), dv(3, 1), false});
  row({"NUMBER OF DEVICES NOT MATCHED", unmatched_devices(0), unmatched_devices(1), false});
  row({"NUMBER OF PARAMETER ERRORS", dv(6, 0), dv(6, 1), false});
  row({"NUMBER OF DEVICE PARAMETERS NOT COMPUTED", dv(11, 0), dv(11, 1), true});
  row({"NUMBER OF NETS BEFORE PREPROCESSING", nv(0, 0), nv(0, 1), false});
  row({"NUMBER OF NETS AFTER PREPROCESSING", nv(1, 0), nv(1, 1), false});
  row({"NUMBER OF NETS MATCHED", nv(3, 0), nv(3, 1), false});
  // The blank line closes the group of net rows. If the row for suspicious matches follows, it
  // takes over the blank line, so the group ends with exactly one in both cases.
  row({"NUMBER OF NETS NOT MATCHED", unmatched_nets(0), unmatched_nets(1), suspicious == 0});
  if (suspicious) row({"NUMBER OF SUSPICIOUS MATCHES (NAMES DIFFER)", suspicious, suspicious, true});
  row({"NUMBER OF PAD DEVICES", C(0)->pad_devices, C(1)->pad_devices, false});
  row({"NUMBER OF PAD DEVICES MATCHED", C(0)->matched_pads, C(1)->matched_pads, false});
  row({"NUMBER OF PAD DEVICES NOT MATCHED", C(0)->pad_devices - C(0)->matched_pads,
       C(1)->pad_devices - C(1)->matched_pads, false});
  row({"NUMBER OF MISSING PAD CONNECTIONS", C(0)->missing_pads, C(0)->missing_pads, true});
  row({"NUMBER OF OUT_OF_ORDER TRANSISTOR CHAINS", dv(10, 0), dv(10, 1), false});
  row({"NUMBER OF ERRORS IN LAYOUT LABELS", C(0)->shorted_label_errors + C(0)->open_label_errors,
       C(1)->shorted_label_errors + C(1)->open_label_errors, false});
  row({"NUMBER OF I/O PINS", C(0)->pin_count, C(1)->pin_count, false});
  row({"NUMBER OF UNCONNECTED NETS", nv(6, 0), nv(6, 1), false});
  row({"NUMBER OF FLOATING/DEGREE-ONE NETS", nv(7, 0), nv(7, 1), false});
  row({"NUMBER OF VIRTUAL CONNECTIONS", nv(10, 0), nv(10, 1), true});
  row({"NUMBER OF FILTERED DEVICES", dv(2, 0), dv(2, 1), false});
  row({"NUMBER OF FILTERED NETS", nv(2, 0), nv(2, 1), false});
  row({"NUMBER OF COLLAPSED DEVICES", dv(7, 0), dv(7, 1), false});
  row({"NUMBER OF LABELED NET MATCHES", nv(5, 0), nv(5, 1), false});
  row({"NUMBER OF FORCED NET MATCHES", nv(4, 0), nv(4, 1), false});
  row({"NUMBER OF FORCED DEVICE MATCHES", dv(4, 0), dv(4, 1), true});
  print_section_box(f, "TOTAL number of devices BEFORE and AFTER preprocessing", "**BY DEVICE TYPE**");
  std::fprintf(f, "\n%-20s%15s / %-15s\n", "", title(0), title(1));
  std::fprintf(f, "%-20s%15s---%-15s\n", "", "-------------", "-------------");
  const char* h1[] = {"DEVICE", "TOTAL", "AFTER", "FILTERED", "AFTER", "MATCHED", "UNMATCHED", "PARAMETER"};
  const char* h2[] = {"TYPE", "#", "MERGE", "DEVICES", "COLLAPSE", "DEVICES", "DEVICES", "ERRORS"};
  const char* h3[] = {"------------", "--------", "--------", "--------", "--------", "--------", "---------", "---------"};
  for (const char** h : {h1, h2, h3})
    std::fprintf(f, "%-13s%-8s %-8s %-8s %-8s %-8s %-9s %-9s\n", h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]);
  // Each type gives two lines, one for each side, from a single call with a long argument list.
  // The slots follow the headings: 0 total, 8 after merge, 2 filtered, 1 after collapse, 3
  // matched, 6 parameter errors. Unmatched is the difference of slots 1 and 3, as in
  // unmatched_devices().
  for (int t = 0; t < kDeviceTypes; ++t) {
    auto cnt = [t](int i, int st) { return int(C(i)->dev_counts[st][t]); };
    std::fprintf(f, "%-8.8s: %-3.3s%-8d %-8d %-8d %-8d %-8d %-9d %-9d\n%-10s%-3.3s%-8d %-8d %-8d %-8d %-8d %-9d %-9d\n",
                 device_type_name(t), report().tag[0], cnt(0, 0), cnt(0, 8), cnt(0, 2), cnt(0, 1), cnt(0, 3),
                 cnt(0, 1) - cnt(0, 3), cnt(0, 6), "", report().tag[1], cnt(1, 0), cnt(1, 8), cnt(1, 2),
                 cnt(1, 1), cnt(1, 3), cnt(1, 1) - cnt(1, 3), cnt(1, 6));
  }
  std::fprintf(f, "\n");
  print_section_box(f, "TOTAL number of devices BEFORE and AFTER preprocessing", "**BY DEVICE MODEL**");
  std::fprintf(f, "\n");
  std::fprintf(f, "%-12.12s %-6s %-13s %-13s\n", "DEVICE", "DEVICE", "BEFORE", "AFTER");
  std::fprintf(f, "%-12.12s %-6s %-13s %-13s\n", "MODEL", "TYPE", "PREPROCESSING", "PREPROCESSING");
  std::fprintf(f, "%-12.12s %-6s %-13s %-13s\n", "------------", "------", "-------------", "-------------");
  for (int i = 0; i < 2; ++i) {
    std::fprintf(f, i == 0 ? "%-11s:\n" : "\n%-11s:\n", title(i));
    // Models without instances before or after preprocessing are left out. A model that
    // preprocessing made has instances only afterwards and is still shown here, but not in the
    // table of model card flags below, which asks for instances before.
    for (ModelRecord* m : models_of(i))
      if (m->device_type != 34 && (m->instances_before || m->instances_after))
        std::fprintf(f, "%-12.12s %-6s %-13d %-13d\n", m->name, m->type_keyword ? m->type_keyword : "",
                     int(m->instances_before), int(m->instances_after));
  }
  std::fprintf(f, "\n");
  print_section_box(f, "CONTROL FLAGS AS SET IN CONTROL FILE", "**BY DEVICE TYPE**");
  std::fprintf(f, "\n");
  flag_headings(f, "%-10s", "DEVICE", "", "TYPE", "", false);
  std::fprintf(f, "%-10s", "---------");
  for (int c = 0; c < 21; ++c) std::fprintf(f, " %-3s", "---");
  std::fprintf(f, "\n");
  for (int t = 0; t < kDeviceTypes; ++t) {
    std::fprintf(f, "%-8.8s :", device_type_name(t));
    flag_fields(f, ctl().types[t].flags);
  }
  print_section_box(f, "CONTROL FLAGS AS SET IN MODEL CARDS", "**BY DEVICE MODEL**");
  std::fprintf(f, "\n");
  flag_headings(f, "%-12.12s %-6s", "DEVICE", "DEVICE", "MODEL", "TYPE", true);
  std::fprintf(f, "%-20s %-6s", "--------------------", "------");
  for (int c = 0; c < 21; ++c) std::fprintf(f, " %-3s", "---");
  std::fprintf(f, "\n");
  for (int i = 0; i < 2; ++i) {
    std::fprintf(f, i == 0 ? "%-11s:\n" : "\n%-11s:\n", title(i));
    for (ModelRecord* m : models_of(i)) {
      if (m->device_type == 34 || !m->instances_before) continue;
      std::fprintf(f, "%-12.12s %-6s", m->name, m->type_keyword ? m->type_keyword : "");
      flag_fields(f, m->flags);
    }
  }
  std::fprintf(f, "\n");
  print_section_box(f, "OTHER OPTIONS AS SET IN", "**CONTROL FILE**");
  std::fprintf(f, "\n");
  // Indexed directly by the setting, with an empty entry for 0. A new comparison or format value
  // needs a new string at its place, for the index is not checked.
  static const char* kCmp[] = {"", "LAYOUT Vs SCHEMATIC", "SCHEMATIC Vs SCHEMATIC", "LAYOUT Vs LAYOUT"};
  static const char* kFmt[] = {"", "CDL", "PSPICE", "HSPICE", "SPICE"};
  ControlSettings& S = ctl();
  std::fprintf(f, "%-42s : %s\n", "TYPE OF COMPARISON", kCmp[S.comparison]);
  if (S.comparison != CMP_LVL) {
    std::fprintf(f, "%-42s : %s\n", "SCHEMATIC FILE FORMAT", kFmt[S.format[0]]);
    std::fprintf(f, "%-42s : %s\n", "TOP LEVEL SUBCKT", S.top_subckt[0].c_str());
  }
  if (S.comparison == CMP_SVS) {
    std::fprintf(f, "%-42s : %s\n", "SECOND SCHEMATIC FILE FORMAT", kFmt[S.format[1]]);
    std::fprintf(f, "%-42s : %s\n", "TOP LEVEL SUBCKT", S.top_subckt[1].c_str());
  }
  std::fprintf(f, "\n");
  auto yn = [](bool b) { return b ? "YES" : "NO"; };
  // Takes the setting by reference because it returns a pointer into its string. With a copy as
  // parameter the pointer would be dead before fprintf used it. A setting that is not given is
  // shown as empty between the brackets.
  auto nm = [](const std::optional<std::string>& s) { return s ? s->c_str() : ""; };
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "OUTPUT FILES", nm(S.unmatched_file));
  std::fprintf(f, "%-42s   unmatched devices and nets.\n", "");
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "", nm(S.parameter_error_file));
  std::fprintf(f, "%-42s   parameter errors.\n", "");
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "", nm(S.matched_file));
  std::fprintf(f, "%-42s   matched devices and nets.\n", "");
  std::fprintf(f, "%-42s   OPTION CHOSEN : %s\n", "", yn(S.print_matched));
  std::fprintf(f, "%-42s : <<%s>> for final results\n", "", nm(S.final_results_file));
  std::fprintf(f, "%-42s   of netlist comparison.\n\n", "");
  std::fprintf(f, "%-42s : To get this optional outputs,\n", "OPTIONAL OUTPUT FILES");
  std::fprintf(f, "%-42s   you should enable the flags\n", "");
  std::fprintf(f, "%-42s   in the control file.\n", "");
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "", nm(S.zero_one_file));
  std::fprintf(f, "%-42s   unconnected and floating nets\n", "");
  std::fprintf(f, "%-42s   in both schematic and layout netlist.\n", "");
  std::fprintf(f, "%-42s   OPTION CHOSEN : %s\n", "", yn(S.print_zero_one));
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "", nm(S.symmetric_file));
  std::fprintf(f, "%-42s   forced matches in both\n", "");
  std::fprintf(f, "%-42s   devices and nets.\n", "");
  std::fprintf(f, "%-42s   OPTION CHOSEN : %s\n", "", yn(S.print_symmetric));
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "", nm(S.collapsed_file));
  std::fprintf(f, "%-42s   collapsed devices in both\n", "");
  std::fprintf(f, "%-42s   schematic and layout netlist.\n", "");
  std::fprintf(f, "%-42s   OPTION CHOSEN : %s\n", "", yn(S.print_collapsed));
  std::fprintf(f, "%-42s : <<%s>> for spice netlist\n", "", nm(S.spice_file));
  std::fprintf(f, "%-42s   of extractor output.\n", "");
  std::fprintf(f, "%-42s   OPTION CHOSEN : %s\n", "", yn(S.generate_spice));
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "", nm(S.degree_file));
  std::fprintf(f, "%-42s   nets and their degrees.\n", "");
  std::fprintf(f, "%-42s   MIN NET DEGREE : %d\n", "", int(S.degree_limit));
  std::fprintf(f, "%-42s : <<%s>> for list of\n", "", nm(S.filtered_file));
  std::fprintf(f, "%-42s   filtered devices.\n", "");
  std::fprintf(f, "%-42s   OPTION CHOSEN : %s\n\n", "", yn(S.print_filtered));
  // Indexed by the text mode in the same way as the comparison names above, so the order of the
  // strings has to follow the values of the setting.
  static const char* kMode[] = {"", "EQUIV", "AUTO", "SKIP"};
  std::fprintf(f, "%-42s : I/P File of Name Equiv. : %s\n", "OPTIONS CHOSEN FOR MATCHING ALGORITHM", nm(S.equivalence_file));
  std::fprintf(f, "%-42s : Layout Text Mode        : %s\n", "", kMode[S.text_mode]);
  std::fprintf(f, "%-42s : Logic Equivalence       : %s\n", "", yn(S.logic_equivalences));
  std::fprintf(f, "%-42s : Use Local Matching      : %s\n", "", yn(S.local_matching));
  std::fprintf(f, "%-42s : Interactive Mode        : %s\n", "", yn(S.interactive));
  std::fprintf(f, "%-42s : No Progress Limit       : %d\n\n", "", int(S.no_progress_limit));
  std::fprintf(f, "%-42s : Maximum Net Connections\n", "OTHER OPTIONS CHOSEN");
  std::fprintf(f, "%-42s   While Printing Error Files : %d\n", "", int(S.net_size_limit));
  std::fprintf(f, "%-42s : Directory path             : %s\n", "", nm(S.output_directory));
  std::fprintf(f, "%-42s : ZOV File name extension    : %s\n", "", nm(S.zov_extension));
  std::fprintf(f, "%-42s : DUZ File name extension    : %s\n", "", nm(S.duz_extension));
  std::fprintf(f, "\n");
}

// ---------------------------------------------------------------- optional files

template <class T, class Less>
std::vector<T*> sorted(std::vector<T*> v, Less less) {
  // The vector is taken by value, so the caller's list keeps its order. This matters for the
  // left-out nets, which belong to the database and are passed in by more than one listing.
  report_sort(v, less);
  return v;
}

// Walks the matched objects of side 0 only and takes the other half of each pair from the partner
// pointer, so a pair appears once. Matched pads are added at the end by a function that returns
// without output when there are none.
void write_matched_objects(FILE* f) {
  head(f);
  std::fprintf(f, "%s\n", kHashes.c_str());
  std::fprintf(f, "##%-15s%-33.33s = %-6d%-14s##\n", "", "Number of matched devices", int(C(0)->dev_totals[3]), "");
  std::fprintf(f, "##%-15s%-33.33s = %-6d%-14s##\n", "", "Number of matched nets", int(C(0)->net_totals[3]), "");
  if (C(1)->pad_devices)
    std::fprintf(f, "##%-15s%-33.33s = %-6d%-14s##\n", "", "Number of matched pads", int(C(1)->matched_pads), "");
  std::fprintf(f, "%s\n", kHashes.c_str());
  print_section_box(f, "The following DEVICES were matched.", "**POTENTIAL MATCHES FOUND**");
  print_column_heading(f, title(0), title(1));
  int k = 0;
  for (DeviceRecord* d : sorted(entries<DeviceRecord>(C(0)->devices, [](DeviceRecord* d) { return (d->flags & DEV_MATCHED) != 0; }),
                                compare_devices_for_report)) {
    // The test for a device that was not checked comes first, because such a device can carry the
    // error flag as well: write_parameter_errors() picks by that flag and then looks for this one.
    // In the opposite order it would be shown as an ordinary error.
    if (d->flags & DEV_NOT_CHECKED)
      std::fprintf(f, "--------------------** PARAMETER ERROR [NOT CHECKED] **--------------------\n");
    else if (d->flags & DEV_PARAM_ERROR)
      std::fprintf(f, "---------------------------** PARAMETER ERROR **---------------------------\n");
    print_device_pair(f, d, d->partner, ++k);
  }
  print_section_box(f, "The following NETS were MATCHED.", "**POTENTIAL MATCHES FOUND**");
  print_column_heading(f, title(0), title(1));
  k = 0;
  for (NetRecord* n : sorted(entries<NetRecord>(C(0)->nets, [](NetRecord* n) { return (n->flags & NET_MATCHED) != 0; }),
                             compare_nets_by_degree))
    print_net_pair(f, n, n->partner, ++k);
  write_matched_pads(f);
}

void write_forced_matches(FILE* f) {
  head(f);
  // One row for each section. The bit is to be read together with device: with true it is tested
  // against the flags of devices, with false against those of nets, which are separate sets of
  // bits. A wrong pairing would compile and list the wrong objects.
  struct Section {
    const char* sentence;
    const char* title;
    uint32_t bit;
    bool device;
  } sections[] = {{"The following DEVICES were MATCHED but were", "**FORCED MATCHES**", DEV_SYMMETRY, true},
                  {"The following NETS were MATCHED but were", "**FORCED MATCHES**", NET_SYMMETRY, false},
                  {"The following DEVICES were LABELED and MATCHED but were", "**FORCED LABEL MATCHES**", DEV_BY_LABEL, true},
                  {"The following NETS were LABELED and MATCHED but were", "**FORCED LABEL MATCHES**", NET_BY_LABEL, false}};
  for (const Section& s : sections) {
    print_section_box(f, s.sentence, s.title);
    print_column_heading(f, title(0), title(1));
    int k = 0;
    if (s.device) {
      std::vector<DeviceRecord*> v;
      for_each_entry<DeviceRecord>(C(0)->devices, [&](DeviceRecord* d) { if (d->flags & s.bit) v.push_back(d); });
      for (DeviceRecord* d : sorted(v, compare_devices_for_report)) print_device_pair(f, d, d->partner, ++k);
    } else {
      std::vector<NetRecord*> v;
      for_each_entry<NetRecord>(C(0)->nets, [&](NetRecord* n) { if (n->flags & s.bit) v.push_back(n); });
      for (NetRecord* n : sorted(v, compare_nets_by_degree)) print_net_pair(f, n, n->partner, ++k);
    }
  }
}

void write_pseudo_devices(FILE* f) {
  head(f);
  print_section_box(f, "The following  DEVICES were COLLAPSED into one device", "**PSEUDO DEVICES**");
  print_column_heading(f, title(0), title(1));
  auto pseudo = [](DeviceRecord* d) { return (d->flags & DEV_PSEUDO) != 0; };
  auto a = sorted(entries<DeviceRecord>(C(0)->devices, +pseudo), compare_devices_for_report);
  auto b = sorted(entries<DeviceRecord>(C(1)->devices, +pseudo), compare_devices_for_report);
  // The two lists are only set side by side: row i holds the i-th of each, and the two devices
  // need not be partners. With 3 on one side and 5 on the other, rows 4 and 5 get a null pointer
  // for the first side, so print_device_pair() must go on accepting one.
  for (size_t i = 0; i < a.size() || i < b.size(); ++i)
    print_device_pair(f, i < a.size() ? a[i] : nullptr, i < b.size() ? b[i] : nullptr, int(i + 1));
}

// Nets without connections were left out of both netlists before matching
// by the reduction: they are named here, so that the count of the
// final results has its list.
void write_left_out_nets(FILE* f) {
  // When neither side has such nets, not even a heading is written. Otherwise copies are sorted
  // and set side by side by rank, as in the pseudo device listing; these nets have no connections
  // and so nothing to be matched by.
  const auto& left = db().left_out_nets;
  if (left[0].empty() && left[1].empty()) return;
  print_section_box(f, "The following NETS without connections were", "**LEFT OUT OF THE COMPARISON**");
  print_column_heading(f, title(0), title(1));
  auto a = sorted(left[0], compare_nets_by_degree);
  auto b = sorted(left[1], compare_nets_by_degree);
  for (size_t i = 0; i < a.size() || i < b.size(); ++i)
    print_net_pair(f, i < a.size() ? a[i] : nullptr, i < b.size() ? b[i] : nullptr, int(i + 1));
}

void write_degree_zero_one_nets(FILE* f) {
  print_run_summary(f);
  print_section_box(f, "The following NETS were of degree ZERO", "**DEGREE ZERO**");
  print_column_heading(f, title(0), title(1));
  auto zero = [](NetRecord* n) { return (n->flags & NET_NO_CONNECTION) != 0; };
  auto one = [](NetRecord* n) { return (n->flags & NET_ONE_CONNECTION) != 0; };
  // Adds the nets that the reduction took out to those still in the circuit, since both have no
  // connections. Without them this listing would come out shorter than the number of unconnected
  // nets in the final results.
  auto with_left_out = [](std::vector<NetRecord*> v, int i) {
    v.insert(v.end(), db().left_out_nets[i].begin(), db().left_out_nets[i].end());
    return v;
  };
  auto a = sorted(with_left_out(entries<NetRecord>(C(0)->nets, +zero), 0), compare_nets_by_degree);
  auto b = sorted(with_left_out(entries<NetRecord>(C(1)->nets, +zero), 1), compare_nets_by_degree);
  for (size_t i = 0; i < a.size() || i < b.size(); ++i)
    print_net_pair(f, i < a.size() ? a[i] : nullptr, i < b.size() ? b[i] : nullptr, int(i + 1));
  // Floating nets are listed by side instead of in pairs, because each is followed by a table with
  // the device it hangs on.
  for (int i = 0; i < 2; ++i) {
    std::string s1 = format_text("The following %s NETS were of degree ONE", title(i));
    print_section_box(f, s1.c_str(), "**FLOATING NETS**");
    int k = 0;
    for (NetRecord* n : sorted(entries<NetRecord>(C(i)->nets, +one), compare_nets_by_degree)) {
      std::fprintf(f, "# :%d\n", ++k);
      name_lines(f, title(i), n->name);
      std::fprintf(f, "CONNECTED TO :%d device.\n", int(n->connection_count));
      write_net_connections(f, n, i, "DEVICE_NAME");
    }
  }
}

void write_filtered_objects(FILE* f) {
  head(f);
  print_section_box(f, "The following DEVICES were FILTERED", "**FILTERED DEVICES**");
  print_column_heading(f, title(0), title(1));
  std::vector<DeviceRecord*> a, b;
  // Filtered objects are kept in a linked list for each side, joined through next_listed, and not
  // in the circuit's tables. They are copied into vectors for sorting, which leaves the links
  // untouched.
  for (DeviceRecord* d = db().filtered[0]; d; d = d->next_listed) a.push_back(d);
  for (DeviceRecord* d = db().filtered[1]; d; d = d->next_listed) b.push_back(d);
  a = sorted(a, compare_devices_for_report);
  b = sorted(b, compare_devices_for_report);
  // print_device_pair() finds this switch in the shared report context and not among its
  // arguments. It is set around this one loop and cleared at once, so that later listings, which
  // use the same printer, are not affected.
  report().filter_listing = true;
  for (size_t i = 0; i < a.size() || i < b.size(); ++i)
    print_device_pair(f, i < a.size() ? a[i] : nullptr, i < b.size() ? b[i] : nullptr, int(i + 1));
  report().filter_listing = false;
  print_section_box(f, "The following NETS were FILTERED", "**FILTERED NETS**");
  print_column_heading(f, title(0), title(1));
  std::vector<NetRecord*> na, nb;
  for (NetRecord* n = db().deleted_nets[0]; n; n = n->next_listed) na.push_back(n);
  for (NetRecord* n = db().deleted_nets[1]; n; n = n->next_listed) nb.push_back(n);
  na = sorted(na, compare_nets_by_degree);
  nb = sorted(nb, compare_nets_by_degree);
  for (size_t i = 0; i < na.size() || i < nb.size(); ++i)
    print_net_pair(f, i < na.size() ? na[i] : nullptr, i < nb.size() ? nb[i] : nullptr, int(i + 1));
}

void write_net_degrees(FILE* f) {
  print_section_box(f, "NETS     AND     THEIR     DEGREES", "**AFTER PREPROCESSING**");
  std::fprintf(f, "%-45s%-15s%-15s\n", "", title(0), title(1));
  std::fprintf(f, "%-45s%-15s%-15s\n", "", "-----------", "-----------");
  std::fprintf(f, "%-42s : %-15.15s%-15.15s\n", "SUBCKT / CELL NAME", C(0)->name, C(1)->name);
  std::fprintf(f, "%-42s : %-15d%-15d\n", "NUMBER OF DEVICES AFTER PREPROCESSING", int(C(0)->dev_totals[1]), int(C(1)->dev_totals[1]));
  std::fprintf(f, "%-42s : %-15d%-15d\n\n", "NUMBER OF NETS AFTER PREPROCESSING", int(C(0)->net_totals[1]), int(C(1)->net_totals[1]));
  std::vector<NetRecord*> nets[2];
  // Maps a degree to the number of nets with that degree. Because std::map keeps its keys in
  // order, the table below comes out by rising degree without a sort.
  std::map<int, int> hist[2];
  long pins[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    nets[i] = sorted(entries<NetRecord>(C(i)->nets, [](NetRecord*) { return true; }), compare_nets_by_degree);
    for (NetRecord* n : nets[i]) {
      ++hist[i][n->connection_count];
      pins[i] += n->connection_count;
    }
  }
  std::fprintf(f, "%-15s#%-14s#%-14s%-15s\n", "NET DEGREE", title(0), title(1), "DIFFERENCE");
  std::fprintf(f, "%-15s%-15s%-15s%-15s\n", "----------", "------------", "------------", "----------");
  std::map<int, int> all = hist[0];
  // Adding 0 creates the key if it is missing and otherwise changes nothing, so all ends up with
  // the degrees of both sides. Its values are not used, only its keys.
  for (auto& [k, v] : hist[1]) all[k] += 0;
  for (auto& [k, v] : all) {
    // count() is asked first because operator[] would insert a missing degree. With 5 nets of
    // degree 2 on side 0 and 7 on side 1 the difference is -2; a degree found on one side only
    // counts as 0 on the other.
    int a = hist[0].count(k) ? hist[0][k] : 0, b = hist[1].count(k) ? hist[1][k] : 0;
    std::fprintf(f, "%-15d%-15d%-15d%-15d\n", k, a, b, a - b);
  }
  std::fprintf(f, "\nDIFFERENCE IN TOTAL NUMBER OF PINS(%s - %s) = %d\n", title(0), title(1), int(pins[0] - pins[1]));
  for (int i = 0; i < 2; ++i) {
    std::fprintf(f, "\n###################### LISTING OF NETS : %s ########################\n", title(i));
    // Starting from -1, which no connection count equals, makes the first net print its heading. A
    // heading follows whenever the degree changes, so the list has to be sorted by degree;
    // otherwise the same heading would come back several times.
    int degree = -1, col = 0;
    for (NetRecord* n : nets[i]) {
      // The limit itself is excluded: with a limit of 3, nets with 4 or more connections are
      // listed. This affects only the list of names, the table of degrees above covers all nets.
      if (n->connection_count <= ctl().degree_limit) continue;
      if (n->connection_count != degree) {
        if (col) std::fprintf(f, "\n");
        degree = n->connection_count;
        col = 0;
        std::fprintf(f, "\nNET DEGREE : %d\n", degree);
      }
      // Puts six names on a line. The sixth ends the line and sets col back to 0, so a new heading
      // adds a line break only if the line before it was left partly filled.
      std::fprintf(f, ++col == 6 ? "%-10s\n" : "%-10s ", n->name);
      if (col == 6) col = 0;
    }
    std::fprintf(f, "\n\n");
  }
}

// The entries of a name table by name, for a loop that looks up a name per
// object: the comparison folds the flat circuits' tables into one chain
// each, which lookup_name() walks from its start.  An entry is the one
// lookup_name() finds, the first of its name in its bucket's chain.
class NameIndex {
 public:
  // emplace leaves an existing key alone, so the first entry met for a name stays. The keys are
  // views into the names of the entries and not copies, so the index must not outlive the table or
  // the names in it. A table without buckets gives an empty index.
  explicit NameIndex(const NameTable& t) {
    for (int32_t b = 0; t.buckets && b < t.bucket_count; ++b)
      for (EntryHeader* e = t.buckets[b]; e; e = e->next) by_name_.emplace(std::string_view(e->name), e);
  }
  EntryHeader* find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, EntryHeader*> by_name_;
};

// Writes the pairs in the form of an equivalence file, grouped by how well the names agree. It
// finds labels by the plain net name, so it has to run before modify_names() decorates the layout
// nets.
void write_generated_equivalences(FILE* f) {
  int cmp = ctl().comparison;
  auto pinlike = [](NetRecord* n) {
    uint32_t k = n->flags & NET_KIND;
    return k == NET_GLOBAL || k == NET_PIN;
  };
  // mode: 0 active "first = second", 1 commented with an empty first name,
  // 2 commented pair, 3 commented with an empty second name.
  struct Line {
    std::string first, second;
    int mode;
  };
  // Prints one group: headline, column titles, then a line for each net as line_of describes it.
  // Sorting by partner name needs a partner on every net in v, so only groups built from matched
  // nets pass true. Lines that begin with a star are comments, the others take effect when the
  // file is read back.
  auto group = [&](const char* headline, std::vector<NetRecord*> v, bool by_partner, auto&& line_of) {
    std::fprintf(f, "%s", headline);
    std::fprintf(f, "*   %-30s %30s\n*\n", title(0), title(1));
    report_sort(v, by_partner ? compare_nets_by_partner_name : compare_nets_by_degree);
    for (NetRecord* n : v) {
      Line l = line_of(n);
      if (l.mode == 0) std::fprintf(f, "   %-30s=%30s\n", l.first.c_str(), l.second.c_str());
      else if (l.mode == 1) std::fprintf(f, "*   %-30s=%30s\n", "", l.second.c_str());
      else if (l.mode == 3) std::fprintf(f, "*   %-30s=%30s\n", l.first.c_str(), "");
      else std::fprintf(f, "*   %-30s=%30s\n", l.first.c_str(), l.second.c_str());
    }
  };
  if (cmp == CMP_SVS) {
    std::vector<NetRecord*> matched, unmatched, suspicious;
    for_each_entry<NetRecord>(C(1)->nets, [&](NetRecord* n) {
      if (!pinlike(n)) return;
      // Both the flag and the partner are required, as line_of reads the partner's name without a
      // check. A net with the flag alone goes to the unmatched group.
      if ((n->flags & NET_MATCHED) && n->partner) {
        matched.push_back(n);
        if (std::strcmp(n->partner->name, n->name) != 0) suspicious.push_back(n);
      } else {
        unmatched.push_back(n);
      }
    });
    group("*\n*      Matched Global and I/O nets\n*\n", matched, true,
          [](NetRecord* n) { return Line{n->partner->name, n->name, 0}; });
    group("*\n*      Unmatched Global and I/O nets\n*\n", unmatched, false,
          [](NetRecord* n) { return Line{"", n->name, 1}; });
    // The suspicious pairs stand already among the matched ones: repeated as
    // comments, so that the file reads back without duplicate equivalences.
    group("*\n*      Suspicious Matches\n*      Following matches do not agree by net names\n*      Example:\n*                 SIGNAL1   =    SIG1\n*\n",
          suspicious, true, [](NetRecord* n) { return Line{n->partner->name, n->name, 2}; });
    return;
  }
  SubcktRecord* lay = C(1);
  // A net flagged as labelled must have a text in the table of its circuit. If it has none, the
  // run stops, as an equivalence without a label would be wrong.
  auto label_of = [](SubcktRecord* c, NetRecord* n) {
    const char* t = first_object_text(c->object_texts, n->name);
    if (!t) fatal_error("^Internal error. <<%s>> is labeled net. It doesn't exist in labels[0].", n->name);
    return std::string(t);
  };
  std::vector<NetRecord*> matched, unmatched;
  for_each_entry<NetRecord>(lay->nets, [&](NetRecord* n) {
    if (!(n->flags & NET_LABELLED)) return;
    if ((n->flags & NET_MATCHED) && n->partner) matched.push_back(n);
    else unmatched.push_back(n);
  });
  if (cmp == CMP_ZOV) {
    std::vector<NetRecord*> wrong;
    for (NetRecord* n : matched) {
      std::string l = label_of(lay, n), p = n->partner->name;
      // A layout label agrees with the schematic name if it is equal to it or has one colon added
      // at the end. For the net VDD both VDD and VDD: are accepted, while VDD1 is not.
      if (l != p && l != p + ":") wrong.push_back(n);
    }
    std::vector<NetRecord*> unlabelled;
    const NameIndex labels(lay->labels);
    for_each_entry<NetRecord>(C(0)->nets, [&](NetRecord* n) {
      if (!pinlike(n)) return;
      auto names = [&](const std::string& t) {
        auto* l = static_cast<LabelRecord*>(labels.find(t));
        return l && l->kind == 4;
      };
      // A schematic pin counts as labelled if the label table has its name, with or without the
      // final colon, in an entry of kind 4. The index built above keeps this loop from walking a
      // long chain for every pin.
      if (!names(n->name) && !names(std::string(n->name) + ":")) unlabelled.push_back(n);
    });
    group("*\n*      Matched layout labels\n*\n", matched, true,
          [&](NetRecord* n) { return Line{n->partner->name, label_of(lay, n), 0}; });
    group("*\n*      Unmatched layout labels\n*\n", unmatched, false,
          [&](NetRecord* n) { return Line{"", label_of(lay, n), 1}; });
    group("*\n*      Wrong Layout Label Matches\n*      Following matches do not agree by layout label\n*\n",
          wrong, true, [&](NetRecord* n) { return Line{n->partner->name, label_of(lay, n), 0}; });
    group("*\n*      Unlabeled schematic I/O pins\n*\n", unlabelled, false,
          [&](NetRecord* n) { return Line{n->name, "", 3}; });
    return;
  }
  SubcktRecord* first = C(0);
  auto partner_label = [&](NetRecord* n) -> const char* {
    return first_object_text(first->object_texts, n->partner->name);
  };
  std::vector<NetRecord*> wrong, unlabelled_partner;
  // Sorts out the nets whose partner has no label before any labels are compared. Nets in wrong
  // are therefore known to have a text on both sides, which its line_of relies on, since a
  // std::string cannot be made from a null pointer.
  for (NetRecord* n : matched) {
    const char* p = partner_label(n);
    if (!p) unlabelled_partner.push_back(n);
    else if (label_of(lay, n) != p) wrong.push_back(n);
  }
  group("*\n*      Matched Layout_2 labels\n*\n", matched, true, [&](NetRecord* n) {
    const char* p = partner_label(n);
    // With labels on both sides the line is active. Without a label on the first layout only the
    // net name is left to print, and the pair is then written as a comment.
    return p ? Line{p, label_of(lay, n), 0} : Line{n->partner->name, label_of(lay, n), 2};
  });
  group("*\n*      Unmatched Layout_2 labels\n*\n", unmatched, false,
        [&](NetRecord* n) { return Line{"", label_of(lay, n), 1}; });
  group("*\n*      Wrong Layout_2 Label Matches\n*      Following matches do not agree by layout_2 labels\n*\n",
        wrong, true, [&](NetRecord* n) { return Line{partner_label(n), label_of(lay, n), 0}; });
  group("*\n*      Wrong Layout_2 Label Matches\n*      Coresponding matches on the layout_1 side do not have labels\n*\n",
        unlabelled_partner, true, [&](NetRecord* n) { return Line{n->partner->name, label_of(lay, n), 2}; });
}
}  // namespace

// Writes the outputs in a fixed order, because the names of layout objects change half way, and
// returns true when the verdict is empty. Unmatched devices, nets or pads, chains out of order,
// label errors and virtual connections make it false. Parameter errors and suspicious name matches
// are reported without changing the result.
bool write_result_files() {
  print_to_log("Printing results to output files .....\n");
  std::printf("Printing results to output files .....\n");
  ControlSettings& S = ctl();
  // Sets the titles, tags and column widths that title() and the writers read from the shared
  // context. It and prepare_legends() therefore come before the first file.
  set_report_context(S.comparison);
  prepare_legends();
  // The spice netlist and the equivalences are written here, ahead of modify_names(), so they show
  // plain names without the marks in brackets.
  if (S.generate_spice) {
    ResultFile r(S.spice_file);
    if (r.ok()) write_flat_spice_netlist(r.f());
    r.finish();
  }
  if (S.generate_equivalences) {
    ResultFile r(S.equivalence_output);
    if (r.ok()) write_generated_equivalences(r.f());
    r.finish();
  }
  // The P8K files take the layout numbers before the names are decorated.
  if (S.comparison == CMP_ZOV) {
    // Only layout sides are completed and decorated: side 1 against a schematic, both sides for
    // two layouts. Two schematics pass through neither branch and keep their names.
    complete_p8k_file(1);
    modify_names(C(1), 1);
  } else if (S.comparison == CMP_LVL) {
    complete_p8k_file(0);
    complete_p8k_file(1);
    modify_names(C(0), 0);
    modify_names(C(1), 1);
  }
  std::string verdict;
  bool banner = false;
  // Collects the verdict line by line. The first call puts the banner in front, so banner doubles
  // as the sign that something was found, and it later decides the closing line and the return
  // value.
  auto line = [&](const std::string& s) {
    if (!banner) {
      verdict += "\n****************************** ZOV IS NOT CLEAN ******************************\n**\n";
      banner = true;
    }
    verdict += s;
  };
  {
    // The sections of this file and the verdict lines take turns in this block. The file is
    // touched only if it was opened, but the verdict is worked out from the totals either way, so
    // leaving the file name out does not hide a mismatch.
    ResultFile r(S.unmatched_file);
    if (r.ok()) {
      FILE* f = r.f();
      write_unmatched_summary(f);
      write_unmatched_objects(f);
      write_left_out_nets(f);
      write_pad_connection_errors(f, r.path());
      if (run().debug_level == 6) write_suspicious_matches(f);
    }
    // Devices and nets of both sides are added up: 2 and 1 unmatched devices with 0 and 4
    // unmatched nets are reported as [3+4].
    int U = unmatched_devices(0) + unmatched_devices(1), V = unmatched_nets(0) + unmatched_nets(1);
    if (U || V)
      line(format_text("** Check <<%s>> file. There are [%d+%d] unmatched devices and nets.\n", r.path().c_str(), U, V));
    if (C(1)->pad_devices != C(1)->matched_pads)
      line(format_text("** Check <<%s>> file. There are %d unmatched pads.\n", r.path().c_str(),
                       int(C(1)->pad_devices - C(1)->matched_pads)));
    if (r.ok()) write_out_of_order_chains(r.f());
    if (C(0)->dev_totals[10] || C(1)->dev_totals[10])
      line(format_text("** Check <<%s>> file. There are [%d+%d] out_of_order transistor chains.\n", r.path().c_str(),
                       int(C(0)->dev_totals[10]), int(C(1)->dev_totals[10])));
    if (r.ok()) write_label_errors(r.f());
    if (C(1)->shorted_label_errors + C(1)->open_label_errors)
      line(format_text("** Check <<%s>> file. There are %d errors in layout labels.\n", r.path().c_str(),
                       int(C(1)->shorted_label_errors + C(1)->open_label_errors)));
    if (r.ok()) write_virtual_connections(r.f());
    if (C(0)->net_totals[10] || C(1)->net_totals[10])
      line(format_text("** Check <<%s>> file. There are [%d+%d] virtual connections using labels.\n", r.path().c_str(),
                       int(C(0)->net_totals[10]), int(C(1)->net_totals[10])));
    if (banner)
      verdict += "**\n******************************************************************************\n";
    // Completing the file before the verdict goes out means that a failed write stops the run
    // first, and the user is not sent to a file that is not there.
    r.finish();
  }
  both_log_first(verdict);
  int suspicious = count_suspicious_name_matches();
  if (suspicious)
    both_log_first(format_text("There are %d suspicious matches: nets matched to nets of other names "
                               "(LAYOUT_TEXT_MODE AUTO pairs alike nets by their names).\n",
                               suspicious));
  {
    ResultFile r(S.parameter_error_file);
    if (r.ok()) write_parameter_errors(r.f());
    r.finish();
    // The message follows finish() for the same reason as above. The path stays usable after the
    // file has been committed, because it is a separate string in the ResultFile.
    if (C(0)->dev_totals[6])
      both_log_first(format_text("Check <<%s>> file. There are %d parameter errors.\n", r.path().c_str(),
                                 int(C(0)->dev_totals[6])));
  }
  {
    ResultFile r(S.final_results_file);
    if (r.ok()) write_final_results(r.f(), suspicious);
    r.finish();
    both_log_first(format_text("Check <<%s>> for summary of netlist comparison.\n", r.path().c_str()));
  }
  // One row for each optional listing: its switch, its file name and its writer. name is a pointer
  // into the settings, which avoids a copy and stays valid during the loop. A further listing
  // needs only a function taking a FILE* and a row here.
  struct Optional {
    bool on;
    const std::optional<std::string>* name;
    void (*write)(FILE*);
  } optional[] = {{S.print_matched, &S.matched_file, write_matched_objects},
                  {S.print_symmetric, &S.symmetric_file, write_forced_matches},
                  {S.print_collapsed, &S.collapsed_file, write_pseudo_devices},
                  {S.print_zero_one, &S.zero_one_file, write_degree_zero_one_nets},
                  {S.print_filtered, &S.filtered_file, write_filtered_objects},
                  {S.print_degrees, &S.degree_file, write_net_degrees}};
  for (const Optional& o : optional) {
    if (!o.on) continue;
    // Created inside the loop, so each file is finished and closed before the next is opened. A
    // listing that is switched on but has no file name is passed over without a message.
    ResultFile r(*o.name);
    if (r.ok()) o.write(r.f());
    r.finish();
  }
  // Pushes out the console messages still held in the buffer, so that they appear before anything
  // that follows the return.
  std::fflush(stdout);
  return !banner;
}

}  // namespace zov
