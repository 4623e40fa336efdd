#pragma once
// Deflate on worker threads for the ZIP writer: entries come as blocks that
// compress independently and come back in the order submitted, with the
// memory in flight bounded. Internal to the ZIP writer; every call but the
// workers' own comes from one thread.
//
// An entry in one block is compressed whole by libdeflate (about twice
// zlib's speed, smaller output); libdeflate always ends its output with a
// final block and takes no dictionary, so an entry of several blocks goes
// through zlib, each block with the 32 KiB before it as dictionary and ended
// by a sync flush. Either way, data that Deflate cannot shorten (no repeats,
// bytes spread evenly) is written as stored blocks without trying.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::zipwrite {

constexpr size_t kDictSize = size_t{32} * 1024;  // Deflate's window

// A piece of one entry's data, or all of it (first and last). The pieces of
// an entry concatenate into one Deflate stream: each but the last ends
// byte-aligned without the final bit.
struct Block {
  size_t entry = 0;  // the caller's index
  bool first = false, last = false;
  std::unique_ptr<unsigned char[]> buf;  // dictionary, then data
  size_t dictLen = 0, dataLen = 0, capacity = 0;
  size_t bufSize = 0;  // allocated bytes of buf
  std::unique_ptr<unsigned char[]> out;
  size_t outSize = 0, outLen = 0;
  uint32_t crc = 0;  // of the data alone
  bool ok = false;   // compressed completely

  [[nodiscard]] char* Data() { return reinterpret_cast<char*>(buf.get() + dictLen); }
  [[nodiscard]] std::string_view Compressed() const { return {reinterpret_cast<const char*>(out.get()), outLen}; }
};

// The most Deflate can make of n bytes cut into blocks of blockSize (or
// compressed whole).
[[nodiscard]] uint64_t DeflateWorstCase(uint64_t n, size_t blockSize);
// The CRC of two pieces of data joined, from the CRCs of each.
[[nodiscard]] uint32_t CrcCombine(uint32_t first, uint32_t second, uint64_t secondLen);

class Deflater;

class DeflatePool {
 public:
  // level outside 0..9 means 6, zlib's default; threads 0 means one per
  // processor, and with one the caller's thread compresses; blockSize is at
  // least the dictionary size.
  DeflatePool(int level, unsigned threads, size_t blockSize);
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;
  // Stops the workers; blocks still in flight are dropped.
  ~DeflatePool();

  [[nodiscard]] size_t BlockSize() const { return blockSize_; }

  // An empty block for up to capacity bytes, with the last 32 KiB of prev's
  // dictionary and data as its dictionary (none without prev).
  [[nodiscard]] std::unique_ptr<Block> Acquire(size_t capacity, const Block* prev);
  // Whether Submit can take b within the bound on memory in flight; always
  // true when nothing is in flight.
  [[nodiscard]] bool HasRoom(const Block& b) const;
  // Queues b for compression behind the blocks submitted before.
  void Submit(std::unique_ptr<Block> b);
  // No block is in flight.
  [[nodiscard]] bool Idle() const { return window_.empty(); }
  // Waits for the oldest block in flight and hands it over; its ok field
  // says whether it compressed. Only when not Idle.
  [[nodiscard]] std::unique_ptr<Block> Next();
  // Takes a block back for reuse.
  void Release(std::unique_ptr<Block> b);

 private:
  struct Slot {
    std::unique_ptr<Block> block;
    bool done = false;  // guarded by doneMu_
  };

  void startWorkers();
  void workerLoop();
  void flushBatch();
  [[nodiscard]] size_t weight(const Block& b) const;

  int level_;
  unsigned threads_;
  size_t blockSize_;
  size_t maxInFlight_;       // bytes
  size_t windowWeight_ = 0;  // bytes held by window_
  bool started_ = false;
  // In submission order. Slots stay put while workers hold them (a deque
  // moves no element on push_back or pop_front).
  std::deque<Slot> window_;
  std::vector<std::unique_ptr<Block>> pool_;  // full-size blocks for reuse
  std::unique_ptr<Deflater> inline_;          // when no worker runs
  std::vector<Slot*> batch_;                  // not yet queued
  size_t batchWeight_ = 0;

  std::mutex mu_;  // guards queue_ and stop_
  std::condition_variable work_;
  std::deque<std::vector<Slot*>> queue_;
  bool stop_ = false;
  std::mutex doneMu_;
  std::condition_variable doneCv_;  // a slot became done
  std::vector<std::thread> workers_;
};

}  // namespace platform::zipwrite
