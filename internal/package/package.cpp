#include "internal/package/package.h"

#include <atomic>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "internal/i18n/i18n.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/os/path.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/os/signals.h"
#include "internal/platform/text/text.h"
#include "internal/platform/zip/zip.h"
#include "internal/plugins/manifest/manifest.h"

namespace package {

namespace {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

bool skipped(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  return name.starts_with('.') || name == "__pycache__" || name.ends_with(".kxp");
}

// A link is packed as the file it leads to, but only inside the plugin
// folder: a package must not carry files from elsewhere on the author's disk.
struct Linked {
  std::string path;
  platform::FileInfo info;
};
// The resolved folder with a final separator, so that a path below it
// starts with it ("/" alone for the root, "C:\" for a drive's root).
std::string dirPrefix(const std::string& real) {
  if (!real.empty() && platform::IsPathSeparator(real.back())) return real;
  return real + platform::kPathSeparator;
}

Result<Linked> linkedFile(const std::string& path, const std::string& folderPrefix) {
  const auto outside = [&] {
    return Fail(fmt::sprintf(i18n::T("%s: Link führt nicht zu einer Datei im Plugin-Ordner",
                                     "%s: link does not lead to a file in the plugin folder"),
                             path));
  };
  auto real = platform::RealPath(path);
  if (!real || !real->starts_with(folderPrefix)) return outside();
  auto info = platform::Stat(*real);
  if (!info || info->type != platform::FileType::Regular) return outside();
  return Linked{*real, *info};
}

// What pack writes, known before the package is created.
struct Item {
  std::string rel;
  std::string path;    // as the user names it: the folder joined with rel
  std::string source;  // the file read: path, or a link's file
};

// The file that `target` would replace, when it is an existing regular file.
struct ExistingTarget {
  platform::FileInfo info;
  bool isPackage = false;  // an earlier package, which packing may replace
};

Error notAPackage(const std::string& target) {
  return Error(fmt::sprintf(i18n::T("%s: Ziel ist eine Datei des Plugins, kein Paket; nichts geändert",
                                    "%s: target is a file of the plugin, not a package; nothing changed"),
                            target));
}

// Refuses targets that name no file, and one inside the folder that is not an
// earlier package: packing must never destroy the plugin it packs.
Result<std::optional<ExistingTarget>> checkTarget(const std::string& folder, const std::string& target) {
  if (target.empty()) {
    return Fail(
        fmt::sprintf(i18n::T("Ziel %s: leerer Dateiname", "target %s: empty file name"), platform::Quote(target)));
  }
  if (!platform::IsAbsPath(target) && !platform::AbsPath(".")) {
    return Fail(fmt::sprintf(i18n::T("Ziel %s: relativ zum Arbeitsordner, den es nicht mehr gibt",
                                     "target %s: relative to the working folder, which no longer exists"),
                             platform::Quote(target)));
  }
  auto info = platform::Stat(target);
  if (!info || info->type != platform::FileType::Regular) return std::nullopt;
  ExistingTarget existing{*info, platform::ZipReader::Open(target).has_value()};
  if (!existing.isPackage) {
    auto realTarget = platform::RealPath(target);
    auto realFolder = platform::RealPath(folder);
    if (realTarget && realFolder && realTarget->starts_with(dirPrefix(*realFolder))) {
      return Fail(notAPackage(target));
    }
  }
  return existing;
}

// Walks the folder and decides what goes into the package, checking
// everything that can be checked before the package is written.
Result<std::vector<Item>> collect(const std::string& folder, const std::string& target,
                                  const std::optional<ExistingTarget>& existing) {
  std::vector<Item> items;
  std::string folderPrefix;  // resolved once, for links only
  auto walked = platform::Walk(folder, [&](const platform::WalkEntry& e) -> Result<platform::WalkStep> {
    if (!e.info) return Fail(e.info.error());
    if (e.rel == ".") return platform::WalkStep::Continue;
    const bool isDir = e.info->type == platform::FileType::Directory;
    if (skipped(e.rel)) return isDir ? platform::WalkStep::SkipDir : platform::WalkStep::Continue;
    if (isDir) return platform::WalkStep::Continue;

    Item item{e.rel, e.path, e.path};
    platform::FileInfo info = *e.info;
    if (e.info->type == platform::FileType::Symlink) {
      if (folderPrefix.empty()) {
        auto real = platform::RealPath(folder);
        if (!real) return Fail(real.error());
        folderPrefix = dirPrefix(*real);
      }
      auto linked = linkedFile(e.path, folderPrefix);
      if (!linked) return Fail(linked.error());
      item.source = linked->path;
      info = linked->info;
    } else if (e.info->type != platform::FileType::Regular) {
      return platform::WalkStep::Continue;  // FIFOs, sockets, devices carry no file content
    }
    // The package never contains itself, whatever path leads to it.
    if (existing && platform::SameFile(info, existing->info)) {
      if (!existing->isPackage) return Fail(notAPackage(target));
      return platform::WalkStep::Continue;
    }
    // Names are bytes here but Unicode wherever packages are read.
    if (!platform::ValidUTF8(e.rel)) {
      return Fail(fmt::sprintf(i18n::T("%s: Dateiname ist kein gültiges UTF-8", "%s: file name is not valid UTF-8"),
                               platform::Quote(e.path)));
    }
    items.push_back(std::move(item));
    return platform::WalkStep::Continue;
  });
  if (!walked) return Fail(walked.error());
  return items;
}

Error tooBig(const std::string& path) {
  static_assert(kMaxUnpackedSize == uint64_t{200} << 20, "the text names the bound");
  return Error(fmt::sprintf("%s: Plugin ist entpackt größer als 200 MB", path));
}

// The last stretch of unpacking: every entry already passed the checks.
// `written` counts the bytes of all entries, which may be unpacked side by
// side.
Status extract(const platform::Context& ctx, platform::ZipReader::EntryReader& entry, const std::string& pluginDir,
               const std::string& rel, std::atomic<uint64_t>& written, const std::string& path) {
  if (ctx.Done()) return Fail(ctx.Err().error());
  auto out = platform::File::CreateBelow(pluginDir, rel, 0755);
  if (!out) return Fail(out.error());
  static thread_local char buf[1 << 16];
  for (;;) {
    auto n = entry.Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // The declared sizes were checked, and the reader holds each entry to
    // its own; counting here keeps the bound whatever the reader lets pass.
    if (written.fetch_add(*n) + *n > kMaxUnpackedSize) return Fail(tooBig(path));
    if (auto st = out->Write(std::span<const char>(buf, *n)); !st) return st;
    if (ctx.Done()) return Fail(ctx.Err().error());
  }
  return out->Close();
}

}  // namespace

Error packError(const Error& err) {
  const auto failure = platform::ZipFailureOf(err);
  if (!failure) return err;
  std::string text;
  if (failure->kind.Is(platform::ErrZipNameTooLong)) {
    text = i18n::T("%s: Name zu lang für ZIP", "%s: name too long for ZIP");
  } else if (failure->kind.Is(platform::ErrZipCompress)) {
    text = i18n::T("%s: Komprimieren fehlgeschlagen", "%s: compression failed");
  } else {
    text = i18n::T("%s: Datei ist beim Packen gewachsen", "%s: file grew while it was packed");
  }
  return Error::Wrapped(fmt::sprintf(text, failure->path), err);
}

Result<int> pack(const std::string& folder, const std::string& target) {
  auto existing = checkTarget(folder, target);
  if (!existing) return Fail(existing.error());
  auto items = collect(folder, target, *existing);
  if (!items) return Fail(items.error());

  // An interrupted pack leaves no half-written package behind.
  const platform::SignalGuard interrupted([](int signal) {
    platform::RemoveUnfinishedReplacements();
    platform::EndWithSignal(signal);
  });
  auto out = platform::ReplacingFile::Create(target);
  if (!out) return Fail(out.error());
  platform::File& file = out->Out();
  platform::ZipWriter writer([&file](std::span<const char> data) { return file.Write(data); });
  int count = 0;
  for (const Item& item : *items) {
    auto in = platform::File::OpenRead(item.source);
    if (!in) return Fail(in.error());
    // Of what is read, which for a link is its target. The mode is what the
    // system reports: on Windows 0666, or 0444 for a read-only file.
    auto info = in->Info();
    if (!info) return Fail(info.error());
    const platform::ZipFileHeader header{item.rel, info->mode, info->mtime, info->size, item.path};
    if (auto st = writer.Add(header, [&in](std::span<char> buf) { return in->Read(buf); }); !st) {
      return Fail(packError(st.error()));
    }
    ++count;
  }
  if (auto st = writer.Finish(); !st) return Fail(packError(st.error()));
  if (auto st = out->Commit(); !st) return Fail(st.error());
  return count;
}

Result<Unpacked> unpackPackage(const std::string& path) { return unpackPackage(platform::Context{}, path); }

Result<Unpacked> unpackPackage(const platform::Context& ctx, const std::string& path) {
  auto temp = platform::MakeTempDir("kxplugin");
  if (!temp) return Fail(temp.error());
  const std::string tempDir = *temp;
  const auto failed = [&](const platform::Error& err) -> Result<Unpacked> {
    (void)platform::RemoveAll(tempDir);
    // An entry unpacked beside the cancelled one may have failed first.
    if (ctx.Done()) return Fail(ctx.Err().error());
    return Fail(err);
  };

  auto reader = platform::ZipReader::Open(path);
  if (!reader) return failed(reader.error());
  const std::string pluginDir = platform::JoinPath(tempDir, "files");
  const std::string prefix = pluginDir + platform::kPathSeparator;

  // Every name and size is checked before anything is written, so a hostile
  // package leaves no trace at all.
  std::vector<std::string> rels(reader->Entries().size());
  std::set<std::string> seen;
  uint64_t declared = 0;
  for (size_t i = 0; i < rels.size(); ++i) {
    const platform::ZipEntry& e = reader->Entries()[i];
    const std::string joined = platform::JoinPath(pluginDir, e.name);
    if (!joined.starts_with(prefix)) {
      return failed(platform::Error(fmt::sprintf("unzulässiger Dateiname im Plugin: %s", platform::Quote(e.name))));
    }
    if (e.IsDir()) continue;
    // A link entry would be a plain file holding a path once unpacked: no
    // longer what the author packed, so the package is refused.
    if (e.IsSymlink()) {
      return failed(platform::Error(fmt::sprintf(
          i18n::T("Link im Plugin nicht erlaubt: %s", "link not allowed in plugin: %s"), platform::Quote(e.name))));
    }
    std::string rel = joined.substr(prefix.size());
    // Two entries for one file: which one wins would differ between tools.
    // Windows' file systems take names in any case for the same file.
#ifdef _WIN32
    const std::string key = platform::ToLower(rel);
#else
    const std::string& key = rel;
#endif
    if (!seen.insert(key).second) {
      return failed(platform::Error(fmt::sprintf(
          i18n::T("doppelter Dateiname im Plugin: %s", "duplicate file name in plugin: %s"), platform::Quote(e.name))));
    }
    // The manifest reader would refuse it unread, so it is not written.
    if (key == "plugin.json" && e.size > plugins::manifest::kMaxManifestSize) {
      static_assert(plugins::manifest::kMaxManifestSize == size_t{64} << 20, "the text names the bound");
      return failed(platform::Error(fmt::sprintf("%s: plugin.json: Datei zu groß (> 64 MiB)", path)));
    }
    if (e.size > kMaxUnpackedSize - declared) return failed(tooBig(path));
    declared += e.size;
    rels[i] = std::move(rel);
  }

  if (auto st = platform::MakeDir(pluginDir); !st) return failed(st.error());
  std::vector<size_t> files;  // folder entries are left out
  for (size_t i = 0; i < rels.size(); ++i) {
    if (!rels[i].empty()) files.push_back(i);
  }
  std::atomic<uint64_t> written{0};
  auto st = reader->ForEachEntry(files, [&](size_t i, platform::ZipReader::EntryReader& entry) {
    return extract(ctx, entry, pluginDir, rels[i], written, path);
  });
  if (!st) return failed(st.error());
  return Unpacked{pluginDir, tempDir};
}

}  // namespace package
