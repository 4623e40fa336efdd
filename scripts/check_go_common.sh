# Sourced by the check_*_go.sh scripts: builds the platform libraries and a
# driver program of ours against them. Usage: build_ours <driver.cpp> <output>
# (needs $root and $build set by the caller).
build_ours() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_STATIC_DEPS=OFF >/dev/null
  cmake --build "$build" --target kx_http kx_zip kx_json >/dev/null
  kxp=$build/internal/platform
  g++ -std=c++23 -O2 -I"$root" "$1" "$kxp/net/http/libkx_http.a" "$kxp/net/libkx_net.a" "$kxp/zip/libkx_zip.a" \
    "$kxp/os/libkx_os.a" "$kxp/json/libkx_json.a" "$kxp/text/libkx_text.a" "$kxp/libkx_platform.a" \
    -lfmt -lre2 -lz -ldeflate -lutf8proc -lboost_url -ldl -pthread -o "$2"
}

command -v go >/dev/null || { echo "$(basename "$0"): needs Go as the reference (apt-get install golang-go)" >&2; exit 1; }
