#include "internal/trace/trace.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "internal/hosters/errors.h"
#include "internal/i18n/i18n.h"
#include "internal/platform/text/regex.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/rules/run.h"
#include "internal/trace/report.h"

namespace trace {

namespace fs = std::filesystem;

namespace {

// The files of a trace; an earlier trace's are removed before a new one starts.
constexpr std::string_view kFiles[] = {"trace.har", "steps.jsonl", "messages.jsonl", "result.json", "report.html"};

// Long texts in steps.jsonl and messages.jsonl are cut here; trace.har has them whole.
constexpr size_t kValueCut = 200;
constexpr size_t kInputCut = size_t{1} << 20;
constexpr size_t kMessageCut = size_t{64} << 10;

fs::path fromUTF8(std::string_view s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

// What the HTTP hops of a thread belong to: a rules step or a plugin's request.
struct tag {
  const Trace* owner = nullptr;
  bool step = false;
  std::string list;
  size_t n = 0;
  std::string requestID;
};
thread_local tag current;

class recordingTransport final : public platform::http::Transport {
 public:
  recordingTransport(std::shared_ptr<platform::http::Transport> inner, std::shared_ptr<Trace> t)
      : inner_(std::move(inner)), t_(std::move(t)) {}

  platform::Result<platform::http::Response> RoundTrip(const platform::Context& ctx, const platform::http::Request& req,
                                                       size_t maxBody) override {
    Hop h;
    h.started = std::chrono::system_clock::now();
    const auto t0 = std::chrono::steady_clock::now();
    auto res = inner_->RoundTrip(ctx, req, maxBody);
    h.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    h.req = &req;
    if (res) {
      h.resp = &*res;
    } else {
      h.error = res.error().Text();
    }
    t_->Record(h);
    return res;
  }

 private:
  std::shared_ptr<platform::http::Transport> inner_;
  std::shared_ptr<Trace> t_;
};

size_t hashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }

// UTF-16 units before byte `b` of `s`: the offsets a script in the report uses.
size_t utf16At(std::string_view s, size_t b) {
  size_t n = 0;
  for (size_t i = 0; i < b && i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace

void ReplaceWith(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  // A system whose rename does not replace: the old file goes first.
  fs::remove(to, ec);
  fs::rename(from, to, ec);
}

platform::Result<std::shared_ptr<Trace>> Trace::Open(const std::string& dir) {
  const fs::path p = fromUTF8(dir);
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (!fs::exists(st)) {
    if (fs::create_directories(p, ec); ec) {
      return platform::Fail(
          i18n::T(fmt::format("KXPLUGIN_TRACE: Ordner {} kann nicht angelegt werden: {}", dir, ec.message()),
                  fmt::format("KXPLUGIN_TRACE: cannot create folder {}: {}", dir, ec.message())));
    }
  } else if (!fs::is_directory(st)) {
    return platform::Fail(i18n::T(fmt::format("KXPLUGIN_TRACE: {} ist kein Ordner", dir),
                                  fmt::format("KXPLUGIN_TRACE: {} is not a folder", dir)));
  } else {
    bool empty = true;
    for (const auto& e : fs::directory_iterator(p, ec)) {
      (void)e;
      empty = false;
      break;
    }
    if (ec) {
      return platform::Fail(i18n::T(fmt::format("KXPLUGIN_TRACE: Ordner {} ist nicht lesbar: {}", dir, ec.message()),
                                    fmt::format("KXPLUGIN_TRACE: cannot read folder {}: {}", dir, ec.message())));
    }
    if (!empty && !fs::is_regular_file(p / fromUTF8(kMarkerFile), ec)) {
      return platform::Fail(i18n::T(
          fmt::format("KXPLUGIN_TRACE: Ordner {} ist weder leer noch eine frühere Aufzeichnung (ohne {})", dir,
                      kMarkerFile),
          fmt::format("KXPLUGIN_TRACE: folder {} is neither empty nor an earlier trace (no {})", dir, kMarkerFile)));
    }
    for (const auto name : kFiles) fs::remove(p / fromUTF8(name), ec);
  }
  std::ofstream marker(p / fromUTF8(kMarkerFile), std::ios::binary | std::ios::trunc);
  marker << "A trace of kxplugin test; the folder may be used again by the next trace.\n";
  if (!marker) {
    return platform::Fail(i18n::T(fmt::format("KXPLUGIN_TRACE: Ordner {} ist nicht beschreibbar", dir),
                                  fmt::format("KXPLUGIN_TRACE: folder {} is not writable", dir)));
  }
  return std::make_shared<Trace>(p);
}

double Trace::since() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
}

platform::Status Trace::Begin(const plugins::manifest::Manifest& m, std::string_view link, const Account& account,
                              std::string_view version) {
  red_ = Redactor({account.pass, account.apikey});
  if (auto st = har_.Open(dir_ / "trace.har", version, red_.Text(link)); !st) return st;
  std::lock_guard lk(mu_);
  begun_ = true;
  type_ = m.Type;
  t0_ = std::chrono::steady_clock::now();
  ojson findings = ojson::array();
  for (const auto& f : Lint(m, link)) {
    ojson j = {{"kind", f.kind},
               {"list", f.list},
               {"step", f.step},
               {"name", red_.Text(f.name)},
               {"message", red_.Text(f.message)}};
    findings.push_back(std::move(j));
  }
  head_ = {
      {"plugin", {{"id", m.ID}, {"name", m.Name}, {"version", m.Version}, {"type", m.Type}}},
      {"link", red_.Text(link)},
      {"user", account.user},
      {"findings", std::move(findings)},
  };
  lines_.open(dir_ / (m.Type == "rules" ? "steps.jsonl" : "messages.jsonl"), std::ios::binary | std::ios::trunc);
  ojson running = {{"version", 1}, {"outcome", "running"}};
  for (const auto& [k, v] : head_.items()) running[k] = v;
  writeResult(running);
  return {};
}

std::shared_ptr<platform::http::Transport> Trace::Wrap(std::shared_ptr<platform::http::Transport> inner) {
  if (!inner) inner = platform::http::DefaultTransport();
  return std::make_shared<recordingTransport>(std::move(inner), shared_from_this());
}

void Trace::Record(Hop& h) {
  const bool mine = current.owner == this;
  if (mine && current.step) {
    h.custom["_step"] = {{"list", current.list}, {"step", current.n}};
  } else if (mine && !current.requestID.empty()) {
    h.custom["_requestId"] = current.requestID;
  }
  Body body;
  const ojson entry = HAREntry(h, red_, body);
  const auto idx = h.resp ? har_.Add(entry, body) : har_.Add(entry);
  if (!idx) return;
  std::lock_guard lk(mu_);
  ojson brief = {{"method", h.req->method}, {"url", red_.Text(h.req->url)}, {"status", h.resp ? h.resp->status : 0}};
  if (h.custom.contains("_step")) brief["step"] = fmt::format("{} {}", current.list, current.n);
  if (h.custom.contains("_requestId")) brief["requestId"] = current.requestID;
  index_.push_back(std::move(brief));
  if (mine && current.step && pending_ && pending_->list == current.list && pending_->n == current.n) {
    pending_->har.push_back(*idx);
  }
  if (h.resp) lastBody_ = {h.resp->body.size(), hashOf(h.resp->body), *idx};
}

void Trace::writeLineLocked(const ojson& v) {
  if (!lines_.is_open()) return;
  lines_ << Dump(v) << '\n';
  lines_.flush();
}

ojson Trace::cutValue(std::string_view v, size_t max) const {
  // Only the head is looked at: `max` characters are at most 4 * max bytes,
  // and a secret that starts among them ends within the longest secret's
  // length after them, so it is replaced before the cut.
  const size_t window = 4 * max + red_.Longest();
  const std::string clean = red_.Text(v.substr(0, window));
  const std::string cut = platform::TruncateChars(clean, max);
  ojson out = {{"value", cut}};
  if (cut.size() < clean.size() || v.size() > window) out["length"] = v.size();
  return out;
}

void Trace::closeStepLocked(const plugins::rules::run* r, const platform::Error* err,
                            const std::vector<hosters::Link>* links) {
  if (!pending_) return;
  pendingStep& p = *pending_;
  p.line["ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p.t0).count();
  if (!p.har.empty()) p.line["har"] = p.har;
  if (r != nullptr) {
    ojson set = ojson::object();
    for (const auto& [name, before] : p.before) {
      const std::string& now = r->vars.get(name);
      if (std::pair{now.size(), hashOf(now)} != before || (!err && p.setsAll)) set[name] = cutValue(now, kValueCut);
    }
    if (!set.empty()) p.line["set"] = std::move(set);
    ojson vars = ojson::object();
    std::vector<std::pair<std::string, const std::string*>> all;
    r->vars.forEach([&](std::string_view n, const std::string& v) { all.emplace_back(n, &v); });
    std::sort(all.begin(), all.end());
    for (const auto& [n, v] : all) vars[n] = cutValue(*v, kValueCut);
    p.line["vars"] = std::move(vars);
  }
  if (links) {
    ojson l = ojson::array();
    for (const auto& link : *links) l.push_back(red_.Text(link.URL));
    p.line["links"] = std::move(l);
  }
  if (err) {
    p.line["error"] = red_.Text(err->Text());
    failedStep_ = ojson{{"list", p.list}, {"step", p.n}, {"kind", p.line["kind"]}};
  }
  writeLineLocked(p.line);
  pending_.reset();
}

void Trace::ListStart(std::string_view list, const plugins::rules::run& r) {
  std::lock_guard lk(mu_);
  closeStepLocked(&r, nullptr, nullptr);
  list_ = std::string(list);
  current = tag{.owner = this, .step = false, .list = list_, .n = 0, .requestID = {}};
}

namespace {

ojson engineVars(const plugins::rules::run& r, const Redactor& red) {
  std::vector<std::pair<std::string, std::string>> all;
  r.vars.forEach([&](std::string_view n, const std::string& v) { all.emplace_back(n, red.Text(v)); });
  std::sort(all.begin(), all.end());
  ojson out = ojson::object();
  for (auto& [n, v] : all) out[n] = v;
  return out;
}

}  // namespace

void Trace::StepSkipped(size_t n, const plugins::manifest::Step& step, const plugins::rules::run& r) {
  std::lock_guard lk(mu_);
  closeStepLocked(&r, nullptr, nullptr);
  ojson line = {{"t", since()}, {"list", list_}, {"step", n}, {"kind", step.kind()}, {"ran", false}, {"if", step.If}};
  std::string_view cond = step.If;
  if (cond.starts_with('!')) cond.remove_prefix(1);
  const std::string var = cond.starts_with("var:") ? std::string(cond.substr(4)) : std::string("account");
  line["held"] = {{"name", var}, {"value", cutValue(r.vars.get(var), kValueCut)["value"]}};
  if (firstStep_) line["engine"] = engineVars(r, red_);
  firstStep_ = false;
  writeLineLocked(line);
}

void Trace::StepStart(size_t n, const plugins::manifest::Step& step, const plugins::rules::run& r) {
  std::lock_guard lk(mu_);
  closeStepLocked(&r, nullptr, nullptr);
  pendingStep p;
  p.list = list_;
  p.n = n;
  p.step = &step;
  p.t0 = std::chrono::steady_clock::now();
  const std::string kind = step.kind();
  p.line = {{"t", since()}, {"list", list_}, {"step", n}, {"kind", kind}, {"ran", true}};
  if (!step.If.empty()) p.line["if"] = step.If;
  if (firstStep_) p.line["engine"] = engineVars(r, red_);
  firstStep_ = false;
  for (const auto& name : StepSets(step)) {
    const std::string& v = r.vars.get(name);
    p.before.emplace_back(name, std::pair{v.size(), hashOf(v)});
  }
  if (kind == "match" || kind == "fail" || kind == "browser") {
    const std::string& pattern = kind == "match" ? step.Match : kind == "fail" ? step.Fail : step.Browser;
    const std::string in = step.In.empty() ? std::string("page") : step.In;
    const std::string& input = r.vars.get(in);
    ojson m = {{"pattern", red_.Text(pattern)}, {"in", in}};
    if (auto re = platform::Regex::Compile(pattern)) {
      const auto found = re->Find(input);
      m["matched"] = !found.empty();
      p.setsAll = !found.empty();
      if (!found.empty()) {
        const auto b = static_cast<size_t>(found[0].first), e = static_cast<size_t>(found[0].second);
        m["span"] = {b, e};
        m["span16"] = {utf16At(input, b), utf16At(input, e)};
        ojson groups = ojson::object();
        const auto& names = re->GroupNames();
        for (size_t i = 1; i < names.size() && i < found.size(); ++i) {
          if (names[i].empty()) continue;
          groups[names[i]] = found[i].first < 0
                                 ? std::string()
                                 : red_.Text(input.substr(found[i].first, found[i].second - found[i].first));
        }
        if (!groups.empty()) m["groups"] = std::move(groups);
      }
    }
    // The page a pattern ran on is mostly the last response: point at it
    // instead of holding it twice.
    if (lastBody_.har && lastBody_.size == input.size() && lastBody_.hash == hashOf(input)) {
      m["inputHar"] = *lastBody_.har;
    } else {
      m["input"] = cutValue(input, kInputCut);
    }
    p.line["match"] = std::move(m);
  } else if (kind == "wait") {
    p.line["wait"] = red_.Text(r.preview(step.Wait).value_or(""));
  } else if (kind == "get" || kind == "post") {
    p.line["url"] = red_.Text(r.preview(kind == "post" ? step.Post : step.Get).value_or(""));
  }
  pending_ = std::move(p);
  current = tag{.owner = this, .step = true, .list = list_, .n = n, .requestID = {}};
}

void Trace::messageLocked(std::string_view dir, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  ojson out = {{"t", since()}, {"kind", "message"}, {"dir", dir}};
  const nlohmann::json msg = nlohmann::json::parse(line, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    out["kind"] = "undecodable";
    out["text"] = cutValue(line, 4096)["value"];
    writeLineLocked(out);
    return;
  }
  std::string id;
  if (auto it = msg.find("id"); it != msg.end()) id = it->is_string() ? it->get<std::string>() : it->dump();
  std::string method;
  if (auto it = msg.find("method"); it != msg.end() && it->is_string()) method = it->get<std::string>();
  if (!id.empty()) out["id"] = id;
  if (!method.empty()) out["method"] = method;
  out["msg"] = redactJSON(msg, 0);
  if (dir == "out" && method == "resolve") resolveID_ = id;
  if (dir == "in" && method.empty() && !id.empty() && id == resolveID_) {
    if (auto it = msg.find("error"); it != msg.end() && it->is_object()) rpcError_ = redactJSON(*it, 0);
  }
  writeLineLocked(out);
}

ojson Trace::redactJSON(const nlohmann::json& v, int depth) const {
  if (depth > 64) return "…";
  if (v.is_string()) {
    const std::string clean = red_.Text(v.get_ref<const std::string&>());
    if (clean.size() <= kMessageCut) return clean;
    return platform::TruncateChars(clean, kMessageCut) + fmt::format("… ({} Bytes)", clean.size());
  }
  if (v.is_array()) {
    ojson out = ojson::array();
    for (const auto& e : v) out.push_back(redactJSON(e, depth + 1));
    return out;
  }
  if (v.is_object()) {
    ojson out = ojson::object();
    for (const auto& [k, e] : v.items()) {
      if (k == "headers" && e.is_object()) {
        ojson h = ojson::object();
        for (const auto& [name, value] : e.items()) {
          h[name] = value.is_string() ? ojson(red_.Header(name, value.get_ref<const std::string&>()))
                                      : redactJSON(value, depth + 2);
        }
        out[k] = std::move(h);
      } else {
        out[k] = redactJSON(e, depth + 1);
      }
    }
    return out;
  }
  return ojson::parse(v.dump());
}

void Trace::Started(const platform::Command& cmd) {
  std::lock_guard lk(mu_);
  ojson args = ojson::array();
  for (const auto& a : cmd.args) args.push_back(red_.Text(a));
  ojson env = ojson::object();
  // Only what the host adds: the rest is the user's own environment.
  if (cmd.env) {
    for (const auto& e : *cmd.env) {
      if (e.starts_with("KESTRIX_")) {
        const size_t eq = e.find('=');
        env[e.substr(0, eq)] = eq == std::string::npos ? std::string() : red_.Text(e.substr(eq + 1));
      }
    }
  }
  writeLineLocked({{"t", since()},
                   {"kind", "start"},
                   {"program", red_.Text(cmd.program)},
                   {"args", std::move(args)},
                   {"cwd", red_.Text(cmd.dir)},
                   {"env", std::move(env)}});
}

void Trace::Sent(std::string_view line) {
  std::lock_guard lk(mu_);
  messageLocked("out", line);
}

void Trace::Received(std::string_view line) {
  std::lock_guard lk(mu_);
  messageLocked("in", line);
}

void Trace::Stderr(std::string_view line) {
  std::lock_guard lk(mu_);
  writeLineLocked({{"t", since()}, {"kind", "stderr"}, {"text", cutValue(line, kMessageCut)["value"]}});
}

void Trace::HTTPRequest(std::string_view id) {
  // The id as the message carried it (raw JSON): a text is named by its content,
  // as messages.jsonl names it.
  std::string text(id);
  if (text.starts_with('"')) {
    const auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_string()) text = v.get<std::string>();
  }
  current = tag{.owner = this, .step = false, .list = {}, .n = 0, .requestID = std::move(text)};
}

void Trace::Ended(std::string_view exit, bool stoppedByHost, bool killed) {
  std::lock_guard lk(mu_);
  writeLineLocked({{"t", since()},
                   {"kind", "end"},
                   {"exit", std::string(exit)},
                   {"by", !stoppedByHost ? "self"
                          : killed       ? "kill"
                                         : "shutdown"}});
}

ojson LinkJSON(const hosters::Link& l, const Redactor& r) {
  ojson headers = ojson::object();
  for (const auto& [k, v] : l.Headers) headers[k] = r.Header(k, v);
  ojson ext = nullptr;
  if (l.External) {
    ojson args = ojson::array();
    for (const auto& a : l.External->Args) args.push_back(r.Text(a));
    ext = {{"tool", l.External->Tool}, {"args", std::move(args)}};
  }
  return {{"url", r.Text(l.URL)},
          {"name", l.Name},
          {"size", l.Size},
          {"headers", std::move(headers)},
          {"hoster", l.Hoster},
          {"via", l.Via},
          {"maxConns", l.MaxConns},
          {"external", std::move(ext)},
          {"source", r.Text(l.Source)},
          {"package", l.Package},
          {"oneShot", l.OneShot},
          {"megaKey", platform::Base64Encode(l.MegaKey)}};
}

void Trace::writeResult(const ojson& result) {
  const fs::path final = dir_ / "result.json";
  const fs::path tmp = dir_ / ".result.json.tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  ReplaceWith(tmp, final);
}

void Trace::Finish(const Outcome& o) {
  ojson result, index;
  {
    std::lock_guard lk(mu_);
    if (!begun_ || finished_) return;
    finished_ = true;
    closeStepLocked(nullptr, o.error, o.links);
    result = {{"version", 1},
              {"outcome", o.status == 0   ? "links"
                          : o.status == 3 ? "browser"
                                          : "error"},
              {"status", o.status},
              {"elapsedMs", o.ms}};
    for (const auto& [k, v] : head_.items()) result[k] = v;
    ojson links = ojson::array();
    if (o.links) {
      for (const auto& l : *o.links) links.push_back(LinkJSON(l, red_));
    }
    result["links"] = std::move(links);
    if (o.error) {
      ojson e = {{"text", red_.Text(i18n::Tr(o.error->Text()))},
                 {"german", red_.Text(o.error->Text())},
                 {"rpcCode", nullptr},
                 {"step", nullptr}};
      if (rpcError_ && rpcError_->contains("code")) e["rpcCode"] = (*rpcError_)["code"];
      if (failedStep_) e["step"] = *failedStep_;
      result["error"] = std::move(e);
    } else {
      result["error"] = nullptr;
    }
    lines_.close();
    index = index_;
  }
  writeResult(result);
  (void)WriteReport(dir_, Dump(result), Dump(index), har_.Ranges(), type_ == "rules");
}

void Trace::Interrupted(int signal) {
  ojson result, index;
  {
    std::lock_guard lk(mu_);
    if (!begun_ || finished_) return;
    finished_ = true;
    const platform::Error cut("unterbrochen");
    closeStepLocked(nullptr, &cut, nullptr);
    result = {{"version", 1},
              {"outcome", "interrupted"},
              {"status", nullptr},
              {"signal", signal},
              {"elapsedMs", static_cast<int64_t>(since())}};
    for (const auto& [k, v] : head_.items()) result[k] = v;
    result["links"] = ojson::array();
    result["error"] = nullptr;
    lines_.close();
    index = index_;
  }
  writeResult(result);
  (void)WriteReport(dir_, Dump(result), Dump(index), har_.Ranges(), type_ == "rules");
}

}  // namespace trace
