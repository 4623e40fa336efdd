/*
 * Replaces secrets in text and header values before they are written to a trace. The constructor
 * turns each secret into its distinct escaped forms and sorts them by length; Text then replaces
 * them one after another and drops passwords from URLs. Header picks a stricter treatment for
 * credentials and cookies by the header's name and leaves the others to Text. A Redactor is not
 * changed after construction.
 */
#include "internal/trace/redact.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/platform/json/json_write.h"
#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"

namespace trace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds A to Z by hand, so the result does not depend on the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Redactor::Redactor(const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // An empty search text is found at every position, so replaceAll would insert markers without
    // end.
    if (s.empty()) continue;
    // The forms a template filter or an encoder gives the value on its way
    // into a request.
    for (std::string f : {s, platform::QueryEscape(s), platform::PathEscape(s), platform::JSONEscape(s)}) {
      // Forms that come out equal are kept once: "pw" needs no escaping and gives a single entry.
      if (std::find(forms_.begin(), forms_.end(), f) == forms_.end()) forms_.push_back(std::move(f));
    }
  }
  // With the secrets "pw" and "pw12", replacing the shorter first would leave "KX-SECRET12" and
  // give away the rest. Longest also relies on this order.
  std::stable_sort(forms_.begin(), forms_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues behind the marker, so inserted text is not searched again.
    pos += to.size();
  }
}

// Drops ":password" from every "://user:password@" of the text.
void stripURLPasswords(std::string& s) {
  size_t pos = 0;
  while ((pos = s.find("://", pos)) != std::string::npos) {
    const size_t start = pos + 3;
    size_t end = start;
    while (end < s.size() && std::string_view("/?#\" \t\r\n<>'").find(s[end]) == std::string_view::npos) ++end;
    // The last "@" before the end of the host part separates user info from host: "u:p@q@h"
    // becomes "u@h". The search can run back past `start`, so the next line checks that the "@"
    // lies inside.
    const size_t at = s.rfind('@', end == start ? start : end - 1);
    if (at != std::string::npos && at >= start && at < end) {
      const size_t colon = s.find(':', start);
      // A colon behind the "@" belongs to a port and is left alone.
      if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
    }
    pos = start;
  }
}

}  // namespace

std::string Redactor::Text(std::string_view in) const {
  std::string s(in);
  // Secrets go first: a "/" in a password would end the host part early and hide the "@" from
  // stripURLPasswords. With the marker in its place the whole password is found.
  for (const auto& f : forms_) replaceAll(s, f, kSecretMarker);
  if (s.find("://") != std::string::npos) stripURLPasswords(s);
  return s;
}

std::string Redactor::Cookie(std::string_view value) { return fmt::format("{}({})", kSecretMarker, value.size()); }

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "a=1; b=2" with each value replaced.
std::string cookiePairs(std::string_view line) {
  // Splits at the first "=", so "a=b=c" becomes "a=KX-SECRET(3)". Empty parts vanish, and the rest
  // is joined with "; " whatever spacing it had.
  std::string out;
  while (!line.empty()) {
    const size_t semi = line.find(';');
    const std::string_view part = trim(line.substr(0, semi));
    line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    if (part.empty()) continue;
    if (!out.empty()) out += "; ";
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Without "=" there is no telling a name from a value, so the whole part is hidden.
      out += Redactor::Cookie(part);
    } else {
      out += std::string(part.substr(0, eq)) + "=" + Redactor::Cookie(part.substr(eq + 1));
    }
  }
  return out;
}

}  // namespace

std::string Redactor::Header(std::string_view name, std::string_view value) const {
  if (SameName(name, "Authorization") || SameName(name, "Proxy-Authorization")) {
    const std::string_view v = trim(value);
    const size_t sp = v.find(' ');
    // A single word may be the credential itself, so no part of it is kept.
    if (sp == std::string_view::npos) return std::string(kSecretMarker);
    return std::string(v.substr(0, sp)) + " " + std::string(kSecretMarker);
  }
  if (SameName(name, "Cookie")) return cookiePairs(value);
  if (SameName(name, "Set-Cookie")) {
    // The first pair is the cookie; the attributes after it stay.
    const size_t semi = value.find(';');
    std::string out = cookiePairs(value.substr(0, semi));
    // The attributes start with their ";" and still pass through Text, in case a path or domain
    // contains a secret.
    if (semi != std::string_view::npos) out += Text(value.substr(semi));
    return out;
  }
  return Text(value);
}

}  // namespace trace
