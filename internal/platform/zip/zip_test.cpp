/*
 * Tests the ZIP writer and reader, each against an independent partner and against each other.
 * writeArchive runs the writer over entries held in memory and returns the archive as a string,
 * which ziptest::Parse takes apart or a TempFolder puts on disk for ZipReader. Broken archives
 * come from ziptest::Build, from zip64Fields or from patching single bytes of a good one. Content
 * comes from randomBytes, which hardly compresses, and textLike, which compresses well; both give
 * the same bytes on each run, so the size limits in the tests hold steadily.
 */
#include "internal/platform/zip/zip.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/platform/os/fs.h"
#include "internal/platform/zip/zip_testing.h"

namespace platform {
namespace {

using ziptest::Crc;
using ziptest::Get;

// A xorshift generator, so the same seed gives the same bytes everywhere. Tests count on Deflate
// finding nothing to shorten in them.
std::string randomBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  // The + 1 keeps seed 0 usable: a xorshift state of zero would stay zero forever and yield only
  // zero bytes.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

std::string textLike(size_t n) {
  static const char* words[] = {"plugin ", "hoster ", "link ", "resolve ", "json ", "{\n", "}\n", "= ", "42 "};
  std::string s;
  // The i / 3 term shifts the pattern, so the word order repeats after 27 words and not after 9.
  // The first four indices are 0, 7, 5 and 4.
  for (size_t i = 0; s.size() < n; ++i) s += words[(i * 7 + i / 3) % 9];
  // The loop may overshoot by part of a word; the cut makes the length exactly n.
  s.resize(n);
  return s;
}

// Hands out the data in pieces of at most `chunk` bytes, as a pipe might.
ZipReadFunc reader(const std::string& data, size_t chunk = 1 << 20) {
  // Shared, so that a copy of the returned function goes on where another stopped. The data itself
  // is captured by reference and has to outlive the function.
  auto pos = std::make_shared<size_t>(0);
  return [&data, pos, chunk](std::span<char> buf) -> Result<size_t> {
    // At the end of the data the last term is 0, and returning 0 is how the source reports its
    // end.
    const size_t n = std::min({buf.size(), chunk, data.size() - *pos});
    std::memcpy(buf.data(), data.data() + *pos, n);
    *pos += n;
    return n;
  };
}

// The last field of the header is the expected size, a hint that need not match data.size(); many
// tests leave it at 0.
struct In {
  ZipFileHeader header;
  std::string data;
};

// Adds the entries in order and finishes the archive. Failures are recorded as test failures
// without stopping, so the caller still gets whatever bytes came out.
std::string writeArchive(const std::vector<In>& entries, ZipWriter::Options opts = {}) {
  std::string out;
  ZipWriter w(
      [&out](std::span<const char> b) -> Status {
        out.append(b.data(), b.size());
        return {};
      },
      opts);
  for (const auto& e : entries) {
    // Pieces of 1000 bytes make the writer gather its input over many reads instead of getting a
    // block at once.
    auto st = w.Add(e.header, reader(e.data, 1000));
    EXPECT_TRUE(st) << st.error().Text();
  }
  auto st = w.Finish();
  EXPECT_TRUE(st) << st.error().Text();
  return out;
}

class TempFolder {
 public:
  // value() has no fallback: without a folder the tests that need one cannot go on.
  TempFolder() : path_(MakeTempDir("kxziptest").value()) {}
  // A destructor has no way to return the error, so the result is dropped on purpose.
  ~TempFolder() { (void)RemoveAll(path_); }
  const std::string& path() const { return path_; }
  std::string Put(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + "/" + name;
    // Binary mode keeps Windows from turning \n bytes into \r\n. The temporary stream closes at
    // the end of the statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::string path_;
};

// Gives the content, or the error as text in angle brackets that also tells whether opening or
// reading failed. One string comparison thus covers both outcomes.
std::string readEntry(ZipReader& r, size_t i) {
  auto er = r.OpenEntry(i);
  if (!er) return "<open: " + er.error().Text() + ">";
  std::string out;
  char buf[7000];
  for (;;) {
    auto n = er->Read(buf);
    if (!n) return "<read: " + n.error().Text() + ">";
    // Only a read of 0 ends the loop. Stopping once the expected size has arrived could miss a CRC
    // or size error that is reported at the end.
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// Compares each field of a written archive with values worked out here from the input, then reads
// the same archive back with ZipReader.
TEST(ZipWriter, WritesTheFormat) {
  const int64_t t = 1700000001;  // odd seconds: MS-DOS time keeps two-second steps
  const std::vector<In> in = {
      {{"plugin.json", 0644, t, 0}, textLike(5000)},
      {{"bin/plugin", 0755, t + 60, 0}, randomBytes(300000, 1)},
      {{"ro.txt", 0444, t, 0}, "x"},
      {{"grüße/leer", 0600, t, 0}, ""},
      {{"old", 0644, 0, 0}, "1970"},
      // Not UTF-8 (a Latin-1 name from a Linux disk): flagging it would make
      // strict readers refuse the whole archive.
      {{"caf\xe9", 0644, t, 0}, "latin-1"},
  };
  const std::string z = writeArchive(in, {.threads = 4});
  const auto a = ziptest::Parse(z);
  ASSERT_EQ(a.entries.size(), in.size());
  EXPECT_FALSE(a.zip64End);
  // 22 bytes is the end record without a comment, so nothing may follow it.
  EXPECT_EQ(a.endOffset, z.size() - 22);

  uint64_t expectOffset = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const auto& e = a.entries[i];
    const auto& h = in[i].header;
    SCOPED_TRACE(h.name);
    EXPECT_EQ(e.name, h.name);
    // Creator 3 in the high byte and version 20 in the low one: no entry here needs ZIP64.
    EXPECT_EQ(e.madeBy, (3 << 8) | 20);
    EXPECT_EQ(e.versionNeeded, 20);
    const uint16_t flags = 0x0008 | (h.name == "grüße/leer" ? 0x0800 : 0);
    EXPECT_EQ(e.flags, flags);
    EXPECT_EQ(e.localFlags, flags);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.localMethod, 8);
    EXPECT_EQ(e.crc, Crc(in[i].data));
    EXPECT_EQ(e.usize, in[i].data.size());
    EXPECT_EQ(ziptest::Inflate(e.data), in[i].data);
    // Sizes and CRC stand in the descriptor only.
    EXPECT_EQ(e.localCrc, 0u);
    EXPECT_EQ(e.localCsize32, 0u);
    EXPECT_EQ(e.localUsize32, 0u);
    // Without ZIP64 the descriptor is four 4-byte fields, 16 bytes in all, the same 16 that the
    // offset sum below adds.
    std::string desc;
    ziptest::Put32(desc, 0x08074b50);
    ziptest::Put32(desc, e.crc);
    ziptest::Put32(desc, e.csize);
    ziptest::Put32(desc, e.usize);
    EXPECT_EQ(e.descriptor, desc);
    // Entries follow each other without gaps, in the order added.
    EXPECT_EQ(e.offset, expectOffset);
    // Fixed header, name, timestamp field, data, descriptor. For "plugin.json" with its 11 bytes
    // the data starts at 30 + 11 + 9 = 50, and the next entry at 50 + csize + 16.
    expectOffset = e.offset + 30 + e.name.size() + 9 + e.csize + 16;

    const bool readOnly = (h.mode & 0200) == 0;
    // The file type is added to the mode, and a missing owner write bit shows as MS-DOS read-only:
    // "ro.txt" with 0444 gets the low bit.
    EXPECT_EQ(e.externalAttrs, ((0100000u | h.mode) << 16) | (readOnly ? 1u : 0u));
    // The map holds the field's payload, so id and length are not part of the expected bytes: one
    // flag byte, then the four bytes of the time.
    std::string ts = "\x01";
    ziptest::Put32(ts, static_cast<uint32_t>(h.mtime));
    EXPECT_EQ(e.centralExtra.at(0x5455), ts);
    EXPECT_EQ(e.localExtra.at(0x5455), ts);
    EXPECT_EQ(e.centralExtra.count(0x0001), 0u);

    // The expected MS-DOS time is worked out in the local zone of the machine, as the writer does,
    // so the test does not depend on the zone it runs in.
    std::tm tm{};
    const std::time_t tt = h.mtime;
#ifdef _WIN32
    // A failed conversion is sent to the branch for years before 1980, where the earliest date is
    // expected.
    if (localtime_s(&tm, &tt) != 0) tm.tm_year = 0;
#else
    localtime_r(&tt, &tm);
#endif
    if (tm.tm_year < 80) {
      EXPECT_EQ(e.dosDate, (1 << 5) | 1);
      EXPECT_EQ(e.dosTime, 0);
    } else {
      EXPECT_EQ(e.dosDate, ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
      EXPECT_EQ(e.dosTime, (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    }
    EXPECT_EQ(e.localDate, e.dosDate);
    EXPECT_EQ(e.localTime, e.dosTime);
  }
  // The directory's offset lies 16 bytes into the 22-byte end record, so 6 bytes before the end.
  // After the loop expectOffset points just past the last descriptor.
  EXPECT_EQ(expectOffset, Get(z, z.size() - 6, 4));  // the central directory follows the last entry

  // And our reader reads the same archive back.
  TempFolder dir;
  auto r = ZipReader::Open(dir.Put("a.zip", z));
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Entries().size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const auto& e = r->Entries()[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, in[i].header.name);
    EXPECT_EQ(e.size, in[i].data.size());
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.creator, 3);
    // The times other than 0 are odd seconds, so this holds only if the reader takes the extended
    // timestamp; the MS-DOS field would lose a second.
    EXPECT_EQ(e.unixMtime, in[i].header.mtime);
    EXPECT_FALSE(e.IsDir());
    EXPECT_FALSE(e.IsSymlink());
    EXPECT_EQ(readEntry(*r, i), in[i].data);
  }
}

// Short entries go whole through libdeflate, long ones in blocks through
// zlib; wholeLimit 0 sends everything beyond one block the second way.
struct Mode {
  const char* what;
  size_t wholeLimit;
} const kModes[] = {{"whole", 1 << 20}, {"blocks", 0}};

// Runs each size with random and with text data, in both modes, and compares one thread with
// eight.
TEST(ZipWriter, BlocksJoinIntoOneStream) {
  // Entries cut into blocks at and around the block size; the output must not
  // depend on how many threads compressed it.
  constexpr size_t kBlock = 32 * 1024;
  std::vector<In> in;
  // Empty, a single byte, one byte either side of a block, exact multiples, and sizes with a short
  // last block: the places where cutting into blocks or ending the stream can go wrong.
  for (size_t n : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock, 3 * kBlock + 5, size_t{200000}}) {
    in.push_back({{"r" + std::to_string(n), 0644, 1700000000, n}, randomBytes(n, n)});
    in.push_back({{"t" + std::to_string(n), 0644, 1700000000, n}, textLike(n)});
  }
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.what);
    const std::string one = writeArchive(in, {.threads = 1, .blockSize = kBlock, .wholeLimit = m.wholeLimit});
    const std::string many = writeArchive(in, {.threads = 8, .blockSize = kBlock, .wholeLimit = m.wholeLimit});
    // EXPECT_TRUE instead of EXPECT_EQ, which would print both archives on a mismatch.
    EXPECT_TRUE(one == many);
    const auto a = ziptest::Parse(many);
    ASSERT_EQ(a.entries.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      SCOPED_TRACE(in[i].header.name);
      // Two equal archives could still be equally wrong, so the content is inflated and compared
      // as well.
      EXPECT_EQ(a.entries[i].crc, Crc(in[i].data));
      EXPECT_EQ(a.entries[i].usize, in[i].data.size());
      EXPECT_EQ(ziptest::Inflate(a.entries[i].data), in[i].data);
    }
  }
}

TEST(ZipWriter, StoresWhatDeflateCannotShorten) {
  // Random data goes out as stored blocks at 5 bytes per 64 KiB; text, and
  // random data that repeats itself, are still compressed.
  const std::string random = randomBytes(300000, 5);
  const std::string piece = randomBytes(20000, 6);
  std::string repeated;
  // 15 copies of 20000 bytes. A copy lies 20000 bytes behind the next, within the 32 KiB that
  // Deflate can look back.
  for (int i = 0; i < 15; ++i) repeated += piece;
  // Random first and text second: a writer that judged the entry by its beginning alone would
  // store the text too.
  std::string mixed = randomBytes(100000, 7) + textLike(100000);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.what);
    const auto a = ziptest::Parse(writeArchive({{{"random", 0644, 0, random.size()}, random},
                                                {{"repeated", 0644, 0, repeated.size()}, repeated},
                                                {{"mixed", 0644, 0, mixed.size()}, mixed}},
                                               {.blockSize = 64 * 1024, .wholeLimit = m.wholeLimit}));
    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_GE(a.entries[0].csize, random.size());
    // Allows 5 bytes for each started 32 KiB, twice as many headers as 64 KiB blocks need: 300000
    // / 32768 + 1 = 10, so at most 50 bytes more than the data.
    EXPECT_LE(a.entries[0].csize, random.size() + 5 * (random.size() / 32768 + 1));
    // One copy has to go out in full, about 20000 bytes; the limit of 60000 leaves room for the
    // rest but not for storing the 300000 bytes.
    EXPECT_LT(a.entries[1].csize, 3 * piece.size());
    // The random half keeps its 100000 bytes, so a total below 150000 means the text half shrank
    // to less than half.
    EXPECT_LT(a.entries[2].csize, mixed.size() * 3 / 4);
    EXPECT_EQ(ziptest::Inflate(a.entries[0].data), random);
    EXPECT_EQ(ziptest::Inflate(a.entries[1].data), repeated);
    EXPECT_EQ(ziptest::Inflate(a.entries[2].data), mixed);
  }
}

