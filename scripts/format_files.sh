# Sourced by scripts/format and scripts/check_format: the files the format
# covers, and the clang-format to use.
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "$(basename "$0"): $clang_format not found; install the Debian package clang-format (scripts/setup does)" >&2
  exit 1
fi
format_files() {
  git ls-files -- '*.cpp' '*.h' ':!:fuzz/compat/*'
}
