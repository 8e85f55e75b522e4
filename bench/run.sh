#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/run.sh — throughput benchmark of kestrum against two Debian peers.
#
# For every input corpus it runs, interleaved round by round (A B C A B C ...),
#   kestrum      `kestrum 20000000 < FILE` in a fresh temp dir (writes sbook.morvane),
#                once per --threads value (KESTRUM_THREADS=...), or once with it unset,
#                and once per --capacity value ("default": no argument, 800000 cells);
#                with --polyglot CELLS also `kestrum --polyglot book.bin CELLS` once per
#                --threads value; with --pgn also `kestrum --pgn CELLS` once per --threads
#                and --capacity value, and beside it the pipeline it stands for, `pgn-extract
#                -7 -C -N -V --nosetuptags -s FILE | kestrum CELLS` (CELLS the first
#                --capacity value, as for the choices, files and compressed forms below);
#                with --choose NAME=OPTIONS also `kestrum --pgn OPTIONS CELLS`, a choice of
#                games, once per --threads value, on the inputs whose name contains NAME;
#                with --files, once per
#                --threads value, `kestrum --pgn CELLS FILE.pgn.zst` beside
#                `zstdcat FILE.pgn.zst | kestrum --pgn CELLS`, and `kestrum --pgn CELLS A.pgn
#                B.pgn` (the input cut in two at a game) beside `cat A.pgn B.pgn | kestrum
#                --pgn CELLS`, whose books must be identical;
#                with --compressed FORMS, once per --threads value and form, `kestrum --pgn
#                CELLS FILE.FORM`, the input compressed in that form (zst: zstd -T0, one frame;
#                zst-frames: a zstd frame per 4 MB of text, as pzstd writes; gz: gzip, one
#                member; bgz: bgzip, members of 64 KiB; xz: xz -T0, blocks of 24 MiB; xz4:
#                xz -T0 --block-size=4MiB; xz1: xz, one block; bz2: bzip2, blocks of 900 kB),
#                beside the --pgn run of the plain file; the books must be identical;
#   polyglot     `polyglot make-book -pgn FILE -bin OUT -max-ply 70` in a fresh temp dir;
#   pgn-extract  `pgn-extract -s -r FILE` > /dev/null (a pure PGN-parsing reference);
#   baseline     with --baseline PATH, every kestrum run above but the pgn-extract pipeline
#                again with the binary PATH (the build before a change), right beside it in
#                the same round, with the same input, options, KESTRUM_THREADS and capacity;
#                the pair's order alternates from round to round (A B, B A, ...) so that
#                neither always runs first; both must write identical books;
# --scaling gives the figures of scaling over threads in one command (1, 2 and all threads, the
# default reader and --pgn, the default buffer and 20,000,000 cells, on engine-200k,
# real-chesscom-21k and 16 copies of it one after another, without the peers) with a table of
# each run's speed-up over one thread; every run checks that the books of one reading and
# buffer are the same at every thread count (and, with --baseline, the same as the baseline's).
# One untimed warm-up round, then --runs timed rounds. Wall time and peak RSS come
# from /usr/bin/time (wall time at microsecond resolution from bash's EPOCHREALTIME
# around it, since `%e` only has centiseconds), CPU time (user + system) from %U and %S.
# Besides the given corpora it reads a generated one, --run-on N games of the form
# `[Result "1-0"]` / `1. e4 e5 1-0` with no '.' between games, so that each game's moves run
# on into the next game and every second result tag starts no game: the input on which
# guessing game starts fails. It prints a Markdown report (medians, games/s, MB/s, CPU
# seconds, peak RSS, kestrum/peer speed and memory ratios, raw times; with --baseline a table
# per input of kestrum ÷ baseline wall time, CPU time and peak RSS) on stdout and, with --out,
# into a file too; progress goes to stderr.
#
# Peers (`polyglot`, `pgn-extract`) and the helpers `zstd` and `time` are installed
# from Debian's archive with apt-get when missing; a peer that cannot be installed
# is skipped with a note. Exit status: 0 if every run succeeded, 1 if some tool
# exited non-zero, kestrum wrote no sbook.morvane, or the baseline wrote a book unlike
# kestrum's (the remaining runs of that configuration on that input are skipped, the
# report is still printed), 2 on a usage or setup error. polyglot
# cannot read some corpora (FEN starts, malformed tags): it then prints an error, yet
# exits 0 with no book; that is reported as "aborted" and does not change the status.
set -euo pipefail
export LC_ALL=C   # '.' as decimal point in EPOCHREALTIME, awk and printf

usage() {
    cat <<'EOF'
usage: bench/run.sh [options]
  --kestrum PATH    kestrum binary (default: build/src/book/kestrum under the repo root)
  --baseline PATH   a second kestrum binary (the build before a change), run right beside
                    every kestrum run but the pgn-extract pipeline, in the same rounds and
                    with the same options; the report adds its medians and the ratios
                    kestrum ÷ baseline, and a book unlike kestrum's is an error
  --runs N          timed runs per tool and input, N >= 3 (default 3), after 1 warm-up
  --input FILE      PGN corpus, plain or .zst; repeatable (default: engine-200k.pgn.zst in
                    $KESTRUM_SHARED_DATA, then every other *.pgn.zst there)
  --threads LIST    run kestrum once per value with KESTRUM_THREADS set to it, e.g.
                    "1 2 4 8 all" ("all" = nproc); default: one run with it unset
  --capacity LIST   run kestrum once per buffer size in cells, e.g. "20000000 default"
                    ("default" = no argument, 800000 cells); default: 20000000
  --run-on N        games in the generated run-on corpus (default 100000; 0: none)
  --polyglot CELLS  also build polyglot books, kestrum --polyglot book.bin CELLS, once per
                    --threads value
  --pgn             also read with kestrum --pgn once per --threads and --capacity value, and
                    through the pgn-extract pipeline that --pgn replaces
  --scaling         the figures of scaling over threads in one command: --threads "1 2 all"
                    --capacity "default 20000000" --pgn --run-on 0, on engine-200k,
                    real-chesscom-21k and 16 copies of it one after another (154 MB) when no
                    --input is given; the report adds each run's speed-up over one thread of
                    the same reading and buffer (more --runs narrow it); the peers are not run
  --choose 'NAME=OPTIONS'
                    also read with kestrum --pgn OPTIONS CELLS (a choice of games, such as
                    --tag 'White~0 nodes'), once per --threads value, on the inputs whose
                    file name contains NAME; repeatable. The report gives each choice's speed
                    beside the kestrum --pgn row of the same threads (needs --pgn)
  --files           also read files given as arguments against the pipes they replace:
                    kestrum --pgn FILE.pgn.zst and zstdcat FILE.pgn.zst | kestrum --pgn,
                    kestrum --pgn A.pgn B.pgn and cat A.pgn B.pgn | kestrum --pgn, once per
                    --threads value
  --compressed FORMS
                    also read the input compressed in each form of FORMS ("zst zst-frames gz bgz
                    xz xz4 xz1 bz2"), kestrum --pgn CELLS FILE.FORM, once per --threads value (needs
                    --pgn, beside whose plain runs they are reported)
  --pipe            feed kestrum's plain runs through a pipe (cat FILE | kestrum) instead of
                    the file itself, which kestrum maps
  --out FILE        also write the report to FILE (e.g. bench/RESULTS.md)
  -h, --help        this help
EOF
}