TEST(ZipWriter, DictionaryCarriesAcrossBlocks) {
  // Random 16 KiB repeated: each block finds its data in the one before.
  std::string data;
  const std::string piece = randomBytes(16 * 1024, 9);
  // 12 pieces of 16 KiB are 192 KiB, or six blocks of 32 KiB.
  for (int i = 0; i < 12; ++i) data += piece;
  const auto a =
      ziptest::Parse(writeArchive({{{"rep", 0644, 0, data.size()}, data}}, {.blockSize = 32 * 1024, .wholeLimit = 0}));
  // Blocks compressed on their own would each hold the random piece once, about 6 * 16 = 96 KiB. A
  // limit of 32 KiB can be met only if later blocks refer back to earlier ones.
  EXPECT_LT(a.entries[0].csize, 2 * piece.size());
  EXPECT_EQ(ziptest::Inflate(a.entries[0].data), data);
}

TEST(ZipWriter, OtherReadersAcceptEveryKindOfEntry) {
  // Whole and in blocks, compressed and stored, empty: unzip and Python's
  // zipfile check every CRC and size.
  const std::string big = textLike(700000) + randomBytes(700000, 11);
  const std::vector<In> in = {{{"empty", 0644, 1700000000, 0}, ""},
                              {{"text", 0644, 1700000000, 50000}, textLike(50000)},
                              {{"random", 0644, 1700000000, 50000}, randomBytes(50000, 10)},
                              {{"big", 0644, 1700000000, big.size()}, big},
                              // A hint too small: the file grew while it was read.
                              {{"grown", 0644, 1700000000, 1000}, big}};
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below it runs on Windows, though it still has to
  // compile there.
  GTEST_SKIP() << "unzip and Python are programs of the build machine, not of Windows";
#endif
  TempFolder dir;
  const std::string path = dir.Put("a.zip", writeArchive(in, {.blockSize = 128 * 1024, .wholeLimit = 1 << 20}));
  // Runs the program in its quiet test mode; an exit code other than 0 means it complained about
  // the archive.
  EXPECT_EQ(std::system(("unzip -tqq " + path).c_str()), 0);
  // testzip returns the name of the first bad entry or None, so the script exits with 0 when
  // nothing is wrong. An archive that zipfile refuses raises an exception, which is a nonzero exit
  // too.
  const std::string py =
      "python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' ";
  EXPECT_EQ(std::system((py + path).c_str()), 0);
}

