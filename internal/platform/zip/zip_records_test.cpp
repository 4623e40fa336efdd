/*
 * Checks the record encoders byte for byte against expected strings that le builds from pairs of
 * value and width. The entry helper supplies one fixed Entry whose name, flags, times and CRC
 * reappear as literals in the expected bytes, so a change to it has to be made there too. Sizes,
 * offset and the ZIP64 flag vary by case, mostly around the limits where a field moves to its
 * ZIP64 form. The last two tests cover how a file header becomes an Entry and how times are
 * clamped.
 */
#include "internal/platform/zip/zip_records.h"

#include <gtest/gtest.h>

#include "internal/platform/zip/zip.h"

namespace platform::zipwrite {
namespace {

// Bytes written out as the format lays them down, field by field.
std::string le(std::initializer_list<std::pair<uint64_t, int>> fields) {
  std::string b;
  for (auto [v, n] : fields) {
    // Low byte first, independent of the machine's byte order: {0x5455, 2} gives 55 54. A width of
    // 8 shifts by 56 at most, which is still defined for 64 bits.
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return b;
}

Entry entry(bool zip64, uint64_t offset, uint64_t csize, uint64_t usize) {
  Entry e;
  e.name = "bin/p";
  // Descriptor and UTF-8 bits together, although the name is ASCII: the encoders copy the flags as
  // they are and do not look at the name.
  e.flags = 0x0808;
  // 13:25:56 in the packed form, (13 << 11) | (25 << 5) | 28, and year 45 after 1980 with month 1
  // and day 1.
  e.dos = {0x6B3C, 0x5A21};
  e.mtime32 = -2;  // before 1970: stored as its two's complement
  e.external = 0100755u << 16;
  e.zip64 = zip64;
  e.offset = offset;
  e.csize = csize;
  e.usize = usize;
  e.crc = 0xCAFEF00D;
  return e;
}

// Must match mtime32 in entry() above, since the expected headers below append it. It is 9 bytes
// long: id, length 5, flag, and -2 as 0xFFFFFFFE.
const std::string kTimestamp = le({{0x5455, 2}, {5, 2}, {1, 1}, {0xFFFFFFFE, 4}});

TEST(ZipRecords, ExtraFields) {
  EXPECT_EQ(kTimestamp, TimestampExtra(-2));
  EXPECT_EQ(le({{0x5455, 2}, {5, 2}, {1, 1}, {0x7FFFFFFF, 4}}), TimestampExtra(0x7FFFFFFF));
  EXPECT_EQ(le({{1, 2}, {16, 2}, {7, 8}, {1ull << 40, 8}}), Zip64Extra({7, 1ull << 40}));
  EXPECT_EQ(le({{1, 2}, {8, 2}, {5ull << 32, 8}}), Zip64Extra({5ull << 32}));
}

// The last number of each expected header is the length of the extra data: 9 for the timestamp
// alone, 29 when the 20-byte ZIP64 field comes before it. The plain descriptor has 4-byte sizes,
// compressed size first.
TEST(ZipRecords, LocalHeaderAndDescriptor) {
  const std::string name = "bin/p";
  struct Case {
    const char* what;
    Entry e;
    std::string local, descriptor;
  } cases[] = {
      {"plain", entry(false, 0, 100, 200),
       le({{0x04034b50, 4},
           {20, 2},
           {0x0808, 2},
           {8, 2},
           {0x6B3C, 2},
           {0x5A21, 2},
           {0, 4},
           {0, 4},
           {0, 4},
           {5, 2},
           {9, 2}}) +
           name + kTimestamp,
       le({{0x08074b50, 4}, {0xCAFEF00D, 4}, {100, 4}, {200, 4}})},
      // Announced ZIP64: placeholders in the header, 8-byte sizes after the data.
      {"zip64", entry(true, 0, 5ull << 32, 6ull << 32),
       le({{0x04034b50, 4},
           {45, 2},
           {0x0808, 2},
           {8, 2},
           {0x6B3C, 2},
           {0x5A21, 2},
           {0, 4},
           {0xFFFFFFFF, 4},
           {0xFFFFFFFF, 4},
           {5, 2},
           {29, 2}}) +
           name + le({{1, 2}, {16, 2}, {0, 8}, {0, 8}}) + kTimestamp,
       le({{0x08074b50, 4}, {0xCAFEF00D, 4}, {5ull << 32, 8}, {6ull << 32, 8}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LocalHeader(c.e), c.local);
    EXPECT_EQ(DataDescriptor(c.e), c.descriptor);
  }
}

TEST(ZipRecords, CentralHeader) {
  // ZIP64 fields appear for what does not fit, in the order usize, csize,
  // offset; an announced entry keeps 8-byte sizes even when they are small.
  struct Case {
    const char* what;
    Entry e;
    uint16_t version;
    // What the 32-bit fields should hold, in the order of the record: the real value, or
    // 0xFFFFFFFF where the ZIP64 field has it.
    uint64_t csize32, usize32, offset32;
    // The expected ZIP64 field, empty if there is none. It is built with Zip64Extra, whose own
    // bytes ExtraFields checks against literals.
    std::string zip64;
  } cases[] = {
      {"small", entry(false, 300, 100, 200), 20, 100, 200, 300, ""},
      {"at the 32-bit limit", entry(false, kMax32, kMax32, kMax32), 20, kMax32, kMax32, kMax32, ""},
      {"announced", entry(true, 300, 100, 200), 45, 0xFFFFFFFF, 0xFFFFFFFF, 300, Zip64Extra({200, 100})},
      {"grown past 4 GiB", entry(false, 300, 100, kMax32 + 1), 45, 0xFFFFFFFF, 0xFFFFFFFF, 300,
       Zip64Extra({kMax32 + 1, 100})},
      {"far offset", entry(false, 5ull << 32, 100, 200), 45, 100, 200, 0xFFFFFFFF, Zip64Extra({5ull << 32})},
      {"all large", entry(true, 5ull << 32, 100, 200), 45, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
       Zip64Extra({200, 100, 5ull << 32})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The ZIP64 field goes before the timestamp; swapping them would keep the length but change
    // the bytes.
    const std::string extra = c.zip64 + kTimestamp;
    const std::string want = le({{0x02014b50, 4},
                                 {0x0300 | c.version, 2},
                                 {c.version, 2},
                                 {0x0808, 2},
                                 {8, 2},
                                 {0x6B3C, 2},
                                 {0x5A21, 2},
                                 {0xCAFEF00D, 4},
                                 {c.csize32, 4},
                                 {c.usize32, 4},
                                 {5, 2},
                                 {extra.size(), 2},
                                 {0, 2},
                                 {0, 2},
                                 {0, 2},
                                 {0100755u << 16, 4},
                                 {c.offset32, 4}}) +
                             "bin/p" + extra;
    EXPECT_EQ(CentralHeader(c.e), want);
  }
}

TEST(ZipRecords, EndRecords) {
  // Takes size before offset, as the record stores them, while EndRecords and Case have offset
  // before size.
  const auto end = [](uint64_t count, uint64_t size, uint64_t offset) {
    return le({{0x06054b50, 4}, {0, 2}, {0, 2}, {count, 2}, {count, 2}, {size, 4}, {offset, 4}, {0, 2}});
  };
  // The ZIP64 record and its locator in one string. 0x032D is creator 3 with version 45, and
  // offset + size is where this record itself begins, right behind the directory.
  const auto end64 = [](uint64_t count, uint64_t size, uint64_t offset) {
    return le({{0x06064b50, 4},
               {44, 8},
               {0x032D, 2},
               {45, 2},
               {0, 4},
               {0, 4},
               {count, 8},
               {count, 8},
               {size, 8},
               {offset, 8},
               {0x07064b50, 4},
               {0, 4},
               {offset + size, 8},
               {1, 4}});
  };
  // The limits kMax16 and kMax32 still fit the short record; one more in a single value brings the
  // ZIP64 pair, and then just that value becomes a marker in the end record.
  struct Case {
    const char* what;
    uint64_t count, offset, size;
    std::string want;
  } cases[] = {
      {"empty archive", 0, 0, 0, end(0, 0, 0)},
      {"fits", kMax16, kMax32, kMax32, end(kMax16, kMax32, kMax32)},
      {"many entries", kMax16 + 1, 1000, 500, end64(kMax16 + 1, 500, 1000) + end(0xFFFF, 500, 1000)},
      {"far directory", 3, 5ull << 32, 500, end64(3, 500, 5ull << 32) + end(3, 500, 0xFFFFFFFF)},
      {"large directory", 3, 1000, kMax32 + 1, end64(3, kMax32 + 1, 1000) + end(3, 0xFFFFFFFF, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EndRecords(c.count, c.offset, c.size), c.want);
  }
}

TEST(ZipRecords, FileEntry) {
  struct Case {
    ZipFileHeader h;
    // 0x0800 is added for a name that is not ASCII but valid UTF-8. The lone byte e9 is not valid
    // UTF-8, so that name keeps 0x0008.
    uint16_t flags;
    // Times of 1 << 40 in either direction must stop at the ends of the 32-bit range, not wrap to
    // 0.
    int32_t mtime32;
    uint32_t external;
  } cases[] = {
      {{"a", 0644, 1700000000, 0}, 0x0008, 1700000000, 0100644u << 16},
      {{"a", 0444, 1700000000, 0}, 0x0008, 1700000000, (0100444u << 16) | 1},
      // Type bits of the mode are not the caller's to set.
      {{"a", 0047755, 0, 0}, 0x0008, 0, 0107755u << 16},
      {{"grüße", 0600, -1, 0}, 0x0808, -1, 0100600u << 16},
      {{"caf\xe9", 0644, 1LL << 40, 0}, 0x0008, 0x7FFFFFFF, 0100644u << 16},
      {{"a", 0644, -(1LL << 40), 0}, 0x0008, INT32_MIN, 0100644u << 16},
  };
  for (const auto& c : cases) {
    // Several cases share the name "a", so the time is added to tell them apart.
    SCOPED_TRACE(c.h.name + " " + std::to_string(c.h.mtime));
    const Entry e = FileEntry(c.h, true);
    EXPECT_EQ(e.name, c.h.name);
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.mtime32, c.mtime32);
    EXPECT_EQ(e.external, c.external);
    EXPECT_TRUE(e.zip64);
  }
}

TEST(ZipRecords, DosTimeClampsToItsRange) {
  // Far enough from both ends that no time zone brings them into range.
  EXPECT_EQ(ToDosTime(0).date, (1 << 5) | 1);
  // A time before the range gives midnight as well, not the hour of the original time on the
  // earliest date.
  EXPECT_EQ(ToDosTime(0).time, 0);
  EXPECT_EQ(ToDosTime(-(1LL << 40)).date, (1 << 5) | 1);
  const DosTime last = ToDosTime(5000000000LL);  // in 2128
  EXPECT_EQ(last.date, (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(last.time, (23 << 11) | (59 << 5) | 29);
}

}  // namespace
}  // namespace platform::zipwrite
