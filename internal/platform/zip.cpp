#include "internal/platform/zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/platform/text.h"

namespace platform {

namespace {

// The writer is our own because libzip deflates on one thread only; the
// container format is small, and zlib does the compression.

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
// 0xFFFFFFFF and 0xFFFF mean "see the ZIP64 record".
constexpr uint64_t kMax32 = 0xFFFFFFFEu;
constexpr uint64_t kMax16 = 0xFFFEu;
constexpr size_t kWindow = 32 * 1024;  // Deflate's dictionary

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

struct DosTime {
  uint16_t time = 0, date = 0;
};

DosTime dosTime(int64_t mtime) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(mtime);
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01, the earliest
  if (tm.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  DosTime d;
  d.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  d.date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return d;
}

bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bit 11 promises UTF-8; on a name in some other encoding readers refuse the
// archive (libzip and Python's zipfile do), so such a name goes unflagged.
uint16_t nameFlags(const std::string& name) { return !isAscii(name) && ValidUTF8(name) ? kFlagUTF8 : 0; }

// The most Deflate can make of n bytes cut into blocks: zlib's stored-block
// bound plus a flush marker per block.
uint64_t deflateWorstCase(uint64_t n, size_t blockSize) {
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + (n / blockSize + 1) * 16;
}

}  // namespace

// A block is a piece of one entry's data, deflated on its own with the 32 KiB
// before it as dictionary and ended with a sync flush (the last one with the
// final bit), so that the pieces simply concatenate into one Deflate stream.
struct Block {
  size_t entry = 0;
  bool first = false, last = false;
  std::unique_ptr<unsigned char[]> buf;  // dictionary, then data
  size_t dictLen = 0, dataLen = 0, capacity = 0;
  size_t bufSize = 0;  // allocated bytes of buf
  std::unique_ptr<unsigned char[]> out;
  size_t outSize = 0, outLen = 0;
  uint32_t crc = 0;
  bool ok = false;
  std::atomic<bool> done{false};  // set by the compressing thread when the fields above are final
};

class ZipWriter::Impl {
 public:
  Impl(ZipWriteFunc out, Options opts) : out_(std::move(out)), opts_(opts) {
    if (opts_.blockSize < kWindow) opts_.blockSize = kWindow;
    if (opts_.level < 0 || opts_.level > 9) opts_.level = Z_DEFAULT_COMPRESSION;
    unsigned n = opts_.threads != 0 ? opts_.threads : std::thread::hardware_concurrency();
    threads_ = std::max(1u, n);
    maxInFlight_ = 4 * threads_ * (opts_.blockSize + kWindow + kBlockOverhead);
  }

  ~Impl() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
    if (inlineReady_) deflateEnd(&inline_);
  }

