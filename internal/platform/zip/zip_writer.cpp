// The writer is our own because ZIP libraries deflate on one thread only; the
// container format is small, and libdeflate and zlib do the compression.

#include <algorithm>
#include <vector>

#include "internal/platform/zip/zip.h"
#include "internal/platform/zip/zip_deflate.h"
#include "internal/platform/zip/zip_output.h"
#include "internal/platform/zip/zip_records.h"

namespace platform {

const Error ErrZipNameTooLong("Name zu lang für ZIP");
const Error ErrZipCompress("Komprimieren fehlgeschlagen");
const Error ErrZipGrew("Datei ist beim Packen gewachsen");

namespace {

Error failure(const std::string& path, const Error& kind) { return Error::Wrapped(path + ": " + kind.Text(), kind); }

}  // namespace

std::optional<ZipFailure> ZipFailureOf(const Error& err) {
  for (const Error* e = &err; e->Cause() != nullptr; e = e->Cause()) {
    const Error& kind = *e->Cause();
    if (!kind.Is(ErrZipNameTooLong) && !kind.Is(ErrZipCompress) && !kind.Is(ErrZipGrew)) continue;
    const std::string& text = e->Text();
    return ZipFailure{kind, text.substr(0, text.size() - kind.Text().size() - 2)};
  }
  return std::nullopt;
}

class ZipWriter::Impl {
 public:
  Impl(ZipWriteFunc out, Options opts)
      : out_(std::move(out)), wholeLimit_(opts.wholeLimit), deflate_(opts.level, opts.threads, opts.blockSize) {}

  Status Add(const ZipFileHeader& h, const ZipReadFunc& read) {
    if (err_) return Fail(*err_);
    if (finished_) return Fail("ZIP: Archiv ist schon abgeschlossen");
    if (h.name.size() > zipwrite::kMaxName) {
      return fail(failure((h.path.empty() ? h.name : h.path).substr(0, 200) + "...", ErrZipNameTooLong));
    }
    const bool zip64 = h.sizeHint > zipwrite::kMax32 ||
                       zipwrite::DeflateWorstCase(h.sizeHint, deflate_.BlockSize()) > zipwrite::kMax32;
    entries_.push_back({zipwrite::FileEntry(h, zip64), h.path});
    const size_t index = entries_.size() - 1;

    // One block of lookahead tells which block is the last. The first one
    // holds a short entry whole, sized by the hint so that small files cost
    // small buffers; a file that grew beyond it goes on in blocks.
    const size_t first = h.sizeHint < wholeLimit_ ? h.sizeHint + 1 : deflate_.BlockSize();
    auto cur = readBlock(index, read, nullptr, first);
    if (!cur) return fail(cur.error());
    (*cur)->first = true;
    for (;;) {
      std::unique_ptr<zipwrite::Block> next;
      if ((*cur)->dataLen == (*cur)->capacity) {
        auto r = readBlock(index, read, cur->get(), deflate_.BlockSize());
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
    while (!deflate_.Idle()) {
      if (auto st = drainOne(); !st) return st;
    }
    finished_ = true;
    const uint64_t cdOffset = out_.Offset();
    for (const auto& e : entries_) {
      if (auto st = emit(zipwrite::CentralHeader(e.rec)); !st) return st;
    }
    if (auto st = emit(zipwrite::EndRecords(entries_.size(), cdOffset, out_.Offset() - cdOffset)); !st) return st;
    if (auto st = out_.Flush(); !st) return fail(st.error());
    return {};
  }

 private:
  struct Item {
    zipwrite::Entry rec;
    std::string path;  // for errors, until the entry is written
  };

  Status fail(const Error& e) {
    if (!err_) err_ = e;
    return Fail(*err_);
  }

  Status emit(std::string_view data) {
    if (auto st = out_.Emit(data); !st) return fail(st.error());
    return {};
  }

  // Reads until the block is full (capacity bytes) or the data ends.
  Result<std::unique_ptr<zipwrite::Block>> readBlock(size_t entry, const ZipReadFunc& read, const zipwrite::Block* prev,
                                                     size_t capacity) {
    auto b = deflate_.Acquire(capacity, prev);
    b->entry = entry;
    char* data = b->Data();
    while (b->dataLen < capacity) {
      auto n = read(std::span<char>(data + b->dataLen, capacity - b->dataLen));
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      b->dataLen += *n;
    }
    return b;
  }

  Status submit(std::unique_ptr<zipwrite::Block> b) {
    while (!deflate_.HasRoom(*b)) {
      if (auto st = drainOne(); !st) return st;
    }
    deflate_.Submit(std::move(b));
    return {};
  }

  // Writes out the oldest block in flight, with its entry's local header
  // before it and its data descriptor after.
  Status drainOne() {
    std::unique_ptr<zipwrite::Block> b = deflate_.Next();
    Item& item = entries_[b->entry];
    zipwrite::Entry& e = item.rec;
    const std::string& path = item.path.empty() ? e.name : item.path;
    if (!b->ok) return fail(failure(path, ErrZipCompress));
    if (b->first) {
      e.offset = out_.Offset();
      if (auto st = emit(zipwrite::LocalHeader(e)); !st) return st;
    }
    if (auto st = emit(b->Compressed()); !st) return st;
    e.crc = b->first ? b->crc : zipwrite::CrcCombine(e.crc, b->crc, b->dataLen);
    e.csize += b->outLen;
    e.usize += b->dataLen;
    if (b->last) {
      if (!e.zip64 && (e.csize > zipwrite::kMax32 || e.usize > zipwrite::kMax32))
        return fail(failure(path, ErrZipGrew));
      if (auto st = emit(zipwrite::DataDescriptor(e)); !st) return st;
      std::string().swap(item.path);
    }
    deflate_.Release(std::move(b));
    return {};
  }

  zipwrite::Output out_;
  size_t wholeLimit_;
  std::optional<Error> err_;
  bool finished_ = false;
  std::vector<Item> entries_;
  // Last, so that its workers stop before anything they might touch goes.
  zipwrite::DeflatePool deflate_;
};

ZipWriter::ZipWriter(ZipWriteFunc out) : ZipWriter(std::move(out), Options{}) {}
ZipWriter::ZipWriter(ZipWriteFunc out, Options opts) : impl_(std::make_unique<Impl>(std::move(out), opts)) {}
ZipWriter::~ZipWriter() = default;
Status ZipWriter::Add(const ZipFileHeader& header, const ZipReadFunc& read) { return impl_->Add(header, read); }
Status ZipWriter::Finish() { return impl_->Finish(); }

}  // namespace platform
