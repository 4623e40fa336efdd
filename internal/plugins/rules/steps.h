#pragma once
// Reading values out of JSON answers for extract steps.

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/json/json_read.h"

namespace plugins::rules {

// Deeper answers are not JSON to an extract step.
inline constexpr int kMaxAnswerDepth = 10000;

// A whole answer as one JSON document: fails for text that is no JSON,
// text after the value, and nesting deeper than kMaxAnswerDepth.
[[nodiscard]] platform::Result<platform::json::Document> parseAnswer(std::string_view text);

// The text at `path` ("data.files[0].url", "[2].name", "" for the whole
// document): texts as they are, numbers in plain decimal, true/false,
// objects and arrays as compact JSON with sorted keys. Nothing for a path
// that is not there or ends at null. Uses no stack in proportion to depth.
[[nodiscard]] std::optional<std::string> jsonPath(const platform::json::Value& root, std::string_view path);

// Go's float syntax for numbers of seconds: optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan in any case. Nothing
// for other texts and for magnitudes beyond the double range.
[[nodiscard]] std::optional<double> parseSeconds(std::string_view text);

}  // namespace plugins::rules
