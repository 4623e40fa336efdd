// Resolving a link through the plugin process.

#include "internal/hosters/errors.h"
#include "internal/hosters/link.h"
#include "internal/hosters/names.h"
#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"
#include "internal/plugins/process/plugin.h"

namespace plugins::process {

using platform::Fail;
using platform::Result;

std::string ProcessPlugin::Name() const { return M->Name; }

// A URL pattern decides alone when there is one; the domains count only without it. They match the
// host itself and its subdomains.
bool ProcessPlugin::Match(const platform::URL& link) const {
  if (urlRe) return urlRe->MatchString(link.String());
  std::string host = platform::ToLower(link.Hostname());
  if (host.starts_with("www.")) host.erase(0, 4);
  return std::any_of(M->Domains.begin(), M->Domains.end(), [&](const std::string& d) {
    // The dot keeps foreign names out. For the domain fake.example (12 characters), both
    // dl.fake.example and notfake.example have 15, so index 2 is looked at: a dot in the first, a
    // t in the second.
    return host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
  });
}

platform::Result<std::vector<hosters::Link>> ProcessPlugin::Resolve(const platform::Context& ctx,
                                                                    const hosters::Client& client,
                                                                    std::string_view link) {
  // The caller's source may be slow or take locks of its own: ask it before
  // taking mu.
  std::optional<AccountParams> account;
  if (!M->Accounts.empty() && client.Accounts != nullptr) {
    if (auto a = client.Accounts->Account(M->Service())) account = AccountParams{a->User, a->Pass, a->APIKey};
  }
  auto shared = std::make_shared<const hosters::Client>(client);

  {
    std::lock_guard lk(mu);
    this->client = std::move(shared);
  }
  auto c = start(ctx);
  if (!c) return std::unexpected(c.error());
  ResolveParams params{.URL = std::string(link), .Account = std::move(account), .Lang = lang()};
  // The limit starts after start has returned, so launching the process does not use up Timeout.
  auto [cctx, cancel] = clock->WithTimeout(ctx, Timeout);
  Result<rpcConn::Outgoing> out = Fail("Plugin wurde beendet");
  {
    // The lock covers sending the request but not the wait for its answer, so other calls can go
    // on meanwhile.
    std::lock_guard lk(mu);
    out = callLocked(*c, "resolve", Encode(params));
  }
  ResolveResult res;
  const platform::Status st = await(cctx, *c, std::move(out), res);
  cancel();
  if (!st) {
    const platform::Error& e = st.error();
    const auto code = CodeOf(e);
    // Errors without a plugin code, such as an expired context or an unreadable answer, pass on
    // unchanged. For the others the code is dropped below and just the text remains.
    if (!code) return std::unexpected(e);
    if (*code == RPCCode::kNeedBrowser) return std::unexpected(hosters::ErrNeedBrowser);
    if (*code == RPCCode::kNotFound && e.Text().empty()) return Fail("Datei existiert nicht mehr");
    return Fail(e.Text());
  }

  std::vector<hosters::Link> links;
  for (ResolveLink& rl : res.Links) {
    auto u = platform::ParseURL(rl.URL);
    // One unusable link does not spoil the rest; the call fails if none remains.
    if (!u || !hosters::IsDownloadURL(*u)) continue;
    hosters::Link l;
    // Must come before the move of rl.URL, from which the name may be taken.
    l.Name = hosters::SafeName(rl.Name.empty() ? hosters::NameFromURL(rl.URL) : rl.Name);
    l.URL = std::move(rl.URL);
    l.Size = rl.Size;
    l.Headers = std::move(rl.Headers);
    l.MaxConns = rl.MaxConns;
    l.Package = std::move(rl.Package);
    l.Hoster = M->Name;
    links.push_back(std::move(l));
  }
  if (links.empty()) return Fail("Plugin hat keinen gültigen Link geliefert");
  return links;
}

}  // namespace plugins::process