TEST(ZipWriter, Zip64) {
  // An entry whose expected size needs ZIP64 is announced so in its local
  // header and carries 8-byte sizes in its descriptor.
  const std::string data = textLike(1000);
  // Only the hint says 5 GiB; the data has 1000 bytes. This reaches the ZIP64 layout without
  // writing gigabytes, and shows that the choice falls before the real size is known.
  const std::string z =
      writeArchive({{{"big", 0644, 1700000000, 5ull << 30}, data}, {{"small", 0644, 1700000000, 3}, "abc"}});
  const auto a = ziptest::Parse(z);
  ASSERT_EQ(a.entries.size(), 2u);
  const auto& big = a.entries[0];
  EXPECT_EQ(big.localVersion, 45);
  EXPECT_EQ(big.versionNeeded, 45);
  EXPECT_EQ(big.localCsize32, 0xFFFFFFFFu);
  EXPECT_EQ(big.localUsize32, 0xFFFFFFFFu);
  // Two 8-byte zeros, as the sizes are not known yet when the local header goes out.
  EXPECT_EQ(big.localExtra.at(0x0001), std::string(16, '\0'));
  EXPECT_EQ(big.usize, data.size());
  // The sizes start after the 4-byte signature and the 4-byte CRC: compressed at 8, uncompressed
  // at 16.
  EXPECT_EQ(Get(big.descriptor, 8, 8), big.csize);
  EXPECT_EQ(Get(big.descriptor, 16, 8), big.usize);
  EXPECT_EQ(ziptest::Inflate(big.data), data);
  // ZIP64 is chosen for each entry by itself: the small one after the big one keeps the old
  // layout.
  EXPECT_EQ(a.entries[1].versionNeeded, 20);
  EXPECT_EQ(a.entries[1].localExtra.count(0x0001), 0u);

  TempFolder dir;
  auto r = ZipReader::Open(dir.Put("a.zip", z));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Entries()[0].size, data.size());
  EXPECT_EQ(readEntry(*r, 0), data);
  EXPECT_EQ(readEntry(*r, 1), "abc");
}

