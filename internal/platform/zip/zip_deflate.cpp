#include "internal/platform/zip/zip_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace platform::zipwrite {

namespace {

constexpr size_t kBatchWeight = size_t{64} * 1024;
constexpr size_t kBlockOverhead = 1024;  // what a block costs beyond its bytes, as bytes

}  // namespace

uint64_t DeflateWorstCase(uint64_t n, size_t blockSize) {
  // zlib's stored-block bound plus a flush marker per block.
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + (n / blockSize + 1) * 16;
}

uint32_t CrcCombine(uint32_t first, uint32_t second, uint64_t secondLen) {
  return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLen)));
}

namespace {

constexpr size_t kStoredMax = 65535;  // bytes in one stored block
constexpr size_t kProbeMin = size_t{8} * 1024;
constexpr int kProbeBits = 15;

// Whether Deflate could shorten data[from, n) by next to nothing: its bytes
// are spread so evenly that Huffman codes save at most 0.4%, and it repeats
// (within Deflate's window, data[0, from) included) almost no string of 4
// bytes. Random and already compressed data are such; storing them costs
// 5 bytes per 64 KiB, which is what Deflate makes of them anyway, after a
// search for matches that takes longer than everything else.
bool incompressible(const unsigned char* data, size_t from, size_t n, uint32_t* table) {
  const size_t len = n - from;
  const unsigned char* p = data + from;
  // How evenly the bytes spread, as the chi-square statistic against equal
  // counts; near that, the entropy falls short of 8 bits per byte by
  // chi2 / (2 m ln 2), which is what Huffman codes can save at most. A look
  // at the start first: text fails here at once.
  const auto spread = [](const unsigned char* q, size_t m, double maxSaving) {
    uint32_t counts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= m; i += 4) {
      ++counts[0][q[i]];
      ++counts[1][q[i + 1]];
      ++counts[2][q[i + 2]];
      ++counts[3][q[i + 3]];
    }
    for (; i < m; ++i) ++counts[0][q[i]];
    const double expected = static_cast<double>(m) / 256;
    double chi2 = 0;
    for (int c = 0; c < 256; ++c) {
      const double d = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c] - expected;
      chi2 += d * d;
    }
    chi2 /= expected;
    constexpr double kTwoLn2 = 1.3862943611198906;
    return chi2 <= maxSaving * kTwoLn2 * static_cast<double>(m);
  };
  // In bits per byte: 0.1 for the look at the start, 0.03 (0.4%) in all.
  if (!spread(p, std::min(len, kProbeMin), 0.1) || !spread(p, len, 0.03)) return false;

  // Repeats: every position goes into a table of last positions by the hash
  // of its 4 bytes, every 4th looks for its bytes there. That finds each
  // repeat of 7 bytes or more (as long as the table keeps it) at a quarter
  // of the cost; shorter ones save Deflate next to nothing. A few chance
  // hits in random data are allowed for.
  std::memset(table, 0, sizeof(uint32_t) << kProbeBits);
  const size_t start = from > kDictSize ? from - kDictSize : 0;
  const size_t limit = len / 256;
  size_t matched = 0;
  const auto hash = [](uint32_t v) { return (v * 0x9E3779B1u) >> (32 - kProbeBits); };
  for (size_t i = start; i + 4 <= n; ++i) {
    uint32_t v;
    std::memcpy(&v, data + i, 4);
    const uint32_t h = hash(v);
    if (i >= from && (i & 3) == 0) {
      const size_t cand = table[h];  // position + 1; 0 for none
      uint32_t w;
      if (cand != 0 && i + 1 - cand <= kDictSize && (std::memcpy(&w, data + cand - 1, 4), w == v)) {
        matched += 4;
        if (matched > limit) return false;
      }
    }
    table[h] = static_cast<uint32_t>(i + 1);
  }
  return true;
}

