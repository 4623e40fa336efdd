// The reader is our own: the central directory is small to parse, and
// libzip cost every run of the tool three shared libraries at start-up and
// inflated in small steps. Entries that fit kWholeOut are inflated in one
// call by libdeflate, longer ones streamed through zlib. The reason texts
// are those libzip gave.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/platform/os/fs.h"
#include "internal/platform/zip/zip.h"
#include "internal/platform/zip/zip_records.h"

namespace platform {

using zipwrite::kCreatorUnix;
using zipwrite::kDosDir;
using zipwrite::kExtraTimestamp;
using zipwrite::kExtraZip64;
using zipwrite::kUnixDir;
using zipwrite::kUnixLink;
using zipwrite::kUnixTypeMask;

bool ZipEntry::IsDir() const {
  if (!name.empty() && name.back() == '/') return true;
  if (creator == kCreatorUnix) return ((externalAttrs >> 16) & kUnixTypeMask) == kUnixDir;
  return (externalAttrs & kDosDir) != 0;
}

bool ZipEntry::IsSymlink() const {
  return creator == kCreatorUnix && ((externalAttrs >> 16) & kUnixTypeMask) == kUnixLink;
}

namespace {

constexpr const char* kNoZip = "Not a zip archive";
constexpr const char* kInconsistent = "Zip archive inconsistent";
constexpr const char* kEof = "Premature end of file";
constexpr const char* kDataError = "Zlib error: data error";
#ifdef _WIN32
constexpr const char* kIsDir = "is a directory";
#else
constexpr const char* kIsDir = "Is a directory";
#endif

constexpr size_t kEndLen = 22;
constexpr size_t kLocatorLen = 20;
constexpr size_t kEnd64Len = 56;
constexpr size_t kCentralLen = 46;
constexpr size_t kLocalLen = 30;
constexpr size_t kMaxComment = 0xFFFF;
// Entries up to this size are inflated whole; memory per open entry stays
// below twice this.
constexpr uint64_t kWholeOut = 1 << 20;
constexpr uint64_t kWholeIn = kWholeOut + kWholeOut / 8;
constexpr size_t kStreamIn = 1 << 18;
// ForEachEntry's threads: each costs more to start than unpacking a few
// MiB, and the file system takes no more than a few writers.
constexpr uint64_t kMaxThreads = 8;
constexpr uint64_t kDataPerThread = 4 << 20;

uint64_t get(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The system's reason in an error of the file layer ("<path>: <reason>").
std::string reasonOf(const Error& err, const std::string& path) {
  const std::string& text = err.Text();
  return text.starts_with(path + ": ") ? text.substr(path.size() + 2) : text;
}

// Reads exactly buf.size() bytes at offset; "" or the reason it could not.
std::string readAt(const File& file, uint64_t offset, std::span<unsigned char> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto n = file.ReadAt(std::span<char>(reinterpret_cast<char*>(buf.data()) + done, buf.size() - done), offset + done);
    if (!n) return "Read error: " + reasonOf(n.error(), file.Path());
    if (*n == 0) return kEof;
    done += *n;
  }
  return "";
}

// The MS-DOS date and time as local time, as libzip reads them.
int64_t dosToUnix(uint16_t time, uint16_t date) {
  std::tm tm{};
  tm.tm_isdst = -1;
  tm.tm_year = ((date >> 9) & 127) + 1980 - 1900;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = (time >> 11) & 31;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time << 1) & 62;
  return static_cast<int64_t>(std::mktime(&tm));
}

// The extra field with the given id, or an empty span. A field that runs
// past the end ends the search, as Go's reader does.
std::span<const unsigned char> extraField(std::span<const unsigned char> extra, uint16_t id) {
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    const auto fid = static_cast<uint16_t>(get(&extra[i], 2));
    const auto len = static_cast<size_t>(get(&extra[i + 2], 2));
    if (i + 4 + len > extra.size()) break;
    if (fid == id) return extra.subspan(i + 4, len);
    i += 4 + len;
  }
  return {};
}

