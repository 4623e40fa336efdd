#pragma once
// JSON output as the wire partners write it: compact (no blanks), HTML-safe
// string escapes (<, >, & as \u003c \u003e \u0026), U+2028/U+2029 escaped,
// every byte that is not valid UTF-8 as \ufffd, shortest round-trip numbers,
// sorted keys for generic objects and declaration order for records.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/platform/error.h"

namespace platform {

// The JSON string literal for `s`, quotes included. Never fails: invalid
// UTF-8 bytes become \ufffd each.
[[nodiscard]] std::string JSONQuote(std::string_view s);
// JSONQuote without the quotation mark at each end (for splicing into a string).
[[nodiscard]] std::string JSONEscape(std::string_view s);
// Appends JSONQuote(s) to `out`.
void AppendJSONQuote(std::string& out, std::string_view s);

// The number as a JSON literal: shortest text that reads back as `f`, plain
// decimal for 1e-6 <= |f| < 1e21 (and zero, "-0" for negative zero), exponent
// form otherwise ("1e+21", "1e-7"). Fails for NaN and the infinities.
[[nodiscard]] Result<std::string> JSONNumber(double f);

// `raw` (one JSON value) with the blanks outside strings removed and <, >, &,
// U+2028, U+2029 inside strings escaped; other string bytes are kept as they
// are. Fails if `raw` is not exactly one valid JSON value (surrounding blanks
// allowed) or nests deeper than 10000 levels.
[[nodiscard]] Result<std::string> JSONCompact(std::string_view raw);

// A generic value in compact form. Object keys come out in byte order, every
// number is written as a 64-bit float (integers beyond 2^53 round), binary
// values as base64 strings. Fails for NaN/infinite numbers, discarded values
// and nesting deeper than 10000 levels.
[[nodiscard]] Result<std::string> JSONMarshal(const nlohmann::json& v);

// Builds one compact JSON text piece by piece; records write their members in
// declaration order and leave out empty ones themselves:
//
//   JSONWriter w;
//   w.BeginObject().Key("url").String(url);
//   if (!pkg.empty()) w.Key("package").String(pkg);
//   w.EndObject();
//   auto text = w.Finish();
//
// Commas are placed automatically. Misuse (a value where a key is due, a key
// outside an object, unbalanced ends, a second top-level value) throws
// std::logic_error. Value errors (NaN, invalid raw JSON) are kept and reported
// by Finish; the output is then unusable.
class JSONWriter {
 public:
  JSONWriter& BeginObject();
  JSONWriter& EndObject();
  JSONWriter& BeginArray();
  JSONWriter& EndArray();
  JSONWriter& Key(std::string_view key);

  JSONWriter& String(std::string_view s);
  JSONWriter& Int(int64_t v);
  JSONWriter& Uint(uint64_t v);
  // Written as by JSONNumber; NaN and infinities fail at Finish.
  JSONWriter& Float(double v);
  JSONWriter& Bool(bool v);
  JSONWriter& Null();
  // Bytes as a standard base64 string with padding.
  JSONWriter& Bytes(std::string_view data);
  // A raw JSON value, compacted as by JSONCompact; invalid or empty text fails
  // at Finish (leave an empty raw member out instead).
  JSONWriter& Raw(std::string_view json);
  // A generic value, as by JSONMarshal.
  JSONWriter& Value(const nlohmann::json& v);
  // An object of strings, keys in byte order.
  JSONWriter& StringMap(const std::map<std::string, std::string>& m);
  // An array of strings.
  JSONWriter& StringArray(std::span<const std::string> items);

  // The finished text, or the first value error; either way the writer is
  // empty again afterwards. Throws std::logic_error when the value is incomplete.
  [[nodiscard]] Result<std::string> Finish();

 private:
  struct Frame {
    bool object;
    bool empty = true;
    bool key_done = false;
  };
  void BeforeValue();
  void Close(bool object);

  std::string out_;
  std::vector<Frame> stack_;
  bool top_done_ = false;
  std::optional<Error> err_;
};

}  // namespace platform
