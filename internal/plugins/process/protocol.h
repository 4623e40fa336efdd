#pragma once
// The records of the plugin protocol: one JSON object per line on a plugin
// process's standard input and output, in both directions.
//
// Writing: compact, members in the order below, HTML-safe escapes (<, >, &
// as \u003c \u003e \u0026), invalid UTF-8 as \ufffd; a member is left out
// when empty only where its comment says so. Reading is tolerant as Go's
// decoder is (see protocol_json.h): unknown members are skipped, names match
// without regard to case, the last of duplicate members wins, invalid UTF-8
// reads as U+FFFD. Raw members keep the exact text of their value, and ids
// are compared as that text: 1, 1.0 and "1" are three different ids.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace plugins::process {

inline constexpr int64_t ProtocolVersion = 1;

// The codes of RPCError.
inline constexpr std::string_view kCodeNotFound = "not_found";
inline constexpr std::string_view kCodeNeedBrowser = "need_browser";
inline constexpr std::string_view kCodeAuth = "auth";
inline constexpr std::string_view kCodeTemporary = "temporary";
inline constexpr std::string_view kCodeOther = "other";

// The codes as numbers, for the code slot of platform::Error.
enum class RPCCode : int64_t { kOther = 1, kNotFound, kNeedBrowser, kAuth, kTemporary };
// The number of a code; any code not listed above counts as kOther.
[[nodiscard]] RPCCode CodeNumber(std::string_view code);
// The code of an error made by RPCError::AsError (or a wrapper of one); none
// for other errors.
[[nodiscard]] std::optional<RPCCode> CodeOf(const platform::Error& err);

// An error answer. Both members are always written.
struct RPCError {
  std::string Code{};     // "code": one of the codes above, or any other text
  std::string Message{};  // "message"

  // The error value for callers: its text is the message alone, its code
  // CodeNumber(Code).
  [[nodiscard]] platform::Error AsError() const;
  bool operator==(const RPCError&) const = default;
};

// One message; every member is left out when empty.
struct rpcMsg {
  std::string ID{};                 // "id", raw JSON text
  std::string Method{};             // "method"
  std::string Params{};             // "params", raw JSON text
  std::string Result{};             // "result", raw JSON text
  std::optional<RPCError> Error{};  // "error"
  bool operator==(const rpcMsg&) const = default;
};

// hello parameters; all members always written.
struct HelloParams {
  std::string App{};     // "app"
  std::string Lang{};    // "lang"
  std::string Plugin{};  // "plugin"
  int64_t Protocol = 0;  // "protocol"
  bool operator==(const HelloParams&) const = default;
};

struct HelloResult {
  std::string Name{};     // "name"
  std::string Version{};  // "version"
  int64_t Protocol = 0;   // "protocol"
  bool operator==(const HelloResult&) const = default;
};

// Each member left out when empty.
struct AccountParams {
  std::string User{};    // "user"
  std::string Pass{};    // "pass"
  std::string APIKey{};  // "apiKey"
  bool operator==(const AccountParams&) const = default;
};

struct ResolveParams {
  std::string URL{};                       // "url"
  std::optional<AccountParams> Account{};  // "account", left out when absent
  std::string Lang{};                      // "lang"
  bool operator==(const ResolveParams&) const = default;
};

// All but the URL left out when empty.
struct ResolveLink {
  std::string URL{};                             // "url"
  std::string Name{};                            // "name"
  int64_t Size = 0;                              // "size"
  std::map<std::string, std::string> Headers{};  // "headers"
  int64_t MaxConns = 0;                          // "maxConns"
  std::string Package{};                         // "package"
  bool operator==(const ResolveLink&) const = default;
};

struct ResolveResult {
  std::vector<ResolveLink> Links{};  // "links", written as [] when empty
  bool operator==(const ResolveResult&) const = default;
};

