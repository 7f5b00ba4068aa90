# Shared by the instruction-count scripts of bench/ (sourced, not run): each side's work runs
# under valgrind's callgrind at two sizes, and the difference of the two counts over the
# difference of the sizes is the cost of one unit of work, the start-up, the compilation and the
# exit cancelling. The sourcing script sets `name` (for messages), `short` and `long` (the two
# sizes), `build` (the build directory) and `unit` (what one unit is, for the table's head), then
# calls callgrind_start with the programs it needs.

# Checks that the programs and valgrind are there; makes the private directory $root (removed at
# exit), an installation with folder DEMO whose configuration allows any path, and sets $python
# (the interpreter itself, not a wrapper script in front of it) and $tvlrun.
callgrind_start() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "$name: $program is missing (build it first)" >&2; exit 1; }
  done
  command -v valgrind >/dev/null || { echo "$name: valgrind is missing" >&2; exit 1; }
  python=$(python3 -c 'import sys; print(sys.executable)')
  tvlrun=$build/tests/tvlrun
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/cfg" "$root/DEMO/TRT"
  echo '{"IsWhitelistDisabled": true}' > "$root/cfg/configRuntime.json"
}

# Instructions of one run of the command under callgrind; leading NAME=VALUE words are set in
# its environment (through env in front of valgrind, which counts the program it starts only).
instructions() {
  local out=$root/callgrind.out settings=()
  while [[ $1 == *=* ]]; do settings+=("$1"); shift; done
  env "${settings[@]}" valgrind --tool=callgrind --callgrind-out-file="$out" "$@" \
    > /dev/null 2> "$root/valgrind.log" ||
    { cat "$root/valgrind.log" >&2; echo "$name: failed: $*" >&2; exit 1; }
  awk '/^summary:/ {print $2}' "$out"
}

# The head of the table: the valgrind version, the build's type and flags, the two sizes.
callgrind_head() {
  local type flags
  type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ {print $2}' "$build/CMakeCache.txt")
  flags=$(awk -F= -v t="CMAKE_CXX_FLAGS_${type^^}:" 'index($0, t) == 1 {print $2}' \
    "$build/CMakeCache.txt")
  echo "instructions per $unit, callgrind ($(valgrind --version)), build $build ($type: $flags)"
  echo "counts at N = $short and N = $long, their difference over $((long - short)) ${unit}s"
  printf '%-44s %16s %16s %14s\n' side "N=$short" "N=$long" "per $unit"
  per_unit=()
}

# One row: the name, then the command with @ where the size goes. Its cost per unit is appended
# to per_unit.
row() {
  local name=$1
  shift
  local counts=() n per
  for n in $short $long; do
    counts+=("$(instructions "${@//@/$n}")")
  done
  per=$(awk -v a="${counts[0]}" -v b="${counts[1]}" -v n=$((long - short)) \
    'BEGIN {printf "%.1f", (b - a) / n}')
  printf '%-44s %16s %16s %14s\n' "$name" "${counts[0]}" "${counts[1]}" "$per"
  per_unit+=("$per")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
difference() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", a - b}'; }

# The name and version of the CPython peer, as bench/cpython_peer.py prints them.
cpython_peer() { "$python" bench/cpython_peer.py loop-function 1 | awk '/^peer/ {print $2, $3}'; }
