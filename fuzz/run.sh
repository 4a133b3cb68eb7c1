#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and runs each for a bounded time: the settings
# text reader FUZZ_SECONDS (default 60, at most 120), the commands' argument readers, the
# bridge's message reader and the glob translator half of that each. The seeds are the reader's
# test table.
# A crash, a leak or a broken round trip ends it with a non-zero status and a reproducer in
# build/fuzz/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/fuzz"
secs=${FUZZ_SECONDS:-60}
if [ "$secs" -gt 120 ]; then secs=120; fi

cxx=$(command -v clang++-16 || true)
cc=$(command -v clang-16 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: clang-16 is missing; run scripts/setup.sh" >&2
  exit 1
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF -DCORVANE_SANITIZE=OFF >/dev/null
cmake --build "$build" --target settings_text_fuzz settings_text_seeds command_args_fuzz \
  bridge_message_fuzz glob_fuzz

corpus="$build/corpus/settings_text"
mkdir -p "$corpus" "$build/artifacts"
"$build/fuzz/settings_text_seeds" "$corpus"
"$build/fuzz/settings_text_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$corpus"

# The commands' argument readers, seeded with settings texts (which are also JSON values).
args_secs=$(( secs / 2 ))
corpus_args="$build/corpus/command_args"
mkdir -p "$corpus_args"
cp -n "$corpus"/* "$corpus_args"/ 2>/dev/null || true
"$build/fuzz/command_args_fuzz" -max_total_time="$args_secs" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$corpus_args"

# The bridge's message reader, seeded with calls as the page's relay posts them.
corpus_bridge="$build/corpus/bridge_message"
mkdir -p "$corpus_bridge"
printf '%s' '{"cmd":"save_settings","json":{"settings":{"watched_dir":"","blocklist":["*.tmp"]}}}' \
  >"$corpus_bridge/save"
printf '%s' '{"cmd":"plugin:event|emit","json":{"event":"x","payload":[[[{"a":[1.5,null]}]]]}}' \
  >"$corpus_bridge/emit"
printf '%s' '{"cmd":"upload","bytes":[0,1,255],"options":{"headers":{}}}' >"$corpus_bridge/bytes"
"$build/fuzz/bridge_message_fuzz" -max_total_time="$args_secs" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$corpus_bridge"

# The glob translator, seeded with the default blocklist and a few nested groups.
corpus_glob="$build/corpus/glob"
mkdir -p "$corpus_glob"
i=0
for seed in '**/node_modules/**' '*.{md,txt}' 'a{b,{c,d}}' '/n/[!a-c]x' '[z-a]' '{{{{a}}}}' 'x/**/y'; do
  printf '%s' "$seed" > "$corpus_glob/seed-$i"
  i=$(( i + 1 ))
done
"$build/fuzz/glob_fuzz" -max_total_time="$args_secs" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$corpus_glob"
