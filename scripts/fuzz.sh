#!/usr/bin/env bash
# Fuzzes the readers of outside files with libFuzzer.
#
#   scripts/fuzz.sh [stream|project|preset|xmlpreset|hdr|exr|raw|qtimage|handover] [seconds]   (default: stream, 600 seconds)
#
# stream:  HDR image streams read from memory (HDRImage::fromArray)
# project: project files opened by path (HDRImage::fromFile)
# preset:  the preset and history streams a project carries compressed, fed directly
# xmlpreset: preset files (.prs) of the presets folder (XmlPreset)
# hdr:     Radiance RGBE files (Image::loadHdrImage)
# exr:     OpenEXR files through the OpenEXR library (Image::loadExrImage)
# raw:     camera RAW files through LibRaw (Image::loadRawImage); the first byte picks highlight recovery
# qtimage: JPEG, TIFF, PNG and the other Qt formats (Image::loadOtherImage)
# handover: the message a later launch hands over on the running instance's socket (HandOverMessage::read)
#
# Installs clang and its runtime libraries when missing (Debian: clang, libclang-rt-14-dev). Builds
# build/fuzz with clang, AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# coverage instrumentation (-DOMBRIX_FUZZ=ON, no tests or benchmarks), writes a small
# generated seed corpus, then fuzzes for the given time with one worker. New inputs
# that reach new code are kept in build/fuzz/corpus-<target>; a crash, a leak, a
# broken reader rule, a slow input (one that the hdr, exr, qtimage or handover reader takes more
# than 10 seconds for, sanitizers included; 30 seconds for the others, whose inputs start
# a process or hold a project) or an allocation above 512 MB (no input of at most
# 64 KiB may ask for that much) is saved as build/fuzz/artifacts-<target>/crash-*,
# leak-*, timeout-* or oom-*. To replay one:
#   build/fuzz/fuzz/<target>_fuzzer build/fuzz/artifacts-<target>/crash-...
# Extra libFuzzer options can be passed in FUZZ_OPTIONS, e.g. FUZZ_OPTIONS=-jobs=4.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-stream}
seconds=${2:-600}
timeout=30
case "$target" in
  stream | project | preset | xmlpreset) seeder=fuzz_seeds; kinds="stream project preset xmlpreset" ;;
  hdr | exr | raw | qtimage) seeder=image_seeds; kinds="hdr exr raw qtimage" ;;
  handover) seeder=handover_seeds; kinds="handover" ;;
  *) echo "usage: $0 [stream|project|preset|xmlpreset|hdr|exr|raw|qtimage|handover] [seconds]" >&2; exit 2 ;;
esac

# The largest picture the readers accept on a 512 MB machine decodes in a few seconds under the
# sanitizers; an input that takes longer is a finding.
case "$target" in
  hdr | exr | qtimage | handover) timeout=10 ;;
esac

scripts/install-deps.sh fuzz
build=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DOMBRIX_FUZZ=ON -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${target}_fuzzer" "$seeder"

corpus=$build/corpus-$target
artifacts=$build/artifacts-$target
mkdir -p "$corpus" "$artifacts"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
folders=()
for kind in $kinds; do folders+=("$seeds/$kind"); done
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "$build/fuzz/$seeder" "${folders[@]}"
cp "$seeds/$target"/* "$corpus"/
rm -rf "$seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# shellcheck disable=SC2086
exec "$build/fuzz/${target}_fuzzer" "$corpus" \
  -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536 -timeout="$timeout" \
  -artifact_prefix="$artifacts/" -print_final_stats=1 ${FUZZ_OPTIONS:-}
