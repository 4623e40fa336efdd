#pragma once
// Test support: builds raw ZIP archives byte by byte (hostile ones included)
// and takes archives apart without the reader, so tests can check the bytes that
// the writer produces and feed the reader what no writer of ours would make.
// Header-only; used by tests alone.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/zip/zip.h"

namespace platform::ziptest {

inline void Put16(std::string& b, uint64_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, uint64_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, (v >> 16) & 0xFFFF);
}
inline void Put64(std::string& b, uint64_t v) {
  Put32(b, v & 0xFFFFFFFFu);
  Put32(b, v >> 32);
}
inline uint64_t Get(std::string_view b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

inline uint32_t Crc(std::string_view s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Raw Deflate of s (no zlib or gzip wrapper).
inline std::string Deflate(std::string_view s) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, s.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

// Inflates a raw Deflate stream; nullopt when it is damaged or incomplete.
inline std::optional<std::string> Inflate(std::string_view s) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  std::string out;
  char buf[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  int ret = Z_OK;
  while (ret == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    ret = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (ret == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (ret != Z_STREAM_END || zs.avail_in != 0) return std::nullopt;
  return out;
}

struct RawEntry {
  std::string name = {};
  std::string data = {};  // uncompressed
  uint16_t method = 8;    // 8 deflates data; any other stores it as it is
  uint8_t creator = 3;    // Unix
  uint32_t externalAttrs = 0100644u << 16;
  std::optional<uint32_t> crc = std::nullopt;  // to store a wrong one
  uint16_t flags = 0;
  std::optional<std::string> payload = std::nullopt;  // stored in place of the encoded data
  // Declared in place of data.size(); ZIP64 fields in the central directory
  // beyond 32 bits.
  std::optional<uint64_t> size = std::nullopt;
};

// Raw Deflate of n zeros, made cheaply: one fully flushed block of 1 MiB of
// zeros compresses the same every time, so it is repeated. Its CRC is
// ZerosCrc(n).
inline std::string DeflatedZeros(uint64_t n) {
  constexpr size_t kBlock = 1 << 20;
  const std::string zeros(kBlock, '\0');
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string buf(deflateBound(&zs, kBlock) + 64, '\0');
  const auto step = [&](size_t len, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    deflate(&zs, flush);
    return buf.substr(0, buf.size() - zs.avail_out);
  };
  std::string out;
  uint64_t left = n;
  if (left > kBlock) {
    out = step(kBlock, Z_FULL_FLUSH);
    left -= kBlock;
    if (left > kBlock) {
      // After the first flush the history is empty for every block alike.
      const std::string block = step(kBlock, Z_FULL_FLUSH);
      for (; left > kBlock; left -= kBlock) out += block;
    }
  }
  out += step(static_cast<size_t>(left), Z_FINISH);
  deflateEnd(&zs);
  return out;
}
inline uint32_t ZerosCrc(uint64_t n) {
  const std::string zeros(1 << 20, '\0');
  uLong crc = 0;
  for (; n > 0; n -= std::min<uint64_t>(n, zeros.size())) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()),
                static_cast<uInt>(std::min<uint64_t>(n, zeros.size())));
  }
  return static_cast<uint32_t>(crc);
}

// A complete archive with sizes in the local headers, no data descriptors.
inline std::string Build(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const std::string payload = e.payload ? *e.payload : e.method == 8 ? Deflate(e.data) : e.data;
    const uint32_t crc = e.crc.value_or(Crc(e.data));
    const uint64_t size = e.size.value_or(e.data.size());
    const bool zip64 = size >= 0xFFFFFFFFu;
    const uint64_t offset = out.size();
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, 0);
    Put16(out, (1 << 5) | 1);
    Put32(out, crc);
    Put32(out, payload.size());
    Put32(out, zip64 ? 0xFFFFFFFFu : size);
    Put16(out, e.name.size());
    Put16(out, 0);
    out += e.name;
    out += payload;

    Put32(central, 0x02014b50);
    Put16(central, (e.creator << 8) | 20);
    Put16(central, 20);
    Put16(central, e.flags);
    Put16(central, e.method);
    Put16(central, 0);
    Put16(central, (1 << 5) | 1);
    Put32(central, crc);
    Put32(central, payload.size());
    Put32(central, zip64 ? 0xFFFFFFFFu : size);
    Put16(central, e.name.size());
    Put16(central, zip64 ? 12 : 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, e.externalAttrs);
    Put32(central, offset);
    central += e.name;
    if (zip64) {
      Put16(central, 0x0001);
      Put16(central, 8);
      Put64(central, size);
    }
  }
  const uint64_t cdOffset = out.size();
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, entries.size());
  Put16(out, entries.size());
  Put32(out, central.size());
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

// One entry as found in the central directory and its local header.
struct Parsed {
  std::string name = {};
  uint16_t madeBy = 0, versionNeeded = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
  uint32_t crc = 0, externalAttrs = 0;
  uint64_t csize = 0, usize = 0, offset = 0;  // ZIP64 values resolved
  std::map<uint16_t, std::string> centralExtra, localExtra;
  uint16_t localVersion = 0, localFlags = 0, localMethod = 0, localTime = 0, localDate = 0;
  uint32_t localCrc = 0, localCsize32 = 0, localUsize32 = 0;
  std::string data;        // the stored (compressed) bytes
  std::string descriptor;  // the data descriptor, signature included
};

