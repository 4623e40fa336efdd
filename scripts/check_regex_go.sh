#!/bin/sh
# Differential check of platform::Regex and platform::URL against Go's regexp
# and net/url: random cases per function through a small driver built here
# and through a Go program, then every disagreement listed.
# Usage: scripts/check_regex_go.sh [cases-per-function] [seed]
# Needs golang-go (a reference only, never a build dependency).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-20000}
seed=${2:-1}
build=${KX_CHECK_BUILD:-$root/build-check}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$root/scripts/check_go_common.sh"
build_ours "$root/scripts/check_regex_go/driver.cpp" "$work/ours"
(cd "$work" && cp "$root/scripts/check_regex_go/ref.go" . && GO111MODULE=off GOCACHE="$work/cache" go build -o ref ref.go)

python3 "$root/scripts/check_regex_go/gen.py" cases "$n" "$seed" >"$work/cases"
"$work/ours" <"$work/cases" >"$work/ours.out"
"$work/ref" <"$work/cases" >"$work/go.out"
python3 "$root/scripts/check_regex_go/gen.py" compare "$work/cases" "$work/ours.out" "$work/go.out"
