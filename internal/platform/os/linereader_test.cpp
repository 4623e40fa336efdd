#include "internal/platform/os/linereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// Hands out `data` in chunks of at most `chunk` bytes and notes the largest
// buffer it was offered.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> Read(const Context& ctx, std::span<char> buf) override {
    if (auto e = ctx.Err(); !e) return Fail(e.error());
    largest = std::max(largest, buf.size());
    const size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    if (n == 0 && failAtEnd) return Fail("read |0: input/output error");
    return n;
  }
  size_t largest = 0;
  bool failAtEnd = false;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// "L:text" for a line, "T:text" for the start of an over-long one.
std::vector<std::string> readAll(LineReader& lr) {
  std::vector<std::string> got;
  for (;;) {
    auto item = lr.Next(Context());
    if (!item) {
      got.push_back("E:" + item.error().Text());
      return got;
    }
    if (item->kind == LineKind::End) return got;
    got.push_back((item->kind == LineKind::Line ? "L:" : "T:") + std::string(item->text));
  }
}

TEST(LineReader, Lines) {
  struct Case {
    std::string in;
    size_t max;
    std::vector<std::string> want;
  } cases[] = {
      {"a\nb\r\nc", 64, {"L:a", "L:b", "L:c"}},
      {"\n\r\n", 64, {"L:", "L:"}},
      {"x\r\r\n", 64, {"L:x\r"}},  // only one CR goes
      {"last\r", 64, {"L:last"}},
      {"", 64, {}},
      // A line with its line feed must fit: 7 + 1 bytes into 8 do.
      {"1234567\nok\n", 8, {"L:1234567", "L:ok"}},
      // 8 bytes do not; the rest of the line is skipped, not split into lines.
      {"12345678\nok\n", 8, {"T:12345678", "L:ok"}},
      {"12345678901234567890123\nok", 8, {"T:12345678", "L:ok"}},
      {"1234567890123456\nok", 8, {"T:12345678", "L:ok"}},
      // At the end of the stream the same limit holds, as in a scanner.
      {"1234567", 8, {"L:1234567"}},
      {"12345678", 8, {"T:12345678"}},
      {"123456789", 8, {"T:12345678"}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1000}}) {
      ChunkReader src(c.in, chunk);
      LineReader lr(src, 2, c.max);
      EXPECT_EQ(readAll(lr), c.want) << c.in << " in chunks of " << chunk;
    }
  }
}

TEST(LineReader, BufferStaysWithinItsLimit) {
  // A 4 MiB line without a line feed for a 64-byte limit.
  std::string in(4 << 20, 'x');
  in += "\nnext\n";
  ChunkReader src(in, 1 << 20);
  LineReader lr(src, 16, 64);
  auto got = readAll(lr);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], "T:" + std::string(64, 'x'));
  EXPECT_EQ(got[1], "L:next");
  EXPECT_LE(src.largest, 64U);

  // Grows from its start size up to what a long line needs.
  ChunkReader big(std::string(1000, 'y') + "\n", 1000);
  LineReader grow(big, 1, 1024);
  EXPECT_EQ(readAll(grow), std::vector<std::string>{"L:" + std::string(1000, 'y')});
}

TEST(LineReader, ErrorsComeThrough) {
  ChunkReader src("a\nb", 10);
  src.failAtEnd = true;
  LineReader lr(src, 16, 64);
  EXPECT_EQ(readAll(lr), (std::vector<std::string>{"L:a", "E:read |0: input/output error"}));

  ChunkReader idle("never read", 10);
  LineReader cancelled(idle, 16, 64);
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto item = cancelled.Next(ctx);
  ASSERT_FALSE(item);
  EXPECT_TRUE(item.error().Is(ErrCanceled));
}

}  // namespace
}  // namespace platform
