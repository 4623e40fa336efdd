#include <gtest/gtest.h>

#include "internal/platform/zip/zip.h"

namespace platform {
namespace {

Status addLongName(const std::string& path) {
  ZipWriter w([](std::span<const char>) -> Status { return {}; });
  const ZipReadFunc empty = [](std::span<char>) -> Result<size_t> { return 0; };
  ZipFileHeader h{std::string(70000, 'n'), 0644, 0, 0, path};
  return w.Add(h, empty);
}

TEST(ZipWriter, OwnFailuresAreTold) {
  // The writer's failures name the path the caller gave, so that a caller can
  // put them in its own words.
  const std::string longPath = "plugin/" + std::string(70000, 'n');
  struct Case {
    const char* what;
    std::string path;
    std::string shown;
  } cases[] = {
      {"with a path", longPath, longPath.substr(0, 200) + "..."},
      {"by name", "", std::string(200, 'n') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = addLongName(c.path);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.shown + ": Name zu lang für ZIP");
    // Found through any wrapping.
    for (const Error& err : {st.error(), Error::Wrap("pack: ", Error::Wrap("x: ", st.error()))}) {
      auto f = ZipFailureOf(err);
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->kind.Is(ErrZipNameTooLong));
      EXPECT_FALSE(f->kind.Is(ErrZipGrew));
      EXPECT_EQ(f->path, c.shown);
    }
  }
  // Errors of the caller's functions pass through as they are.
  EXPECT_FALSE(ZipFailureOf(Error("a: Input/output error")));
  EXPECT_FALSE(ZipFailureOf(Error::Wrap("pack: ", Error(": Name zu lang für ZIP"))));
}

}  // namespace
}  // namespace platform