  Status Add(const ZipFileHeader& h, const ZipReadFunc& read) {
    if (err_) return Fail(*err_);
    if (finished_) return Fail("ZIP: Archiv ist schon abgeschlossen");
    if (h.name.size() > 0xFFFF) return fail(Error(h.name.substr(0, 200) + "...: Name zu lang für ZIP"));
    Entry e;
    e.name = h.name;
    e.flags = kFlagDescriptor | nameFlags(h.name);
    e.dos = dosTime(h.mtime);
    e.mtime32 = static_cast<int32_t>(
        std::clamp<int64_t>(h.mtime, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    e.external = ((kUnixRegular | (h.mode & 07777)) << 16) | ((h.mode & 0200) == 0 ? kDosReadOnly : 0);
    e.zip64 = h.sizeHint > kMax32 || deflateWorstCase(h.sizeHint, opts_.blockSize) > kMax32;
    entries_.push_back(std::move(e));
    const size_t index = entries_.size() - 1;

    // One block of lookahead tells which block is the last. The first one is
    // sized by the hint, so that small files cost small buffers.
    auto cur = readBlock(index, read, nullptr, std::min<uint64_t>(h.sizeHint + 1, opts_.blockSize));
    if (!cur) return fail(cur.error());
    (*cur)->first = true;
    for (;;) {
      std::unique_ptr<Block> next;
      if ((*cur)->dataLen == (*cur)->capacity) {
        auto r = readBlock(index, read, cur->get(), opts_.blockSize);
        if (!r) return fail(r.error());
        if ((*r)->dataLen > 0) next = std::move(*r);
      }
      (*cur)->last = next == nullptr;
      if (auto st = submit(std::move(*cur)); !st) return st;
      if (!next) break;
      *cur = std::move(next);
    }
    if (err_) return Fail(*err_);
    return {};
  }

  Status Finish() {
    if (err_) return Fail(*err_);
    if (finished_) return Fail("ZIP: Archiv ist schon abgeschlossen");
    while (!window_.empty()) {
      if (auto st = drainOne(); !st) return st;
    }
    finished_ = true;
    const uint64_t cdOffset = offset_;
    for (const auto& e : entries_) {
      std::string b;
      const bool sizes64 = e.zip64 || e.csize > kMax32 || e.usize > kMax32;
      const bool offset64 = e.offset > kMax32;
      std::string extra;
      if (sizes64 || offset64) {
        std::string z;
        if (sizes64) {
          put64(z, e.usize);
          put64(z, e.csize);
        }
        if (offset64) put64(z, e.offset);
        put16(extra, kExtraZip64);
        put16(extra, z.size());
        extra += z;
      }
      put16(extra, kExtraTimestamp);
      put16(extra, 5);
      extra += '\x01';  // modification time present
      put32(extra, static_cast<uint32_t>(e.mtime32));
      const uint16_t version = sizes64 || offset64 ? kVersion45 : kVersion20;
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
      if (auto st = emit(b); !st) return st;
    }
    const uint64_t cdSize = offset_ - cdOffset;
    const uint64_t count = entries_.size();
    std::string b;
    if (count > kMax16 || cdSize > kMax32 || cdOffset > kMax32) {
      const uint64_t end64 = offset_;
      put32(b, kSigEnd64);
      put64(b, 44);  // size of the rest of this record
      put16(b, (kCreatorUnix << 8) | kVersion45);
      put16(b, kVersion45);
      put32(b, 0);
      put32(b, 0);
      put64(b, count);
      put64(b, count);
      put64(b, cdSize);
      put64(b, cdOffset);
      put32(b, kSigLocator64);
      put32(b, 0);
      put64(b, end64);
      put32(b, 1);
    }
    put32(b, kSigEnd);
    put16(b, 0);
    put16(b, 0);
    put16(b, std::min<uint64_t>(count, 0xFFFF));
    put16(b, std::min<uint64_t>(count, 0xFFFF));
    put32(b, std::min<uint64_t>(cdSize, 0xFFFFFFFFu));
    put32(b, std::min<uint64_t>(cdOffset, 0xFFFFFFFFu));
    put16(b, 0);  // comment
    if (auto st = emit(b); !st) return st;
    return flush();
  }

 private:
  struct Entry {
    std::string name;
    uint16_t flags = 0;
    DosTime dos;
    int32_t mtime32 = 0;
    uint32_t external = 0;
    bool zip64 = false;  // announced in the local header
    uint64_t offset = 0, csize = 0, usize = 0;
    uint32_t crc = 0;
  };

  Status fail(const Error& e) {
    if (!err_) err_ = e;
    return Fail(*err_);
  }

  // Reads until the block is full (capacity bytes) or the data ends.
  Result<std::unique_ptr<Block>> readBlock(size_t entry, const ZipReadFunc& read, const Block* prev, size_t capacity) {
    auto b = acquire(capacity);
    b->entry = entry;
    if (prev != nullptr) {
      const size_t total = prev->dictLen + prev->dataLen;
      b->dictLen = std::min(kWindow, total);
      std::memcpy(b->buf.get(), prev->buf.get() + total - b->dictLen, b->dictLen);
    }
    char* data = reinterpret_cast<char*>(b->buf.get() + b->dictLen);
    while (b->dataLen < capacity) {
      auto n = read(std::span<char>(data + b->dataLen, capacity - b->dataLen));
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      b->dataLen += *n;
    }
    return b;
  }

  // Full-size blocks are recycled: fresh buffers of this size come from mmap
  // and cost page faults on every use, which the reading thread cannot spare.
  std::unique_ptr<Block> acquire(size_t capacity) {
    std::unique_ptr<Block> b;
    if (capacity == opts_.blockSize && !pool_.empty()) {
      b = std::move(pool_.back());
      pool_.pop_back();
      b->first = b->last = b->ok = false;
      b->dictLen = b->dataLen = b->outLen = 0;
      b->done.store(false, std::memory_order_relaxed);
    } else {
      b = std::make_unique<Block>();
      b->bufSize = capacity == opts_.blockSize ? kWindow + capacity : capacity;
      b->buf = std::make_unique_for_overwrite<unsigned char[]>(b->bufSize);
    }
    b->capacity = capacity;
    return b;
  }

  Status submit(std::unique_ptr<Block> b) {
    // Memory in flight is bounded by bytes, so many small files keep all
    // threads busy while a few large ones cannot pile up.
    const size_t weight = b->dictLen + b->capacity + kBlockOverhead;
    while (!window_.empty() && windowWeight_ + weight > maxInFlight_) {
      if (auto st = drainOne(); !st) return st;
    }
    startWorkers();
    windowWeight_ += weight;
    Block* raw = b.get();
    window_.push_back(std::move(b));
    if (workers_.empty()) {
      compress(raw, inlineStream());
      raw->done.store(true, std::memory_order_release);
      return {};
    }
    // Small blocks travel in batches: waking a thread per tiny file costs
    // more than compressing it.
    batch_.push_back(raw);
    batchWeight_ += raw->dataLen + kBlockOverhead;
    if (batchWeight_ >= kBatchWeight) flushBatch();
    return {};
  }

  void flushBatch() {
    if (batch_.empty()) return;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(batch_));
    }
    batch_.clear();
    batchWeight_ = 0;
    work_.notify_one();
  }

