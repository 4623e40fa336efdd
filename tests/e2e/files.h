#pragma once
// Small helpers for looking at what the tool wrote.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// A minimal valid rules manifest.
inline const char* const kManifest = R"({"id":"ab","name":"N","version":"1.0.0","author":"A","type":"rules",
  "domains":["a.de"],"rules":{"resolve":[{"result":{"url":"{url}"}}]}})";

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a folder holds, names only, in order, each followed by a space.
inline std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

}  // namespace e2e
