# The rule compilers on the CMOS process of rules/: GCRULES compiles the
# design rules for the checker (with the tag file for the editor's macros),
# RULESZARN the extraction rules for the extractor.
set -eu
bin=$TAVO_DEMO_BIN
for p in gcrules ruleszarn; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: rules step skipped"; exit 0; fi
done
cd rules
"$bin/gcrules" cmos_drc > gcrules.out
echo "  gcrules cmos_drc -> $(ls cmos_drc.BB cmos_drc.TAG cmos_drc.RLO | tr '\n' ' ')($(wc -c < cmos_drc.BB) bytes)"
grep -E "actions, requiring|layers used in rules|Connected layers" cmos_drc.RLO | sed 's/^/    /'
echo "    tags for the editor:"
grep -E "^GLOBAL #DRC\.(TAG|ERROR\.LAYERS|MAX)" cmos_drc.TAG | sed 's/^/      /'
"$bin/ruleszarn" cmos_ext > ruleszarn.out
echo "  ruleszarn cmos_ext -> $(ls cmos_ext.LL cmos_ext.RLO | tr '\n' ' ')($(wc -c < cmos_ext.LL) bytes)"
grep -E "actions, requiring|device cells or subcircuit|Connected layers" cmos_ext.RLO | sed 's/^/    /'
grep -E "^ +[0-9]+\. (TRANSISTOR\.1|DEVICE [A-Z])" cmos_ext.RLO | sed 's/^ */    /'
# A rule error stops with the line marked, exit code 10 and no compiled file.
printf 'INPUT LAYER 1 A\nSCRATCH LAYER S\nS = A AND A\n' > broken.rul
if "$bin/gcrules" broken > broken.out; then echo "  broken.rul compiled?"; exit 1; fi
echo "  gcrules broken -> exit code 10, no broken.BB:"
grep -A2 "^Error in file" broken.out | sed "s|$PWD/||; s/^/    /"
[ ! -f broken.BB ]
