/*
 * Turns the plugin protocol's records into JSON text and back, and maps error codes between their
 * text and number forms. On the way out, records other than HTTPResult and rpcMsg go through a put
 * overload and a JSONWriter; those two are assembled by hand to spare copies of large text.
 * EncodeLine takes already encoded params or results as raw members of a message, and
 * EncodeHTTPAnswer joins both steps for an http answer. On the way in, DecodeLine yields a message
 * whose params and result are still raw text, ready for a second Decode into the record that fits.
 * No state is kept between calls.
 */
#include "internal/plugins/process/protocol.h"

#include "internal/platform/json/json_write.h"
#include "internal/plugins/process/protocol_json.h"

namespace plugins::process {

using platform::Fail;
using platform::JSONWriter;
using platform::Status;

// The comparison is exact, case included. An unlisted text is no error: "quota" gives kOther, the
// same number as "other", so the original text cannot be recovered from the number.
RPCCode CodeNumber(std::string_view code) {
  if (code == kCodeNotFound) return RPCCode::kNotFound;
  if (code == kCodeNeedBrowser) return RPCCode::kNeedBrowser;
  if (code == kCodeAuth) return RPCCode::kAuth;
  if (code == kCodeTemporary) return RPCCode::kTemporary;
  return RPCCode::kOther;
}

std::optional<RPCCode> CodeOf(const platform::Error& err) {
  const auto code = err.Code();
  // The range test relies on kOther being the lowest enumerator, kTemporary the highest, and no
  // gaps between them: 1 to 5 pass, while 0 or 404 give none. A code added after kTemporary has to
  // be taken into this test and into CodeNumber.
  if (!code || *code < static_cast<int64_t>(RPCCode::kOther) || *code > static_cast<int64_t>(RPCCode::kTemporary)) {
    return std::nullopt;
  }
  return static_cast<RPCCode>(*code);
}

// The text of Code is reduced to its number here, so callers that need to tell errors apart go
// through CodeOf rather than compare strings.
platform::Error RPCError::AsError() const {
  return platform::Error::WithCode(Message, static_cast<int64_t>(CodeNumber(Code)));
}

// --- writing ---

namespace {

void put(JSONWriter& w, const RPCError& v) {
  w.BeginObject().Key("code").String(v.Code).Key("message").String(v.Message).EndObject();
}

void put(JSONWriter& w, const HelloParams& v) {
  w.BeginObject().Key("app").String(v.App).Key("lang").String(v.Lang);
  w.Key("plugin").String(v.Plugin).Key("protocol").Int(v.Protocol).EndObject();
}

void put(JSONWriter& w, const HelloResult& v) {
  w.BeginObject().Key("name").String(v.Name).Key("version").String(v.Version);
  w.Key("protocol").Int(v.Protocol).EndObject();
}

// With nothing set this still writes a complete value, {}, which keeps the enclosing object valid.
void put(JSONWriter& w, const AccountParams& v) {
  w.BeginObject();
  if (!v.User.empty()) w.Key("user").String(v.User);
  if (!v.Pass.empty()) w.Key("pass").String(v.Pass);
  if (!v.APIKey.empty()) w.Key("apiKey").String(v.APIKey);
  w.EndObject();
}

void put(JSONWriter& w, const ResolveParams& v) {
  w.BeginObject().Key("url").String(v.URL);
  // Presence decides, not content: an account that is present but empty becomes "account":{}, an
  // absent one leaves no member. Key hands back the writer, so put supplies the value for the name
  // just written.
  if (v.Account) put(w.Key("account"), *v.Account);
  w.Key("lang").String(v.Lang).EndObject();
}

void put(JSONWriter& w, const ResolveLink& v) {
  w.BeginObject().Key("url").String(v.URL);
  if (!v.Name.empty()) w.Key("name").String(v.Name);
  // Zero stands for "not given" in size and maxConns, so a receiver cannot tell an explicit 0 from
  // a missing member. A negative number would be written.
  if (v.Size != 0) w.Key("size").Int(v.Size);
  if (!v.Headers.empty()) w.Key("headers").StringMap(v.Headers);
  if (v.MaxConns != 0) w.Key("maxConns").Int(v.MaxConns);
  if (!v.Package.empty()) w.Key("package").String(v.Package);
  w.EndObject();
}

void put(JSONWriter& w, const ResolveResult& v) {
  w.BeginObject().Key("links").BeginArray();
  for (const ResolveLink& link : v.Links) put(w, link);
  w.EndArray().EndObject();
}

void put(JSONWriter& w, const HTTPParams& v) {
  w.BeginObject().Key("method").String(v.Method).Key("url").String(v.URL);
  if (!v.Headers.empty()) w.Key("headers").StringMap(v.Headers);
  if (!v.Body.empty()) w.Key("body").String(v.Body);
  if (v.BodyBase64) w.Key("bodyBase64").Bool(true);
  // Follow has three states, so the test is on presence and not on the value: false has to reach
  // the other side as "follow":false, since leaving it out would mean the opposite.
  if (v.Follow) w.Key("follow").Bool(*v.Follow);
  if (!v.Session.empty()) w.Key("session").String(v.Session);
  w.EndObject();
}

void put(JSONWriter& w, const LogParams& v) { w.BeginObject().Key("message").String(v.Message).EndObject(); }

// The put overloads must stand above this template. They live in an unnamed namespace, where
// argument-dependent lookup does not find them at instantiation, so only those already declared
// here are candidates.
template <class T>
std::string encode(const T& v) {
  JSONWriter w;
  put(w, v);
  return *w.Finish();  // records hold no value the writer can refuse
}

}  // namespace

std::string Encode(const RPCError& v) { return encode(v); }
std::string Encode(const HelloParams& v) { return encode(v); }
std::string Encode(const HelloResult& v) { return encode(v); }
std::string Encode(const AccountParams& v) { return encode(v); }
std::string Encode(const ResolveParams& v) { return encode(v); }
std::string Encode(const ResolveLink& v) { return encode(v); }
std::string Encode(const ResolveResult& v) { return encode(v); }
std::string Encode(const HTTPParams& v) { return encode(v); }
namespace {

// Written by hand: its body can be megabytes, which the general writer would
// escape byte by byte. The result up to its body's text: {"status":…,"body":
void appendHTTPResultHead(std::string& out, const HTTPResult& v, const std::string& headers) {
  out += "{\"status\":";
  out += std::to_string(v.Status);
  out += ",\"url\":";
  platform::AppendJSONQuote(out, v.URL);
  out += ",\"headers\":";
  // Copied without quoting or checks, so the caller must pass finished JSON, as headersJSON makes
  // it; the URL above is plain text and is quoted.
  out += headers;
  out += ",\"body\":";
}

std::string headersJSON(const HTTPResult& v) {
  JSONWriter w;
  w.StringMap(v.Headers);
  return *w.Finish();
}

// `room` is what the caller still appends after it.
void appendHTTPResult(std::string& out, const HTTPResult& v, size_t room) {
  const std::string h = headersJSON(v);
  // One reservation up front avoids regrowing a buffer of megabytes. The 64 is an allowance for
  // member names and punctuation; escapes in the URL or body can make the text longer, and the
  // string then simply grows.
  out.reserve(out.size() + v.URL.size() + h.size() + v.Body.size() + 64 + room);
  appendHTTPResultHead(out, v, h);
  platform::AppendJSONQuote(out, v.Body);
  if (v.Base64) out += ",\"base64\":true";
  out += '}';
}

}  // namespace

std::string Encode(const HTTPResult& v) {
  std::string out;
  appendHTTPResult(out, v, 0);
  return out;
}

platform::Result<std::string> EncodeHTTPAnswer(std::string_view id, HTTPResult&& r) {
  auto head = EncodeLine(rpcMsg{.ID = std::string(id), .Result = "0"});
  if (!head) return head;
  constexpr std::string_view tail = "0}\n";
  std::string line = std::move(*head);
  // With id 7, EncodeLine gives {"id":7,"result":0} and a line feed; cutting the three bytes of
  // tail leaves {"id":7,"result": ready for the real value. This depends on EncodeLine writing
  // result last when there is no error.
  line.resize(line.size() - tail.size());
  if (r.Base64) {
    // Base64 text needs no escapes, so the line is built around the body in
    // the body's own buffer (the HTTP service leaves room in it): no second
    // buffer of megabytes to fill, whose fresh pages cost more than a copy.
    std::string out = std::move(r.Body);
    // Only Body has been moved out of r, so its status, URL and headers can still be read here.
    appendHTTPResultHead(line, r, headersJSON(r));
    line += '"';
    // Shifts the body to the right within its buffer if the capacity suffices, otherwise moves
    // everything to a larger one.
    out.insert(0, line);
    // The first quote closes the body text, the first brace closes the result and the second the
    // message. The order of members matches what appendHTTPResult writes.
    out += "\",\"base64\":true}}\n";
    // A moved-from string has an unspecified value; the reset gives the caller a definite, empty
    // record.
    r = HTTPResult{};
    return out;
  }
  // The 2 is the closing brace of the message and the line feed, appended below.
  appendHTTPResult(line, r, 2);
  r = HTTPResult{};
  line += "}\n";
  return line;
}
std::string Encode(const LogParams& v) { return encode(v); }

platform::Result<std::string> EncodeLine(const rpcMsg& m) {
  // The line is assembled here rather than by JSONWriter so that a raw
  // member already in wire form (such as the result just written for it) is
  // copied once instead of compacted byte by byte.
  std::string out;
  out.reserve(m.ID.size() + m.Method.size() + m.Params.size() + m.Result.size() + 64);
  out += '{';
  auto key = [&out](std::string_view k) {
    // The brace is already in place, so a size above 1 means that a member precedes and a comma is
    // due. This keeps the commas right whichever members are left out.
    if (out.size() > 1) out += ',';
    out += '"';
    out += k;
    out += "\":";
  };
  // Appends one raw member. Empty text means absent, so a JSON null has to be passed as the four
  // letters null. The text is checked before its name is written, and on a failure the partly
  // built line is discarded by the caller.
  auto raw = [&](std::string_view k, std::string_view v) -> Status {
    if (v.empty()) return {};
    bool canonical = false;
    if (auto st = platform::json::CheckJSON(v, &canonical); !st) {
      return Fail("json: error calling MarshalJSON for type json.RawMessage: " + st.error().Text());
    }
    key(k);
    // Text such as {"a":1} is copied in one piece, while { "a": 1 } goes through JSONCompact and
    // comes out in the first form.
    if (canonical) {
      out += v;
      return {};
    }
    auto compact = platform::JSONCompact(v);
    if (!compact) return std::unexpected(compact.error());
    out += *compact;
    return {};
  };
  if (auto st = raw("id", m.ID); !st) return std::unexpected(st.error());
  if (!m.Method.empty()) {
    key("method");
    platform::AppendJSONQuote(out, m.Method);
  }
  if (auto st = raw("params", m.Params); !st) return std::unexpected(st.error());
  if (auto st = raw("result", m.Result); !st) return std::unexpected(st.error());
  // The error needs no check of its own, as Encode produces it in wire form. Nothing here prevents
  // a message from carrying both a result and an error; the caller chooses.
  if (m.Error) {
    key("error");
    out += Encode(*m.Error);
  }
  out += "}\n";
  return out;
}

// --- reading ---

// Found by the decoder through argument-dependent lookup, hence not in an
// unnamed namespace; each names its record as Go's error texts do.
static Status ReadJSON(const platform::json::Value& v, RPCError& e) {
  return v.ReadFields(platform::json::Record{"RPCError", "process.RPCError"},
                      {{"code", e.Code}, {"message", e.Message}});
}

static Status ReadJSON(const platform::json::Value& v, AccountParams& a) {
  return v.ReadFields(platform::json::Record{"AccountParams", "process.AccountParams"},
                      {{"user", a.User}, {"pass", a.Pass}, {"apiKey", a.APIKey}});
}

static Status ReadJSON(const platform::json::Value& v, ResolveLink& l) {
  // Size and MaxConns are both int64_t here, yet carry different type names, "int64" and "int".
  return v.ReadFields(platform::json::Record{"ResolveLink", "process.ResolveLink"}, {{"url", l.URL},
                                                                                     {"name", l.Name},
                                                                                     {"size", l.Size, "int64"},
                                                                                     {"headers", l.Headers},
                                                                                     {"maxConns", l.MaxConns, "int"},
                                                                                     {"package", l.Package}});
}

// "error" is a member that Go holds behind a pointer: null removes it,
// anything else decodes into the present record or a new one.
static Status ReadJSON(const platform::json::Value& v, rpcMsg& m) {
  // The id, params and result are taken as raw text because their shape depends on the method, or
  // on the request that an answer belongs to.
  return v.ReadFields(platform::json::Record{"rpcMsg", "process.rpcMsg"},
                      {platform::json::Field::Raw("id", m.ID),
                       {"method", m.Method},
                       platform::json::Field::Raw("params", m.Params),
                       platform::json::Field::Raw("result", m.Result),
                       {"error", m.Error}});
}

static Status ReadJSON(const platform::json::Value& v, HelloParams& p) {
  return v.ReadFields(platform::json::Record{"HelloParams", "process.HelloParams"},
                      {{"app", p.App}, {"lang", p.Lang}, {"plugin", p.Plugin}, {"protocol", p.Protocol, "int"}});
}

static Status ReadJSON(const platform::json::Value& v, HelloResult& r) {
  return v.ReadFields(platform::json::Record{"HelloResult", "process.HelloResult"},
                      {{"name", r.Name}, {"version", r.Version}, {"protocol", r.Protocol, "int"}});
}

static Status ReadJSON(const platform::json::Value& v, ResolveParams& p) {
  return v.ReadFields(platform::json::Record{"ResolveParams", "process.ResolveParams"},
                      {{"url", p.URL}, {"account", p.Account}, {"lang", p.Lang}});
}

static Status ReadJSON(const platform::json::Value& v, ResolveResult& r) {
  return v.ReadFields(platform::json::Record{"ResolveResult", "process.ResolveResult"},
                      {{"links", r.Links, "[]process.ResolveLink"}});
}

static Status ReadJSON(const platform::json::Value& v, HTTPParams& p) {
  return v.ReadFields(platform::json::Record{"HTTPParams", "process.HTTPParams"}, {{"method", p.Method},
                                                                                   {"url", p.URL},
                                                                                   {"headers", p.Headers},
                                                                                   {"body", p.Body},
                                                                                   {"bodyBase64", p.BodyBase64},
                                                                                   {"follow", p.Follow},
                                                                                   {"session", p.Session}});
}

static Status ReadJSON(const platform::json::Value& v, HTTPResult& r) {
  return v.ReadFields(
      platform::json::Record{"HTTPResult", "process.HTTPResult"},
      {{"status", r.Status, "int"}, {"url", r.URL}, {"headers", r.Headers}, {"body", r.Body}, {"base64", r.Base64}});
}

static Status ReadJSON(const platform::json::Value& v, LogParams& p) {
  return v.ReadFields(platform::json::Record{"LogParams", "process.LogParams"}, {{"message", p.Message}});
}

namespace {

// The single place where the reading rules, kWireJSON, are chosen, so that the Decode overloads
// cannot drift apart.
template <class T>
Status decode(std::string_view json, T& out) {
  return platform::json::Decode(json, out, kWireJSON);
}

}  // namespace

Status Decode(std::string_view json, rpcMsg& out) { return decode(json, out); }
Status Decode(std::string_view json, RPCError& out) { return decode(json, out); }
Status Decode(std::string_view json, HelloParams& out) { return decode(json, out); }
Status Decode(std::string_view json, HelloResult& out) { return decode(json, out); }
Status Decode(std::string_view json, AccountParams& out) { return decode(json, out); }
Status Decode(std::string_view json, ResolveParams& out) { return decode(json, out); }
Status Decode(std::string_view json, ResolveLink& out) { return decode(json, out); }
Status Decode(std::string_view json, ResolveResult& out) { return decode(json, out); }
Status Decode(std::string_view json, HTTPParams& out) { return decode(json, out); }
Status Decode(std::string_view json, HTTPResult& out) { return decode(json, out); }
Status Decode(std::string_view json, LogParams& out) { return decode(json, out); }

// Strips the line feed first and the carriage return second; the other order would leave the
// carriage return of a CR LF ending in place. At most one of each goes. The message starts out
// fresh, so no member of an earlier line can show through, and it owns its strings, so the line's
// buffer may be reused afterwards.
platform::Result<rpcMsg> DecodeLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  rpcMsg m;
  if (auto st = Decode(line, m); !st) return std::unexpected(st.error());
  return m;
}

}  // namespace plugins::process
