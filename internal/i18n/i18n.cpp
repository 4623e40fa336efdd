#include "internal/i18n/i18n.h"

#include <atomic>

#include "internal/i18n/catalogue.h"

namespace i18n {
namespace {

// Only "de" and "en" exist, so a flag holds the language; constant-initialised,
// hence valid before any static constructor of another unit runs.
constinit std::atomic<bool> english{false};

}  // namespace

void Set(std::string_view lang) { english.store(lang == "en"); }

std::string Lang() { return english.load() ? "en" : "de"; }

std::string T(std::string_view de, std::string_view en) { return std::string(english.load() ? en : de); }

std::string Tr(std::string_view msg) {
  std::string text(msg);
  if (text.empty() || !english.load()) return text;
  const auto german = catalogue::German();
  const auto english_texts = catalogue::English();
  std::string out;
  for (const std::uint8_t row : catalogue::LongestFirst()) {
    const std::string_view key = german[row];
    size_t pos = text.find(key);
    if (pos == std::string::npos) continue;
    const std::string_view value = english_texts[row];
    out.clear();
    size_t from = 0;
    while (pos != std::string::npos) {
      out.append(text, from, pos - from);
      out.append(value);
      from = pos + key.size();
      pos = text.find(key, from);
    }
    out.append(text, from);
    text.swap(out);
  }
  return text;
}

}  // namespace i18n