// A decompressor borrowed from a pool while it lives, as entries may be read
// on several threads at once. The pool keeps as many as were ever in use at
// the same time, for the life of the process; a thread_local one would need
// a destructor at thread exit, which crashes MinGW's statically linked runtime.
class Decompressor {
 public:
  Decompressor() {
    {
      const std::lock_guard lock(mu());
      if (!pool().empty()) {
        d_ = pool().back();
        pool().pop_back();
        return;
      }
    }
    d_ = libdeflate_alloc_decompressor();
  }
  ~Decompressor() {
    if (d_ == nullptr) return;
    const std::lock_guard lock(mu());
    pool().push_back(d_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  [[nodiscard]] libdeflate_decompressor* get() const { return d_; }

 private:
  // Never destroyed: threads may still read while static destructors run.
  static std::mutex& mu() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::vector<libdeflate_decompressor*>& pool() {  // guarded by mu
    static auto* p = new std::vector<libdeflate_decompressor*>;
    return *p;
  }
  libdeflate_decompressor* d_ = nullptr;
};

// Where an entry's data lies and how it is to be read.
struct Location {
  uint64_t offset = 0;  // of the local header
  uint16_t flags = 0;
};

}  // namespace

struct ZipReader::State {
  std::optional<File> file;
  uint64_t fileSize = 0;
  std::vector<ZipEntry> entries;
  std::vector<Location> locations;
};

struct ZipReader::EntryReader::State {
  const File* file = nullptr;  // the archive's, which outlives this reader
  std::string name;
  bool deflated = false;
  uint64_t dataOffset = 0;
  uint64_t csize = 0, size = 0;  // as the central directory declares them
  uint32_t crc = 0;
  uint64_t consumed = 0;  // compressed bytes read
  uint64_t got = 0;       // bytes handed out
  uint32_t crcSoFar = 0;
  // Whole inflation: all of the entry, handed out from `got` on.
  bool whole = false, inflated = false;
  std::unique_ptr<unsigned char[]> out;
  // Streaming inflation.
  z_stream zs{};
  bool zsReady = false, streamEnded = false;
  std::unique_ptr<unsigned char[]> in;

  ~State() {
    if (zsReady) inflateEnd(&zs);
  }

