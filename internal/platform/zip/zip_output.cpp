/*
 * Collects small writes in a buffer that goes out when the next would overflow it.
 */
#include "internal/platform/zip/zip_output.h"

namespace platform::zipwrite {

Status Output::Emit(std::string_view data) {
  offset_ += data.size();
  if (buffer_.size() + data.size() <= kBufferSize) {
    buffer_.append(data);
    return {};
  }
  // Buffered bytes come earlier in the archive, so they go first.
  if (auto st = Flush(); !st) return st;
  if (data.size() >= kBufferSize) return out_(std::span<const char>(data.data(), data.size()));
  buffer_.append(data);
  return {};
}

Status Output::Flush() {
  if (buffer_.empty()) return {};
  auto st = out_(std::span<const char>(buffer_.data(), buffer_.size()));
  // Dropped even after a failed write, so no later Flush repeats them.
  buffer_.clear();
  return st;
}

}  // namespace platform::zipwrite
