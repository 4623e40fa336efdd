#pragma once
// What the shared part of the file layer (fs.cpp) needs of each system's
// side (fs_posix.cpp, fs_win32.cpp). Internal to the file layer.

#include <mutex>
#include <set>
#include <string>

#include "internal/platform/error.h"
#include "internal/platform/os/fs.h"

namespace platform::fsinternal {

// The hidden files of uncommitted ReplacingFiles, for RemoveUnfinishedReplacements.
std::mutex& UnfinishedMu();
std::set<std::string>& Unfinished();  // guarded by UnfinishedMu

// Removes the file at `path`; errors are ignored (it may be gone).
void RemoveFile(const std::string& path);
// Renames `from` over `to`, replacing a file there. Fails naming `name`.
Status RenameOver(const std::string& from, const std::string& to, const std::string& name);
// The rest of `file`, but never more than `limit` + 1 bytes.
Result<std::string> ReadUpTo(File& file, size_t limit);
// The error of using a closed file named `name`.
Error Closed(const std::string& name);

}  // namespace platform::fsinternal
