#!/usr/bin/env bash
# Compares our HDR creation with enfuse (part a) and our alignment + ghost removal +
# creation with align_image_stack followed by enfuse (part b) on generated series,
# on this machine, with all the cores this script may use on both sides (under
# taskset -c 0,1 both sides get the same two cores).
#
#   bench/compare.sh [--part a|b|both] [--build-dir DIR] [--work DIR] [--size WxH]
#                    [--runs N] [--shifts dx1,dy1:dx2,dy2] [--keystone PX] [--no-build]
#
# Defaults: both parts, build dir build/release, work dir /tmp/ombrix-compare,
# 6000x4000 (24 MPix), 3 runs of each side (the median is kept), shifts
# 23,-17:-31,12, no keystone. Needs /usr/bin/time, enfuse and (part b) align_image_stack
# (Debian packages time, enfuse, hugin-tools), installed unless --no-build is given.
#
# Figures: wall time and peak resident memory (Maximum resident set size) from
# /usr/bin/time -v of whole processes (loading and saving included on both sides);
# our program also prints its stage times. enfuse runs with its defaults: our series
# carries no ICC profile, so it blends in the IDENTITY colour space; it is also timed
# with --blend-colorspace=CIELUV, its default for files with a profile (camera TIFFs).
# enfuse uses OpenMP with OMP_NUM_THREADS threads (set to nproc unless given).
#
# Alignment error (part b): the series has known shifts of frames 1 and 2 against
# frame 0 (the darkest, the reference of both aligners) and twelve markers at known
# scene positions. measure-shift finds each marker in aligned frame 0 and in aligned
# frame k of the same tool and prints the residual displacement (k - 0): zero when
# the tool undid frame k's known shift exactly. Our aligned frames come from a
# separate, untimed run of the engine's alignment step ("align"); the engine crops
# to the common area, whose top-left corner follows from the known shifts as
# (max(0, -dx), max(0, -dy)) over the frames (keystone not counted), and is checked
# against the offset measured in aligned frame 0. align_image_stack's crop (-C) is
# only measured.
set -euo pipefail

part=both
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/release
work=/tmp/ombrix-compare
size=6000x4000
runs=3
shifts=23,-17:-31,12
keystone=0
doBuild=1

while [[ $# -gt 0 ]]; do
    case $1 in
        --part) part=$2; shift 2 ;;
        --build-dir) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --shifts) shifts=$2; shift 2 ;;
        --keystone) keystone=$2; shift 2 ;;
        --no-build) doBuild=0; shift ;;
        -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
