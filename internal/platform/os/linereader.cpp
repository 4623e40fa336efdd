/*
 * Cuts lines out of a buffer whose unread bytes lie between start_ and end_. Next searches them
 * for a line feed and calls fill for more bytes only when there is none; fill may move or
 * reallocate the buffer, so returned text dies with the following call. An over-long line is
 * handed out as its head, and the next call drops the remainder.
 */
#include "internal/platform/os/linereader.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

std::string_view dropCR(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

LineReader::LineReader(Reader& src, size_t startBuffer, size_t maxBuffer)
    : src_(src), max_(std::max<size_t>(maxBuffer, 1)) {
  // At least one byte, since doubling an empty buffer would leave it empty.
  buf_.resize(std::clamp<size_t>(startBuffer, 1, max_));
}

// Reads once into the free end of the buffer, moving or growing it first;
// false at the end of the stream.
Result<bool> LineReader::fill(const Context& ctx) {
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // Next comes here with fewer than max_ unread bytes, so after moving and growing there is room
  // to read into.
  if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, max_));
  auto n = src_.Read(ctx, std::span(buf_.data() + end_, buf_.size() - end_));
  if (!n) return Fail(n.error());
  end_ += *n;
  return *n != 0;
}

Result<LineItem> LineReader::Next(const Context& ctx) {
  while (skipping_) {
    const auto* lf = static_cast<const char*>(std::memchr(buf_.data() + start_, '\n', end_ - start_));
    if (lf != nullptr) {
      start_ = static_cast<size_t>(lf - buf_.data()) + 1;
      skipping_ = false;
      break;
    }
    start_ = end_ = 0;  // the skipped part is never kept
    if (eof_) return LineItem{};
    auto more = fill(ctx);
    if (!more) return Fail(more.error());
    eof_ = !*more;
  }
  for (;;) {
    // scanned_ counts from start_, so it stays right when fill moves the bytes.
    const size_t from = start_ + scanned_;
    const auto* lf = static_cast<const char*>(std::memchr(buf_.data() + from, '\n', end_ - from));
    if (lf != nullptr) {
      const auto at = static_cast<size_t>(lf - buf_.data());
      const std::string_view line(buf_.data() + start_, at - start_);
      start_ = at + 1;
      scanned_ = 0;
      return LineItem{LineKind::Line, dropCR(line)};
    }
    scanned_ = end_ - start_;
    if (eof_) {
      if (start_ == end_) return LineItem{};
      const std::string_view line(buf_.data() + start_, end_ - start_);
      start_ = end_;
      scanned_ = 0;
      return LineItem{LineKind::Line, dropCR(line)};
    }
    // Checked before reading on: with a limit of 8, "12345678" is too long even if the stream ends
    // right there.
    if (end_ - start_ >= max_) {
      const std::string_view head(buf_.data() + start_, max_);
      start_ = end_;
      scanned_ = 0;
      skipping_ = true;
      return LineItem{LineKind::TooLong, head};
    }
    auto more = fill(ctx);
    if (!more) return Fail(more.error());
    eof_ = !*more;
  }
}

}  // namespace platform
