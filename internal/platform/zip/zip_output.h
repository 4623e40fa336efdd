#pragma once
// The ZIP writer's output: counts the archive's bytes and hands them to the
// write function in large pieces. Internal to the ZIP writer.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/zip/zip.h"

namespace platform::zipwrite {

class Output {
 public:
  explicit Output(ZipWriteFunc out) : out_(std::move(out)) {}

  // Appends data to the archive: small pieces are buffered, large ones go
  // out at once after the buffer. Fails with the write function's error.
  [[nodiscard]] Status Emit(std::string_view data);
  // Writes out what is buffered. Fails with the write function's error.
  [[nodiscard]] Status Flush();
  // Bytes emitted so far, written out or not: where the next record starts.
  [[nodiscard]] uint64_t Offset() const { return offset_; }

 private:
  static constexpr size_t kBufferSize = 1 << 18;

  ZipWriteFunc out_;
  uint64_t offset_ = 0;
  std::string buffer_;
};

}  // namespace platform::zipwrite