die() { echo "run.sh: $*" >&2; exit 2; }
log() { echo "[bench] $*" >&2; }

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(git -C "$script_dir" rev-parse --show-toplevel 2>/dev/null || (cd "$script_dir/.." && pwd))

# ---------------------------------------------------------------- options
kestrum="$repo_root/build/src/book/kestrum"
baseline=""
runs=3
inputs=()
threads_list=""
threads_given=0
capacity_list="20000000"
run_on=100000
polyglot_cells=""
pgn_mode=0
scaling=0
copies_of=""
choices=()
pipe_input=0
files_mode=0
compressed_forms=""
out_file=""
while (($#)); do
    case "$1" in
        --kestrum) (($# >= 2)) || die "--kestrum needs a value"; kestrum=$2; shift 2 ;;
        --baseline) (($# >= 2)) || die "--baseline needs a value"; baseline=$2; shift 2 ;;
        --runs)    (($# >= 2)) || die "--runs needs a value"; runs=$2; shift 2 ;;
        --input)   (($# >= 2)) || die "--input needs a value"; inputs+=("$2"); shift 2 ;;
        --threads) (($# >= 2)) || die "--threads needs a value"; threads_list=$2; threads_given=1; shift 2 ;;
        --capacity) (($# >= 2)) || die "--capacity needs a value"; capacity_list=$2; shift 2 ;;
        --run-on)  (($# >= 2)) || die "--run-on needs a value"; run_on=$2; shift 2 ;;
        --polyglot) (($# >= 2)) || die "--polyglot needs a value"; polyglot_cells=$2; shift 2 ;;
        --pgn)     pgn_mode=1; shift ;;
        --scaling) threads_list="1 2 all"; threads_given=1; capacity_list="default 20000000"
                   pgn_mode=1; run_on=0; scaling=1; shift ;;
        --choose)  (($# >= 2)) || die "--choose needs a value"; [[ $2 == *=* ]] || die "--choose needs NAME=OPTIONS"; choices+=("$2"); shift 2 ;;
        --pipe)    pipe_input=1; shift ;;
        --files)   files_mode=1; shift ;;
        --compressed) (($# >= 2)) || die "--compressed needs a value"; compressed_forms=$2; shift 2 ;;
        --out)     (($# >= 2)) || die "--out needs a value"; out_file=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; die "unknown argument: $1" ;;
    esac
done

[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 3)) || die "--runs must be an integer >= 3 (got '$runs')"
[[ $run_on =~ ^[0-9]+$ ]] || die "--run-on must be a number of games (got '$run_on')"
[[ -z $polyglot_cells || $polyglot_cells =~ ^[1-9][0-9]*$ ]] ||
    die "--polyglot must be a number of cells (got '$polyglot_cells')"

abspath() { [[ $1 == /* ]] && printf '%s\n' "$1" || printf '%s\n' "$PWD/$1"; }

if [[ $kestrum != */* ]] && command -v "$kestrum" >/dev/null; then
    kestrum=$(command -v "$kestrum")
fi
kestrum=$(abspath "$kestrum")
[[ -x $kestrum && -f $kestrum ]] || die "kestrum binary not found or not executable: $kestrum (build it, or pass --kestrum PATH)"
if [[ -n $baseline ]]; then
    if [[ $baseline != */* ]] && command -v "$baseline" >/dev/null; then
        baseline=$(command -v "$baseline")
    fi
    baseline=$(abspath "$baseline")
    [[ -x $baseline && -f $baseline ]] || die "baseline binary not found or not executable: $baseline"
fi

if ((${#inputs[@]} == 0)); then
    data_dir=${KESTRUM_SHARED_DATA:-}
    [[ -n $data_dir ]] || die "no --input given and KESTRUM_SHARED_DATA is not set"
    [[ -f $data_dir/engine-200k.pgn.zst ]] || die "default corpus missing: $data_dir/engine-200k.pgn.zst (use --input)"
    inputs=("$data_dir/engine-200k.pgn.zst")
    if ((scaling)); then
        if [[ -f $data_dir/real-chesscom-21k.pgn.zst ]]; then
            inputs+=("$data_dir/real-chesscom-21k.pgn.zst")
            # It reads in a few tens of milliseconds, mostly the start of the process and its
            # threads: 16 copies of it one after another make a collection to scale on.
            copies_of=$data_dir/real-chesscom-21k.pgn.zst
        fi
    else
        for f in "$data_dir"/*.pgn.zst; do
            [[ $(basename "$f") == engine-200k.pgn.zst ]] || inputs+=("$f")
        done
    fi
fi
for i in "${!inputs[@]}"; do
    [[ -f ${inputs[i]} && -r ${inputs[i]} ]] || die "input not readable: ${inputs[i]}"
    inputs[i]=$(abspath "${inputs[i]}")
done

ncores=$(nproc)
# kestrum configurations: label, KESTRUM_THREADS value ("" = unset) and buffer size ("" = none)
t_labels=() t_values=()
if ((threads_given)); then
    for t in $threads_list; do
        if [[ $t == all ]]; then
            t_labels+=("KESTRUM_THREADS=$ncores (all)"); t_values+=("$ncores")
        elif [[ $t =~ ^[1-9][0-9]*$ ]]; then
            t_labels+=("KESTRUM_THREADS=$t"); t_values+=("$t")
        else
            die "--threads: '$t' is neither a positive integer nor 'all'"
        fi
    done
    ((${#t_labels[@]})) || die "--threads: empty list"
else
    t_labels=(""); t_values=("")
fi
c_values=()
for c in $capacity_list; do
    if [[ $c == default ]]; then
        c_values+=("")
    elif [[ $c =~ ^[1-9][0-9]*$ ]]; then
        c_values+=("$c")
    else
        die "--capacity: '$c' is neither a number of cells nor 'default'"
    fi
done
((${#c_values[@]})) || die "--capacity: empty list"
k_labels=() k_threads=() k_capacities=()
for c in "${c_values[@]}"; do
    for i in "${!t_values[@]}"; do
        label="kestrum"
        [[ -n ${t_labels[i]} ]] && label+=", ${t_labels[i]}"
        if ((${#c_values[@]} > 1)); then
            if [[ -n $c ]]; then label+=", $c cells"; else label+=", default buffer"; fi
        fi
        ((pipe_input)) && label+=", through a pipe"
        k_labels+=("$label"); k_threads+=("${t_values[i]}"); k_capacities+=("$c")
    done
done
# polyglot-book configurations of kestrum (tools p0, p1, ...): label and KESTRUM_THREADS value
p_labels=() p_threads=()
if [[ -n $polyglot_cells ]]; then
    for i in "${!t_values[@]}"; do
        label="kestrum --polyglot, $polyglot_cells cells"
        [[ -n ${t_labels[i]} ]] && label+=", ${t_labels[i]}"
        p_labels+=("$label"); p_threads+=("${t_values[i]}")
    done
fi

# --pgn configurations of kestrum (tools g0, g1, ...): label, KESTRUM_THREADS value and buffer
# size, once per --threads and --capacity value; the choices, files and compressed forms below
# read with the first buffer size, pgn_cells.
g_labels=() g_threads=() g_capacities=()
pgn_cells=${c_values[0]}
if ((pgn_mode)); then
    for c in "${c_values[@]}"; do
        for i in "${!t_values[@]}"; do
            label="kestrum --pgn"
            if [[ -n $c ]]; then label+=", $c cells"; elif ((${#c_values[@]} > 1)); then label+=", default buffer"; fi
            [[ -n ${t_labels[i]} ]] && label+=", ${t_labels[i]}"
            g_labels+=("$label"); g_threads+=("${t_values[i]}"); g_capacities+=("$c")
        done
    done
fi

# Files against pipes (tools f0.. z0.. a0.. b0..), once per KESTRUM_THREADS value: a compressed
# file read by kestrum and by zstdcat, two files read by kestrum and by cat.
f_labels=() z_labels=() a_labels=() b_labels=() f_threads=()
if ((files_mode)); then
    for i in "${!t_values[@]}"; do
        suffix="${pgn_cells:+, $pgn_cells cells}${t_labels[i]:+, ${t_labels[i]}}"
        f_labels+=("kestrum --pgn FILE.pgn.zst$suffix")
        z_labels+=("zstdcat FILE.pgn.zst \\| kestrum --pgn$suffix")
        a_labels+=("kestrum --pgn A.pgn B.pgn$suffix")
        b_labels+=("cat A.pgn B.pgn \\| kestrum --pgn$suffix")
        f_threads+=("${t_values[i]}")
    done
fi

# Compressed forms of the input (tools x0, x1, ...), once per form and KESTRUM_THREADS value.
x_forms=() x_labels=() x_threads=()
((${#compressed_forms} == 0 || pgn_mode)) || die "--compressed needs --pgn"
for form in $compressed_forms; do
    case $form in zst|zst-frames|gz|bgz|xz|xz4|xz1|bz2) ;; *) die "--compressed: unknown form '$form'" ;; esac
    for i in "${!t_values[@]}"; do
        x_forms+=("$form"); x_threads+=("${t_values[i]}")
        x_labels+=("kestrum --pgn FILE.$form${pgn_cells:+, $pgn_cells cells}${t_labels[i]:+, ${t_labels[i]}}")
    done
done

# Choices of games (tools c0, c1, ...), once per KESTRUM_THREADS value: the inputs they run on,
# kestrum's options, and the --pgn configuration (g) of the same threads they are compared with.
c_names=() c_options=() c_labels=() c_threads=() c_against=()
((${#choices[@]} == 0 || pgn_mode)) || die "--choose needs --pgn"
for ch in "${choices[@]}"; do
    for i in "${!t_values[@]}"; do
        c_names+=("${ch%%=*}"); c_options+=("${ch#*=}"); c_threads+=("${t_values[i]}"); c_against+=("$i")
        c_labels+=("kestrum --pgn ${ch#*=}${pgn_cells:+, $pgn_cells cells}${t_labels[i]:+, ${t_labels[i]}}")
    done
done

# ---------------------------------------------------------------- setup
notes=()
sudo=()
if (($(id -u) != 0)); then
    if command -v sudo >/dev/null; then sudo=(sudo); else log "not root and no sudo: installing packages will likely fail"; fi
fi
apt_updated=0
# apt_install PKG: install a Debian package; retries once after `apt-get update`.
apt_install() {
    log "installing Debian package '$1' ..."
    if DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "$1" >&2; then return 0; fi
    if ((!apt_updated)); then
        apt_updated=1
        "${sudo[@]}" apt-get update -q >&2 || true
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "$1" >&2 && return 0
    fi
    return 1
}
# find_cmd NAME: print the path of NAME (Debian puts some games' tools in /usr/games).
find_cmd() {
    command -v "$1" 2>/dev/null && return 0
    [[ -x /usr/games/$1 ]] && { echo "/usr/games/$1"; return 0; }
    return 1
}
pkg_version() { dpkg-query -W -f '${Version}' "$1" 2>/dev/null || echo "?"; }

if [[ ! -x /usr/bin/time ]]; then
    apt_install time || die "could not install the Debian 'time' package (/usr/bin/time)"
fi
need_zstd=0
for f in "${inputs[@]}"; do [[ $f == *.zst ]] && need_zstd=1; done
if ((need_zstd)) && ! command -v zstd >/dev/null; then
    apt_install zstd || die "could not install the Debian 'zstd' package"
fi
if [[ " $compressed_forms " == *" bgz "* ]] && ! command -v bgzip >/dev/null; then
    apt_install tabix || die "could not install the Debian 'tabix' package (bgzip)"
fi

polyglot="" pgnextract=""
polyglot=$(find_cmd polyglot) || { apt_install polyglot || true; polyglot=$(find_cmd polyglot) || polyglot=""; }
[[ -n $polyglot ]] || notes+=("polyglot could not be installed from Debian's archive: skipped.")
pgnextract=$(find_cmd pgn-extract) || { apt_install pgn-extract || true; pgnextract=$(find_cmd pgn-extract) || pgnextract=""; }
[[ -n $pgnextract ]] || notes+=("pgn-extract could not be installed from Debian's archive: skipped.")

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-bench.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# tools, in the order they alternate within a round
tools=() labels=()
for i in "${!k_labels[@]}"; do tools+=("k$i"); labels+=("${k_labels[i]}"); done
for i in "${!p_labels[@]}"; do tools+=("p$i"); labels+=("${p_labels[i]}"); done
for i in "${!g_labels[@]}"; do tools+=("g$i"); labels+=("${g_labels[i]}"); done
for i in "${!c_labels[@]}"; do tools+=("c$i"); labels+=("${c_labels[i]}"); done
for i in "${!x_labels[@]}"; do tools+=("x$i"); labels+=("${x_labels[i]}"); done
for i in "${!f_labels[@]}"; do
    tools+=("f$i" "z$i" "a$i" "b$i")
    labels+=("${f_labels[i]}" "${z_labels[i]}" "${a_labels[i]}" "${b_labels[i]}")
done
# Scaling runs kestrum alone: the peers would only lengthen its rounds.
if ((!scaling)); then
    ((pgn_mode)) && [[ -n $pgnextract ]] && { tools+=(pipe); labels+=("pgn-extract -7 -C -N -V --nosetuptags -s \| kestrum"); }
    [[ -n $polyglot ]] && { tools+=(polyglot); labels+=("polyglot make-book (-max-ply 70)"); }
    [[ -n $pgnextract ]] && { tools+=(pgnextract); labels+=("pgn-extract -s -r"); }
fi
# With a baseline, each kestrum configuration TOOL but the pipeline is followed by TOOL-base,
# the same run with the baseline binary.
if [[ -n $baseline ]]; then
    paired_tools=() paired_labels=()
    for i in "${!tools[@]}"; do
        paired_tools+=("${tools[i]}"); paired_labels+=("${labels[i]}")
        if [[ ${tools[i]} =~ ^[kpgcfzabx][0-9]+$ ]]; then
            paired_tools+=("${tools[i]}-base"); paired_labels+=("${labels[i]} (baseline)")
        fi
    done
    tools=("${paired_tools[@]}") labels=("${paired_labels[@]}")
fi

# ---------------------------------------------------------------- measuring
# is_kestrum TOOL: whether TOOL is one of kestrum's configurations (k0, k1, ..., p0, p1, ...),
# with either binary.
is_kestrum() { [[ $1 =~ ^[kpgcfzabx][0-9]+(-base)?$ || $1 == pipe ]]; }
# is_baseline TOOL: whether TOOL is a configuration run with the baseline binary (k0-base, ...).
is_baseline() { [[ $1 == *-base ]]; }
# run_tool TOOL FILE RUNDIR: runs one tool once; sets m_wall (s), m_rss (KiB), m_cpu (s),
# m_rc (exit status; -1: kestrum wrote no book; -2: polyglot gave up on the
# input and wrote no book), m_out (bytes of the book written, or ""), m_sum (the book's
# MD5 for kestrum's books, or ""), m_err.
run_tool() {
    local tool=$1 file=$2 dir=$3 tf="$3.time" logf="$3.log" t0 t1 cmd=() bin=$kestrum
    if is_baseline "$tool"; then bin=$baseline; tool=${tool%-base}; fi
    mkdir -p "$dir"
    case $tool in
        k[0-9]*)
             local th=${k_threads[${tool#k}]}
             if [[ -n $th ]]; then cmd=(env "KESTRUM_THREADS=$th"); else cmd=(env -u KESTRUM_THREADS); fi
             local cap=${k_capacities[${tool#k}]}
             cmd+=(/usr/bin/time -f '%e %M %U %S' -o "$tf" "$bin" ${cap:+"$cap"}) ;;
        p[0-9]*)
             local th=${p_threads[${tool#p}]}
             if [[ -n $th ]]; then cmd=(env "KESTRUM_THREADS=$th"); else cmd=(env -u KESTRUM_THREADS); fi
             cmd+=(/usr/bin/time -f '%e %M %U %S' -o "$tf" "$bin" --polyglot book.bin "$polyglot_cells") ;;
        g[0-9]*)
             local th=${g_threads[${tool#g}]}
             if [[ -n $th ]]; then cmd=(env "KESTRUM_THREADS=$th"); else cmd=(env -u KESTRUM_THREADS); fi
             local cap=${g_capacities[${tool#g}]}
             cmd+=(/usr/bin/time -f '%e %M %U %S' -o "$tf" "$bin" --pgn ${cap:+"$cap"}) ;;
        c[0-9]*)
             local words=()
             eval "words=(${c_options[${tool#c}]})"
             local th=${c_threads[${tool#c}]}
             if [[ -n $th ]]; then cmd=(env "KESTRUM_THREADS=$th"); else cmd=(env -u KESTRUM_THREADS); fi
             cmd+=(/usr/bin/time -f '%e %M %U %S' -o "$tf" "$bin" --pgn "${words[@]}" ${pgn_cells:+"$pgn_cells"}) ;;
        x[0-9]*)
             local th=${x_threads[${tool#x}]}
             if [[ -n $th ]]; then cmd=(env "KESTRUM_THREADS=$th"); else cmd=(env -u KESTRUM_THREADS); fi
             cmd+=(/usr/bin/time -f '%e %M %U %S' -o "$tf" "$bin" --pgn ${pgn_cells:+"$pgn_cells"} "$work/in$ii.pgn.${x_forms[${tool#x}]}") ;;
        [fzab][0-9]*)
             local th=${f_threads[${tool:1}]}
             if [[ -n $th ]]; then cmd=(env "KESTRUM_THREADS=$th"); else cmd=(env -u KESTRUM_THREADS); fi
             cmd+=(/usr/bin/time -f '%e %M %U %S' -o "$tf")
             case $tool in
                 f*) cmd+=("$bin" --pgn ${pgn_cells:+"$pgn_cells"} "$zst_file") ;;
                 a*) cmd+=("$bin" --pgn ${pgn_cells:+"$pgn_cells"} "$a_file" "$b_file") ;;
                 z*) cmd+=(bash -c 'zstd -dcq "$1" | "$2" --pgn ${3:+"$3"}' z "$zst_file" "$bin" "$pgn_cells") ;;
                 b*) cmd+=(bash -c 'cat "$1" "$2" | "$3" --pgn ${4:+"$4"}' b "$a_file" "$b_file" "$bin" "$pgn_cells") ;;
             esac ;;
        pipe)
             # The shell waits for both, so time sees the CPU time of both and the larger RSS.
             cmd=(env -u KESTRUM_THREADS /usr/bin/time -f '%e %M %U %S' -o "$tf" bash -c \
                  '"$1" -7 -C -N -V --nosetuptags -s 2>/dev/null | "$2" ${3:+"$3"}' pipe "$pgnextract" "$kestrum" "$pgn_cells") ;;
        polyglot)   cmd=(/usr/bin/time -f '%e %M %U %S' -o "$tf" "$polyglot" make-book -pgn "$file" -bin "$dir/book.bin" -max-ply 70) ;;
        pgnextract) cmd=(/usr/bin/time -f '%e %M %U %S' -o "$tf" "$pgnextract" -s -r "$file") ;;
    esac
    t0=$EPOCHREALTIME
    if [[ $tool == pgnextract ]]; then
        if (cd "$dir" && "${cmd[@]}" </dev/null >/dev/null 2>"$logf"); then m_rc=0; else m_rc=$?; fi
    elif ((pipe_input)) && [[ $tool == k[0-9]* ]]; then
        if (cd "$dir" && cat "$file" | "${cmd[@]}" >"$logf" 2>&1); then m_rc=0; else m_rc=$?; fi
    elif is_kestrum "$tool"; then
        if (cd "$dir" && "${cmd[@]}" <"$file" >"$logf" 2>&1); then m_rc=0; else m_rc=$?; fi
    else
        if (cd "$dir" && "${cmd[@]}" </dev/null >"$logf" 2>&1); then m_rc=0; else m_rc=$?; fi
    fi
    t1=$EPOCHREALTIME
    m_wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    m_rss=$(tail -n 1 "$tf" 2>/dev/null | awk '{ print $2 }')
    [[ $m_rss =~ ^[0-9]+$ ]] || m_rss=0
    m_cpu=$(tail -n 1 "$tf" 2>/dev/null | awk '{ printf "%.2f", $3 + $4 }')
    [[ $m_cpu =~ ^[0-9.]+$ ]] || m_cpu=0
    m_out=""
    case $tool in
        k[0-9]*|g[0-9]*|c[0-9]*|[fzabx][0-9]*|pipe) [[ -f $dir/sbook.morvane ]] && m_out=$(stat -c %s "$dir/sbook.morvane") ;;
        p[0-9]*|polyglot) [[ -f $dir/book.bin ]] && m_out=$(stat -c %s "$dir/book.bin") ;;
    esac
    if ((m_rc != 0)); then
        log "  $tool exited with status $m_rc; last lines of its output:"
        tail -n 5 "$logf" | sed 's/^/    /' >&2 || true
    elif is_kestrum "$tool" && [[ -z $m_out ]]; then
        log "  kestrum exited 0 but wrote no book: counted as a failure"
        m_rc=-1
    elif [[ $tool == polyglot && -z $m_out ]]; then
        # polyglot stops at the first game it cannot read (e.g. a FEN start),
        # says so and still exits 0, writing no book
        m_err=$(grep -m 1 -i 'error' "$logf" | sed 's/^tellusererror //; s/|/\\|/g' || true)
        log "  polyglot exited 0 but wrote no book: ${m_err:-no message}"
        m_rc=-2
    fi
    m_sum=""
    case $tool in
        k[0-9]*|g[0-9]*|c[0-9]*|[fzabx][0-9]*|pipe) [[ -f $dir/sbook.morvane ]] && m_sum=$(md5sum <"$dir/sbook.morvane" | cut -c1-32) ;;
        p[0-9]*) [[ -f $dir/book.bin ]] && m_sum=$(md5sum <"$dir/book.bin" | cut -c1-32) ;;
    esac
    rm -rf "$dir" "$tf"   # books can be large; keep the log until the next run
}

# ---------------------------------------------------------------- the runs
if [[ -n $copies_of ]]; then
    concatenated="$work/$(basename "$copies_of" .pgn.zst)-x16.pgn"
    log "writing 16 copies of $(basename "$copies_of") one after another ..."
    for ((k = 0; k < 16; k++)); do zstd -dc -q "$copies_of"; done >"$concatenated"
    inputs+=("$concatenated")
fi
if ((run_on > 0)); then
    generated="$work/run-on-$run_on.pgn"
    awk -v n="$run_on" 'BEGIN { for (i = 0; i < n; i++) printf "[Result \"1-0\"]\n1. e4 e5 1-0\n\n" }' >"$generated"
    inputs+=("$generated")
fi
declare -A walls rsss cpus outs fail   # key "INPUT_INDEX,TOOL"
declare -A book_sum                    # key "INPUT_INDEX,k|g,CAPACITY": the book of the default
                                       # reader's runs, or of --pgn, files, pipes and compressed
                                       # forms, of that buffer size
declare -A pair_sum pair_who           # key "INPUT_INDEX,TOOL": the book of TOOL's first run, and
                                       # which binary wrote it (with --baseline)
in_names=() in_bytes=() in_games=() in_loads=()
status=0
for ii in "${!inputs[@]}"; do
    src=${inputs[ii]}
    name=$(basename "$src")
    if [[ $src == *.zst ]]; then
        file="$work/in$ii.pgn"
        log "decompressing $name ..."
        zstd -dc -q "$src" >"$file"
    else
        file=$src
    fi
    bytes=$(stat -c %s "$file")
    games=$(awk '/^\[Event / { e++ } /^\[Result / { r++ } END { print (e > r ? e : r) + 0 }' "$file")
    in_names+=("$name"); in_bytes+=("$bytes"); in_games+=("$games")
    in_loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    log "$name: $bytes bytes, $games games"
    if ((files_mode)); then
        # The compressed file, and the input cut in two at the game start nearest its middle.
        zst_file="$work/in$ii.pgn.zst"
        if [[ $src == *.zst ]]; then cp "$src" "$zst_file"; else zstd -q -c "$file" >"$zst_file"; fi
        a_file="$work/in$ii-a.pgn" b_file="$work/in$ii-b.pgn"
        cut_line=$(awk -v half="$((bytes / 2))" '{ n += length($0) + 1 } /^\[Event / && n > half { print NR; exit }' "$file")
        cut_line=${cut_line:-1}
        head -n "$((cut_line - 1))" "$file" >"$a_file"
        tail -n "+$cut_line" "$file" >"$b_file"
    fi
    for i in "${!c_names[@]}"; do
        [[ $name == *"${c_names[i]}"* ]] || { fail[$ii,c$i]="n/a"; fail[$ii,c$i-base]="n/a"; }
    done
    for form in $compressed_forms; do
        log "compressing $name as $form ..."
        case $form in
            zst) zstd -q -T0 -c "$file" >"$work/in$ii.pgn.$form" ;;
            zst-frames) split -b 4000000 --filter='zstd -q -c' "$file" >"$work/in$ii.pgn.$form" ;;
            gz) gzip -c "$file" >"$work/in$ii.pgn.$form" ;;
            bgz) bgzip -@ "$ncores" -c "$file" >"$work/in$ii.pgn.$form" ;;
            xz) xz -T0 -c "$file" >"$work/in$ii.pgn.$form" ;;
            xz4) xz -T0 --block-size=4MiB -c "$file" >"$work/in$ii.pgn.$form" ;;
            xz1) xz -T1 -c "$file" >"$work/in$ii.pgn.$form" ;;
            bz2) bzip2 -c "$file" >"$work/in$ii.pgn.$form" ;;
        esac
    done
    for ((r = 0; r <= runs; r++)); do
        order=("${tools[@]}")
        if ((r % 2)); then   # every second round, the baseline runs first in each pair
            for ((j = 0; j + 1 < ${#order[@]}; j++)); do
                if [[ ${order[j + 1]} == "${order[j]}-base" ]]; then
                    order[j]=${tools[j + 1]} order[j + 1]=${tools[j]}
                    ((++j))
                fi
            done
        fi
        for tool in "${order[@]}"; do
            key="$ii,$tool"
            [[ -n ${fail[$key]:-} ]] && continue
            run_tool "$tool" "$file" "$work/run"
            if ((r == 0)); then what="warm-up"; else what="run $r/$runs"; fi
            log "$name $what $tool: ${m_wall} s, $((m_rss / 1024)) MiB, exit $m_rc"
            if ((m_rc == -2)); then   # the peer cannot read this input: noted, not an error
                fail[$key]="aborted, no book: ${m_err:-?}"
                continue
            elif ((m_rc != 0)); then
                if ((m_rc == -1)); then fail[$key]="no book written"; else fail[$key]="exit status $m_rc"; fi
                status=1
                continue
            fi
            if [[ -n $baseline ]] && is_kestrum "$tool" && [[ $tool != pipe ]]; then
                # Both binaries, in every round, write one book.
                pair="$ii,${tool%-base}" who=kestrum
                is_baseline "$tool" && who="the baseline"
                if [[ -z ${pair_sum[$pair]:-} ]]; then
                    pair_sum[$pair]=$m_sum pair_who[$pair]=$who
                elif [[ ${pair_sum[$pair]} != "$m_sum" ]]; then
                    if [[ ${pair_who[$pair]} == "$who" ]]; then
                        fail[$key]="$who wrote a book unlike its earlier run's"
                    else
                        fail[$key]="$who wrote a book unlike ${pair_who[$pair]#the }'s"
                    fi
                    log "  $tool: ${fail[$key]}"
                    status=1
                    continue
                fi
            fi
            ((r == 0)) && { walls[$key.warm]=$m_wall; continue; }
            walls[$key]+="$m_wall "; rsss[$key]+="$m_rss "; cpus[$key]+="$m_cpu "; outs[$key]=$m_out
            bare=${tool%-base}
            if [[ $tool == [fzabxg][0-9]* ]]; then
                # Files, the pipes they replace, the compressed forms and --pgn write one book for
                # each buffer size, whatever the number of threads.
                local_cap=$pgn_cells
                [[ $tool == g[0-9]* ]] && local_cap=${g_capacities[${bare#g}]}
                if [[ -z ${book_sum[$ii,g,$local_cap]:-} ]]; then book_sum[$ii,g,$local_cap]=$m_sum
                elif [[ ${book_sum[$ii,g,$local_cap]} != "$m_sum" ]]; then fail[$key]="a book unlike the first --pgn run's of its buffer"; status=1; fi
            elif [[ $tool == k[0-9]* ]]; then
                # The default reader writes one book for each buffer size, whatever the threads.
                local_cap=${k_capacities[${bare#k}]}
                if [[ -z ${book_sum[$ii,k,$local_cap]:-} ]]; then book_sum[$ii,k,$local_cap]=$m_sum
                elif [[ ${book_sum[$ii,k,$local_cap]} != "$m_sum" ]]; then fail[$key]="a book unlike the first run's of its buffer"; status=1; fi
            fi
        done
    done
    [[ $file == "$work"/* ]] && rm -f "$file"
    ((files_mode)) && rm -f "$zst_file" "$a_file" "$b_file"
    for form in $compressed_forms; do rm -f "$work/in$ii.pgn.$form"; done
done

# ---------------------------------------------------------------- report
median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maxof()  { tr ' ' '\n' | awk 'NF && $1 > m { m = $1 } END { print m + 0 }'; }

# ratio A B: A ÷ B to two decimals, or "—".
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "—" }'; }
# round_ratios KEY: min / median / max of KEY's wall times ÷ KEY-base's, round by round.
round_ratios() {
    local -a a=(${walls[$1]:-}) b=(${walls[$1-base]:-})
    local j list=""
    for j in "${!a[@]}"; do
        ((j < ${#b[@]})) && list+="$(ratio "${a[j]}" "${b[j]}") "
    done
    [[ -n $list ]] || { echo "—"; return; }
    tr ' ' '\n' <<<"$list" | awk 'NF' | sort -g |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                 printf "%.2f / %.2f / %.2f\n", v[1], m, v[NR] }'
}
# baseline_table INPUT_INDEX: kestrum's rows beside the baseline's, with the ratios.
baseline_table() {
    local ii=$1 i tool key kmed bmed kcpu bcpu krss brss
    echo
    echo "Against the baseline (kestrum ÷ baseline, same rounds):"
    echo
    echo "| tool | wall (s) | baseline wall (s) | wall ÷ baseline | round ratios | CPU (s) | baseline CPU (s) | CPU ÷ baseline | peak RSS (MiB) | baseline RSS (MiB) | RSS ÷ baseline | books |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    for i in "${!tools[@]}"; do
        tool=${tools[i]}; key="$ii,$tool"
        [[ -n ${fail[$key-base]+set} || -n ${walls[$key-base]+set} ]] || continue
        [[ ${fail[$key]:-} == n/a ]] && continue
        if [[ -n ${fail[$key]:-} ]]; then
            echo "| ${labels[i]} | FAILED (${fail[$key]}) | | | | | | | | | | |"
            continue
        elif [[ -n ${fail[$key-base]:-} ]]; then
            echo "| ${labels[i]} | | FAILED (${fail[$key-base]}) | | | | | | | | | |"
            continue
        fi
        kmed=$(median <<<"${walls[$key]}"); bmed=$(median <<<"${walls[$key-base]}")
        kcpu=$(median <<<"${cpus[$key]}"); bcpu=$(median <<<"${cpus[$key-base]}")
        krss=$(maxof <<<"${rsss[$key]}"); brss=$(maxof <<<"${rsss[$key-base]}")
        echo "| ${labels[i]} | $kmed | $bmed | $(ratio "$kmed" "$bmed") | $(round_ratios "$key") | $kcpu | $bcpu | $(ratio "$kcpu" "$bcpu") |" \
             "$(awk -v k="$krss" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="$brss" 'BEGIN { printf "%.1f", k / 1024 }') | $(ratio "$krss" "$brss") | identical |"
    done
}

# one_thread_of TOOL: the tool of the same reading and buffer size on one thread, or nothing.
one_thread_of() {
    local tool=$1 j
    case $tool in
        k[0-9]*) for j in "${!k_labels[@]}"; do
                     [[ ${k_threads[j]} == 1 && ${k_capacities[j]} == "${k_capacities[${tool#k}]}" ]] && { echo "k$j"; return; }
                 done ;;
        g[0-9]*) for j in "${!g_labels[@]}"; do
                     [[ ${g_threads[j]} == 1 && ${g_capacities[j]} == "${g_capacities[${tool#g}]}" ]] && { echo "g$j"; return; }
                 done ;;
    esac
}
# scaling_table INPUT_INDEX: each run's speed-up over one thread of the same reading and buffer.
scaling_table() {
    local ii=$1 i tool one med omed cpu ocpu
    echo
    echo "Scaling (one thread's median wall ÷ this one's; CPU ÷ one thread's CPU; books identical"
    echo "across the thread counts of each reading and buffer, or the row says FAILED):"
    echo
    echo "| tool | median wall (s) | speed-up | CPU (s) | CPU ÷ one thread's |"
    echo "|---|---:|---:|---:|---:|"
    for i in "${!tools[@]}"; do
        tool=${tools[i]}
        [[ $tool == [kg][0-9]* ]] || continue
        one=$(one_thread_of "${tool%-base}")
        [[ -n $one ]] && is_baseline "$tool" && one+="-base"
        [[ -n $one && -n ${walls[$ii,$tool]:-} && -n ${walls[$ii,$one]:-} && -z ${fail[$ii,$tool]:-} ]] || continue
        med=$(median <<<"${walls[$ii,$tool]}"); omed=$(median <<<"${walls[$ii,$one]}")
        cpu=$(median <<<"${cpus[$ii,$tool]}"); ocpu=$(median <<<"${cpus[$ii,$one]}")
        echo "| ${labels[i]} | $med | $(ratio "$omed" "$med")× | $cpu | $(ratio "$cpu" "$ocpu") |"
    done
}

report() {
    local cpu mem
    cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
    mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
    echo "# kestrum throughput benchmark"
    echo
    echo "- date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
    echo "- machine: $ncores cores (nproc), CPU ${cpu:-unknown}, $mem RAM, $(uname -sr)"
    echo "- kestrum: \`$kestrum\`$(git -C "$repo_root" rev-parse --short HEAD 2>/dev/null | sed 's/^/ (repo at /; s/$/)/' || true)"
    [[ -n $baseline ]] && echo "- baseline: \`$baseline\` (MD5 $(md5sum <"$baseline" | cut -c1-12)...)"
    [[ -n $polyglot ]] && echo "- polyglot: Debian $(pkg_version polyglot) (\`$polyglot\`)"
    [[ -n $pgnextract ]] && echo "- pgn-extract: Debian $(pkg_version pgn-extract) (\`$pgnextract\`)"
    echo "- method: 1 warm-up + $runs timed runs per tool, interleaved round by round; median wall time;"
    echo "  peak RSS is the largest maximum resident set size over the timed runs (GNU time %M);"
    echo "  MB = 10^6 bytes of uncompressed PGN; ratio = kestrum games/s ÷ the peer's games/s;"
    echo "  CPU = median user + system seconds; load = the 1-minute load average before the runs;"
    echo "  RSS ÷ polyglot = kestrum's peak RSS ÷ polyglot make-book's."
    if [[ -n $baseline ]]; then
        echo "  Baseline: each kestrum run but the pgn-extract pipeline ran again with the baseline binary"
        echo "  right beside it in the same round (order alternating: A B, B A, ...); ÷ baseline ="
        echo "  kestrum's median ÷ the baseline's (below 1: kestrum is faster or smaller); round ratios ="
        echo "  min / median / max over the rounds of kestrum's wall time ÷ the baseline's in that round."
    fi
    local n; for n in "${notes[@]}"; do echo "- note: $n"; done
    local ii tool key med rss cpu_s gps mbs ratio_p ratio_x ratio_m outb i
    for ii in "${!in_names[@]}"; do
        local bytes=${in_bytes[ii]} games=${in_games[ii]}
        echo
        echo "## ${in_names[ii]}"
        echo
        echo "$games games, $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB) of uncompressed PGN; load ${in_loads[ii]}."
        echo
        echo "| tool | median wall (s) | games/s | MB/s | CPU (s) | peak RSS (MiB) | book (bytes) | ÷ polyglot | ÷ pgn-extract | RSS ÷ polyglot |"
        echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        local pmed="" xmed="" prss=""
        [[ -n ${walls[$ii,polyglot]:-} ]] && pmed=$(median <<<"${walls[$ii,polyglot]}")
        [[ -n ${rsss[$ii,polyglot]:-} ]] && prss=$(maxof <<<"${rsss[$ii,polyglot]}")
        [[ -n ${walls[$ii,pgnextract]:-} ]] && xmed=$(median <<<"${walls[$ii,pgnextract]}")
        for i in "${!tools[@]}"; do
            tool=${tools[i]}; key="$ii,$tool"
            [[ ${fail[$key]:-} == n/a ]] && continue
            is_baseline "$tool" && continue
            if [[ -n ${fail[$key]:-} ]]; then
                if [[ ${fail[$key]} == aborted* ]]; then
                    echo "| ${labels[i]} | ${fail[$key]} | | | | | | | | |"
                else
                    echo "| ${labels[i]} | FAILED (${fail[$key]}) | | | | | | | | |"
                fi
                continue
            fi
            med=$(median <<<"${walls[$key]}")
            rss=$(maxof <<<"${rsss[$key]}")
            cpu_s=$(median <<<"${cpus[$key]}")
            gps=$(awk -v g="$games" -v t="$med" 'BEGIN { if (t > 0) printf "%.0f", g / t; else print "—" }')
            mbs=$(awk -v b="$bytes" -v t="$med" 'BEGIN { if (t > 0) printf "%.1f", b / 1e6 / t; else print "—" }')
            outb=${outs[$key]:-—}
            ratio_p="—" ratio_x="—" ratio_m="—"
            if is_kestrum "$tool"; then
                [[ -n $pmed ]] && ratio_p=$(awk -v p="$pmed" -v k="$med" 'BEGIN { if (k > 0) printf "%.2f×", p / k; else print "—" }')
                [[ -n $xmed ]] && ratio_x=$(awk -v p="$xmed" -v k="$med" 'BEGIN { if (k > 0) printf "%.2f×", p / k; else print "—" }')
                [[ -n $prss ]] && ratio_m=$(awk -v p="$prss" -v k="$rss" 'BEGIN { if (p > 0) printf "%.2f", k / p; else print "—" }')
            fi
            echo "| ${labels[i]} | $med | $gps | $mbs | $cpu_s | $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') | $outb | $ratio_p | $ratio_x | $ratio_m |"
        done
        local gmed="" said=0
        for i in "${!c_labels[@]}"; do
            local g=g${c_against[i]}
            [[ -n ${walls[$ii,$g]:-} && -n ${walls[$ii,c$i]:-} ]] || continue
            gmed=$(median <<<"${walls[$ii,$g]}")
            ((said++ == 0)) && echo
            echo "- choice \`${c_options[i]}\`${t_labels[${c_against[i]}]:+, ${t_labels[${c_against[i]}]}}: $(awk -v g="$gmed" -v c="$(median <<<"${walls[$ii,c$i]}")" 'BEGIN { printf "%.2f", g / c }')× the games/s of ${g_labels[${c_against[i]}]}"
        done
        ((scaling)) && scaling_table "$ii"
        [[ -n $baseline ]] && baseline_table "$ii"
        echo
        echo "Raw wall times (s), warm-up in brackets:"
        echo
        for i in "${!tools[@]}"; do
            tool=${tools[i]}; key="$ii,$tool"
            [[ ${fail[$key]:-} == n/a ]] && continue
            if [[ -n ${fail[$key]:-} ]]; then
                echo "- ${labels[i]}: ${fail[$key]}${walls[$key]:+; completed runs: ${walls[$key]}}"
            else
                echo "- ${labels[i]}: [${walls[$key.warm]:-?}] ${walls[$key]% }"
            fi
        done
    done
}

report >"$work/report.md"
cat "$work/report.md"
if [[ -n $out_file ]]; then
    mkdir -p "$(dirname "$out_file")"
    cp "$work/report.md" "$out_file"
    log "report written to $out_file"
fi
exit "$status"
