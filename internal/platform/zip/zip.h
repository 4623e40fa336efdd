#pragma once
// ZIP archives (PKWARE APPNOTE): a writer that deflates entries on worker
// threads and streams them out in order with bounded memory, and a reader
// for archives from anywhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace platform {

// Yields the next bytes of an entry's data into the buffer; 0 at the end.
using ZipReadFunc = std::function<Result<size_t>(std::span<char>)>;
// Takes all of the given archive bytes.
using ZipWriteFunc = std::function<Status(std::span<const char>)>;

struct ZipFileHeader {
  std::string name;       // "/"-separated, relative
  uint32_t mode = 0644;   // Unix permission bits
  int64_t mtime = 0;      // seconds since 1970
  uint64_t sizeHint = 0;  // expected data size; decides whether the entry is announced as ZIP64
  std::string path = {};  // the file as the user named it, for error texts; empty: the name
};

// The writer's own failures, told apart from read and write errors (which
// Add and Finish pass on as they come). Such an error reads "<path>: <the
// sentinel's text>", with the entry's path (its name when the header has no
// path; for a name too long, its first 200 bytes and "..."), and wraps the
// sentinel: the German text is for logs, a user interface shows its own
// through ZipFailureOf.
extern const Error ErrZipNameTooLong;  // "Name zu lang für ZIP": more than 65535 bytes
extern const Error ErrZipCompress;     // "Komprimieren fehlgeschlagen": the compressor failed
extern const Error ErrZipGrew;         // "Datei ist beim Packen gewachsen": past 4 GiB without ZIP64 from sizeHint

struct ZipFailure {
  Error kind;  // one of the sentinels above; compare with Is
  std::string path;
};
// The failure that err is or wraps (through any number of Wrap), or nullopt
// when err is none of the writer's own.
[[nodiscard]] std::optional<ZipFailure> ZipFailureOf(const Error& err);

// Every entry is Deflate with a data descriptor, carries the MS-DOS time
// (local time) and an extended timestamp (0x5455), Unix permission bits in
// the external attributes (creator Unix, MS-DOS read-only without owner
// write permission) and the UTF-8 flag for non-ASCII names that are valid
// UTF-8; ZIP64 where sizes, offsets or the entry count need it.
class ZipWriter {
 public:
  struct Options {
    int level = 6;               // Deflate level
    unsigned threads = 0;        // compressing threads; 0: one per processor
    size_t blockSize = 1 << 17;  // unit of parallel work and of memory per block in flight
    // Entries shorter than this (by their sizeHint) are read and compressed
    // in one piece, longer ones in blocks; the output depends on these sizes
    // alone, never on the number of threads.
    size_t wholeLimit = 1 << 20;
  };

  explicit ZipWriter(ZipWriteFunc out);
  ZipWriter(ZipWriteFunc out, Options opts);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // Stops the workers; an unfinished archive stays incomplete.
  ~ZipWriter();

  // Adds a file entry with the data that `read` yields up to its end. All
  // reading happens before Add returns; compressing and writing may finish
  // later. Fails with read's error, ErrZipNameTooLong, or the first write
  // error, ErrZipCompress or ErrZipGrew of this or an earlier entry; after a
  // failure every later call fails with it.
  [[nodiscard]] Status Add(const ZipFileHeader& header, const ZipReadFunc& read);
  // Writes all pending data and the central directory. Fails with the first
  // write error, ErrZipCompress or ErrZipGrew, or an earlier failure.
  [[nodiscard]] Status Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct ZipEntry {
  std::string name;  // as stored, with each NUL byte turned into a space
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint8_t creator = 0;  // host system of "version made by": 0 MS-DOS, 3 Unix
  uint32_t externalAttrs = 0;
  int64_t dosMtime = 0;              // the MS-DOS date and time, read as local time
  std::optional<int64_t> unixMtime;  // the extended timestamp of the central directory

  // The name ends in "/", or the MS-DOS or Unix attributes mark a folder.
  [[nodiscard]] bool IsDir() const;
  // Unix attributes of type symbolic link.
  [[nodiscard]] bool IsSymlink() const;
};

// Entries of one reader may be read on several threads at once, each
// EntryReader on one thread.
class ZipReader {
 public:
  // Opens the archive and reads its central directory. Fails when the file is
  // missing, unreadable, no regular file or no ZIP archive (a multi-disk one
  // included): "<path>: <reason>".
  [[nodiscard]] static Result<ZipReader> Open(const std::string& path);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // In the order of the central directory.
  [[nodiscard]] const std::vector<ZipEntry>& Entries() const;

  // Streams one entry's decompressed data; lives no longer than its reader.
  class EntryReader {
   public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();
    // Reads up to buf.size() bytes; 0 at the end. Fails on damaged data, on
    // more or fewer bytes than the declared size and on a CRC mismatch (for
    // entries up to 1 MiB before any data is handed out, otherwise at the
    // end): "<entry>: <reason>".
    [[nodiscard]] Result<size_t> Read(std::span<char> buf);

   private:
    friend class ZipReader;
    struct State;
    explicit EntryReader(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
  };

  // Opens entry `index` for reading. Fails for a compression method other
  // than Store and Deflate, encryption, a damaged local header or data
  // beyond the end of the file: "<entry>: <reason>".
  [[nodiscard]] Result<EntryReader> OpenEntry(size_t index);

  // Opens each entry of `indices` and hands it to `use`: on several threads
  // at once when the entries hold enough data to pay for them, so `use` must
  // allow calls for different entries side by side. Fails with the error (of
  // OpenEntry or `use`) of the earliest entry in `indices` that failed, as a
  // loop in order would; entries after it may have been handed out or not.
  [[nodiscard]] Status ForEachEntry(std::span<const size_t> indices,
                                    const std::function<Status(size_t index, EntryReader& entry)>& use);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace platform
