#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a while over its seeds and a
# few generated deep-nesting inputs. Usage: scripts/fuzz.sh [seconds per fuzzer]
# (default 5; run longer by hand, e.g. scripts/fuzz.sh 600).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
CLANGXX="${CLANGXX:-$(command -v clang++-14 || command -v clang++)}"
CLANGC="${CLANGC:-$(command -v clang-14 || command -v clang)}"

CC="$CLANGC" CXX="$CLANGXX" cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz --target quorvel_fuzzers -j"${JOBS:-3}" >/dev/null

corpus=build-fuzz/corpus
mkdir -p "$corpus/sidecar" "$corpus/args" "$corpus/page_png" build-fuzz/findings
cp fuzz/seeds/sidecar/* "$corpus/sidecar/"
cp fuzz/seeds/args/* "$corpus/args/"
# Deep nesting: inside a snippet's rects, as a whole file, and as arguments.
python3 - "$corpus" <<'PY'
import sys
root = sys.argv[1]
def put(name, text):
    open(f"{root}/{name}", "w").write(text)
for depth in (255, 256, 300, 12000, 25000):
    rect = "[" * depth + "0" + "]" * depth
    put(f"sidecar/deep-rect-{depth}", '{"snippets":[{"id":"s","page":1,"text":"","rects":[' + rect + "]}]}")
    put(f"sidecar/deep-{depth}", '{"a":' * depth + "1" + "}" * depth)
    put(f"args/deep-payload-{depth}", "\x16" + '{"payload":{"snippets":[{"id":"s","page":1,"text":"","rects":[' + rect + "]}]}}")
    put(f"args/deep-groups-{depth}", "\x1f" + '{"groups":' + "[" * depth + "]" * depth + "}")
PY
# Small page images: RGB and RGBA, every row filter, image data in one chunk
# and split over several.
python3 - "$corpus/page_png" <<'PY'
import struct, sys, zlib
root = sys.argv[1]
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
def png(width, height, colour, filters, pieces):
    channels = 4 if colour == 6 else 3
    raw = b"".join(bytes([filters[y % len(filters)]]) + bytes((x * 7 + y * 13) % 256 for x in range(width * channels))
                   for y in range(height))
    data = zlib.compress(raw)
    step = -(-len(data) // pieces)
    idat = b"".join(chunk(b"IDAT", data[i:i + step]) for i in range(0, len(data), step))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + idat + chunk(b"IEND", b"")
for colour in (2, 6):
    for pieces in (1, 3):
        open(f"{root}/c{colour}-p{pieces}", "wb").write(png(9, 7, colour, [0, 1, 2, 3, 4], pieces))
PY

for fuzzer in sidecar_fuzz args_fuzz page_png_fuzz; do
  dir="$corpus/${fuzzer%_fuzz}"
  echo "fuzzing ${fuzzer} for ${seconds}s"
  build-fuzz/"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/findings/ -print_final_stats=0 "$dir" 2>build-fuzz/"$fuzzer".log ||
    { tail -40 build-fuzz/"$fuzzer".log; exit 1; }
  grep -E "^#[0-9]+\s+DONE" build-fuzz/"$fuzzer".log || tail -2 build-fuzz/"$fuzzer".log
done
