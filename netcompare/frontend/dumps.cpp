// Debug listings of the netlist tables, chosen by the debug level.
#include <cstdio>

#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"

namespace zov {

namespace {
// Prints one subcircuit in three parts: its pins, its nets with their connections, and its devices
// with their pins. The flat flag adds pad types, sizes and pin names.
void dump_subckt(const SubcktRecord* s, bool flat) {
  std::printf("%-8s %-5s %-24s %-6s %s\n", "SUBCKT:", "NO", "NAME", "N_PINS", "PIN_LIST");
  std::printf("%-8s %-5d %-24s %-6d", "", int(s->sequence), s->name, int(s->pin_count));
  // Null pins are skipped, so fewer nets may be listed than N_PINS says.
  for (int i = 0; i < s->pin_count; ++i)
    if (s->pins[i])
      std::printf(" NET_NO %d %s", int(s->pins[i]->sequence), s->pins[i]->name);
  std::printf("\n");
  std::printf("  LIST_OF_NET_INSTS\n");
  for_each_entry<NetRecord>(s->nets, [flat](NetRecord* n) {
    // Five stars at the end mark a net that carries NET_REMOVED but is still in the table; deleted
    // devices are marked the same way.
    std::printf("    %-5d %-24s KIND %-2u CONNS %-4d%s", int(n->sequence), n->name,
                unsigned(n->flags & NET_KIND), int(n->connection_count),
                (n->flags & NET_REMOVED) ? " *****" : "");
    if (flat && (n->flags & PAD_TYPES)) std::printf(" PAD %s", format_pad_types(n->flags).c_str());
    std::printf("\n");
    for (ConnectionNode* c = n->connections; c; c = c->next)
      std::printf("          DEV %-5d %-24s PIN %d\n", int(c->device->sequence), c->device->name,
                  int(c->pin));
  });
  std::printf("  LIST_OF_DEVICE_INSTS\n");
  for_each_entry<DeviceRecord>(s->devices, [flat](DeviceRecord* d) {
    // A subcircuit call shows the name of the called subcircuit, other devices that of their
    // template, and a device with neither a blank.
    const char* kind = d->call ? d->call->called->name : d->templ ? d->templ->name : "";
    std::printf("    %-5d %-24s %-10s N_PINS %-3d", int(d->sequence), d->name, kind,
                int(d->pin_count));
    if (d->model) std::printf(" MODEL %s", d->model->name);
    if (flat)
      std::printf(" L %g W %g V %g%s", double(d->length), double(d->width), double(d->value),
                  (d->flags & DEV_DRAWN) ? " DRAWN" : "");
    if (d->flags & DEV_DELETED) std::printf(" *****");
    std::printf("\n");
    for (int i = 0; i < d->pin_count; ++i) {
      NetRecord* n = d->pins[i].net;
      // The index is checked against the template's own pin count, as a device may have more pins
      // than its template names; those get a blank name.
      const char* pin = flat && d->templ && i < d->templ->pin_count ? d->templ->pin_names[i] : "";
      if (n)
        std::printf("          %-10s NET_NO %-5d %-24s KIND %u\n", pin, int(n->sequence), n->name,
                    unsigned(n->flags & NET_KIND));
    }
  });
}
}  // namespace

// The listing before flattening: dump_subckt leaves out the flat-only columns.
void dump_netlist_tables(const NameTable& subckts) {
  std::printf("%-8s:%s\n", "FILENAME", db().block.file_name.c_str());
  for_each_entry<SubcktRecord>(subckts, [](SubcktRecord* s) { dump_subckt(s, false); });
  // Flushed so that the listing is written out before the program goes on.
  std::fflush(stdout);
}

void dump_flat_netlist(const NameTable& subckts) {
  std::printf("%-8s:%s\n", "FILENAME", db().block.file_name.c_str());
  for_each_entry<SubcktRecord>(subckts, [](SubcktRecord* s) { dump_subckt(s, true); });
  std::fflush(stdout);
}

// Goes to the log rather than standard output, and writes nothing, not even the heading, when the
// table is empty.
void dump_recognized_equivalences() {
  const NameTable& t = db().equivalences[0];
  if (t.entry_count == 0) return;
  print_to_log("\n*************** EQUIVALNCE MATCHES RECOGNIZED ***************\n");
  print_to_log("%-4s  %-15s  %-15s  %-5s\n%-4s  %-15s  %-15s  %-5s\n", "#", "FIRST NETLIST",
               "SECOND NETLIST", "FORCE", "----", "---------------", "---------------", "-----");
  int k = 0;
  for_each_entry<EquivEntry>(t, [&k](EquivEntry* e) {
    // A missing second name is printed as an empty string, since a null pointer for %s is
    // undefined. Bit 0 of the flags decides the FORCE column.
    print_to_log("%-4d  %-15s  %-15s  %-5s\n", ++k, e->name, e->other_name ? e->other_name : "",
                 (e->flags & 1) ? "YES" : "NO");
  });
}

}  // namespace zov
