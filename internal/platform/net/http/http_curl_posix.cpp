// libcurl for POSIX systems: loaded with dlopen on the first request, so
// that programs that never make one (check, pack) do not pay for loading it
// and its thirty-odd dependent libraries at start-up.

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "internal/platform/net/http/http_curl_api.h"

namespace platform::http::detail {

Result<const CurlAPI*> LoadCurl() {
  static const Result<const CurlAPI*> api = []() -> Result<const CurlAPI*> {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      return Fail(std::string("libcurl not available: ") + (why ? why : "dlopen failed"));
    }
    static CurlAPI a{};
    bool ok = true;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    sym(a.global_init, "curl_global_init");
    sym(a.easy_init, "curl_easy_init");
    sym(a.easy_setopt, "curl_easy_setopt");
    sym(a.easy_cleanup, "curl_easy_cleanup");
    sym(a.easy_strerror, "curl_easy_strerror");
    sym(a.easy_getinfo, "curl_easy_getinfo");
    sym(a.multi_init, "curl_multi_init");
    sym(a.multi_setopt, "curl_multi_setopt");
    sym(a.multi_add_handle, "curl_multi_add_handle");
    sym(a.multi_remove_handle, "curl_multi_remove_handle");
    sym(a.multi_perform, "curl_multi_perform");
    sym(a.multi_poll, "curl_multi_poll");
    sym(a.multi_wakeup, "curl_multi_wakeup");
    sym(a.multi_info_read, "curl_multi_info_read");
    sym(a.multi_cleanup, "curl_multi_cleanup");
    sym(a.share_init, "curl_share_init");
    sym(a.share_setopt, "curl_share_setopt");
    sym(a.share_cleanup, "curl_share_cleanup");
    sym(a.slist_append, "curl_slist_append");
    sym(a.slist_free_all, "curl_slist_free_all");
    if (!ok) return Fail("libcurl.so.4 lacks functions this program needs (7.68 or later required)");
    if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail("libcurl could not be initialised");
    return &a;
  }();
  return api;
}

curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

void CloseSocket(curl_socket_t s) { ::close(s); }

bool HasInput(curl_socket_t s) {
  pollfd p{.fd = s, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) > 0;
}

void SetTrust(const CurlAPI& api, CURL* e) {
  // The system's authorities, or those the variables name, as the
  // platform's other clients read them.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) api.Set(e, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) api.Set(e, CURLOPT_CAPATH, d);
}

int PollTimeoutMs(bool) { return 60'000; }

}  // namespace platform::http::detail