  void startWorkers() {
    if (started_) return;
    started_ = true;
    if (threads_ <= 1) return;
    try {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked (or none: then the caller's thread compresses).
    }
  }

  void workerLoop() {
    z_stream zs{};
    const bool ready = deflateInit2(&zs, opts_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
      std::vector<Block*> batch;
      {
        std::unique_lock lock(mu_);
        work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      for (Block* b : batch) {
        if (ready) compress(b, &zs);
        // After this store the block belongs to the caller's thread, which may
        // free it at once, so the wake-up goes through the writer's counter.
        b->done.store(true, std::memory_order_release);
        completed_.fetch_add(1, std::memory_order_release);
        completed_.notify_one();
      }
    }
    if (ready) deflateEnd(&zs);
  }

  z_stream* inlineStream() {
    if (!inlineReady_) {
      inlineReady_ = deflateInit2(&inline_, opts_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
      if (!inlineReady_) return nullptr;
    }
    return &inline_;
  }

  static void compress(Block* b, z_stream* zs) {
    b->ok = false;
    if (zs == nullptr || deflateReset(zs) != Z_OK) return;
    const unsigned char* data = b->buf.get() + b->dictLen;
    b->crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(b->dataLen)));
    if (b->dictLen > 0 && deflateSetDictionary(zs, b->buf.get(), static_cast<uInt>(b->dictLen)) != Z_OK) return;
    const size_t cap = deflateBound(zs, static_cast<uLong>(b->dataLen)) + 64;
    if (b->outSize < cap) {
      b->out = std::make_unique_for_overwrite<unsigned char[]>(cap);
      b->outSize = cap;
    }
    zs->next_in = const_cast<unsigned char*>(data);
    zs->avail_in = static_cast<uInt>(b->dataLen);
    zs->next_out = b->out.get();
    zs->avail_out = static_cast<uInt>(cap);
    const int ret = deflate(zs, b->last ? Z_FINISH : Z_SYNC_FLUSH);
    // The bound leaves room for everything, so one call must complete.
    const bool complete = b->last ? ret == Z_STREAM_END : (ret == Z_OK && zs->avail_in == 0 && zs->avail_out > 0);
    if (!complete) return;
    b->outLen = cap - zs->avail_out;
    b->ok = true;
  }

  Status drainOne() {
    Block* b = window_.front().get();
    if (!b->done.load(std::memory_order_acquire)) {
      flushBatch();  // the block we wait for may still sit in it
      for (;;) {
        const uint64_t seen = completed_.load(std::memory_order_acquire);
        if (b->done.load(std::memory_order_acquire)) break;
        completed_.wait(seen, std::memory_order_acquire);
      }
    }
    Entry& e = entries_[b->entry];
    if (!b->ok) return fail(Error(e.name + ": Komprimieren fehlgeschlagen"));
    if (b->first) {
      e.offset = offset_;
      if (auto st = emit(localHeader(e)); !st) return st;
    }
    if (auto st = emit(std::string_view(reinterpret_cast<const char*>(b->out.get()), b->outLen)); !st) return st;
    e.crc = b->first ? b->crc : static_cast<uint32_t>(crc32_combine(e.crc, b->crc, static_cast<z_off_t>(b->dataLen)));
    e.csize += b->outLen;
    e.usize += b->dataLen;
    if (b->last) {
      if (!e.zip64 && (e.csize > kMax32 || e.usize > kMax32)) {
        return fail(Error(e.name + ": Datei ist beim Packen gewachsen"));
      }
      std::string d;
      put32(d, kSigDescriptor);
      put32(d, e.crc);
      if (e.zip64) {
        put64(d, e.csize);
        put64(d, e.usize);
      } else {
        put32(d, e.csize);
        put32(d, e.usize);
      }
      if (auto st = emit(d); !st) return st;
    }
    windowWeight_ -= b->dictLen + b->capacity + kBlockOverhead;
    if (b->capacity == opts_.blockSize) pool_.push_back(std::move(window_.front()));
    window_.pop_front();
    return {};
  }

  static std::string localHeader(const Entry& e) {
    std::string b;
    std::string extra;
    if (e.zip64) {
      // Sizes follow in the descriptor; the record only announces ZIP64.
      put16(extra, kExtraZip64);
      put16(extra, 16);
      put64(extra, 0);
      put64(extra, 0);
    }
    put16(extra, kExtraTimestamp);
    put16(extra, 5);
    extra += '\x01';
    put32(extra, static_cast<uint32_t>(e.mtime32));
    put32(b, kSigLocal);
    put16(b, e.zip64 ? kVersion45 : kVersion20);
    put16(b, e.flags);
    put16(b, kMethodDeflate);
    put16(b, e.dos.time);
    put16(b, e.dos.date);
    put32(b, 0);  // CRC and sizes follow in the data descriptor
    put32(b, e.zip64 ? 0xFFFFFFFFu : 0);
    put32(b, e.zip64 ? 0xFFFFFFFFu : 0);
    put16(b, e.name.size());
    put16(b, extra.size());
    b += e.name;
    b += extra;
    return b;
  }

  // Buffers small pieces; large ones go straight out after the buffer.
  Status emit(std::string_view data) {
    offset_ += data.size();
    if (buffer_.size() + data.size() <= kBufferSize) {
      buffer_.append(data);
      return {};
    }
    if (auto st = flush(); !st) return st;
    if (data.size() >= kBufferSize) {
      if (auto st = out_(std::span<const char>(data.data(), data.size())); !st) return fail(st.error());
      return {};
    }
    buffer_.append(data);
    return {};
  }

  Status flush() {
    if (buffer_.empty()) return {};
    auto st = out_(std::span<const char>(buffer_.data(), buffer_.size()));
    buffer_.clear();
    if (!st) return fail(st.error());
    return {};
  }

  static constexpr size_t kBufferSize = 1 << 18;
  static constexpr size_t kBatchWeight = 64 * 1024;
  static constexpr size_t kBlockOverhead = 1024;  // what a block costs beyond its bytes, as bytes

  ZipWriteFunc out_;
  Options opts_;
  unsigned threads_ = 1;
  size_t maxInFlight_ = 0;   // bytes
  size_t windowWeight_ = 0;  // bytes held by window_
  std::optional<Error> err_;
  bool finished_ = false;
  bool started_ = false;
  uint64_t offset_ = 0;
  std::string buffer_;
  std::vector<Entry> entries_;
  std::deque<std::unique_ptr<Block>> window_;  // in archive order; the caller's thread only
  std::vector<std::unique_ptr<Block>> pool_;    // finished full-size blocks for reuse; likewise
  z_stream inline_{};
  bool inlineReady_ = false;

  std::mutex mu_;  // guards queue_ and stop_
  std::condition_variable work_;
  std::deque<std::vector<Block*>> queue_;
  std::vector<Block*> batch_;  // not yet queued; the caller's thread only
  size_t batchWeight_ = 0;
  bool stop_ = false;
  std::atomic<uint64_t> completed_{0};  // blocks finished by workers; what the caller's thread waits on
  std::vector<std::thread> workers_;
};

ZipWriter::ZipWriter(ZipWriteFunc out) : ZipWriter(std::move(out), Options{}) {}
ZipWriter::ZipWriter(ZipWriteFunc out, Options opts) : impl_(std::make_unique<Impl>(std::move(out), opts)) {}
ZipWriter::~ZipWriter() = default;
Status ZipWriter::Add(const ZipFileHeader& header, const ZipReadFunc& read) { return impl_->Add(header, read); }
Status ZipWriter::Finish() { return impl_->Finish(); }

// --- reading -----------------------------------------------------------------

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
