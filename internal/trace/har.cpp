/*
 * Turns HTTP hops into HAR entries with secrets replaced, and writes them to a log file that is
 * closed again after each entry. HAREntry builds the JSON of a hop through the redactor, either
 * complete or with the response body kept apart behind a placeholder. HARFile::Add serialises that
 * entry and writes it over the closing brackets of the previous one, feeding a separate body in
 * pieces. Open must come first, since it writes the head and sets the offset where entries begin.
 * The stream, that offset and the ranges of the entries are shared state, used under the file's
 * mutex.
 */
#include "internal/trace/har.h"

#include <fmt/format.h>

#include "internal/platform/json/json_write.h"
#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"

namespace trace {

namespace {

// Closes the entries array, the log and the document. The next entry is written over it and
// followed by a new copy, so the file grows past the old brackets and nothing of them is left
// behind.
constexpr std::string_view kClosing = "\n]}}\n";

// Strips spaces and tabs and returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Pluses become spaces before the escapes are decoded, so that an escaped plus survives: "a%2Bb+c"
// gives "a+b c". If the escapes can't be decoded, the text is kept with only its pluses replaced.
std::string queryUnescape(std::string_view s) {
  std::string plus(s);
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  auto u = platform::PathUnescape(plus);
  return u ? *u : plus;
}

// name=value pairs of a query or form body, decoded.
ojson pairs(std::string_view text, const Redactor& r) {
  // Empty parts are skipped and a name without "=" gets an empty value: "a=1&&b" gives a with "1"
  // and b with "".
  ojson out = ojson::array();
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    // Splits at the first "=", so later ones belong to the value: "k=a=b" is k with "a=b".
    const size_t eq = part.find('=');
    // Decoded first, so that an escaped secret is found in its plain form too.
    out.push_back(
        {{"name", r.Text(queryUnescape(part.substr(0, eq)))},
         {"value", eq == std::string_view::npos ? std::string() : r.Text(queryUnescape(part.substr(eq + 1)))}});
  }
  return out;
}

// Keeps order and repeated names, which a JSON object would lose. The redactor gets the name as
// well, so it can treat a value by the header it belongs to.
ojson headers(const platform::http::Headers& h, const Redactor& r) {
  ojson out = ojson::array();
  for (const auto& hd : h.list) out.push_back({{"name", hd.name}, {"value", r.Header(hd.name, hd.value)}});
  return out;
}

// Splits every Cookie header at ";" into one common list. Names are kept as they are; values go
// through Redactor::Cookie, whether or not they are known secrets.
ojson requestCookies(const platform::http::Headers& h) {
  ojson out = ojson::array();
  for (const auto& hd : h.list) {
    if (!SameName(hd.name, "Cookie")) continue;
    std::string_view line = hd.value;
    while (!line.empty()) {
      const size_t semi = line.find(';');
      const std::string_view part = trim(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      const size_t eq = part.find('=');
      out.push_back(
          {{"name", std::string(part.substr(0, eq))},
           {"value", Redactor::Cookie(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1))}});
    }
  }
  return out;
}

// Makes one cookie of each Set-Cookie header: the part before the first ";" is name and value, the
// rest are attributes. "sid=77; Path=/" gives the name sid, a value passed through
// Redactor::Cookie, and the path "/".
ojson responseCookies(const platform::http::Headers& h, const Redactor& r) {
  ojson out = ojson::array();
  for (const auto& hd : h.list) {
    if (!SameName(hd.name, "Set-Cookie")) continue;
    std::string_view line = hd.value;
    const size_t semi = line.find(';');
    const std::string_view first = trim(line.substr(0, semi));
    const size_t eq = first.find('=');
    ojson c = {{"name", std::string(first.substr(0, eq))},
               {"value", Redactor::Cookie(eq == std::string_view::npos ? std::string_view() : first.substr(eq + 1))}};
    line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    while (!line.empty()) {
      const size_t next = line.find(';');
      const std::string_view attr = trim(line.substr(0, next));
      line = next == std::string_view::npos ? std::string_view() : line.substr(next + 1);
      // Attribute names are compared in lower case. Unknown ones and the empty part of a doubled
      // ";" match no branch and are dropped. HAR has no member for Max-Age and SameSite, hence the
      // underscore of custom fields.
      const size_t aeq = attr.find('=');
      const std::string key = platform::ToLower(attr.substr(0, aeq));
      const std::string val = aeq == std::string_view::npos ? std::string() : r.Text(attr.substr(aeq + 1));
      if (key == "path") c["path"] = val;
      else if (key == "domain") c["domain"] = val;
      else if (key == "expires") c["expires"] = val;
      else if (key == "max-age") c["_maxAge"] = val;
      else if (key == "samesite") c["_sameSite"] = val;
      else if (key == "httponly") c["httpOnly"] = true;
      else if (key == "secure") c["secure"] = true;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The text is looked up from the number, not taken from the server; a status outside the list,
// such as 418, gets an empty one.
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// A body as HAR holds it: text, or base64 with the encoding named.
// HAR names the encoding of a response's content; a request body has no
// such member, so it gets a custom one.
void putBody(ojson& into, const std::string& body, std::string_view contentType, const Redactor& r) {
  // Redacted before encoding, because a secret couldn't be found any more once it is inside
  // base64.
  std::string clean = r.Text(body);
  // Both tests are needed: a body declared as text can still hold bytes that aren't UTF-8, which
  // JSON can't carry.
  if (TextualType(contentType) && platform::ValidUTF8(clean)) {
    into["text"] = std::move(clean);
  } else {
    into["text"] = platform::Base64Encode(clean);
    into["_encoding"] = "base64";
  }
}

// Appends `s` (valid UTF-8) JSON-escaped as Dump escapes it, to `out`.
void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Start of the run not yet written. Plain characters are only passed over, and the run is copied
  // in one go when something needs escaping or the text ends.
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Looks one character ahead within `s`, so a "<" at the very end is taken as harmless. A
    // caller that passes a text in pieces must not cut right after a "<".
    const bool script = c == '<' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '!');
    if (c >= 0x20 && c != '"' && c != '\\' && !script) continue;
    out.append(s, from, i - from);
    from = i + 1;
    if (script && s[i + 1] == '/') {
      out += "<\\/";
      from = ++i + 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s, from);
}

std::string hostIP(const std::string& url) {
  auto u = platform::ParseURL(url);
  if (!u) return {};
  std::string h = u->Hostname();
  // Only a literal address is known without asking the resolver again.
  if (h.find(':') != std::string::npos) return h;
  if (!h.empty() && h.find_first_not_of("0123456789.") == std::string::npos) return h;
  return {};
}

}  // namespace

// A missing type counts as text, and callers then let the UTF-8 check decide. Searching inside the
// type also catches forms such as image/svg+xml and application/ld+json.
bool TextualType(std::string_view contentType) {
  const std::string t = platform::ToLower(contentType);
  return t.empty() || t.starts_with("text/") || t.find("json") != std::string::npos ||
         t.find("xml") != std::string::npos || t.find("javascript") != std::string::npos ||
         t.find("x-www-form-urlencoded") != std::string::npos;
}

// UTC with milliseconds: 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z. Rounding down,
// not towards zero, keeps the time of day positive for times before 1970 as well.
std::string ISOTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

std::string Dump(const ojson& v) {
  // Invalid UTF-8 is replaced, where the library's default would throw. The output is a single
  // line.
  std::string raw = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // "<" can only stand inside strings here. Escaping the two sequences that
  // end or hide a script element keeps pages readable and a third smaller
  // than escaping every "<".
  std::string out;
  out.reserve(raw.size() + raw.size() / 64);
  size_t from = 0;
  for (size_t at = raw.find('<'); at != std::string::npos; at = raw.find('<', at + 1)) {
    if (at + 1 < raw.size() && (raw[at + 1] == '/' || raw[at + 1] == '!')) {
      out.append(raw, from, at - from);
      // "</" is replaced whole, so copying resumes two characters on; for "<!" just the "<" is,
      // and copying resumes at the "!". Both forms read back as the same string.
      out += raw[at + 1] == '/' ? "<\\/" : "\\u003c";
      from = raw[at + 1] == '/' ? at + 2 : at + 1;
    }
  }
  // Each replacement moves `from` past 0, so 0 means there was none and the dump can be returned
  // uncopied.
  if (from == 0) return raw;
  out.append(raw, from);
  return out;
}

// The form for callers that want the whole entry in one object; the placeholder is replaced by the
// body. A hop without a response has no text member to fill.
ojson HAREntry(const Hop& h, const Redactor& r) {
  Body body;
  ojson e = HAREntry(h, r, body);
  if (h.resp) e["response"]["content"]["text"] = body.base64 ? platform::Base64Encode(body.data) : std::move(body.data);
  return e;
}

// Leaves the placeholder in the entry and hands the redacted response body to `body`, not yet
// encoded, so that a large one can be written in pieces. h.req must be set. Without a response
// `body` stays untouched.
ojson HAREntry(const Hop& h, const Redactor& r, Body& body) {
  const auto& req = *h.req;
  ojson request = {
      {"method", req.method},
      {"url", r.Text(req.url)},
      {"httpVersion", "HTTP/1.1"},
      {"cookies", requestCookies(req.headers)},
      {"headers", headers(req.headers, r)},
      {"queryString", ojson::array()},
  };
  // A URL that can't be parsed leaves the list empty; the entry is still made.
  if (auto u = platform::ParseURL(req.url)) request["queryString"] = pairs(u->rawQuery, r);
  if (req.body) {
    const std::string type = req.headers.Get("Content-Type");
    ojson post = {{"mimeType", type}};
    if (platform::ToLower(type).starts_with("application/x-www-form-urlencoded")) post["params"] = pairs(*req.body, r);
    putBody(post, *req.body, type, r);
    request["postData"] = std::move(post);
  }
  request["headersSize"] = -1;
  // Sizes are those of the body as it was sent, before redaction, so they can differ from the
  // length of the stored text. The response's sizes are taken the same way.
  request["bodySize"] = req.body ? static_cast<int64_t>(req.body->size()) : 0;

  ojson response;
  if (h.resp) {
    const auto& resp = *h.resp;
    const std::string type = resp.headers.Get("Content-Type");
    ojson content = {{"size", resp.body.size()}, {"mimeType", type}, {"text", kBodyPlaceholder}};
    body.data = r.Text(resp.body);
    // Decided on the redacted bytes, since those are what gets written.
    body.base64 = !TextualType(type) || !platform::ValidUTF8(body.data);
    if (body.base64) content["encoding"] = "base64";
    response = {
        {"status", resp.status},
        {"statusText", reason(resp.status)},
        {"httpVersion", "HTTP/1.1"},
        {"cookies", responseCookies(resp.headers, r)},
        {"headers", headers(resp.headers, r)},
        {"content", std::move(content)},
        {"redirectURL", r.Text(resp.headers.Get("Location"))},
        {"headersSize", -1},
        {"bodySize", resp.body.size()},
    };
  } else {
    // A hop that failed gets status 0 and its reason in the custom member "_error", with the other
    // members present but empty, so that readers find the usual structure.
    response = {
        {"status", 0},
        {"statusText", ""},
        {"httpVersion", ""},
        {"cookies", ojson::array()},
        {"headers", ojson::array()},
        {"content", {{"size", 0}, {"mimeType", "x-unknown"}}},
        {"redirectURL", ""},
        {"headersSize", -1},
        {"bodySize", -1},
        {"_error", r.Text(h.error)},
    };
  }
  ojson e = {
      {"pageref", "run"},
      {"startedDateTime", ISOTime(h.started)},
      {"time", h.ms},
      {"request", std::move(request)},
      {"response", std::move(response)},
      {"cache", ojson::object()},
      // The transport tells the whole span only; HAR's -1 says "not known".
      {"timings",
       {{"blocked", -1}, {"dns", -1}, {"connect", -1}, {"send", 0}, {"wait", h.ms}, {"receive", 0}, {"ssl", -1}}},
  };
  if (std::string ip = hostIP(req.url); !ip.empty()) e["serverIPAddress"] = ip;
  // Set last, so a custom member replaces a built-in one of the same name. These values are copied
  // without redaction.
  for (const auto& [k, v] : h.custom.items()) e[k] = v;
  return e;
}

platform::Status HARFile::Open(const std::filesystem::path& path, std::string_view creatorVersion,
                               std::string_view title) {
  std::lock_guard lk(m_);
  f_.open(path, std::ios::binary | std::ios::trunc | std::ios::out);
  if (!f_) {
    // The path is turned into UTF-8 explicitly, so the message doesn't depend on the platform's
    // narrow encoding.
    const std::u8string name = path.u8string();
    return platform::Fail(fmt::format("{}: kann nicht geschrieben werden", std::string(name.begin(), name.end())));
  }
  const ojson creator = {{"name", "kxplugin"}, {"version", std::string(creatorVersion)}};
  const ojson page = {{"startedDateTime", ISOTime(std::chrono::system_clock::now())},
                      {"id", "run"},
                      {"title", std::string(title)},
                      {"pageTimings", {{"onContentLoad", -1}, {"onLoad", -1}}}};
  // Built by hand, not dumped as one object, because the entries array has to stay open at the
  // end.
  const std::string head =
      "{\"log\":{\"version\":\"1.2\",\"creator\":" + Dump(creator) + ",\"pages\":[" + Dump(page) + "],\"entries\":[";
  f_ << head;
  // The offset just behind "entries":[ is where the first entry will go. The closing that follows
  // isn't counted, so a log without entries is already a whole document.
  end_ = head.size();
  f_ << kClosing;
  f_.flush();
  // Add writes nothing while this is false.
  ok_ = static_cast<bool>(f_);
  return {};
}

// Returns the entry's index, or nothing once writing has failed. Serialising happens before the
// lock is taken, so a large entry doesn't hold up other threads.
std::optional<size_t> HARFile::Add(const ojson& entry) {
  const std::string text = Dump(entry);
  std::lock_guard lk(m_);
  if (!ok_) return std::nullopt;
  const uint64_t start = beginEntryLocked();
  f_ << text;
  return endEntryLocked(start, text.size());
}

// The caller must hold m_ and follow up with endEntryLocked. Moves back over the closing brackets
// and returns the offset of the entry itself, behind the separator.
uint64_t HARFile::beginEntryLocked() {
  f_.seekp(static_cast<std::streamoff>(end_));
  // No range recorded yet means this is the first entry, which takes no comma.
  const std::string_view sep = ranges_.empty() ? "\n" : ",\n";
  f_ << sep;
  return end_ + sep.size();
}

std::optional<size_t> HARFile::endEntryLocked(uint64_t start, uint64_t size) {
  // The closing brackets after every entry keep the file a whole document.
  end_ = start + size;
  f_ << kClosing;
  f_.flush();
  if (!f_) {
    // One failed write stops the log for good: later calls to Add return nothing, and the failed
    // entry gets no range.
    ok_ = false;
    return std::nullopt;
  }
  ranges_.emplace_back(start, end_);
  return ranges_.size() - 1;
}

std::optional<size_t> HARFile::Add(const ojson& entry, const Body& body) {
  const std::string text = Dump(entry);
  const std::string mark = "\"" + std::string("\\u0001body\\u0001") + "\"";
  const size_t at = text.find(mark);
  // An entry without the placeholder, such as a hop that got no response, is written whole and
  // `body` is ignored. This happens before locking, as the other Add takes the mutex itself.
  if (at == std::string::npos) return Add(entry);
  std::lock_guard lk(m_);
  if (!ok_) return std::nullopt;
  const uint64_t start = beginEntryLocked();
  // Counts the bytes written, starting with the text up to and including the opening quote. The
  // range needs the escaped or encoded length, which isn't known beforehand.
  uint64_t n = at + 1;
  f_.write(text.data(), static_cast<std::streamsize>(at + 1));
  // The body in pieces: the file gets it without a second whole copy.
  constexpr size_t kPiece = size_t{48} << 10;  // a multiple of 3 for base64
  std::string out;
  for (size_t from = 0; from < body.data.size();) {
    size_t len = std::min(kPiece, body.data.size() - from);
    if (!body.base64) {
      // Whole characters only, and never between "<" and what follows it.
      while (from + len < body.data.size() &&
             ((static_cast<unsigned char>(body.data[from + len]) & 0xC0) == 0x80 || body.data[from + len - 1] == '<')) {
        // An "é" (C3 A9) cut in the middle leaves A9 as the next byte, so the piece grows by one
        // to take it in. A piece ending in "<" takes the following byte too, or appendEscaped
        // would miss a "</" across the cut.
        ++len;
      }
    }
    out.clear();
    const std::string_view piece(body.data.data() + from, len);
    if (body.base64) {
      out = platform::Base64Encode(piece);
    } else {
      appendEscaped(out, piece);
    }
    f_.write(out.data(), static_cast<std::streamsize>(out.size()));
    n += out.size();
    from += len;
  }
  // Resumes at the closing quote of the placeholder, which ends the body's string.
  const size_t rest = at + mark.size() - 1;
  f_.write(text.data() + rest, static_cast<std::streamsize>(text.size() - rest));
  n += text.size() - rest;
  return endEntryLocked(start, n);
}

// Returns a copy made under the lock, so it stays valid while other threads add entries. Positions
// match the indexes that Add returned.
std::vector<std::pair<uint64_t, uint64_t>> HARFile::Ranges() const {
  std::lock_guard lk(m_);
  return ranges_;
}

}  // namespace trace
