/*
 * Turns the text of plugin.json into a Manifest and checks it. ParseManifest limits the size,
 * decodes and then validates; the ReadJSON overloads give the decoder one table per record type
 * that ties JSON keys to members. Reading problems leave no manifest, while validation problems
 * come back together with it.
 */
#include "internal/plugins/manifest/manifest.h"

#include "internal/platform/json/json_read.h"

namespace plugins::manifest {

// Field tables in declaration order; that order decides between keys that
// match several fields without regard to case.
static platform::Status ReadJSON(const platform::json::Value& v, Result& r) {
  return v.ReadFields({{"url", r.URL},
                       {"name", r.Name},
                       {"size", r.Size},
                       {"maxConns", r.MaxConns},
                       {"headers", r.Headers},
                       {"package", r.Package},
                       {"each", r.Each},
                       {"in", r.In}});
}

static platform::Status ReadJSON(const platform::json::Value& v, Step& s) {
  // A new member needs its row here, because a key without one is refused: "mach" instead of
  // "match" ends in an unknown field error.
  return v.ReadFields({{"if", s.If},
                       {"get", s.Get},
                       {"post", s.Post},
                       {"form", s.Form},
                       {"fields", s.Fields},
                       {"json", s.JSON},
                       {"headers", s.Headers},
                       {"follow", s.Follow},
                       {"match", s.Match},
                       {"in", s.In},
                       {"optional", s.Optional},
                       {"error", s.Error},
                       {"fail", s.Fail},
                       {"browser", s.Browser},
                       {"wait", s.Wait},
                       {"extract", s.Extract},
                       {"set", s.Set},
                       {"result", s.Result}});
}

static platform::Status ReadJSON(const platform::json::Value& v, Rules& r) {
  return v.ReadFields({{"login", r.Login}, {"resolve", r.Resolve}});
}

static platform::Status ReadJSON(const platform::json::Value& v, Manifest& m) {
  // Keys whose values nobody uses, such as "$schema" and "minApp", still need their rows, or
  // manifests that carry them would be refused.
  return v.ReadFields({{"$schema", m.Schema},
                       {"id", m.ID},
                       {"name", m.Name},
                       {"version", m.Version},
                       {"author", m.Author},
                       {"description", m.Description},
                       {"homepage", m.Homepage},
                       {"type", m.Type},
                       {"domains", m.Domains},
                       {"urlPattern", m.URLPattern},
                       {"accounts", m.Accounts},
                       {"minApp", m.MinApp},
                       {"rules", m.Rules},
                       {"run", m.Run}});
}

ParsedManifest ParseManifest(std::string_view data) {
  // Exactly 67108864 bytes still go to the decoder; one byte more is refused before any parsing.
  if (data.size() > kMaxManifestSize) {
    return {std::nullopt, platform::Fail("plugin.json: json: input larger than 64 MiB")};
  }
  Manifest m;
  if (auto st = platform::json::Decode(data, m); !st) {
    return {std::nullopt, std::unexpected(platform::Error::Wrap("plugin.json: ", st.error()))};
  }
  // Validate rewrites Domains inside m, so it has to run before m is moved into the return value.
  platform::Status status = m.Validate();
  return {std::move(m), std::move(status)};
}

std::string Manifest::Service() const { return Domains.empty() ? std::string() : Domains.front(); }

}  // namespace plugins::manifest