  Error fail(const char* reason) const { return Error(name + ": " + reason); }
  Error fail(const std::string& reason) const { return Error(name + ": " + reason); }
  Result<size_t> readStored(std::span<char> buf);
  Result<size_t> readWhole(std::span<char> buf);
  Result<size_t> readStream(std::span<char> buf);
  // Checks the declared size and the CRC once all data is out.
  Result<size_t> atEnd() const {
    if (got != size) return Fail(fail(kInconsistent));
    if (crcSoFar != crc) return Fail(fail("CRC error"));
    return size_t{0};
  }
};

ZipReader::ZipReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

const std::vector<ZipEntry>& ZipReader::Entries() const { return s_->entries; }

Result<ZipReader> ZipReader::Open(const std::string& path) {
  const auto fail = [&path](const std::string& reason) { return Fail(path + ": " + reason); };
  auto s = std::make_unique<State>();
  // A FIFO is opened without waiting for a writer, and refused below.
  auto file = File::OpenAny(path);
  if (!file) {
    if (IsNotExist(file.error())) return fail("No such file");
    return fail("Can't open file: " + reasonOf(file.error(), path));
  }
  auto info = file->Info();
  if (!info) return fail("Read error: " + reasonOf(info.error(), path));
  if (info->type == FileType::Directory) return fail(kIsDir);
  if (info->type != FileType::Regular || info->size < kEndLen) return fail(kNoZip);
  s->fileSize = info->size;
  s->file.emplace(std::move(*file));
  const File& in = *s->file;

  // The end record is the last signature behind which its comment fits.
  const size_t tailLen = static_cast<size_t>(std::min<uint64_t>(s->fileSize, kEndLen + kMaxComment));
  const uint64_t tailAt = s->fileSize - tailLen;
  std::vector<unsigned char> tail(tailLen);
  if (auto e = readAt(in, tailAt, tail); !e.empty()) return fail(e);
  size_t at = tailLen - kEndLen + 1;
  do {
    --at;
    if (get(&tail[at], 4) == zipwrite::kSigEnd && at + kEndLen + get(&tail[at + 20], 2) <= tailLen) break;
  } while (at > 0);
  if (get(&tail[at], 4) != zipwrite::kSigEnd || at + kEndLen + get(&tail[at + 20], 2) > tailLen) return fail(kNoZip);
  const unsigned char* end = &tail[at];
  uint64_t endAt = tailAt + at;  // where the central directory must end at the latest
  uint64_t count = get(end + 10, 2), cdSize = get(end + 12, 4), cdOffset = get(end + 16, 4);
  if (get(end + 4, 2) != 0 || get(end + 6, 2) != 0 || get(end + 8, 2) != count) {
    return fail("Multi-disk zip archives not supported");
  }
  // Saturated values point to the ZIP64 end record, through its locator.
  if ((count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) && endAt >= kLocatorLen) {
    unsigned char loc[kLocatorLen];
    if (auto e = readAt(in, endAt - kLocatorLen, loc); !e.empty()) return fail(e);
    if (get(loc, 4) == zipwrite::kSigLocator64) {
      const uint64_t end64At = get(loc + 8, 8);
      if (end64At > endAt - kLocatorLen || endAt - kLocatorLen - end64At < kEnd64Len) return fail(kInconsistent);
      unsigned char end64[kEnd64Len];
      if (auto e = readAt(in, end64At, end64); !e.empty()) return fail(e);
      if (get(end64, 4) != zipwrite::kSigEnd64) return fail(kInconsistent);
      count = get(end64 + 32, 8);
      cdSize = get(end64 + 40, 8);
      cdOffset = get(end64 + 48, 8);
      if (get(end64 + 16, 4) != 0 || get(end64 + 20, 4) != 0 || get(end64 + 24, 8) != count) {
        return fail("Multi-disk zip archives not supported");
      }
      endAt = end64At;
    }
  }
  if (cdOffset > endAt || cdSize > endAt - cdOffset || count > cdSize / kCentralLen) return fail(kInconsistent);

  std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
  if (auto e = readAt(in, cdOffset, cd); !e.empty()) return fail(e);
  s->entries.reserve(static_cast<size_t>(count));
  s->locations.reserve(static_cast<size_t>(count));
  size_t p = 0;
  for (uint64_t k = 0; k < count; ++k) {
    if (cd.size() - p < kCentralLen) return fail(kInconsistent);
    const unsigned char* h = &cd[p];
    if (get(h, 4) != zipwrite::kSigCentral) return fail(kNoZip);
    const size_t nameLen = get(h + 28, 2), extraLen = get(h + 30, 2), commentLen = get(h + 32, 2);
    if (cd.size() - p - kCentralLen < nameLen + extraLen + commentLen) return fail(kInconsistent);
    ZipEntry e;
    e.creator = static_cast<uint8_t>(h[5]);
    e.method = static_cast<uint16_t>(get(h + 10, 2));
    e.dosMtime = dosToUnix(static_cast<uint16_t>(get(h + 12, 2)), static_cast<uint16_t>(get(h + 14, 2)));
    e.crc = static_cast<uint32_t>(get(h + 16, 4));
    e.compressedSize = get(h + 20, 4);
    e.size = get(h + 24, 4);
    e.externalAttrs = static_cast<uint32_t>(get(h + 38, 4));
    Location loc{get(h + 42, 4), static_cast<uint16_t>(get(h + 8, 2))};
    e.name.assign(reinterpret_cast<const char*>(h + kCentralLen), nameLen);
    // A NUL would cut the name short for the system's calls.
    std::replace(e.name.begin(), e.name.end(), '\0', ' ');
    const std::span<const unsigned char> extra(h + kCentralLen + nameLen, extraLen);

    // ZIP64 values stand in the order of the saturated fields.
    if (e.size == 0xFFFFFFFF || e.compressedSize == 0xFFFFFFFF || loc.offset == 0xFFFFFFFF) {
      const auto z64 = extraField(extra, kExtraZip64);
      size_t q = 0;
      for (uint64_t* v : {&e.size, &e.compressedSize, &loc.offset}) {
        if (*v != 0xFFFFFFFF) continue;
        if (q + 8 > z64.size()) return fail(kInconsistent);
        *v = get(&z64[q], 8);
        q += 8;
      }
    }
    if (const auto ts = extraField(extra, kExtraTimestamp); ts.size() >= 5 && (ts[0] & 1) != 0) {
      e.unixMtime = static_cast<int32_t>(static_cast<uint32_t>(get(&ts[1], 4)));
    }
    s->entries.push_back(std::move(e));
    s->locations.push_back(loc);
    p += kCentralLen + nameLen + extraLen + commentLen;
  }
  return ZipReader(std::move(s));
}

ZipReader::EntryReader::EntryReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipReader::EntryReader::EntryReader(EntryReader&&) noexcept = default;
ZipReader::EntryReader& ZipReader::EntryReader::operator=(EntryReader&&) noexcept = default;
ZipReader::EntryReader::~EntryReader() = default;

Result<ZipReader::EntryReader> ZipReader::OpenEntry(size_t index) {
  if (index >= s_->entries.size()) return Fail("Invalid argument");
  const ZipEntry& e = s_->entries[index];
  const Location& loc = s_->locations[index];
  const auto fail = [&e](const std::string& reason) { return Fail(e.name + ": " + reason); };
  // The readers that packages are made for know Store and Deflate only, so
  // nothing else may pass here.
  if (e.method != 0 && e.method != zipwrite::kMethodDeflate) return fail("Compression method not supported");
  if ((loc.flags & 1) != 0) return fail("No password provided");
  unsigned char local[kLocalLen];
  if (loc.offset > s_->fileSize || s_->fileSize - loc.offset < kLocalLen) return fail(kInconsistent);
  if (auto err = readAt(*s_->file, loc.offset, local); !err.empty()) return fail(err);
  if (get(local, 4) != zipwrite::kSigLocal) return fail(kNoZip);
  const uint64_t dataOffset = loc.offset + kLocalLen + get(local + 26, 2) + get(local + 28, 2);
  if (dataOffset > s_->fileSize || s_->fileSize - dataOffset < e.compressedSize) return fail(kInconsistent);

  auto st = std::make_unique<EntryReader::State>();
  st->file = &*s_->file;
  st->name = e.name;
  st->deflated = e.method == zipwrite::kMethodDeflate;
  st->dataOffset = dataOffset;
  st->csize = e.compressedSize;
  st->size = e.size;
  st->crc = e.crc;
  st->whole = st->deflated && e.size <= kWholeOut && e.compressedSize <= kWholeIn;
  return EntryReader(std::move(st));
}

Status ZipReader::ForEachEntry(std::span<const size_t> indices,
                               const std::function<Status(size_t, EntryReader&)>& use) {
  const auto one = [&](size_t index) -> Status {
    auto entry = OpenEntry(index);
    if (!entry) return Fail(entry.error());
    return use(index, *entry);
  };
  uint64_t total = 0;
  for (size_t i : indices) {
    if (i < s_->entries.size()) total += s_->entries[i].size;
  }
  const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMaxThreads, indices.size(), total / kDataPerThread}));
  if (threads <= 1) {
    for (size_t i : indices) {
      if (auto st = one(i); !st) return st;
    }
    return {};
  }
  // Entries are taken in order, and none after a failure: every entry before
  // the earliest failure has been taken, so that one is always found.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::optional<Error>> errors(indices.size());
  const auto work = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const size_t k = next.fetch_add(1);
      if (k >= indices.size()) return;
      if (auto st = one(indices[k]); !st) {
        errors[k] = st.error();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads: the ones there are, and this one, do the work.
  }
  work();
  for (auto& t : pool) t.join();
  for (auto& e : errors) {
    if (e) return Fail(std::move(*e));
  }
  return {};
}

