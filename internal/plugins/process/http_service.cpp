// The HTTP requests that a plugin has the host carry out.

#include <fmt/format.h>

#include "internal/platform/net/http/http.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"
#include "internal/plugins/process/host_internal.h"

namespace plugins::process {

namespace {

using platform::Fail;

bool isTextType(std::string_view contentType) {
  const std::string t = platform::ToLower(contentType);
  return t.empty() || t.starts_with("text/") || t.find("json") != std::string::npos ||
         t.find("xml") != std::string::npos || t.find("javascript") != std::string::npos;
}

// Whether `tail` (1 to 3 bytes) is the start of a valid UTF-8 sequence that
// the end of the data cut short.
bool cutRune(std::string_view tail) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(tail[i]); };
  const unsigned char lead = b(0);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (tail.size() >= need) return false;
  if (tail.size() > 1 && (b(1) < lo || b(1) > hi)) return false;
  if (tail.size() > 2 && (b(2) < 0x80 || b(2) > 0xBF)) return false;
  return true;
}

// Text that JSON can carry without loss: valid UTF-8, or valid but for a
// character that the body limit cut in two (the encoder then writes U+FFFD
// for that stub, as for any cut text).
bool sendableAsText(std::string_view body, bool cut) {
  if (platform::ValidUTF8(body)) return true;
  if (!cut) return false;
  for (size_t k = 1; k <= 3 && k <= body.size(); ++k) {
    if (cutRune(body.substr(body.size() - k)) && platform::ValidUTF8(body.substr(0, body.size() - k))) return true;
  }
  return false;
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

platform::Result<HTTPResult> ProcessPlugin::doHTTP(const platform::Context& ctx, HTTPParams& hp) {
  if (auto u = platform::ParseURL(hp.URL); !u || (u->scheme != "http" && u->scheme != "https")) {
    return Fail("ungültige Adresse " + platform::Quote(hp.URL));
  }
  // The body is moved, never copied, from here to the transport: a flood of
  // big requests then holds each body once.
  platform::http::Request req;
  if (!hp.Body.empty()) {
    if (hp.BodyBase64) {
      auto raw = platform::Base64Decode(hp.Body);
      if (!raw) return std::unexpected(raw.error());
      std::string().swap(hp.Body);
      req.body = std::move(*raw);
    } else {
      req.body = std::move(hp.Body);
    }
  }
  req.method = hp.Method.empty() ? std::string("GET") : upperASCII(hp.Method);
  req.url = hp.URL;
  const std::string method = req.method;

  std::shared_ptr<const hosters::Client> c;
  std::shared_ptr<platform::http::CookieJar> jar;
  {
    std::lock_guard lk(mu);
    c = client;
    auto& slot = jars[hp.Session];
    if (!slot) slot = std::make_shared<platform::http::CookieJar>([clk = clock] { return clk->WallNow(); });
    jar = slot;
  }

  platform::http::ClientOptions opts;
  std::string ua = "Kestrix";
  if (c) {
    if (c->HTTP) opts.transport = c->HTTP->Transport;
    ua = c->UA;
  }
  // A plugin's own header of the same name, in any case, replaces ours.
  if (!ua.empty()) req.headers.Set("User-Agent", ua);
  for (const auto& [name, value] : hp.Headers) req.headers.Set(platform::http::CanonicalHeaderKey(name), value);
  opts.jar = std::move(jar);
  opts.follow = hp.Follow.value_or(true);
  opts.timeout = kHTTPLimit;
  opts.maxBody = platform::http::kMaxBody;

  auto resp = platform::http::Do(ctx, std::move(req), opts);
  if (!resp) return std::unexpected(resp.error());

  HTTPResult r;
  r.Status = resp->status;
  r.URL = std::move(resp->url);
  for (const auto& h : resp->headers.list) r.Headers.try_emplace(lowerASCII(h.name), h.value);
  if (isTextType(resp->headers.Get("Content-Type")) &&
      sendableAsText(resp->body, resp->body.size() >= platform::http::kMaxBody)) {
    r.Body = std::move(resp->body);
  } else {
    r.Body = platform::Base64Encode(resp->body);
    std::string().swap(resp->body);
    r.Base64 = true;
  }
  logf(fmt::format("http {} {} → {}", method, platform::RedactPassword(hp.URL), r.Status));
  return r;
}

}  // namespace plugins::process
