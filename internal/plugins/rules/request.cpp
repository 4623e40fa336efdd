/*
 * Carries out the request steps of a rules plugin. run::request expands the step's templates,
 * resolves the address against the previous response, builds a JSON or form body and sends it with
 * the session's cookies. It then stores the response in variables that later steps read, and the
 * next request takes its base address, Referer and form page from them. formFields supplies the
 * fields of a form on the stored page, which the step's own fields then override.
 */
#include "internal/plugins/rules/request.h"

#include <string>
#include <vector>

#include "internal/platform/text/html.h"
#include "internal/platform/json/json_write.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/regex.h"
#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"
#include "internal/plugins/rules/run.h"

namespace plugins::rules {

namespace {

// Compiled on first use: start-up of commands that never run a plugin pays nothing.
const platform::Regex& formRe() {
  // The lazy group ends at the first closing tag, so two forms on a page stay two matches.
  static const platform::Regex re = platform::Regex::Compile(R"((?is)<form[^>]*>(.*?)</form>)").value();
  return re;
}
const platform::Regex& fieldTagRe() {
  static const platform::Regex re = platform::Regex::Compile(R"((?is)<(?:input|button)[^>]+>)").value();
  return re;
}
const platform::Regex& attrRe() {
  static const platform::Regex re =
      platform::Regex::Compile(R"re((?is)\b(name|value|type)\s*=\s*["']([^"']*)["'])re").value();
  return re;
}

// Returns a view into text, valid only as long as text is. A group that took no part in the match
// has a negative offset and gives an empty view.
std::string_view group(std::string_view text, const platform::Regex::Match& m, size_t i) {
  if (m[i].first < 0) return {};
  return text.substr(m[i].first, m[i].second - m[i].first);
}

}  // namespace

std::optional<fieldSet> formFields(std::string_view page, std::string_view selector) {
  // Splits at the first equals sign: "op=download" asks for a field op with the value download,
  // and "a=b=c" for a with the value "b=c". Without a sign, or with nothing after it, the name
  // alone decides.
  const size_t eq = selector.find('=');
  const std::string_view wantName = selector.substr(0, eq);
  const std::string_view wantValue = eq == std::string_view::npos ? std::string_view() : selector.substr(eq + 1);

  // One search over the whole page (and over each form): a search per match
  // would read the rest of the page again each time.
  for (const auto& form : formRe().FindAll(page)) {
    const std::string_view inner = group(page, form, 1);
    fieldSet fields;
    bool picked = false;
    for (const auto& tagMatch : fieldTagRe().FindAll(inner)) {
      const std::string_view tag = group(inner, tagMatch, 0);
      std::string_view name, type, rawValue;
      for (const auto& attr : attrRe().FindAll(tag)) {
        const std::string attrName = platform::ToLower(group(tag, attr, 1));
        const std::string_view v = group(tag, attr, 2);
        if (attrName == "name") {
          name = v;
        } else if (attrName == "type") {
          type = v;
        } else {
          rawValue = v;
        }
      }
      if (name.empty()) continue;
      const std::string lowType = platform::ToLower(type);
      // Buttons and unticked boxes are skipped before the comparison below, so they can neither be
      // sent nor pick the form.
      if (lowType == "submit" || lowType == "button") continue;
      if ((lowType == "checkbox" || lowType == "radio") &&
          platform::ToLower(tag).find("checked") == std::string::npos) {
        continue;
      }
      // Unescaped before comparing, so a selector names the value as it will be sent: "a&amp;b" in
      // the page is a&b here.
      std::string value = platform::UnescapeHTML(rawValue);
      if (name == wantName && (wantValue.empty() || value == wantValue)) picked = true;
      fields.insert_or_assign(std::string(name), std::move(value));
    }
    if (picked) return fields;
  }
  return std::nullopt;
}

