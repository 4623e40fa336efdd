# Sourced by the check_*_go.sh scripts: builds the platform libraries and a
# driver program of ours against them. Usage: build_ours <driver.cpp> <output>
# (needs $root and $build set by the caller).
build_ours() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_STATIC_DEPS=OFF >/dev/null
  local libs=(net/http/libkx_http net/libkx_net zip/libkx_zip os/libkx_os json/libkx_json text/libkx_text libkx_platform)
  cmake --build "$build" --target kx_http kx_zip kx_json >/dev/null
  g++ -std=c++23 -O2 -I"$root" "$1" "${libs[@]/#/$build/internal/platform/}" \
    -lfmt -lre2 -lz -ldeflate -lutf8proc -lboost_url -ldl -pthread -o "$2"
}

command -v go >/dev/null || { echo "$(basename "$0"): needs Go as the reference (apt-get install golang-go)" >&2; exit 1; }