TEST(ZipWriter, Zip64EntryCount) {
  // More entries than the 16-bit count holds.
  constexpr size_t kCount = 70000;
  std::string out;
  ZipWriter w([&out](std::span<const char> b) -> Status {
    out.append(b.data(), b.size());
    return {};
  });
  // A named string, because reader keeps a reference to it; a temporary would be gone when the
  // function is called.
  const std::string empty;
  for (size_t i = 0; i < kCount; ++i) ASSERT_TRUE(w.Add({"f" + std::to_string(i), 0644, 1700000000, 0}, reader(empty)));
  ASSERT_TRUE(w.Finish());
  const auto a = ziptest::Parse(out);
  EXPECT_TRUE(a.zip64End);
  // The total count sits 10 bytes into the 22-byte end record, and 0xFFFF there is the marker for
  // the ZIP64 record.
  EXPECT_EQ(Get(out, out.size() - 12, 2), 0xFFFFu);
  TempFolder dir;
  auto r = ZipReader::Open(dir.Put("a.zip", out));
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Entries().size(), kCount);
  // Reading just the capped count would stop at 65535 entries, so the last name proves that the
  // ZIP64 count was used.
  EXPECT_EQ(r->Entries().back().name, "f69999");
}

// Lets the output or the input fail at a chosen moment and expects the original message,
// unchanged, from Add or Finish and again from a later Finish.
TEST(ZipWriter, ReportsErrors) {
  const std::string data = randomBytes(500000, 3);
  struct Case {
    const char* what;
    size_t failWriteAfter;  // writes that succeed before one fails
    bool failRead;
  } cases[] = {{"write fails at once", 0, false}, {"write fails later", 2, false}, {"read fails", 1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t writes = 0;
    ZipWriter w(
        [&](std::span<const char>) -> Status {
          // The old value is compared, so 0 fails the first write and 2 the third. The read case
          // has 1000 here so that no write fails before the read does.
          if (writes++ >= c.failWriteAfter) return Fail("x.kxp: No space left on device");
          return {};
        },
        {.threads = 4, .blockSize = 32 * 1024});
    size_t reads = 0;
    const auto read = [&](std::span<char> buf) -> Result<size_t> {
      // The count is tested and raised only in the read case. This source has no end of its own:
      // without the error on the third call Add would go on reading.
      if (c.failRead && ++reads == 3) return Fail("a: Input/output error");
      const size_t n = std::min<size_t>(buf.size(), 1000);
      std::memset(buf.data(), 'a', n);
      return n;
    };
    const std::string want = c.failRead ? "a: Input/output error" : "x.kxp: No space left on device";
    Status st;
    // Compression runs ahead of the output, so a write error may show only in a later Add. The
    // loop stops at the first failure and allows 20 entries for it to appear.
    for (int i = 0; i < 20 && st; ++i) {
      auto src = reader(data);
      st = c.failRead ? w.Add({"e", 0644, 0, 0}, read) : w.Add({"e" + std::to_string(i), 0644, 0, 0}, src);
    }
    // If each Add went through, the error has to come out of Finish at the latest.
    if (st) st = w.Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), want);
    // Once broken, the writer stays broken with the same error.
    auto again = w.Finish();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), want);
  }
}

