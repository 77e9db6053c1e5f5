#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded
# time: run.sh [work-dir] [seconds-per-target]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${1:-$(mktemp -d /tmp/lumvo-fuzz.XXXXXX)}"
seconds="${2:-20}"
mkdir -p "$work"

cxx="${CLANGXX:-clang++}"
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wno-unused-command-line-argument -isystem "$here/shim" -I "$root/src")

build() {
  local name="$1"; shift
  "$cxx" "${flags[@]}" -o "$work/$name" "$here/$name.cpp" "$@" -lfmt
}

build fuzz_stream_lines "$root/src/ai/stream_lines.cpp" "$root/src/base/text.cpp" \
  "$root/src/base/utf8.cpp" "$root/src/base/json_parse.cpp"
build fuzz_callback_token "$root/src/auth/callback_token.cpp" "$root/src/auth/callback_page.cpp" \
  "$root/src/base/text.cpp" "$root/src/base/utf8.cpp"
build fuzz_chat_message "$root/src/ai/chat_message.cpp" "$root/src/base/json_decode.cpp"

seed() {
  local dir="$work/corpus_$1"; shift
  mkdir -p "$dir"
  local i=0
  for s in "$@"; do printf '%b' "$s" >"$dir/seed$i"; i=$((i + 1)); done
}
seed fuzz_stream_lines \
  '\x07data: {"choices":[{"delta":{"content":"hi"}}]}\r\ndata: [DONE]\n' \
  '\x01: c\nevent: x\ndata:{"choices":[]}\n\xc3\xa9\n'
seed fuzz_callback_token \
  'GET /cb?token=a%2Fb+c&token=d HTTP/1.1\r\nHost: x\r\n\r\n' 'get /cb?x=1&token=%zz%4 HTTP/9\n'
seed fuzz_chat_message '{"role":"user","content":"hi","x":1}' '["a","b"]' '[{"content":5}]' '[[]]'

status=0
for t in fuzz_stream_lines fuzz_callback_token fuzz_chat_message; do
  echo "== $t (${seconds}s)"
  if ! (cd "$work" && "./$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
          -print_final_stats=1 "corpus_$t" 2>"$work/$t.log"); then
    tail -40 "$work/$t.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/$t.log" | tail -2 || true
  fi
done
exit $status