// data as stored Deflate blocks, the last one final when `last`.
size_t storeBlocks(const unsigned char* data, size_t n, bool last, unsigned char* out) {
  unsigned char* o = out;
  size_t done = 0;
  do {
    const size_t k = std::min(kStoredMax, n - done);
    const bool final = last && done + k == n;
    *o++ = final ? 1 : 0;
    *o++ = static_cast<unsigned char>(k & 0xFF);
    *o++ = static_cast<unsigned char>(k >> 8);
    *o++ = static_cast<unsigned char>(~k & 0xFF);
    *o++ = static_cast<unsigned char>((~k >> 8) & 0xFF);
    std::memcpy(o, data + done, k);
    o += k;
    done += k;
  } while (done < n);
  return static_cast<size_t>(o - out);
}

size_t storedBound(size_t n) { return n + 5 * (n / kStoredMax + 1); }

}  // namespace

// One thread's compressors, made on first use.
class Deflater {
 public:
  explicit Deflater(int level) : level_(level) {}
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (zlibReady_) deflateEnd(&zs_);
    if (whole_ != nullptr) libdeflate_free_compressor(whole_);
  }

  // Sets b's crc, out and outLen; b.ok tells whether it worked.
  void Compress(Block& b) {
    b.ok = false;
    const unsigned char* data = b.buf.get() + b.dictLen;
    b.crc = libdeflate_crc32(0, data, b.dataLen);
    if (level_ > 0 && b.dataLen >= kProbeMin) {
      if (!table_) table_ = std::make_unique_for_overwrite<uint32_t[]>(size_t{1} << kProbeBits);
      if (incompressible(b.buf.get(), b.dictLen, b.dictLen + b.dataLen, table_.get())) {
        reserve(b, storedBound(b.dataLen));
        b.outLen = storeBlocks(data, b.dataLen, b.last, b.out.get());
        b.ok = true;
        return;
      }
    }
    if (b.first && b.last) {
      compressWhole(b);
    } else {
      compressPiece(b);
    }
  }

 private:
  static void reserve(Block& b, size_t cap) {
    if (b.outSize < cap) {
      b.out = std::make_unique_for_overwrite<unsigned char[]>(cap);
      b.outSize = cap;
    }
  }

  void compressWhole(Block& b) {
    if (whole_ == nullptr && (whole_ = libdeflate_alloc_compressor(level_)) == nullptr) return;
    const size_t cap = libdeflate_deflate_compress_bound(whole_, b.dataLen);
    reserve(b, cap);
    b.outLen = libdeflate_deflate_compress(whole_, b.buf.get() + b.dictLen, b.dataLen, b.out.get(), cap);
    b.ok = b.outLen > 0;  // 0: it did not fit, which the bound rules out
  }

  void compressPiece(Block& b) {
    if (!zlibReady_) {
      if (deflateInit2(&zs_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
      zlibReady_ = true;
    } else if (deflateReset(&zs_) != Z_OK) {
      return;
    }
    if (b.dictLen > 0 && deflateSetDictionary(&zs_, b.buf.get(), static_cast<uInt>(b.dictLen)) != Z_OK) return;
    const size_t cap = deflateBound(&zs_, static_cast<uLong>(b.dataLen)) + 64;
    reserve(b, cap);
    zs_.next_in = b.buf.get() + b.dictLen;
    zs_.avail_in = static_cast<uInt>(b.dataLen);
    zs_.next_out = b.out.get();
    zs_.avail_out = static_cast<uInt>(cap);
    const int ret = deflate(&zs_, b.last ? Z_FINISH : Z_SYNC_FLUSH);
    // The bound leaves room for everything, so one call must complete.
    const bool complete = b.last ? ret == Z_STREAM_END : (ret == Z_OK && zs_.avail_in == 0 && zs_.avail_out > 0);
    if (!complete) return;
    b.outLen = cap - zs_.avail_out;
    b.ok = true;
  }

  int level_;
  z_stream zs_{};
  bool zlibReady_ = false;
  libdeflate_compressor* whole_ = nullptr;
  std::unique_ptr<uint32_t[]> table_;  // for the probe
};

DeflatePool::DeflatePool(int level, unsigned threads, size_t blockSize)
    : level_(level < 0 || level > 9 ? 6 : level),
      threads_(std::max(1u, threads != 0 ? threads : std::thread::hardware_concurrency())),
      blockSize_(std::max(blockSize, kDictSize)),
      maxInFlight_(size_t{4} * threads_ * (blockSize_ + kDictSize + kBlockOverhead)) {}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : workers_) t.join();
}

