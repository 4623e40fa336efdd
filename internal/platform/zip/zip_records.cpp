/*
 * Encodes the fixed records of a ZIP archive as byte strings, field by field and low byte first,
 * through the put helpers. FileEntry turns a file's header into an Entry; LocalHeader,
 * DataDescriptor and CentralHeader then read that Entry. The caller has to fill in offset, crc,
 * csize and usize before it asks for the descriptor or the central record, and must not change
 * zip64 in between, since the local header and the descriptor have to agree on it.
 */
#include "internal/platform/zip/zip_records.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "internal/platform/text/text.h"
#include "internal/platform/zip/zip.h"

namespace platform::zipwrite {

namespace {

// Keeps the low 16 bits and drops the rest without notice, so callers cap or check larger values
// first. 0x5455 becomes the bytes 55 54.
void put16(std::string& b, uint64_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, uint64_t v) {
  put16(b, v & 0xFFFF);
  put16(b, (v >> 16) & 0xFFFF);
}
void put64(std::string& b, uint64_t v) {
  put32(b, v & 0xFFFFFFFFu);
  put32(b, v >> 32);
}

// The cast matters where char is signed: byte 0xE9 would be negative there and pass as less than
// 0x80.
bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bit 11 promises UTF-8; on a name in some other encoding readers refuse the
// archive (libzip and Python's zipfile do), so such a name goes unflagged.
uint16_t nameFlags(const std::string& name) { return !isAscii(name) && ValidUTF8(name) ? kFlagUTF8 : 0; }

}  // namespace

DosTime ToDosTime(int64_t mtime) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(mtime);
#ifdef _WIN32
  const bool local = localtime_s(&tm, &t) == 0;  // fails before 1970
#else
  const bool local = localtime_r(&t, &tm) != nullptr;
#endif
  // tm_year counts from 1900, so 80 is 1980. The date field has no zero month or day, hence 1 for
  // both.
  if (!local || tm.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01, the earliest
  // The year has seven bits, so 1980 + 127 = 2107 is the last; 29 stands for second 58.
  if (tm.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  DosTime d;
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits: 13:25:57
  // gives 13, 25 and 28, which is 0x6B3C.
  d.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  d.date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return d;
}

Entry FileEntry(const ZipFileHeader& h, bool zip64) {
  Entry e;
  e.name = h.name;
  e.flags = kFlagDescriptor | nameFlags(h.name);
  e.dos = ToDosTime(h.mtime);
  // Clamped, as a plain cast would wrap: 1 << 40 would turn into 0 instead of the largest 32-bit
  // time.
  e.mtime32 = static_cast<int32_t>(
      std::clamp<int64_t>(h.mtime, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  // The Unix mode sits in the upper 16 bits, the MS-DOS attributes in the low byte. The mask drops
  // type bits from h.mode, so the entry stays a regular file: 0444 gives 0100444 << 16 with the
  // read-only bit.
  e.external = ((kUnixRegular | (h.mode & 07777)) << 16) | ((h.mode & 0200) == 0 ? kDosReadOnly : 0);
  e.zip64 = zip64;
  return e;
}

std::string Zip64Extra(std::initializer_list<uint64_t> values) {
  std::string b;
  put16(b, kExtraZip64);
  put16(b, 8 * values.size());
  for (uint64_t v : values) put64(b, v);
  return b;
}

std::string TimestampExtra(int32_t mtime) {
  std::string b;
  put16(b, kExtraTimestamp);
  // One flag byte and four bytes of time; with id and length the field takes 9 bytes.
  put16(b, 5);
  b += '\x01';  // modification time present
  put32(b, static_cast<uint32_t>(mtime));
  return b;
}

std::string LocalHeader(const Entry& e) {
  // Sizes follow in the descriptor; the ZIP64 field only announces them.
  const std::string extra = (e.zip64 ? Zip64Extra({0, 0}) : std::string()) + TimestampExtra(e.mtime32);
  std::string b;
  put32(b, kSigLocal);
  put16(b, e.zip64 ? kVersion45 : kVersion20);
  put16(b, e.flags);
  put16(b, kMethodDeflate);
  put16(b, e.dos.time);
  put16(b, e.dos.date);
  put32(b, 0);  // CRC
  // All ones send a reader to the ZIP64 field; zero leaves the value to the descriptor.
  put32(b, e.zip64 ? 0xFFFFFFFFu : 0);
  put32(b, e.zip64 ? 0xFFFFFFFFu : 0);
  // Names must not exceed kMaxName, the most this length field can express.
  put16(b, e.name.size());
  put16(b, extra.size());
  b += e.name;
  b += extra;
  return b;
}

std::string DataDescriptor(const Entry& e) {
  std::string b;
  put32(b, kSigDescriptor);
  put32(b, e.crc);
  // The width follows the flag and not the sizes, because a reader knows it only from the local
  // header: 24 bytes with ZIP64, 16 without.
  if (e.zip64) {
    put64(b, e.csize);
    put64(b, e.usize);
  } else {
    put32(b, e.csize);
    put32(b, e.usize);
  }
  return b;
}

std::string CentralHeader(const Entry& e) {
  // One large size moves both into the extra field, and an entry announced as ZIP64 stays so even
  // when it turned out small.
  const bool sizes64 = e.zip64 || e.csize > kMax32 || e.usize > kMax32;
  const bool offset64 = e.offset > kMax32;
  std::string extra;
  if (sizes64 && offset64) {
    // The extra field wants usize before csize, the reverse of the fixed fields below.
    extra = Zip64Extra({e.usize, e.csize, e.offset});
  } else if (sizes64) {
    extra = Zip64Extra({e.usize, e.csize});
  } else if (offset64) {
    extra = Zip64Extra({e.offset});
  }
  extra += TimestampExtra(e.mtime32);
  const uint16_t version = sizes64 || offset64 ? kVersion45 : kVersion20;
  std::string b;
  put32(b, kSigCentral);
  put16(b, (kCreatorUnix << 8) | version);
  put16(b, version);
  put16(b, e.flags);
  put16(b, kMethodDeflate);
  put16(b, e.dos.time);
  put16(b, e.dos.date);
  put32(b, e.crc);
  put32(b, sizes64 ? 0xFFFFFFFFu : e.csize);
  put32(b, sizes64 ? 0xFFFFFFFFu : e.usize);
  put16(b, e.name.size());
  put16(b, extra.size());
  put16(b, 0);  // comment
  put16(b, 0);  // disk
  put16(b, 0);  // internal attributes
  put32(b, e.external);
  put32(b, offset64 ? 0xFFFFFFFFu : e.offset);
  b += e.name;
  b += extra;
  return b;
}

std::string EndRecords(uint64_t count, uint64_t cdOffset, uint64_t cdSize) {
  std::string b;
  if (count > kMax16 || cdSize > kMax32 || cdOffset > kMax32) {
    put32(b, kSigEnd64);
    // Counts what follows this field: two 2-byte versions, two 4-byte disks and four 8-byte
    // values, 4 + 8 + 32 = 44.
    put64(b, 44);  // size of the rest of this record
    put16(b, (kCreatorUnix << 8) | kVersion45);
    put16(b, kVersion45);
    put32(b, 0);  // this disk
    put32(b, 0);  // the central directory's disk
    put64(b, count);
    put64(b, count);
    put64(b, cdSize);
    put64(b, cdOffset);
    put32(b, kSigLocator64);
    put32(b, 0);
    put64(b, cdOffset + cdSize);  // where the ZIP64 end record starts
    put32(b, 1);                  // disks
  }
  put32(b, kSigEnd);
  put16(b, 0);
  put16(b, 0);
  // Each field is capped by itself, so one that fits keeps its real value beside a marker: 70000
  // entries give 0xFFFF while a small size stays readable.
  put16(b, std::min<uint64_t>(count, 0xFFFF));
  put16(b, std::min<uint64_t>(count, 0xFFFF));
  // Size goes before offset here, the reverse of the parameter order.
  put32(b, std::min<uint64_t>(cdSize, 0xFFFFFFFFu));
  put32(b, std::min<uint64_t>(cdOffset, 0xFFFFFFFFu));
  put16(b, 0);  // comment
  return b;
}

}  // namespace platform::zipwrite