Result<size_t> ZipReader::EntryReader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (!s_->deflated) return s_->readStored(buf);
  return s_->whole ? s_->readWhole(buf) : s_->readStream(buf);
}

Result<size_t> ZipReader::EntryReader::State::readStored(std::span<char> buf) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), csize - consumed));
  if (n == 0) return atEnd();
  if (got + n > size) return Fail(fail(kInconsistent));
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  if (auto e = readAt(*file, dataOffset + consumed, {p, n}); !e.empty()) return Fail(fail(e));
  consumed += n;
  got += n;
  crcSoFar = libdeflate_crc32(crcSoFar, p, n);
  return n;
}

// All of the data at once, checked before any of it is handed out.
Result<size_t> ZipReader::EntryReader::State::readWhole(std::span<char> buf) {
  if (!inflated) {
    inflated = true;
    auto input = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(csize));
    if (auto e = readAt(*file, dataOffset, {input.get(), static_cast<size_t>(csize)}); !e.empty()) return Fail(fail(e));
    out = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(size) + 1);
    const Decompressor d;
    if (d.get() == nullptr) return Fail(fail("Malloc failure"));
    size_t actual = 0;
    const auto r = libdeflate_deflate_decompress(d.get(), input.get(), static_cast<size_t>(csize), out.get(),
                                                 static_cast<size_t>(size), &actual);
    // More data than declared, or less: a damaged or forged entry.
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE || (r == LIBDEFLATE_SUCCESS && actual != size)) {
      return Fail(fail(kInconsistent));
    }
    if (r != LIBDEFLATE_SUCCESS) return Fail(fail(kDataError));
    crcSoFar = libdeflate_crc32(0, out.get(), actual);
    if (crcSoFar != crc) return Fail(fail("CRC error"));
  }
  const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - got));
  if (n == 0) {
    out.reset();
    return size_t{0};
  }
  std::memcpy(buf.data(), out.get() + got, n);
  got += n;
  return n;
}

