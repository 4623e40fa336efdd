/*
 * Lists the entries of a ZIP archive once, when it is opened, and then streams single entries out
 * through libzip. Open copies what libzip reports into a vector whose positions are libzip's own
 * entry indexes, so OpenEntry can use one index for both. The EntryReader it returns has its own
 * libzip file handle and a running byte count, which Read holds against the size declared in the
 * archive.
 */
#include "internal/platform/zip.h"

#include <zip.h>

#include <algorithm>

#include "internal/platform/zip_records.h"

// The writer lives in zip_writer.cpp.

namespace platform {

using zipwrite::kCreatorUnix;
using zipwrite::kDosDir;
using zipwrite::kExtraTimestamp;
using zipwrite::kUnixDir;
using zipwrite::kUnixLink;
using zipwrite::kUnixTypeMask;

// A trailing slash decides at once, whatever system made the entry. Otherwise the creator says how
// to read externalAttrs: Unix keeps the file mode in the upper 16 bits, hence the shift, and for
// other creators the DOS directory bit counts.
bool ZipEntry::IsDir() const {
  if (!name.empty() && name.back() == '/') return true;
  if (creator == kCreatorUnix) return ((externalAttrs >> 16) & kUnixTypeMask) == kUnixDir;
  return (externalAttrs & kDosDir) != 0;
}

bool ZipEntry::IsSymlink() const {
  return creator == kCreatorUnix && ((externalAttrs >> 16) & kUnixTypeMask) == kUnixLink;
}

namespace {

std::string zipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

struct ZipReader::State {
  zip_t* za = nullptr;
  std::vector<ZipEntry> entries;
  // Discarding closes the archive without writing to it. Open relies on this too: its early
  // returns after zip_open drop the State and so close the archive.
  ~State() {
    if (za != nullptr) zip_discard(za);
  }
};

struct ZipReader::EntryReader::State {
  zip_file_t* zf = nullptr;
  std::string name;
  uint64_t size = 0;  // as the central directory declares it
  uint64_t got = 0;
  ~State() {
    if (zf != nullptr) zip_fclose(zf);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

const std::vector<ZipEntry>& ZipReader::Entries() const { return s_->entries; }

Result<ZipReader> ZipReader::Open(const std::string& path) {
  int code = 0;
  auto s = std::make_unique<State>();
  s->za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (s->za == nullptr) return Fail(path + ": " + zipErrorText(code));
  const zip_int64_t n = zip_get_num_entries(s->za, 0);
  // A negative count must not reach the cast, where it would become a huge size.
  s->entries.reserve(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(s->za, idx, ZIP_FL_ENC_RAW, &st) != 0) {
      return Fail(path + ": " + zip_error_strerror(zip_get_error(s->za)));
    }
    ZipEntry e;
    e.name = st.name != nullptr ? st.name : "";
    e.size = st.size;
    e.compressedSize = st.comp_size;
    e.method = st.comp_method;
    e.crc = st.crc;
    e.dosMtime = st.mtime;
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    if (zip_file_get_external_attributes(s->za, idx, 0, &opsys, &attrs) == 0) {
      e.creator = opsys;
      e.externalAttrs = attrs;
    }
    zip_uint16_t len = 0;
    const zip_uint8_t* ts = zip_file_extra_field_get_by_id(s->za, idx, kExtraTimestamp, 0, &len, ZIP_FL_CENTRAL);
    // The field is one flag byte followed by 32-bit times, low byte first. Bit 0 says that the
    // modification time is there, and it comes first, so 5 bytes are enough. For example, 01 80 51
    // 01 00 gives 0x00015180 = 86400, one day after the epoch. The signed cast turns values from
    // 0x80000000 up into times before 1970.
    if (ts != nullptr && len >= 5 && (ts[0] & 1) != 0) {
      const uint32_t v = ts[1] | (ts[2] << 8) | (ts[3] << 16) | (static_cast<uint32_t>(ts[4]) << 24);
      e.unixMtime = static_cast<int32_t>(v);
    }
    s->entries.push_back(std::move(e));
  }
  return ZipReader(std::move(s));
}

ZipReader::EntryReader::EntryReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipReader::EntryReader::EntryReader(EntryReader&&) noexcept = default;
ZipReader::EntryReader& ZipReader::EntryReader::operator=(EntryReader&&) noexcept = default;
ZipReader::EntryReader::~EntryReader() = default;

Result<ZipReader::EntryReader> ZipReader::OpenEntry(size_t index) {
  if (index >= s_->entries.size()) return Fail(zipErrorText(ZIP_ER_INVAL));
  const std::string& name = s_->entries[index].name;
  // libzip also knows bzip2; the readers that packages are made for know
  // Store and Deflate only, so nothing else may pass here.
  const uint16_t method = s_->entries[index].method;
  if (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE) return Fail(name + ": " + zipErrorText(ZIP_ER_COMPNOTSUPP));
  zip_file_t* zf = zip_fopen_index(s_->za, index, 0);
  if (zf == nullptr) return Fail(name + ": " + zip_error_strerror(zip_get_error(s_->za)));
  auto st = std::make_unique<EntryReader::State>();
  st->zf = zf;
  st->name = name;
  st->size = s_->entries[index].size;
  return EntryReader(std::move(st));
}

// With a declared size of 10, reads of 6, 4 and 0 bytes pass, while 6 and then 0 fail. An entry
// that is too short shows only at the read that returns 0, so callers must read on until then. The
// buffer must not be empty, since 0 bytes read counts as the end.
Result<size_t> ZipReader::EntryReader::Read(std::span<char> buf) {
  const zip_int64_t n = zip_fread(s_->zf, buf.data(), buf.size());
  if (n < 0) return Fail(s_->name + ": " + zip_error_strerror(zip_file_get_error(s_->zf)));
  // libzip checks the CRC but not the size: data beyond the declared size
  // (or short of it) means a damaged or forged entry.
  s_->got += static_cast<uint64_t>(n);
  if (s_->got > s_->size || (n == 0 && s_->got != s_->size)) return Fail(s_->name + ": " + zipErrorText(ZIP_ER_INCONS));
  return static_cast<size_t>(n);
}

}  // namespace platform
