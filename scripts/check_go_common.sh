# Sourced by the check_*_go.sh scripts: builds the platform library and a
# driver program of ours against it. Usage: build_ours <driver.cpp> <output>
# (needs $root and $build set by the caller).
build_ours() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_STATIC_DEPS=OFF >/dev/null
  cmake --build "$build" --target kx_platform >/dev/null
  g++ -std=c++23 -O2 -I"$root" "$1" "$build/internal/platform/libkx_platform.a" \
    -lfmt -lre2 -lz -ldeflate -lutf8proc -lboost_url -ldl -pthread -o "$2"
}

command -v go >/dev/null || { echo "$(basename "$0"): needs Go as the reference (apt-get install golang-go)" >&2; exit 1; }
