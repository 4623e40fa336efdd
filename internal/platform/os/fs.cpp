// What both systems' file layers share.

#include "internal/platform/os/fs.h"

#include <algorithm>

#include "internal/platform/os/fs_internal.h"

namespace platform {

const Error ErrNotExist("file does not exist");

bool IsNotExist(const Error& err) {
  // Walks the chain of causes, so a wrapped ErrNotExist is found at any depth.
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Is(ErrNotExist)) return true;
  }
  return false;
}

namespace fsinternal {

// Never destroyed: a signal may end the process while static destructors run.
std::mutex& UnfinishedMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<std::string>& Unfinished() {
  static auto* set = new std::set<std::string>;
  return *set;
}

Result<std::string> ReadUpTo(File& file, size_t limit) {
  std::string data;
  char buf[65536];
  while (data.size() <= limit) {
    // Asks for one byte past the limit at most: with limit 10, a result of 11 bytes tells the
    // caller that the file is larger.
    auto n = file.Read(std::span<char>(buf, std::min(sizeof buf, limit + 1 - data.size())));
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

}  // namespace fsinternal

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)), temp_(std::move(other.temp_)), dest_(std::move(other.dest_)), done_(other.done_) {
  // The hidden file now belongs to the new object; without this the old one's destructor would
  // remove it.
  other.done_ = true;
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    // The hidden file held so far would otherwise lose its owner and stay on disk.
    discard();
    file_ = std::move(other.file_);
    temp_ = std::move(other.temp_);
    dest_ = std::move(other.dest_);
    done_ = other.done_;
    other.done_ = true;
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (done_ || temp_.empty()) return;
  done_ = true;
  const std::lock_guard lock(fsinternal::UnfinishedMu());
  fsinternal::RemoveFile(temp_);
  fsinternal::Unfinished().erase(temp_);
}

Status ReplacingFile::Commit() {
  if (done_) return Fail(fsinternal::Closed(file_.Path()));
  // Closing comes before the rename, so a late write error still leaves the target untouched.
  if (auto st = file_.Close(); !st) {
    discard();
    // For a direct write discard() returns before setting this.
    done_ = true;
    return st;
  }
  if (temp_.empty()) {
    done_ = true;
    return {};
  }
  // Held across both erase and rename, so RemoveUnfinishedReplacements sees the hidden file either
  // still listed or already dealt with, never halfway.
  const std::lock_guard lock(fsinternal::UnfinishedMu());
  done_ = true;
  fsinternal::Unfinished().erase(temp_);
  if (auto st = fsinternal::RenameOver(temp_, dest_, file_.Path()); !st) {
    fsinternal::RemoveFile(temp_);
    return st;
  }
  return {};
}

void RemoveUnfinishedReplacements() {
  const std::lock_guard lock(fsinternal::UnfinishedMu());
  for (const auto& temp : fsinternal::Unfinished()) fsinternal::RemoveFile(temp);
  fsinternal::Unfinished().clear();
}

}  // namespace platform
