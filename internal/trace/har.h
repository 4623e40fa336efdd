#pragma once
// The HTTP side of a trace as a HAR 1.2 log: one entry per hop, written as
// it ends, so that the file on disk is a complete log after every entry.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/platform/error.h"
#include "internal/platform/net/http/http.h"
#include "internal/trace/redact.h"

namespace trace {

using ojson = nlohmann::ordered_json;

// One hop as the transport carried it.
struct Hop {
  std::chrono::system_clock::time_point started{};
  double ms = 0;                                   // until the body was read, or the failure
  const platform::http::Request* req = nullptr;    // as sent, cookies and credentials included
  const platform::http::Response* resp = nullptr;  // null when no response came
  std::string error{};                             // the transport's failure then
  ojson custom = ojson::object();                  // "_step", "_requestId": what caused the hop
};

// The HAR entry of `h` with every secret replaced. A body that is valid
// UTF-8 of a textual type is kept as text, any other as base64 with
// "encoding": "base64"; a hop without a response has status 0 and "_error".
[[nodiscard]] ojson HAREntry(const Hop& h, const Redactor& r);

// A response body kept out of its entry, to be written straight to the file.
struct Body {
  std::string data;     // with the secrets replaced
  bool base64 = false;  // written as base64
};
// HAREntry with the response's content text left as kBodyPlaceholder and the
// body moved into `body`: HARFile::Add writes it without a JSON copy.
[[nodiscard]] ojson HAREntry(const Hop& h, const Redactor& r, Body& body);
inline constexpr std::string_view kBodyPlaceholder =
    "\x01"
    "body"
    "\x01";

// Whether a body of this Content-Type is text to a reader of the trace.
[[nodiscard]] bool TextualType(std::string_view contentType);

// "2026-01-02T03:04:05.678Z".
[[nodiscard]] std::string ISOTime(std::chrono::system_clock::time_point t);

// The JSON text of `v`, compact, invalid UTF-8 replaced, and with "</" and
// "<!" escaped so that it can also stand inside an HTML script element.
[[nodiscard]] std::string Dump(const ojson& v);

// trace.har, open for the run. Safe from several threads.
class HARFile {
 public:
  // Creates the file with an empty log. Fails with the path and reason.
  [[nodiscard]] platform::Status Open(const std::filesystem::path& path, std::string_view creatorVersion,
                                      std::string_view title);
  // Appends the entry and rewrites the closing brackets after it; returns
  // its index (from 0). Nothing when the file is not open or a write failed.
  std::optional<size_t> Add(const ojson& entry);
  // The same for an entry whose content text is kBodyPlaceholder.
  std::optional<size_t> Add(const ojson& entry, const Body& body);
  // Byte ranges of the entries' JSON texts in the file, for the report.
  [[nodiscard]] std::vector<std::pair<uint64_t, uint64_t>> Ranges() const;

 private:
  // Places the file at the end of the last entry and writes the separator;
  // returns where the new entry starts.
  uint64_t beginEntryLocked();
  // Closes the entry of `size` bytes at `start` and records it.
  std::optional<size_t> endEntryLocked(uint64_t start, uint64_t size);

  mutable std::mutex m_;  // guards everything below
  std::ofstream f_;
  bool ok_ = false;
  uint64_t end_ = 0;  // where the closing brackets start
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

}  // namespace trace