struct ParsedArchive {
  std::vector<Parsed> entries;
  bool zip64End = false;
  uint64_t endOffset = 0;  // where the central directory ends
};

inline std::map<uint16_t, std::string> ParseExtra(std::string_view b) {
  std::map<uint16_t, std::string> m;
  size_t i = 0;
  while (i + 4 <= b.size()) {
    const auto id = static_cast<uint16_t>(Get(b, i, 2));
    const auto len = static_cast<size_t>(Get(b, i + 2, 2));
    m[id] = std::string(b.substr(i + 4, len));
    i += 4 + len;
  }
  return m;
}

// Takes apart an archive with no comment, as the writer makes them. Throws
// std::out_of_range when the bytes are too short for what they claim.
inline ParsedArchive Parse(std::string_view z) {
  ParsedArchive a;
  const size_t eocd = z.size() - 22;
  if (Get(z, eocd, 4) != 0x06054b50) throw std::out_of_range("no end record");
  uint64_t count = Get(z, eocd + 10, 2), cdSize = Get(z, eocd + 12, 4), cdOffset = Get(z, eocd + 16, 4);
  if (eocd >= 20 && Get(z, eocd - 20, 4) == 0x07064b50) {
    a.zip64End = true;
    const size_t e64 = Get(z, eocd - 20 + 8, 8);
    if (Get(z, e64, 4) != 0x06064b50) throw std::out_of_range("no ZIP64 end record");
    count = Get(z, e64 + 32, 8);
    cdSize = Get(z, e64 + 40, 8);
    cdOffset = Get(z, e64 + 48, 8);
  }
  a.endOffset = cdOffset + cdSize;
  size_t p = cdOffset;
  for (uint64_t k = 0; k < count; ++k) {
    if (Get(z, p, 4) != 0x02014b50) throw std::out_of_range("no central header");
    Parsed e;
    e.madeBy = static_cast<uint16_t>(Get(z, p + 4, 2));
    e.versionNeeded = static_cast<uint16_t>(Get(z, p + 6, 2));
    e.flags = static_cast<uint16_t>(Get(z, p + 8, 2));
    e.method = static_cast<uint16_t>(Get(z, p + 10, 2));
    e.dosTime = static_cast<uint16_t>(Get(z, p + 12, 2));
    e.dosDate = static_cast<uint16_t>(Get(z, p + 14, 2));
    e.crc = static_cast<uint32_t>(Get(z, p + 16, 4));
    e.csize = Get(z, p + 20, 4);
    e.usize = Get(z, p + 24, 4);
    const size_t nameLen = Get(z, p + 28, 2), extraLen = Get(z, p + 30, 2), commentLen = Get(z, p + 32, 2);
    e.externalAttrs = static_cast<uint32_t>(Get(z, p + 38, 4));
    e.offset = Get(z, p + 42, 4);
    e.name = std::string(z.substr(p + 46, nameLen));
    e.centralExtra = ParseExtra(z.substr(p + 46 + nameLen, extraLen));
    if (auto it = e.centralExtra.find(0x0001); it != e.centralExtra.end()) {
      size_t q = 0;
      if (e.usize == 0xFFFFFFFFu) e.usize = Get(it->second, (q += 8) - 8, 8);
      if (e.csize == 0xFFFFFFFFu) e.csize = Get(it->second, (q += 8) - 8, 8);
      if (e.offset == 0xFFFFFFFFu) e.offset = Get(it->second, (q += 8) - 8, 8);
    }
    p += 46 + nameLen + extraLen + commentLen;

    const size_t l = e.offset;
    if (Get(z, l, 4) != 0x04034b50) throw std::out_of_range("no local header");
    e.localVersion = static_cast<uint16_t>(Get(z, l + 4, 2));
    e.localFlags = static_cast<uint16_t>(Get(z, l + 6, 2));
    e.localMethod = static_cast<uint16_t>(Get(z, l + 8, 2));
    e.localTime = static_cast<uint16_t>(Get(z, l + 10, 2));
    e.localDate = static_cast<uint16_t>(Get(z, l + 12, 2));
    e.localCrc = static_cast<uint32_t>(Get(z, l + 14, 4));
    e.localCsize32 = static_cast<uint32_t>(Get(z, l + 18, 4));
    e.localUsize32 = static_cast<uint32_t>(Get(z, l + 22, 4));
    const size_t lName = Get(z, l + 26, 2), lExtra = Get(z, l + 28, 2);
    if (z.substr(l + 30, lName) != e.name) throw std::out_of_range("local name differs");
    e.localExtra = ParseExtra(z.substr(l + 30 + lName, lExtra));
    const size_t dataAt = l + 30 + lName + lExtra;
    e.data = std::string(z.substr(dataAt, e.csize));
    if (e.localFlags & 0x0008) {
      const size_t descLen = e.localExtra.count(0x0001) ? 24 : 16;
      e.descriptor = std::string(z.substr(dataAt + e.csize, descLen));
    }
    a.entries.push_back(std::move(e));
  }
  return a;
}

// The names in a package, in archive order; a package that does not open
// fails the test and gives none.
inline std::vector<std::string> Names(const std::string& package) {
  auto r = ZipReader::Open(package);
  EXPECT_TRUE(r) << r.error().Text();
  std::vector<std::string> names;
  if (r) {
    for (const auto& e : r->Entries()) names.push_back(e.name);
  }
  return names;
}

}  // namespace platform::ziptest
