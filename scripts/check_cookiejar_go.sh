#!/bin/sh
# Differential check of the cookie jar (Set-Cookie and date reading, domain,
# path, expiry and order rules) against Go's net/http and net/http/cookiejar:
# random cases through a small driver built here and through a Go program
# using a copy of Go's jar whose clock is made injectable, then every
# disagreement listed. One difference is deliberate and left out of the
# cases: a Max-Age beyond 292 years, which overflows in Go and expires the
# cookie at once, lasts here until the end of the clock's range.
# Usage: scripts/check_cookiejar_go.sh [cases] [seed]
# Needs golang-go (a reference only, never a build dependency).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-20000}
seed=${2:-1}
build=${KX_CHECK_BUILD:-$root/build-check}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$root/scripts/check_go_common.sh"
build_ours "$root/scripts/check_cookiejar_go/driver.cpp" "$work/ours"

goroot=$(go env GOROOT)
mkdir -p "$work/ref/cookiejar" "$work/ref/ascii"
cp "$goroot/src/net/http/cookiejar/jar.go" "$goroot/src/net/http/cookiejar/punycode.go" "$work/ref/cookiejar/"
cp "$goroot/src/net/http/internal/ascii/print.go" "$work/ref/ascii/"
sed -i 's#"net/http/internal/ascii"#"ref/ascii"#' "$work/ref/cookiejar/"*.go
cat >"$work/ref/cookiejar/at.go" <<'GO'
package cookiejar

import (
	"net/http"
	"net/url"
	"time"
)

func (j *Jar) SetCookiesAt(u *url.URL, cs []*http.Cookie, now time.Time) { j.setCookies(u, cs, now) }
func (j *Jar) CookiesAt(u *url.URL, now time.Time) []*http.Cookie      { return j.cookies(u, now) }
GO
printf 'module ref\n\ngo 1.19\n' >"$work/ref/go.mod"
cp "$root/scripts/check_cookiejar_go/ref.go" "$work/ref/main.go"
(cd "$work/ref" && GOCACHE="$work/cache" GOFLAGS=-mod=mod go build -o "$work/ref.bin" .)

python3 "$root/scripts/check_cookiejar_go/gen.py" cases "$n" "$seed" >"$work/cases"
"$work/ours" <"$work/cases" >"$work/ours.out"
TZ=UTC "$work/ref.bin" <"$work/cases" >"$work/go.out" 2>/dev/null
python3 "$root/scripts/check_cookiejar_go/gen.py" compare "$work/cases" "$work/ours.out" "$work/go.out"