// A stored entry "abc" whose central record keeps its sizes and offset in a
// ZIP64 extra field (or claims to), behind `prefix`.
std::string zip64Fields(bool withExtra) {
  std::string z;
  ziptest::Put32(z, 0x04034b50);
  // Version, flags, method 0 for stored, time and date; 0x21 is (1 << 5) | 1, the earliest date.
  for (uint64_t v : {20, 0, 0, 0, 0x21}) ziptest::Put16(z, v);
  ziptest::Put32(z, Crc("abc"));
  ziptest::Put32(z, 3);
  ziptest::Put32(z, 3);
  // Name length 1, and no extra field in the local header: only the central record uses ZIP64
  // here.
  ziptest::Put16(z, 1);
  ziptest::Put16(z, 0);
  z += "f";
  z += "abc";
  std::string cd;
  ziptest::Put32(cd, 0x02014b50);
  for (uint64_t v : {(3 << 8) | 45, 45, 0, 0, 0, 0x21}) ziptest::Put16(cd, v);
  ziptest::Put32(cd, Crc("abc"));
  // These two and the offset below are markers that mean nothing without the extra field. With
  // withExtra false the archive is therefore contradictory, as OpenErrors expects.
  ziptest::Put32(cd, 0xFFFFFFFF);
  ziptest::Put32(cd, 0xFFFFFFFF);
  // Lengths of name, extra and comment, then disk and internal attributes. 28 is the 4-byte field
  // header plus three 8-byte values and must match what is appended below.
  for (uint64_t v : {1, withExtra ? 28 : 0, 0, 0, 0}) ziptest::Put16(cd, v);
  ziptest::Put32(cd, 0100644u << 16);
  ziptest::Put32(cd, 0xFFFFFFFF);
  cd += "f";
  if (withExtra) {
    ziptest::Put16(cd, 0x0001);
    ziptest::Put16(cd, 24);
    ziptest::Put64(cd, 3);  // size
    ziptest::Put64(cd, 3);  // compressed size
    ziptest::Put64(cd, 0);  // offset
  }
  // Taken before the central record is appended, when the size of z is still the place where the
  // directory will start.
  const size_t cdOffset = z.size();
  z += cd;
  ziptest::Put32(z, 0x06054b50);
  // Both disk numbers are 0 and both counts 1, a single archive with one entry.
  for (uint64_t v : {0, 0, 1, 1}) ziptest::Put16(z, v);
  ziptest::Put32(z, cd.size());
  ziptest::Put32(z, cdOffset);
  ziptest::Put16(z, 0);
  return z;
}

