#!/usr/bin/env bash
# The app icon the build drew (make-icns.py): check-icns.py accepts it and
# rejects each of a table of broken copies; libicns (icnsutils), a reader of
# its own, finds the 256, 512 and 1024 pixel pictures in it.
#   icon_test.sh BUILT.icns
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
icns=$1
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
py=/usr/bin/python3

"$py" "$here/check-icns.py" "$icns"

# Broken copies: name | what check-icns.py must say.
"$py" - "$icns" "$w" <<'PY'
import struct, sys
src, out = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
def entries(d):
    pos, res = 8, []
    while pos < len(d):
        n = struct.unpack(">I", d[pos + 4:pos + 8])[0]
        res.append((d[pos:pos + 4], d[pos + 8:pos + n])); pos += n
    return res
def pack(es):
    body = b"".join(k + struct.pack(">I", 8 + len(b)) + b for k, b in es)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body
es = entries(data)
cases = {
    "magic": b"ICNS" + data[4:],
    "length": data[:4] + struct.pack(">I", len(data) + 1) + data[8:],
    "truncated": data[:4] + struct.pack(">I", len(data) - 100) + data[8:-100],
    "no-large": pack([(k, b) for k, b in es if k not in (b"ic09", b"ic10", b"ic14")]),
    "wrong-size": pack([(b"ic10" if k == b"ic09" else b"ic09" if k == b"ic10" else k, b) for k, b in es]),
    "not-png": pack([(k, b"JPEG" + b[4:] if k == b"ic10" else b) for k, b in es]),
}
for name, d in cases.items():
    open(f"{out}/{name}.icns", "wb").write(d)
PY
failed=0
while IFS='|' read -r name want; do
  [ -n "$name" ] || continue
  if out=$("$py" "$here/check-icns.py" "$w/$name.icns" 2>&1); then
    echo "FAIL $name: accepted" >&2; failed=$((failed + 1))
  elif ! grep -q -- "$want" <<<"$out"; then
    echo "FAIL $name: want \"$want\", have: $out" >&2; failed=$((failed + 1))
  fi
done <<'TABLE'
magic|does not start with 'icns'
length|length field
truncated|does not fit
no-large|no 512 or 1024 pixel PNG entry
wrong-size|entry 'ic10' is 512x512, its type is 1024 pixels
not-png|entry 'ic10' is not a PNG file
TABLE

if command -v icns2png >/dev/null 2>&1; then
  icns2png -x -o "$w" "$icns" >/dev/null 2>&1
  for size in 256 512 1024; do
    f=$(ls "$w"/*_${size}x${size}x32.png 2>/dev/null | head -1)
    [ -n "$f" ] || { echo "FAIL: libicns finds no ${size} pixel picture" >&2; failed=$((failed + 1)); continue; }
    dims=$("$py" -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$f")
    [ "$dims" = "${size}x${size}" ] || { echo "FAIL: libicns reads $dims for $size" >&2; failed=$((failed + 1)); }
  done
fi
[ "$failed" = 0 ] || exit 1
echo "app icon: valid, broken copies rejected"