case $part in a|b|both) ;; *) echo "--part is a, b or both" >&2; exit 2 ;; esac
width=${size%x*}
height=${size#*x}
[[ $width =~ ^[0-9]+$ && $height =~ ^[0-9]+$ ]] || { echo "--size is WxH" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs is a positive number" >&2; exit 2; }

if [[ $doBuild == 1 ]]; then
    "$repo/scripts/install-deps.sh" compare
fi

cores=$(nproc)
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-$cores}
export QT_QPA_PLATFORM=offscreen

if [[ $doBuild == 1 ]]; then
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" -j "$cores" --target ombrix-bench-series >/dev/null
fi
tool=$build/bench/ombrix-bench-series
[[ -x $tool ]] || { echo "missing $tool (build it or drop --no-build)" >&2; exit 1; }
mkdir -p "$work"

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs a command under /usr/bin/time -v; sets wall (s), rss (MiB), cpu (%), cpusec (user+sys).
timed() {
    local log=$1; shift
    /usr/bin/time -v -o "$log.time" "$@" >"$log.out" 2>"$log.err" || {
        echo "FAILED: $*" >&2; tail -5 "$log.err" >&2; return 1; }
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
        for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$log.time")
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$log.time")
    cpu=$(awk -F': ' '/Percent of CPU/ { print $2 }' "$log.time")
    cpusec=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.1f", s }' "$log.time")
}

# Runs timed $runs times and keeps the figures of the median run (by wall time) in best_*;
# on a machine shared with other work the median is steadier than the fastest run.
best() {
    local log=$1; shift
    local walls=() r
    for ((r = 1; r <= runs; ++r)); do
        timed "$log.$r" "$@"
        echo "    run $r: wall ${wall} s, peak ${rss} MiB, CPU ${cpu}, cpu time ${cpusec} s (load $(loadavg))"
        walls+=("$wall $r $rss $cpu $cpusec")
    done
    read -r best_wall r best_rss best_cpu best_cpusec < <(printf '%s\n' "${walls[@]}" | sort -n -k1,1 |
        sed -n "$(( (runs + 1) / 2 ))p")
    cp "$log.$r.out" "$log.best.out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

echo "machine: nproc $cores, OMP_NUM_THREADS $OMP_NUM_THREADS, load average $(loadavg)"
echo "series: ${width}x${height}, 3 exposures (gains 1/4, 1, 4), 16-bit TIFF; $runs runs each, median kept"

if [[ $part == a || $part == both ]]; then
    dir=$work/plain
    echo
    echo "== Part a: creation, no alignment, no ghost removal"
    "$tool" generate --out "$dir" --width "$width" --height "$height" >/dev/null 2>&1
    ins=("$dir"/exposure_*.tif)
    echo "  ours: ombrix-bench-series create"
    best "$dir/ours" "$tool" create --out "$dir/ours.tif" "${ins[@]}"
    o_wall=$best_wall o_rss=$best_rss o_cpu=$best_cpu o_cpusec=$best_cpusec
    o_create=$(field create_s "$dir/ours.best.out")
    echo "  enfuse (defaults: IDENTITY blend colour space for profile-less input)"
    best "$dir/enfuse" enfuse -o "$dir/enfuse.tif" "${ins[@]}"
    e_wall=$best_wall e_rss=$best_rss e_cpu=$best_cpu e_cpusec=$best_cpusec
    echo "  enfuse --blend-colorspace=CIELUV (its default for input with an ICC profile)"
    best "$dir/enfuse_luv" enfuse --blend-colorspace=CIELUV -o "$dir/enfuse_luv.tif" "${ins[@]}"
    l_wall=$best_wall l_rss=$best_rss
    echo "  result:"
    echo "    ours:   wall $o_wall s (creation alone $o_create s; load $(field load_s "$dir/ours.best.out") s," \
         "save $(field save_s "$dir/ours.best.out") s), peak $o_rss MiB, CPU $o_cpu, cpu time $o_cpusec s"
    echo "    enfuse: wall $e_wall s, peak $e_rss MiB, CPU $e_cpu, cpu time $e_cpusec s;" \
         "with CIELUV: wall $l_wall s, peak $l_rss MiB"
    echo "    ratio ours/enfuse: whole process $(ratio "$o_wall" "$e_wall")," \
         "creation alone $(ratio "$o_create" "$e_wall"); against CIELUV $(ratio "$o_wall" "$l_wall")" \
         "(target <= 0.7 on 8 cores, <= 1.0 on 2; peak <= 1200 MiB)"
    "$tool" thumb "$dir/ours.tif" "$work/a_ours.png" --width 1200 2>/dev/null || true
    "$tool" thumb "$dir/enfuse.tif" "$work/a_enfuse.png" --width 1200 2>/dev/null || true
fi

if [[ $part == b || $part == both ]]; then
    dir=$work/shifted
    echo
    echo "== Part b: alignment + ghost removal + creation on a shifted series with a moving object"
    "$tool" generate --out "$dir" --width "$width" --height "$height" --shifts "$shifts" \
        --keystone "$keystone" --moving-object >/dev/null 2>&1
    echo "  known shifts (frame dx dy keystone):"
    awk '$1 == "frame" { printf "    %s %s %s %s\n", $2, $6, $7, $9 }' "$dir/series.txt"
    ins=("$dir"/exposure_*.tif)
    echo "  ours: ombrix-bench-series create --align --ghosts"
    best "$dir/ours" "$tool" create --out "$dir/ours.tif" --align --ghosts "${ins[@]}"
    o_wall=$best_wall o_rss=$best_rss o_cpusec=$best_cpusec
    echo "  align_image_stack -a aligned_ -C"
    best "$dir/ais" align_image_stack -a "$dir/aligned_" -C "${ins[@]}"
    a_wall=$best_wall a_rss=$best_rss a_cpusec=$best_cpusec
    echo "  enfuse on the aligned frames"
    best "$dir/enfuse" enfuse -o "$dir/enfuse.tif" "$dir"/aligned_*.tif
    e_wall=$best_wall e_rss=$best_rss e_cpusec=$best_cpusec
    theirs=$(awk -v a="$a_wall" -v b="$e_wall" 'BEGIN { printf "%.2f", a + b }')
    echo "  result:"
    echo "    ours:   wall $o_wall s (align $(field align_s "$dir/ours.best.out") s, creation" \
         "$(field create_s "$dir/ours.best.out") s), peak $o_rss MiB, cpu time $o_cpusec s"
    echo "    theirs: wall $theirs s (align_image_stack $a_wall s, peak $a_rss MiB, cpu time $a_cpusec s;" \
         "enfuse $e_wall s, peak $e_rss MiB, cpu time $e_cpusec s)"
    # Our creation hands the image to the view; saving it is a later, separate step, while their tools
    # must write their results. So the staged figure is loading + alignment + ghost removal + creation.
    o_staged=$(awk -v l="$(field load_s "$dir/ours.best.out")" -v t="$(field total_s "$dir/ours.best.out")" \
        'BEGIN { printf "%.2f", l + t }')
    echo "    ratio ours/theirs: load + alignment + ghost removal + creation $o_staged s:" \
         "$(ratio "$o_staged" "$theirs") (target <= 0.3); whole process with our TIFF save: $(ratio "$o_wall" "$theirs")"

    # Alignment errors against the known shifts.
    "$tool" align --prefix "$dir/ours_aligned_" "${ins[@]}" >"$dir/ours_align.out" 2>/dev/null
    read -r ex ey < <(awk '$1 == "frame" { if (-$6 > l) l = -$6; if (-$7 > t) t = -$7 }
        END { printf "%d %d\n", l + 0, t + 0 }' "$dir/series.txt")
    for who in ours_aligned_ aligned_; do
        name=$([[ $who == ours_aligned_ ]] && echo ours || echo align_image_stack)
        for k in 1 2; do
            m=$dir/measure_${who}$k.txt
            "$tool" measure-shift "$dir/${who}0000.tif" "$dir/${who}000$k.tif" --series "$dir/series.txt" \
                >"$m" 2>/dev/null || true
            echo "    $name frame $k: markers $(field markers "$m"), residual mean" \
                 "$(field residual_mean "$m") $(awk '$1 == "residual_mean" { print $3 }' "$m") px," \
                 "length $(field residual_length "$m"), rms $(field residual_rms "$m"), max $(field residual_max "$m")"
        done
        echo "    $name crop offset measured in frame 0: $(awk '$1 == "reference_offset" { print $2, $3 }' \
             "$dir/measure_${who}1.txt")$([[ $who == ours_aligned_ ]] && echo " (expected from the shifts: $ex $ey)")"
    done
    echo "    ours: size $(field size "$dir/ours_align.out"), theirs: see $dir/aligned_0000.tif"
    "$tool" thumb "$dir/ours.tif" "$work/b_ours.png" --width 1200 2>/dev/null || true
    "$tool" thumb "$dir/enfuse.tif" "$work/b_theirs.png" --width 1200 2>/dev/null || true
fi
echo
echo "pictures: $work/*.png; load average at the end $(loadavg)"
