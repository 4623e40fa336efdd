/*
 * Answers a run's web requests from a recording and reports where the outcome departs from the
 * recorded one. Load reads a HAR file, or a folder with trace.har and perhaps result.json, into
 * exchanges and an optional result. Session::Open takes the path from the environment and has to
 * come first: it builds the Transport that Client then installs, and while the session is off
 * Client and Watch change nothing. During the run the Transport gives out each recorded exchange
 * at most once. Afterwards Differences compares status, links and error with the recorded result
 * through Compare.
 */
#include "internal/replay/replay.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "internal/i18n/i18n.h"
#include "internal/platform/os/env.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/rules/plugin.h"
#include "internal/trace/session.h"
#include "internal/trace/trace.h"

namespace replay {

using nlohmann::json;

namespace {

// A HAR with ten 4 MiB pages is about 60 MiB; this leaves room for many more.
constexpr size_t kMaxFile = size_t{1} << 30;

// The detail goes into brackets at the end and is left out when empty: "Aufzeichnung fehlt: a.har"
// or "Aufzeichnung fehlt: a.har (reason)".
platform::Error bad(std::string_view what, const std::string& path, std::string_view detail = {}) {
  return platform::Error(detail.empty() ? fmt::format("{}: {}", what, path)
                                        : fmt::format("{}: {} ({})", what, path, detail));
}

// A key that is absent and one whose value is no string both give "", so callers need a single
// check for either.
std::string stringAt(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A HAR body: text, or base64 when "encoding" (ours for requests:
// "_encoding") says so.
platform::Result<std::string> bodyOf(const json& holder, const char* encodingKey) {
  std::string text = stringAt(holder, "text");
  // Any encoding other than exactly "base64" is taken as plain text, so only damaged base64 can
  // fail here.
  if (stringAt(holder, encodingKey) != "base64") return text;
  auto raw = platform::Base64Decode(text);
  if (!raw) return std::unexpected(platform::Error("base64"));
  return std::move(*raw);
}

// Errors name just the reason; readHAR adds the path and the number of the entry.
platform::Result<Entry> entryOf(const json& e) {
  if (!e.is_object()) return platform::Fail("kein Objekt");
  const auto rq = e.find("request");
  const auto rs = e.find("response");
  if (rq == e.end() || !rq->is_object() || rs == e.end() || !rs->is_object()) {
    return platform::Fail("request oder response fehlt");
  }
  Entry out;
  out.method = stringAt(*rq, "method");
  out.url = stringAt(*rq, "url");
  if (out.method.empty() || out.url.empty()) return platform::Fail("method oder url fehlt");
  // Without postData the body stays empty, which is also how RoundTrip sees a live request that
  // has no body.
  if (const auto pd = rq->find("postData"); pd != rq->end() && pd->is_object()) {
    auto body = bodyOf(*pd, "_encoding");
    if (!body) return platform::Fail("postData: " + body.error().Text());
    out.body = std::move(*body);
  }
  const auto st = rs->find("status");
  // A status such as 200.0 or "200" is refused, since neither is a JSON integer.
  if (st == rs->end() || !st->is_number_integer()) return platform::Fail("status fehlt");
  out.response.status = st->get<int>();
  out.response.url = out.url;
  if (out.response.status <= 0) {
    // Browsers write 0 for requests that got no answer; so does the trace, with the reason.
    const std::string why = stringAt(*rs, "_error");
    // With error set, RoundTrip fails with this text and hands over no response, so headers and
    // content need not be read.
    out.error = why.empty() ? "keine Antwort aufgezeichnet" : why;
    return out;
  }
  bool encoded = false;
  if (const auto hs = rs->find("headers"); hs != rs->end() && hs->is_array()) {
    for (const json& h : *hs) {
      if (!h.is_object()) continue;
      const std::string name = stringAt(h, "name");
      // HTTP/2 pseudo-headers in browsers' exports are no headers of a response.
      if (name.empty() || name.front() == ':') continue;
      encoded = encoded || trace::SameName(name, "Content-Encoding");
      // Added one by one, since a name may occur more than once in a response, as Set-Cookie does.
      out.response.headers.Add(platform::http::CanonicalHeaderKey(name), stringAt(h, "value"));
    }
  }
  if (encoded) {
    // HAR holds the body decoded, as the transport hands it over.
    out.response.headers.Del("Content-Encoding");
    // The length counted the encoded bytes and would not fit the decoded body.
    out.response.headers.Del("Content-Length");
  }
  if (const auto c = rs->find("content"); c != rs->end() && c->is_object()) {
    auto body = bodyOf(*c, "encoding");
    if (!body) return platform::Fail("content: " + body.error().Text());
    out.response.body = std::move(*body);
  }
  return out;
}

platform::Result<std::vector<Entry>> readHAR(const std::string& path) {
  auto text = platform::ReadFileUpTo(path, kMaxFile);
  if (!text) {
    if (platform::IsNotExist(text.error())) return std::unexpected(bad("Aufzeichnung fehlt", path));
    return std::unexpected(bad("Aufzeichnung fehlt", path, text.error().Text()));
  }
  // Exactly 1 GiB still passes. Checking before the parse lets an oversized log be reported for
  // its size and not as broken JSON.
  if (text->size() > kMaxFile) return std::unexpected(bad("Aufzeichnung ist beschädigt", path, "größer als 1 GiB"));
  // The last argument turns exceptions off: a syntax error yields a discarded value, which the
  // next line tests.
  const json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) {
    // Something that opens like JSON and breaks off is a damaged log; anything else is no log at all.
    const auto first = text->find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    // Blanks and the bytes of a UTF-8 byte order mark are passed over first. A log cut off after
    // {"log": counts as damaged, while an HTML page or an empty file is no HAR document.
    if (first != std::string::npos && (*text)[first] == '{') {
      return std::unexpected(bad("Aufzeichnung ist beschädigt", path, "kein vollständiges JSON"));
    }
    return std::unexpected(bad("Aufzeichnung ist kein HAR-Dokument", path));
  }
  if (!doc.is_object() || !doc.contains("log") || !doc["log"].is_object()) {
    return std::unexpected(bad("Aufzeichnung ist kein HAR-Dokument", path));
  }
  const json& log = doc["log"];
  // HAR 1.1 logs may leave the version out; 1.2 added fields only.
  if (const auto v = log.find("version"); v != log.end()) {
    const std::string version = v->is_string() ? v->get<std::string>() : v->dump();
    // An empty version passes like an absent one. The number 1.2 without quotes is refused, and
    // the message shows it as written.
    if (!v->is_string() || (version != "1.1" && version != "1.2" && !version.empty())) {
      return std::unexpected(bad("Aufzeichnung hat eine unbekannte HAR-Version", path, version));
    }
  }
  const auto entries = log.find("entries");
  if (entries == log.end() || !entries->is_array()) {
    return std::unexpected(bad("Aufzeichnung ist beschädigt", path, "log.entries fehlt"));
  }
  std::vector<Entry> out;
  out.reserve(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    auto e = entryOf((*entries)[i]);
    // One bad entry rejects the whole recording, because a gap would later look like a request
    // that was never recorded. Entries are counted from 1 in the message.
    if (!e)
      return std::unexpected(
          bad("Aufzeichnung ist beschädigt", path, fmt::format("HAR-Eintrag {}: {}", i + 1, e.error().Text())));
    out.push_back(std::move(*e));
  }
  return out;
}

// Invalid UTF-8 is replaced in the output; with the default handler dump would throw on it.
std::string shown(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Goes through the recorded keys first and then those that are new. A key absent on one side
// counts as null, so it equals an explicit null. If only the new link has a name "b", the line
// reads: Link 1 name: aufgezeichnet null, jetzt "b".
void compareObjects(const json& was, const json& now, const std::string& where, std::vector<std::string>& out) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : was.items()) keys.push_back(k);
  for (const auto& [k, v] : now.items()) {
    if (!was.contains(k)) keys.push_back(k);
  }
  for (const auto& k : keys) {
    const json a = was.contains(k) ? was[k] : json();
    const json b = now.contains(k) ? now[k] : json();
    if (a != b) {
      out.push_back(i18n::T(fmt::format("{} {}: aufgezeichnet {}, jetzt {}", where, k, shown(a), shown(b)),
                            fmt::format("{} {}: recorded {}, now {}", where, k, shown(a), shown(b))));
    }
  }
}

}  // namespace

platform::Result<Recording> Load(const std::string& path) {
  auto info = platform::Stat(path);
  if (!info) {
    if (platform::IsNotExist(info.error())) return std::unexpected(bad("Aufzeichnung fehlt", path));
    return std::unexpected(bad("Aufzeichnung fehlt", path, info.error().Text()));
  }
  Recording rec;
  if (info->type != platform::FileType::Directory) {
    auto entries = readHAR(path);
    if (!entries) return std::unexpected(entries.error());
    rec.entries = std::move(*entries);
    return rec;
  }
  // Either kind of slash at the end is accepted, so none is added twice.
  const std::string dir = path.ends_with('/') || path.ends_with('\\') ? path : path + "/";
  auto entries = readHAR(dir + "trace.har");
  if (!entries) return std::unexpected(entries.error());
  rec.entries = std::move(*entries);
  const std::string resultPath = dir + "result.json";
  auto text = platform::ReadFileUpTo(resultPath, kMaxFile);
  if (!text) {
    // The result is optional: without it the exchanges can be replayed, but rec.result stays empty
    // and there is nothing to compare with.
    if (platform::IsNotExist(text.error())) return rec;
    return std::unexpected(bad("Aufzeichnung ist beschädigt", resultPath, text.error().Text()));
  }
  json result = json::parse(*text, nullptr, false);
  if (result.is_discarded() || !result.is_object() || !result.contains("status")) {
    return std::unexpected(bad("Aufzeichnung ist beschädigt", resultPath, "kein Ergebnisobjekt"));
  }
  rec.result = std::move(result);
  return rec;
}

// used_ takes its size from the member because the parameter has been moved from by then. This
// needs entries_ to be declared before used_ in the class, as members are initialized in that
// order.
Transport::Transport(std::vector<Entry> entries, trace::Redactor r)
    : red_(std::move(r)), entries_(std::move(entries)), used_(entries_.size(), false) {}

platform::Result<platform::http::Response> Transport::RoundTrip(const platform::Context& ctx,
                                                                const platform::http::Request& req, size_t maxBody) {
  // Checked before the search, so a run that has ended uses up no entry.
  if (auto st = ctx.Err(); !st) return std::unexpected(st.error());
  const std::string url = red_.Text(req.url);
  const std::string body = red_.Text(req.body.value_or(""));
  // Held over both the search and the marking, so that two requests at once cannot take the same
  // entry.
  std::lock_guard lk(m_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    // Recorded and live texts go through the same redactor before they are compared. Entries are
    // tried in recorded order, so a page polled three times gives its first, second and third
    // answer in turn, and a fourth request fails.
    if (used_[i] || e.method != req.method || red_.Text(e.url) != url || red_.Text(e.body) != body) continue;
    used_[i] = true;
    if (e.error) return platform::Fail(*e.error);
    platform::http::Response r = e.response;
    // The caller gets the address it asked for, not the recorded one, whose text may differ where
    // something was redacted.
    r.url = req.url;
    if (r.body.size() > maxBody) r.body.resize(maxBody);
    return r;
  }
  return platform::Fail(fmt::format("nicht in der Aufzeichnung: {} {}", req.method, url));
}

// Returns one line per difference and nothing when all agree. A null links pointer counts as an
// empty list, and a null error as JSON null.
std::vector<std::string> Compare(const json& recorded, int status, const std::vector<hosters::Link>* links,
                                 const platform::Error* error, const trace::Redactor& r) {
  std::vector<std::string> out;
  const json was = recorded.value("status", json());
  // Compared as JSON, so a recorded status of null or of text differs from every number.
  if (was != json(status)) {
    out.push_back(i18n::T(fmt::format("Status: aufgezeichnet {}, jetzt {}", shown(was), status),
                          fmt::format("status: recorded {}, now {}", shown(was), status)));
  }
  const json wasLinks = recorded.value("links", json::array());
  json nowLinks = json::array();
  if (links) {
    for (const auto& l : *links) nowLinks.push_back(json(trace::LinkJSON(l, r)));
  }
  if (wasLinks.size() != nowLinks.size()) {
    out.push_back(i18n::T(fmt::format("Links: aufgezeichnet {}, jetzt {}", wasLinks.size(), nowLinks.size()),
                          fmt::format("links: recorded {}, now {}", wasLinks.size(), nowLinks.size())));
  }
  // Covers only the positions both lists have: with 3 recorded and 2 now, the count is reported
  // above and links 1 and 2 are compared here.
  for (size_t i = 0; i < std::min(wasLinks.size(), nowLinks.size()); ++i) {
    compareObjects(wasLinks[i], nowLinks[i], fmt::format("Link {}", i + 1), out);
  }
  // Only the German text is compared; a recorded error without it counts as no error.
  const json wasError =
      recorded.contains("error") && recorded["error"].is_object() ? recorded["error"].value("german", json()) : json();
  const json nowError = error ? json(r.Text(error->Text())) : json();
  if (wasError != nowError) {
    out.push_back(i18n::T(fmt::format("Fehler: aufgezeichnet {}, jetzt {}", shown(wasError), shown(nowError)),
                          fmt::format("error: recorded {}, now {}", shown(wasError), shown(nowError))));
  }
  return out;
}

// An unset or empty variable is a success that leaves the session off. The members are set only
// after every check has passed, so a failed Open leaves it off too.
platform::Status Session::Open(const std::vector<std::string>& secrets) {
  const auto path = platform::LookupEnv(kReplayVariable);
  if (!path || path->empty()) return {};
  auto rec = Load(*path);
  if (!rec) return std::unexpected(rec.error());
  // A trace written over its own recording would lose the case it replays.
  if (const auto traceDir = platform::LookupEnv(trace::kTraceVariable); traceDir && !traceDir->empty()) {
    std::string recDir = *path;
    // For a single file its folder is what counts: "logs/a.har" gives "logs/", and a bare "a.har"
    // gives ".".
    if (auto info = platform::Stat(*path); info && info->type != platform::FileType::Directory) {
      const auto cut = recDir.find_last_of("/\\");
      recDir = cut == std::string::npos ? "." : recDir.substr(0, cut + 1);
    }
    const auto a = platform::RealPath(recDir);
    const auto b = platform::RealPath(*traceDir);
    // Real paths are compared, so two spellings of one folder are recognized. If either cannot be
    // resolved, the check is passed over.
    if (a && b && *a == *b) return platform::Fail("Aufzeichnung und Trace im selben Ordner: " + *traceDir);
  }
  on_ = true;
  red_ = trace::Redactor(secrets);
  transport_ = std::make_shared<Transport>(std::move(rec->entries), red_);
  recorded_ = std::move(rec->result);
  return {};
}

hosters::Client Session::Client(hosters::Client c) {
  if (!on_) return c;
  // A fresh copy of the settings, so that others who share the same settings object keep their own
  // transport.
  auto settings = std::make_shared<hosters::HTTPSettings>(c.HTTP ? *c.HTTP : hosters::HTTPSettings{});
  settings->Transport = transport_;
  c.HTTP = std::move(settings);
  return c;
}

void Session::Watch(hosters::Plugin* plugin) const {
  if (!on_) return;
  // Plugins of other types, and a null pointer, fail the cast and are left alone.
  if (auto* rules = dynamic_cast<plugins::rules::RulesPlugin*>(plugin)) {
    // The recording already waited; the run's deadline still holds.
    rules->sleepf = [](const platform::Context& ctx, std::chrono::nanoseconds) { return ctx.Err(); };
  }
}

std::vector<std::string> Session::Differences(int status, const std::vector<hosters::Link>* links,
                                              const platform::Error* error) const {
  // Compare needs a recorded result, so without one the list is empty, which then does not mean
  // that the outcomes agree.
  if (!Checks()) return {};
  return Compare(*recorded_, status, links, error, red_);
}

}  // namespace replay