// Method and URL always written, the others left out when empty (Follow
// when absent: absent means redirects are followed).
struct HTTPParams {
  std::string Method{};                          // "method"
  std::string URL{};                             // "url"
  std::map<std::string, std::string> Headers{};  // "headers"
  std::string Body{};                            // "body"
  bool BodyBase64 = false;                       // "bodyBase64"
  std::optional<bool> Follow{};                  // "follow"
  std::string Session{};                         // "session"
  bool operator==(const HTTPParams&) const = default;
};

// All members always written (Headers as {} when empty) but Base64, which
// is left out when false.
struct HTTPResult {
  int64_t Status = 0;                            // "status"
  std::string URL{};                             // "url"
  std::map<std::string, std::string> Headers{};  // "headers"
  std::string Body{};                            // "body"
  bool Base64 = false;                           // "base64"
  bool operator==(const HTTPResult&) const = default;
};

struct LogParams {
  std::string Message{};  // "message", always written
  bool operator==(const LogParams&) const = default;
};

// The compact JSON of a record. Never fails.
[[nodiscard]] std::string Encode(const RPCError& v);
[[nodiscard]] std::string Encode(const HelloParams& v);
[[nodiscard]] std::string Encode(const HelloResult& v);
[[nodiscard]] std::string Encode(const AccountParams& v);
[[nodiscard]] std::string Encode(const ResolveParams& v);
[[nodiscard]] std::string Encode(const ResolveLink& v);
[[nodiscard]] std::string Encode(const ResolveResult& v);
[[nodiscard]] std::string Encode(const HTTPParams& v);
[[nodiscard]] std::string Encode(const HTTPResult& v);
[[nodiscard]] std::string Encode(const LogParams& v);

// The message as one line, line feed included. Raw members are written
// compacted and with the HTML-safe escapes (text already in that form is
// copied as it is). Fails, with Go's text, if a raw member is not exactly
// one JSON value.
[[nodiscard]] platform::Result<std::string> EncodeLine(const rpcMsg& m);

// The answer line to an http request with the result r, as EncodeLine writes
// it for the result's JSON (line feed included). Takes r's body, so that one
// of megabytes is held once, in the line: a body flagged Base64 is base64
// text, as the record says, and the line is built in its buffer, which
// should have kAnswerHeadRoom to spare. Fails as EncodeLine does when the
// id is not one JSON value.
[[nodiscard]] platform::Result<std::string> EncodeHTTPAnswer(std::string_view id, HTTPResult&& r);
// Room for an answer line's head (id, status, URL, headers) in the buffer of
// a base64 body; a longer head costs one copy of the body, nothing more.
inline constexpr size_t kAnswerHeadRoom = 64 << 10;

// Decodes one line: a line feed at its end and one carriage return before
// it are dropped, the rest must be one JSON value. Fails with Go's text for
// a syntax error or a member of the wrong type; `[]` fails, `null` is an
// empty message.
[[nodiscard]] platform::Result<rpcMsg> DecodeLine(std::string_view line);

// Decodes the whole of `json` (one JSON value) into `out`, as Go decodes
// into an existing record: members that the text does not mention keep
// their value. Fails with Go's text for a syntax error, an empty text, or a
// member of the wrong type.
[[nodiscard]] platform::Status Decode(std::string_view json, rpcMsg& out);
[[nodiscard]] platform::Status Decode(std::string_view json, RPCError& out);
[[nodiscard]] platform::Status Decode(std::string_view json, HelloParams& out);
[[nodiscard]] platform::Status Decode(std::string_view json, HelloResult& out);
[[nodiscard]] platform::Status Decode(std::string_view json, AccountParams& out);
[[nodiscard]] platform::Status Decode(std::string_view json, ResolveParams& out);
[[nodiscard]] platform::Status Decode(std::string_view json, ResolveLink& out);
[[nodiscard]] platform::Status Decode(std::string_view json, ResolveResult& out);
[[nodiscard]] platform::Status Decode(std::string_view json, HTTPParams& out);
[[nodiscard]] platform::Status Decode(std::string_view json, HTTPResult& out);
[[nodiscard]] platform::Status Decode(std::string_view json, LogParams& out);

}  // namespace plugins::process
