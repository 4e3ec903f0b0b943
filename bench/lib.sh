# Shell routines shared by the benchmark scripts that run a program of the
# suite and a peer tool side by side on generated Stream layouts.  Sourced;
# the caller sets `bin` (the suite's programs) and `work`.

# timed OUT_PREFIX command...: runs a command, keeps its output in
# OUT_PREFIX.log and its wall time and peak memory (kB) in OUT_PREFIX.time.
# timed_cpu is the same with the user and system processor times (seconds)
# after them, for measuring on a loaded machine.
timed() { timed_as "%e %M" "$@"; }
timed_cpu() { timed_as "%e %M %U %S" "$@"; }
timed_as() {
  format=$1
  out=$2
  shift 2
  /usr/bin/time -f "$format" -o "$out.time" "$@" > "$out.log" 2>&1 < /dev/null || echo "exit $?" >> "$out.time"
}

# cpu_of PREFIX: the processor time (user + system, seconds) of a timed_cpu
# run; mem_of PREFIX: its peak memory in MB.  The figures' line is found by
# its shape, since time puts a line of its own before it when the command
# fails.
cpu_of() {
  grep -E '^[0-9.]+ [0-9]+ [0-9.]+ [0-9.]+$' "$1.time" | awk '{ printf "%.2f", $3 + $4 }'
}
mem_of() {
  kb=$(grep -E '^[0-9.]+ [0-9]+ [0-9.]+ [0-9.]+$' "$1.time" | cut -d' ' -f2)
  echo $((${kb:-0} / 1024))
}

# ratio A B: A / B to two places, "-" when either is missing.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0 && a != "") printf "%.2f", a / b; else printf "-" }'
}

# install_klayout NAME: installs the Debian package when it is missing and
# this is root on a Debian machine (its log in $work/apt.log).
install_klayout() {
  if ! command -v klayout > /dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null 2>&1; then
    echo "$1 bench: installing klayout"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq klayout < /dev/null > "$work/apt.log" 2>&1 || true
  fi
}

# pack_layout RULE_SOURCE COMPILER PACK_COMMAND: in the current directory,
# turns layout.sf into cells (gdsin's two runs), compiles the rules and
# writes the packed design TOP.POK with the editor; nothing when it is there.
pack_layout() {
  if [ ! -f TOP.POK ]; then
    rm -f ./*.CEL ./*.CL1
    "$bin/gdsin" layout.sf -D > gdsin1.log 2>&1 < /dev/null
    "$bin/gdsin" layout.sf -D > gdsin2.log 2>&1 < /dev/null
    cp "$1" .
    "$bin/$2" "$(basename "$1" .rul)" > "$2.log" 2>&1 < /dev/null
    printf '%s\n' "$3" > PACK.CMD
    "$bin/tavo32" TOP BATCH=ON EXIT=PACK.CMD > pack.log 2>&1 < /dev/null
  fi
}
