#pragma once
// The run record of one rules call: the variable table that every step reads
// and writes, template expansion and step conditions.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "internal/hosters/client.h"
#include "internal/platform/error.h"
#include "internal/plugins/manifest/manifest.h"

namespace plugins::rules {

// Receives one finished log line; may be called from several tasks at once.
using LogFunc = std::function<void(std::string_view line)>;

// Names to texts. Unset names read as "".
class varTable {
 public:
  [[nodiscard]] const std::string& get(std::string_view name) const;
  void set(std::string_view name, std::string value);

 private:
  struct hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, hash, std::equal_to<>> m_;
};

// One call of Resolve of a rules plugin. Belongs to the task that runs the
// call; nothing in it is shared.
struct run {
  // What the steps need of the plugin: its manifest and its log callback.
  const manifest::Manifest* M = nullptr;
  LogFunc logf;
  const hosters::Client* client = nullptr;
  varTable vars;
  int64_t stepCount = 0;

  // Expands every placeholder {name|filter|...} in one pass.
  [[nodiscard]] std::string tmpl(std::string_view text) const;
  // A copy of `v` in which every string (not the keys) went through tmpl.
  [[nodiscard]] nlohmann::json tmplAny(const nlohmann::json& v) const;
  // Evaluates a step's "if": "", "account", "var:name", each optionally negated.
  [[nodiscard]] bool cond(std::string_view text) const;
};

// Sets url, host, path, query, scheme, origin and seg0, seg1, ... from the
// link. Fails with the URL parser's error when the link does not parse.
[[nodiscard]] platform::Status setLinkVars(varTable& vars, std::string_view link);

// Applies one template filter by name; unknown names leave the value alone.
[[nodiscard]] std::string applyFilter(std::string_view name, std::string value);

}  // namespace plugins::rules