size_t DeflatePool::weight(const Block& b) const { return b.dictLen + b.capacity + kBlockOverhead; }

// Full-size blocks are recycled: fresh buffers of this size come from mmap
// and cost page faults on every use, which the reading thread cannot spare.
std::unique_ptr<Block> DeflatePool::Acquire(size_t capacity, const Block* prev) {
  std::unique_ptr<Block> b;
  if (capacity == blockSize_ && !pool_.empty()) {
    b = std::move(pool_.back());
    pool_.pop_back();
    b->first = b->last = b->ok = false;
    b->dictLen = b->dataLen = b->outLen = 0;
  } else {
    b = std::make_unique<Block>();
    b->bufSize = capacity == blockSize_ ? kDictSize + capacity : capacity;
    b->buf = std::make_unique_for_overwrite<unsigned char[]>(b->bufSize);
  }
  b->capacity = capacity;
  if (prev != nullptr) {
    const size_t total = prev->dictLen + prev->dataLen;
    b->dictLen = std::min(kDictSize, total);
    std::memcpy(b->buf.get(), prev->buf.get() + total - b->dictLen, b->dictLen);
  }
  return b;
}

// Memory in flight is bounded by bytes, so many small files keep all threads
// busy while a few large ones cannot pile up.
bool DeflatePool::HasRoom(const Block& b) const { return window_.empty() || windowWeight_ + weight(b) <= maxInFlight_; }

void DeflatePool::Submit(std::unique_ptr<Block> b) {
  startWorkers();
  windowWeight_ += weight(*b);
  Slot& slot = window_.emplace_back();
  slot.block = std::move(b);
  if (workers_.empty()) {
    if (!inline_) inline_ = std::make_unique<Deflater>(level_);
    inline_->Compress(*slot.block);
    slot.done = true;  // no other thread exists to see it
    return;
  }
  // Small blocks travel in batches: waking a thread per tiny file costs more
  // than compressing it.
  batch_.push_back(&slot);
  batchWeight_ += slot.block->dataLen + kBlockOverhead;
  if (batchWeight_ >= kBatchWeight) flushBatch();
}

std::unique_ptr<Block> DeflatePool::Next() {
  Slot& slot = window_.front();
  {
    std::unique_lock lock(doneMu_);
    if (!slot.done) {
      lock.unlock();
      flushBatch();  // the block we wait for may still sit in it
      lock.lock();
      doneCv_.wait(lock, [&] { return slot.done; });
    }
  }
  std::unique_ptr<Block> b = std::move(slot.block);
  window_.pop_front();
  windowWeight_ -= weight(*b);
  return b;
}

void DeflatePool::Release(std::unique_ptr<Block> b) {
  if (b->capacity == blockSize_) pool_.push_back(std::move(b));
}

void DeflatePool::flushBatch() {
  if (batch_.empty()) return;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(batch_));
  }
  batch_.clear();
  batchWeight_ = 0;
  work_.notify_one();
}

void DeflatePool::startWorkers() {
  if (started_) return;
  started_ = true;
  if (threads_ <= 1) return;
  try {
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { workerLoop(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked (or none: then the caller's thread compresses).
  }
}

void DeflatePool::workerLoop() {
  Deflater deflater(level_);
  for (;;) {
    std::vector<Slot*> batch;
    {
      std::unique_lock lock(mu_);
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    for (Slot* slot : batch) {
      deflater.Compress(*slot->block);
      // Once done is set the caller's thread may take the block, so nothing
      // of the slot is touched after it.
      {
        std::lock_guard lock(doneMu_);
        slot->done = true;
      }
      doneCv_.notify_one();
    }
  }
}

}  // namespace platform::zipwrite
