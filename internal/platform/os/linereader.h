#pragma once
// Byte streams that a Context can interrupt, and a line reader over them
// with a bounded buffer.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace platform {

// A stream of bytes read by one thread at a time.
class Reader {
 public:
  virtual ~Reader() = default;
  // Blocks until at least one byte is available and reads up to buf.size()
  // bytes (buf must not be empty). 0 means the stream has ended; a failed
  // read gives its error, a context that ends first its error.
  [[nodiscard]] virtual Result<size_t> Read(const Context& ctx, std::span<char> buf) = 0;
};

enum class LineKind {
  Line,     // a whole line
  TooLong,  // a line that does not fit into the buffer; text is its start
  End,      // the stream has ended
};

struct LineItem {
  LineKind kind = LineKind::End;
  // Without its line feed and without one carriage return before it. Points
  // into the reader's buffer: valid until the next call of Next.
  std::string_view text;
};

// Splits a stream into lines as a buffered scanner does: a line ends at a
// line feed or at the end of the stream, and a line together with its line
// feed must fit into `maxBuffer` bytes (so with 64 KiB, a line of 65535
// bytes passes and one of 65536 is too long). The buffer starts at
// `startBuffer` bytes and grows no further than `maxBuffer`.
class LineReader {
 public:
  LineReader(Reader& src, size_t startBuffer, size_t maxBuffer);

  // The next line. For a line that does not fit, TooLong with its first
  // `maxBuffer` bytes; a caller that wants to read on calls Next again, which
  // skips the rest of that line up to its line feed without buffering it.
  // After End, every call gives End again. Read errors and the end of `ctx`
  // are returned as errors; the reader may then not be used any more.
  [[nodiscard]] Result<LineItem> Next(const Context& ctx);

 private:
  [[nodiscard]] Result<bool> fill(const Context& ctx);

  Reader& src_;
  size_t max_;
  std::string buf_;
  size_t start_ = 0;    // first byte not yet handed out
  size_t end_ = 0;      // one past the last byte read
  size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
  bool eof_ = false;
  bool skipping_ = false;  // discarding the rest of an over-long line
};

}  // namespace platform