platform::Status run::request(const platform::Context& ctx, const manifest::Step& step) {
  const bool post = !step.Post.empty();
  const std::string method = post ? "POST" : "GET";
  auto expanded = tmpl(post ? step.Post : step.Get);
  if (!expanded) return platform::Fail(expanded.error());
  std::string target = std::move(*expanded);

  // Relative to the previous response, when there is one.
  if (auto base = platform::ParseURL(vars.get("finalurl")); base && !base->scheme.empty()) {
    if (auto ref = platform::ParseURL(target)) target = platform::ResolveReference(*base, *ref).String();
  }
  if (auto u = platform::ParseURL(target); !u || (u->scheme != "http" && u->scheme != "https")) {
    return platform::Fail("ungültige Adresse " + platform::Quote(target));
  }

  platform::http::Request req;
  req.method = method;
  req.url = target;
  std::string contentType;
  if (post) {
    // JSON takes precedence: when a step has it, its form and fields are not looked at.
    if (!step.JSON.empty()) {
      nlohmann::json doc = nlohmann::json::object();
      for (const auto& [key, value] : step.JSON) {
        auto v = tmplAny(value);
        if (!v) return platform::Fail(v.error());
        doc[key] = std::move(*v);
      }
      auto body = platform::JSONMarshal(doc);
      if (!body) return platform::Fail(body.error());
      req.body = std::move(*body);
      contentType = "application/json";
    } else {
      fieldSet fields;
      if (!step.Form.empty()) {
        auto found = formFields(vars.get("page"), step.Form);
        if (!found) return platform::Fail("Formular mit " + step.Form + " nicht gefunden");
        fields = std::move(*found);
      }
      // Comes after the page's form, so a value given in the step replaces the form's field of the
      // same name.
      for (const auto& [name, value] : step.Fields) {
        auto v = tmpl(value);
        if (!v) return platform::Fail(v.error());
        fields.insert_or_assign(name, std::move(*v));
      }
      req.body = platform::EncodeFormSorted(fields);
      contentType = "application/x-www-form-urlencoded";
    }
  }

  // Later settings replace earlier ones of the same name.
  if (client != nullptr && !client->UA.empty()) req.headers.Set("User-Agent", client->UA);
  // Each post has a body by now, even one without fields, so only a get goes without a content
  // type.
  if (req.body) req.headers.Set("Content-Type", contentType);
  // As browsers send it: no user info, no fragment.
  if (const std::string& from = vars.get("finalurl"); !from.empty())
    if (auto u = platform::ParseURL(from)) req.headers.Set("Referer", platform::http::RefererFor(std::move(*u)));
  // Set last, so a step can replace the three headers above. A value that expands to nothing is
  // skipped and leaves the earlier header in place.
  for (const auto& [name, value] : step.Headers) {
    auto v = tmpl(value);
    if (!v) return platform::Fail(v.error());
    if (!v->empty()) req.headers.Set(platform::http::CanonicalHeaderKey(name), std::move(*v));
  }

  platform::http::ClientOptions opts;
  opts.transport = webClient.transport;
  opts.jar = webClient.jar;
  opts.follow = step.Follow.value_or(true);
  opts.timeout = webClient.timeout;
  opts.maxBody = platform::http::kMaxBody;
  auto resp = platform::http::Do(ctx, std::move(req), opts);
  // Only a failed exchange ends the step here. An error status such as 404 passes as a response,
  // and later steps can check it through the status variable.
  if (!resp) return platform::Fail(resp.error());

  // Taken before the body is moved into the page variable, for the log line below.
  const size_t bytes = resp->body.size();
  vars.set("page", std::move(resp->body));
  vars.set("status", std::to_string(resp->status));
  vars.set("location", resp->headers.Get("Location"));
  vars.set("finalurl", std::move(resp->url));
  vars.set("contenttype", resp->headers.Get("Content-Type"));
  log("{} {} → {} ({} Byte)", method, platform::RedactPassword(target), resp->status, bytes);
  return {};
}

}  // namespace plugins::rules