// Each case damages one thing, and the message must be the path followed by exactly the given
// reason.
TEST(ZipReader, OpenErrors) {
  TempFolder dir;
  const std::string good = writeArchive({{{"a", 0644, 0, 1}, "a"}});
  std::string multiDisk = good;
  multiDisk[multiDisk.size() - 18] = 1;  // the central directory's disk
  std::string cdBeyond = good;
  // Sets the second byte of the 4-byte offset, which makes it at least 0x7F00 = 32512, far beyond
  // this archive of one byte of content.
  cdBeyond[cdBeyond.size() - 5] = 0x7F;  // its offset
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    const char* reason;
  } cases[] = {
      {"missing.kxp", std::nullopt, "No such file"},
      {"text.kxp", "this is not an archive, just text", "Not a zip archive"},
      {"empty.kxp", "", "Not a zip archive"},
      {"cut.kxp", good.substr(0, good.size() - 1), "Not a zip archive"},
      {"multidisk.kxp", multiDisk, "Multi-disk zip archives not supported"},
      {"cdbeyond.kxp", cdBeyond, "Zip archive inconsistent"},
      {"nozip64extra.kxp", zip64Fields(false), "Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    // Without content the file is not created, only its path is formed.
    const std::string path = c.content ? dir.Put(c.name, *c.content) : dir.path() + "/" + c.name;
    auto r = ZipReader::Open(path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), path + ": " + c.reason);
  }
  // Neither a folder nor a FIFO is read, and the FIFO does not block.
  auto folder = ZipReader::Open(dir.path());
  ASSERT_FALSE(folder);
#ifdef _WIN32
  // The wording is different on Windows, so each platform has its own expected text.
  EXPECT_EQ(folder.error().Text(), dir.path() + ": is a directory");
#else
  EXPECT_EQ(folder.error().Text(), dir.path() + ": Is a directory");
  const std::string fifo = dir.path() + "/fifo.kxp";
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a reader that
  // opened it the ordinary way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = ZipReader::Open(fifo);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), fifo + ": Not a zip archive");
#endif
}

TEST(ZipReader, FindsTheDirectory) {
  // Behind a comment, and through ZIP64 fields.
  TempFolder dir;
  std::string commented = writeArchive({{{"a", 0644, 0, 1}, "a"}});
  // The low byte of the comment length, the last field of the end record. It must equal the five
  // bytes of "hello" appended next, or the record would no longer reach to the end of the file.
  commented[commented.size() - 2] = 5;
  commented += "hello";
  const std::string z64 = zip64Fields(true);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"commented", commented}, {"zip64", z64}}) {
    auto r = ZipReader::Open(dir.Put(name, bytes));
    ASSERT_TRUE(r) << name << ": " << r.error().Text();
    ASSERT_EQ(r->Entries().size(), 1u);
    // "abc" comes out only if sizes and offset were taken from the ZIP64 field, as the 32-bit
    // fields hold just markers.
    EXPECT_EQ(readEntry(*r, 0), name == "zip64" ? "abc" : "a");
  }
}

