#!/bin/sh
# Cross-check of the HTTP client against Go's net/http client: the same
# requests (methods, bodies, headers, gzip, redirects, refused input) sent by
# both to one recording server written in Go; what the server saw and what
# each client returned must agree line by line. The known, deliberate
# differences are listed in scripts/check_http_go/expected.diff: body headers
# dropped with the body on 301-303, credentials (Proxy-Authorization among
# them) dropped for the rest of a chain that left the first host, a Referer
# without fragment (the first two as newer Go does, CVE-2024-45336 and
# CVE-2025-4673), and libcurl's bound on one header line (100 KiB; Go reads
# up to 10 MiB of response head).
# Usage: scripts/check_http_go.sh   (needs golang-go; a reference only)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KX_CHECK_BUILD:-$root/build-check}
work=$(mktemp -d)
trap 'kill $srv 2>/dev/null || true; rm -rf "$work"' EXIT

. "$root/scripts/check_go_common.sh"
build_ours "$root/scripts/check_http_go/driver.cpp" "$work/ours"

mkdir -p "$work/ref"
cp "$root/scripts/check_http_go/ref.go" "$work/ref/main.go"
printf 'module ref\n\ngo 1.19\n' >"$work/ref/go.mod"
(cd "$work/ref" && GOCACHE="$work/cache" go build -o "$work/ref.bin" .)

mkfifo "$work/hold"
"$work/ref.bin" serve <"$work/hold" >"$work/url" &
srv=$!
exec 3>"$work/hold"
while [ ! -s "$work/url" ]; do sleep 0.05; done
url=$(head -n1 "$work/url")
cases="$root/scripts/check_http_go/cases.jsonl"
"$work/ref.bin" client "$url" <"$cases" >"$work/go.out"
"$work/ours" "$url" <"$cases" >"$work/ours.out"
exec 3>&-
if diff -u "$work/go.out" "$work/ours.out" >"$work/diff"; then
  echo "check_http_go: $(grep -c '^case' "$work/go.out") cases agree"
else
  sed -n '3,$p' "$work/diff" >"$work/diff.body"
  if diff -q "$work/diff.body" "$root/scripts/check_http_go/expected.diff" >/dev/null 2>&1; then
    echo "check_http_go: $(grep -c '^case' "$work/go.out") cases agree but for the known differences"
  else
    cat "$work/diff"
    exit 1
  fi
fi
