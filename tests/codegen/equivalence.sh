#!/bin/sh
# Compiles each text of a corpus under release R (legacy grammars) and release S (class-based
# generators) with the compile probe and compares the structural renderings of the two programs
# (links followed, constants by value, names by text, next chains as lists).
#
#   equivalence.sh CORPUS                  every text must compile and render the same on both
#                                          paths
#   equivalence.sh --divergences LIST      every text must render as the list expects on each
#                                          path (documented differences, kept as expectations)
#
# Corpus lines: "expr<TAB>TEXT", "filter[ NAME=MAPPING...]<TAB>TEXT" for a YData filter over
# the fields given, or "script<TAB>TEXT" for a one-line script, whose rendering is every
# instruction and expression cell the probe prints for it. Divergence lines add "<TAB>R rendering<TAB>S rendering". A rendering is the
# probe's tree, or "refused" for a compilation that fails. Blank lines and lines starting with
# "--" are skipped. One line per text: "same", or "DIFF" with both renderings; the exit status
# is the number of differences (at most 100), 101 for a bad line, a bad command line or a probe
# that does not run.
#
# COMPILE_PROBE names the probe (default: compile_probe on the PATH); TVLDIR must hold a
# catalogue, as for any compiling process.
set -u
probe=${COMPILE_PROBE:-compile_probe}
mode=corpus
if [ "${1:-}" = "--divergences" ]; then
    mode=divergences
    shift
fi
[ $# -eq 1 ] && [ -r "$1" ] || { echo "usage: equivalence.sh [--divergences] FILE" >&2; exit 101; }

tab=$(printf '\t')

# render LETTER KIND TEXT: the tree of TEXT compiled under release LETTER, or "refused".
render() {
    letter=$1 kind=$2 text=$3
    set --
    case $kind in
        expr) ;;
        script) render_script "$letter" "$text"; return ;;
        filter*)
            set -- --ydata
            for f in ${kind#filter}; do set -- "$@" --field "$f"; done ;;
        *) echo "bad kind: $kind" >&2; exit 101 ;;
    esac
    # The probe ends with 1 for a refused text (its status line says so), 2 or more when it
    # could not do its work.
    status=0
    out=$(TVL_VERSION=$letter "$probe" expr "$@" "$text") || status=$?
    if [ $status -gt 1 ] || { [ $status = 1 ] && ! printf '%s\n' "$out" | grep -q '^status -'; }; then
        echo "probe failed on: $text" >&2; exit 101
    fi
    tree=$(printf '%s\n' "$out" | sed -n 's/^tree //p')
    if [ -n "$tree" ]; then printf '%s\n' "$tree"; else echo refused; fi
}

# render_script LETTER TEXT: the script TEXT compiled under release LETTER without the second
# pass, its lines joined by " | ", or "refused".
render_script() {
    mkdir -p "$TVLDIR/EQV/TRT" || exit 101
    printf '%s\n' "$2" > "$TVLDIR/EQV/TRT/T.src" || exit 101
    status=0
    out=$(TVL_VERSION=$1 "$probe" script --no-pass2 EQV T t) || status=$?
    if [ $status -gt 1 ]; then echo "probe failed on: $2" >&2; exit 101; fi
    if [ $status = 1 ]; then echo refused; return; fi
    printf '%s\n' "$out" | grep -v '^status ' | paste -s -d '|' -
}

differences=0
while IFS= read -r line || [ -n "$line" ]; do
    case $line in ''|--*) continue ;; esac
    kind=${line%%"$tab"*}
    rest=${line#*"$tab"}
    [ "$kind" != "$line" ] || { echo "bad line: $line" >&2; exit 101; }
    if [ $mode = corpus ]; then
        text=$rest
    else
        text=${rest%%"$tab"*}
        expected=${rest#*"$tab"}
        expected_r=${expected%%"$tab"*}
        expected_s=${expected#*"$tab"}
        [ "$expected_s" != "$expected" ] || { echo "bad line: $line" >&2; exit 101; }
    fi
    r=$(render R "$kind" "$text") || exit 101
    s=$(render S "$kind" "$text") || exit 101
    if [ $mode = corpus ]; then
        ok=$([ "$r" = "$s" ] && [ "$r" != refused ] && echo 1 || echo 0)
    else
        ok=$([ "$r" = "$expected_r" ] && [ "$s" = "$expected_s" ] && echo 1 || echo 0)
    fi
    if [ "$ok" = 1 ]; then
        printf '%s\t%s\n' "$([ $mode = corpus ] && echo same || echo expected)" "$text"
    else
        printf 'DIFF\t%s\tR %s\tS %s\n' "$text" "$r" "$s"
        differences=$((differences + 1))
    fi
done < "$1"
[ $differences -gt 100 ] && differences=100
exit $differences