// One archive holds an entry for each kind of fault, with intact ones in between, so a failed
// entry must not spoil those after it. readEntry's index is the position in the Build list.
TEST(ZipReader, EntryErrors) {
  // Entries up to 1 MiB are inflated whole, larger ones streamed: both ways
  // find the same faults.
  TempFolder dir;
  // "bzip2 data" as bzip2 (method 12): other readers could read it, the download
  // manager cannot, so no package may rely on it.
  static const char kBzip2[] =
      "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\x06\xe9\x92\x89\x00\x00\x02\x19\x80\x40\x00\x10\x00\x34\x20\x44"
      "\x10\x20\x00\x31\x06\x4c\x41\x00\xc9\xea\x53\xe6\x90\x61\xe2\xee\x48\xa7\x0a\x12\x00\xdd\x32\x51\x20";
  // With the random quarter added the entries have 12500 bytes and 3.75 MiB, one on each side of
  // the 1 MiB limit.
  for (size_t n : {size_t{10000}, size_t{3} << 20}) {
    SCOPED_TRACE(n);
    const std::string good = textLike(n) + randomBytes(n / 4, n);
    // Half of the content. Together with a matching CRC it leaves the length as the only thing
    // that is wrong.
    const std::string less = good.substr(0, good.size() / 2);
    const std::string deflated = ziptest::Deflate(good);
    const auto z = ziptest::Build({
        {.name = "stored", .data = good, .method = 0},
        {.name = "shrunk", .data = "xxxx", .method = 1},
        {.name = "badcrc", .data = good, .crc = Crc(good) ^ 1},
        {.name = "garbage", .data = good, .payload = "\xff\xff\xff\xff\xff\xff"},
        {.name = "ok", .data = good},
        // Declared sizes that the data does not match, with CRCs that do.
        {.name = "longer", .data = less, .crc = Crc(good), .payload = deflated},
        {.name = "shorter", .data = good, .crc = Crc(less), .payload = ziptest::Deflate(less)},
        {.name = "bzip2", .data = "bzip2 data", .method = 12, .payload = std::string(kBzip2, sizeof kBzip2 - 1)},
        {.name = "encrypted", .data = good, .flags = 1},
        {.name = "storedlonger", .data = less, .method = 0, .crc = Crc(good), .payload = good},
        {.name = "cut", .data = good, .payload = deflated.substr(0, deflated.size() / 2)},
    });
    auto r = ZipReader::Open(dir.Put("a.zip", z));
    ASSERT_TRUE(r) << r.error().Text();
    const bool whole = n < (1 << 20);
    EXPECT_EQ(readEntry(*r, 0), good);
    EXPECT_EQ(readEntry(*r, 1), "<open: shrunk: Compression method not supported>");
    // The entry opens without complaint: the CRC can be judged only once the data has been read.
    EXPECT_EQ(readEntry(*r, 2), "<read: badcrc: CRC error>");
    EXPECT_EQ(readEntry(*r, 3), "<read: garbage: Zlib error: data error>");
    EXPECT_EQ(readEntry(*r, 4), good);
    EXPECT_EQ(readEntry(*r, 5), "<read: longer: Zip archive inconsistent>");
    EXPECT_EQ(readEntry(*r, 6), "<read: shorter: Zip archive inconsistent>");
    EXPECT_EQ(readEntry(*r, 7), "<open: bzip2: Compression method not supported>");
    EXPECT_EQ(readEntry(*r, 8), "<open: encrypted: No password provided>");
    EXPECT_EQ(readEntry(*r, 9), "<read: storedlonger: Zip archive inconsistent>");
    // The one fault whose text depends on the path: inflating in one go reports a stream that does
    // not end as a data error, while the streaming way notices that its input ran out.
    EXPECT_EQ(readEntry(*r, 10), whole ? "<read: cut: Zlib error: data error>" : "<read: cut: Premature end of file>");
  }
  // Data that would lie beyond the end of the file.
  std::string z = ziptest::Build({{.name = "a", .data = "abc", .method = 0}});
  z[18] = 0x10;  // compressed size in the local header: the central one counts
  // Steps back over the end record, the one-byte name and the fixed part to the start of the
  // central record; 20 bytes in is the compressed size. 0x7F claims 127 bytes for an entry of 3.
  z[z.size() - 22 - 1 - 46 + 20] = 0x7F;
  auto r = ZipReader::Open(dir.Put("b.zip", z));
  // Opening the archive succeeds; the bad size is noticed only when this entry is opened.
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(readEntry(*r, 0), "<open: a: Zip archive inconsistent>");
}

// Four threads read different entries through one shared ZipReader, each with its own entry
// reader.
TEST(ZipReader, EntriesOnSeveralThreads) {
  std::vector<In> in;
  for (int i = 0; i < 16; ++i) {
    // From empty up to 2250000 bytes, plus a third of random data, so both the whole and the
    // streamed way run side by side.
    const size_t n = static_cast<size_t>(i) * 150000;
    in.push_back({{"f" + std::to_string(i), 0644, 0, n}, textLike(n) + randomBytes(n / 3, i)});
  }
  TempFolder dir;
  auto r = ZipReader::Open(dir.Put("a.zip", writeArchive(in)));
  ASSERT_TRUE(r) << r.error().Text();
  // Sized before the threads start: each writes only its own elements and the vector never moves,
  // so no lock is needed.
  std::vector<std::string> got(in.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread 1 takes entries 1, 5, 9 and 13, so no two threads touch the same index.
      for (size_t i = t; i < in.size(); i += 4) got[i] = readEntry(*r, i);
    });
  }
  // The results may be read only after all threads have been joined.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(got[i] == in[i].data) << in[i].header.name;
}

