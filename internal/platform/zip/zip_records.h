#pragma once
// The writer's records (PKWARE APPNOTE), encoded without any state beyond
// their arguments, so each can be checked byte for byte. Internal to the ZIP
// writer.

#include <cstdint>
#include <initializer_list>
#include <string>

namespace platform {
struct ZipFileHeader;
}

namespace platform::zipwrite {

constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigDescriptor = 0x08074b50;
constexpr uint32_t kSigEnd = 0x06054b50;
constexpr uint32_t kSigEnd64 = 0x06064b50;
constexpr uint32_t kSigLocator64 = 0x07064b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUTF8 = 0x0800;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;  // ZIP64
constexpr uint16_t kCreatorUnix = 3;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTimestamp = 0x5455;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDir = 0040000;
constexpr uint32_t kUnixLink = 0120000;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDir = 0x10;
// Larger values do not fit: 0xFFFFFFFF and 0xFFFF mean "see the ZIP64 record".
constexpr uint64_t kMax32 = 0xFFFFFFFEu;
constexpr uint64_t kMax16 = 0xFFFEu;
// The longest name a record can hold.
constexpr size_t kMaxName = 0xFFFF;

struct DosTime {
  uint16_t time = 0, date = 0;
};

// The MS-DOS date and time of mtime in local time, clamped to the format's
// range (1980-01-01 to 2107-12-31 23:59:58).
[[nodiscard]] DosTime ToDosTime(int64_t mtime);

// What the records say about one entry. The fields after zip64 are known
// once its data is written.
struct Entry {
  std::string name;
  uint16_t flags = 0;
  DosTime dos;
  int32_t mtime32 = 0;  // the Unix time of the extended timestamp
  uint32_t external = 0;
  bool zip64 = false;  // announced in the local header
  uint64_t offset = 0, csize = 0, usize = 0;
  uint32_t crc = 0;
};

// The entry of a regular file (Deflate with a data descriptor): the UTF-8
// flag for non-ASCII names that are valid UTF-8, the time clamped to the
// 32-bit range, Unix mode bits and MS-DOS read-only without owner write.
[[nodiscard]] Entry FileEntry(const ZipFileHeader& h, bool zip64);

// A ZIP64 extra field (0x0001) holding the given 8-byte values.
[[nodiscard]] std::string Zip64Extra(std::initializer_list<uint64_t> values);
// The extended timestamp extra field (0x5455) with the modification time.
[[nodiscard]] std::string TimestampExtra(int32_t mtime);

// The local header; CRC and sizes follow in the data descriptor.
[[nodiscard]] std::string LocalHeader(const Entry& e);
// The data descriptor after the entry's data, with 8-byte sizes for ZIP64.
[[nodiscard]] std::string DataDescriptor(const Entry& e);
// The entry's record in the central directory.
[[nodiscard]] std::string CentralHeader(const Entry& e);
// What follows the central directory: the ZIP64 end record and its locator
// when count, size or offset need them (the end record then starts at
// cdOffset + cdSize), then the end record.
[[nodiscard]] std::string EndRecords(uint64_t count, uint64_t cdOffset, uint64_t cdSize);

}  // namespace platform::zipwrite
