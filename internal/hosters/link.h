#pragma once
// The direct download links that plugins produce. Plain values: the list a
// plugin returns belongs to the caller.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/json/json_write.h"

namespace platform {
struct URL;
}

namespace hosters {

// An external program that would fetch the link instead; nothing here makes one.
struct External {
  std::string Tool{};
  std::vector<std::string> Args{};

  bool operator==(const External&) const = default;
};

struct Link {
  std::string URL{};                             // absolute http(s) address
  std::string Name{};                            // file name, already through SafeName
  int64_t Size = 0;                              // bytes; 0 when unknown
  std::map<std::string, std::string> Headers{};  // request headers the download needs
  std::string Hoster{};                          // name of the plugin that produced the link
  std::string Via{};
  int64_t MaxConns = 0;  // parallel connections allowed; 0 for no limit
  std::optional<hosters::External> External{};
  std::string Source{};
  std::string Package{};  // group of links; "" for none
  bool OneShot = false;
  std::string MegaKey{};  // raw bytes

  bool operator==(const Link&) const = default;
};

// Whether a parsed link may be handed out as a download address: the scheme
// http or https and a host name ("http://:80/x" and "http:/x" have none).
[[nodiscard]] bool IsDownloadURL(const platform::URL& u);

// Writes the link as one JSON object: members in declaration order, "headers",
// "via", "maxConns", "external", "package", "oneShot" and "megaKey" left out
// when empty, "megaKey" as standard base64.
void WriteJSON(platform::JSONWriter& w, const Link& link);
// The link as a JSON text. Never fails.
[[nodiscard]] std::string ToJSON(const Link& link);

}  // namespace hosters