TEST(ZipReader, ForEachEntryFailsAsALoopInOrder) {
  // Enough data for several threads; of two bad entries the earlier one's
  // error counts, however the threads came upon them.
  const std::string text = textLike(700000);
  std::vector<ziptest::RawEntry> raw;
  for (int i = 0; i < 40; ++i) raw.push_back({.name = "f" + std::to_string(i), .data = text});
  // Both archives have this bad entry; it takes effect only when its index is passed in.
  raw[33].method = 12;
  TempFolder dir;
  const std::string good = dir.Put("good.zip", ziptest::Build(raw));
  // Changed after good.zip was built, so the CRC error is in bad.zip alone.
  raw[17].crc = Crc(text) ^ 1;
  const std::string bad = dir.Put("bad.zip", ziptest::Build(raw));
  std::vector<size_t> indices(40);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  // Leaves out 33, so that 39 entries remain and the good archive passes without error.
  indices.erase(indices.begin() + 33);

  for (const std::string& path : {good, bad}) {
    auto r = ZipReader::Open(path);
    ASSERT_TRUE(r) << r.error().Text();
    // The callback may run on several threads at once, hence atomics for the counters; got and buf
    // are local to each call.
    std::vector<std::atomic<int>> seen(40);
    std::atomic<int> wrong{0};
    const auto use = [&](size_t i, ZipReader::EntryReader& e) -> Status {
      std::string got;
      char buf[1 << 16];
      for (;;) {
        auto n = e.Read(buf);
        // Hands the read error on, which is how the CRC error of f17 gets out of the callback and
        // into the result of ForEachEntry.
        if (!n) return Fail(n.error());
        if (*n == 0) break;
        got.append(buf, *n);
      }
      if (got != text) ++wrong;
      ++seen[i];
      return {};
    };
    // The threads meet the entries in a different order from run to run; repeating makes a result
    // that depends on timing more likely to show.
    for (int round = 0; round < 5; ++round) {
      auto st = r->ForEachEntry(indices, use);
      if (path == good) {
        EXPECT_TRUE(st) << st.error().Text();
      } else {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Text(), "f17: CRC error");
      }
    }
    // With all of f33 among them: its open fails, and nothing before it does.
    auto all = indices;
    // Appended at the end, so order here means the order of the list and not of the entry numbers.
    // In the bad archive f17 still comes first and its error wins.
    all.push_back(33);
    auto st = r->ForEachEntry(all, use);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), path == good ? "f33: Compression method not supported" : "f17: CRC error");
    EXPECT_EQ(wrong, 0);
    if (path == good) {
      // Five rounds and the run with f33 make 6 calls for each good entry, as those ahead of the
      // failing one must still be handled. f33 never reaches the callback. The bad archive is not
      // counted, since the number of entries begun before the error depends on timing.
      for (size_t i = 0; i < 40; ++i) EXPECT_EQ(seen[i], i == 33 ? 0 : 6) << i;
    }
  }
}

// An entry is a folder or a link by its name and attributes, and the creator decides which
// attributes count: Unix mode in the upper 16 bits for 3, the MS-DOS folder bit 0x10 for 0.
TEST(ZipEntry, Kinds) {
  struct Case {
    std::string name;
    uint8_t creator;
    uint32_t attrs;
    bool dir, link;
  } cases[] = {
      {"a/", 3, 0100644u << 16, true, false},  // the name decides
      {"a", 3, 040755u << 16, true, false},   {"a", 0, 0x10, true, false},
      {"a", 3, 0x10, false, false},  // Unix creator: MS-DOS bits do not count
      {"a", 3, 0120777u << 16, false, true},  {"a", 0, 0120777u << 16, false, false},
      {"a", 3, 0100644u << 16, false, false},
  };
  for (const auto& c : cases) {
    ZipEntry e;
    e.name = c.name;
    e.creator = c.creator;
    e.externalAttrs = c.attrs;
    // The creator is converted to int because a uint8_t would be printed as a character;
    // attributes are shown in octal, like the modes in the table.
    EXPECT_EQ(e.IsDir(), c.dir) << c.name << " " << int(c.creator) << " " << std::oct << c.attrs;
    EXPECT_EQ(e.IsSymlink(), c.link) << c.name << " " << int(c.creator) << " " << std::oct << c.attrs;
  }
}

}  // namespace
}  // namespace platform
