# Lists which of the suite's programs this build has.
for p in tavo32 gcrules ruleszarn geochk zarn lvs lpe gdsin gdsdump gdsren cifload \
         rastout devdef traygen rootls subls nestls patcomp patdump hiderun outlgen \
         delconv qz_icon layerops zarn-nt; do
  if [ -x "$TAVO_DEMO_BIN/$p" ]; then echo "  built:         $p"; else echo "  not built yet: $p"; fi
done
