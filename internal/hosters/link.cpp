/*
 * Decides whether a parsed URL may serve as a download address and writes links as JSON. ToJSON
 * wraps WriteJSON with a writer of its own.
 */
#include "internal/hosters/link.h"

#include "internal/platform/net/url.h"

namespace hosters {

bool IsDownloadURL(const platform::URL& u) {
  // The comparison is case-sensitive, so it relies on the parser having lower-cased the scheme.
  return (u.scheme == "http" || u.scheme == "https") && !u.Hostname().empty();
}

void WriteJSON(platform::JSONWriter& w, const Link& link) {
  w.BeginObject();
  w.Key("url").String(link.URL);
  w.Key("name").String(link.Name);
  w.Key("size").Int(link.Size);
  if (!link.Headers.empty()) w.Key("headers").StringMap(link.Headers);
  w.Key("hoster").String(link.Hoster);
  if (!link.Via.empty()) w.Key("via").String(link.Via);
  // 0 means no limit and is left out, whereas a Size of 0 is still written.
  if (link.MaxConns != 0) w.Key("maxConns").Int(link.MaxConns);
  // Presence decides here, not content: a record with an empty tool and no arguments is still
  // written.
  if (link.External) {
    w.Key("external").BeginObject();
    w.Key("tool").String(link.External->Tool);
    w.Key("args").StringArray(link.External->Args);
    w.EndObject();
  }
  w.Key("source").String(link.Source);
  if (!link.Package.empty()) w.Key("package").String(link.Package);
  if (link.OneShot) w.Key("oneShot").Bool(true);
  if (!link.MegaKey.empty()) w.Key("megaKey").Bytes(link.MegaKey);
  w.EndObject();
}

std::string ToJSON(const Link& link) {
  platform::JSONWriter w;
  WriteJSON(w, link);
  // Only texts, integers and booleans: Finish has nothing to fail on.
  return w.Finish().value();
}

}  // namespace hosters
