#pragma once
// report.html: one page that shows a trace without anything outside it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace trace {

// Writes dir/report.html from `resultJSON` (HTML-safe JSON), the lines of
// steps.jsonl (rules) or messages.jsonl, and the entries of trace.har at
// `entries` (byte ranges), each copied once and read by the page only when
// shown; `indexJSON` lists the entries in brief (method, url, status, step
// or request id). Fails when a file cannot be read or written.
// Renames `from` over `to`, replacing it (removing it first where the
// system's rename does not replace).
void ReplaceWith(const std::filesystem::path& from, const std::filesystem::path& to);

[[nodiscard]] platform::Status WriteReport(const std::filesystem::path& dir, const std::string& resultJSON,
                                           const std::string& indexJSON,
                                           const std::vector<std::pair<uint64_t, uint64_t>>& entries, bool rules);

}  // namespace trace
