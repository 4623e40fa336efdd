#include "internal/platform/zip_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace platform::zipwrite {

namespace {

constexpr size_t kBatchWeight = 64 * 1024;
constexpr size_t kBlockOverhead = 1024;  // what a block costs beyond its bytes, as bytes

}  // namespace

uint64_t DeflateWorstCase(uint64_t n, size_t blockSize) {
  // zlib's stored-block bound plus a flush marker per block.
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + (n / blockSize + 1) * 16;
}

uint32_t CrcCombine(uint32_t first, uint32_t second, uint64_t secondLen) {
  return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLen)));
}

// One raw Deflate stream, reset for every block.
class Deflater {
 public:
  explicit Deflater(int level) : ready_(deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {}
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&zs_);
  }

  // Sets b's crc, out and outLen; b.ok tells whether it worked.
  void Compress(Block& b) {
    b.ok = false;
    if (!ready_ || deflateReset(&zs_) != Z_OK) return;
    const unsigned char* data = b.buf.get() + b.dictLen;
    b.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(b.dataLen)));
    if (b.dictLen > 0 && deflateSetDictionary(&zs_, b.buf.get(), static_cast<uInt>(b.dictLen)) != Z_OK) return;
    const size_t cap = deflateBound(&zs_, static_cast<uLong>(b.dataLen)) + 64;
    if (b.outSize < cap) {
      b.out = std::make_unique_for_overwrite<unsigned char[]>(cap);
      b.outSize = cap;
    }
    zs_.next_in = const_cast<unsigned char*>(data);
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

 private:
  z_stream zs_{};
  bool ready_;
};

DeflatePool::DeflatePool(int level, unsigned threads, size_t blockSize)
    : level_(level < 0 || level > 9 ? Z_DEFAULT_COMPRESSION : level),
      threads_(std::max(1u, threads != 0 ? threads : std::thread::hardware_concurrency())),
      blockSize_(std::max(blockSize, kDictSize)),
      maxInFlight_(4 * threads_ * (blockSize_ + kDictSize + kBlockOverhead)) {}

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
bool DeflatePool::HasRoom(const Block& b) const {
  return window_.empty() || windowWeight_ + weight(b) <= maxInFlight_;
}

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