Result<size_t> ZipReader::EntryReader::State::readStream(std::span<char> buf) {
  if (!zsReady) {
    if (inflateInit2(&zs, -15) != Z_OK) return Fail(fail("Malloc failure"));
    zsReady = true;
    in = std::make_unique_for_overwrite<unsigned char[]>(kStreamIn);
  }
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  zs.next_out = p;
  zs.avail_out = static_cast<uInt>(std::min<size_t>(buf.size(), UINT32_MAX));
  while (zs.avail_out > 0 && !streamEnded) {
    if (zs.avail_in == 0 && consumed < csize) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamIn, csize - consumed));
      if (auto e = readAt(*file, dataOffset + consumed, {in.get(), n}); !e.empty()) return Fail(fail(e));
      consumed += n;
      zs.next_in = in.get();
      zs.avail_in = static_cast<uInt>(n);
    }
    // Without input zlib may still finish from the bits it holds; when it
    // cannot go on, the stream does not end within its entry.
    const int ret = inflate(&zs, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) {
      streamEnded = true;
    } else if (ret == Z_BUF_ERROR && zs.avail_in == 0) {
      return Fail(fail(kEof));
    } else if (ret != Z_OK) {
      return Fail(fail(ret == Z_DATA_ERROR ? kDataError : std::string("Zlib error: ") + zError(ret)));
    }
  }
  const size_t n = buf.size() - zs.avail_out;
  if (n == 0) return atEnd();
  if (got + n > size) return Fail(fail(kInconsistent));
  got += n;
  crcSoFar = libdeflate_crc32(crcSoFar, p, n);
  return n;
}

}  // namespace platform
