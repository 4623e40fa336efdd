// libcurl for Windows: linked statically, TLS by Schannel. There is no
// shared libcurl to load on Windows, and the static one costs a program
// that makes no request only its size: nothing runs before the first one.

#include <winsock2.h>

#include "internal/platform/net/http/http_curl_api.h"

namespace platform::http::detail {

Result<const CurlAPI*> LoadCurl() {
  static const Result<const CurlAPI*> api = []() -> Result<const CurlAPI*> {
    static constexpr CurlAPI a{
        .global_init = &curl_global_init,
        .easy_init = &curl_easy_init,
        .easy_setopt = &curl_easy_setopt,
        .easy_cleanup = &curl_easy_cleanup,
        .easy_strerror = &curl_easy_strerror,
        .easy_getinfo = &curl_easy_getinfo,
        .multi_init = &curl_multi_init,
        .multi_setopt = &curl_multi_setopt,
        .multi_add_handle = &curl_multi_add_handle,
        .multi_remove_handle = &curl_multi_remove_handle,
        .multi_perform = &curl_multi_perform,
        .multi_poll = &curl_multi_poll,
        .multi_wakeup = &curl_multi_wakeup,
        .multi_info_read = &curl_multi_info_read,
        .multi_cleanup = &curl_multi_cleanup,
        .share_init = &curl_share_init,
        .share_setopt = &curl_share_setopt,
        .share_cleanup = &curl_share_cleanup,
        .slist_append = &curl_slist_append,
        .slist_free_all = &curl_slist_free_all,
    };
    // Starts Winsock too.
    if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail("libcurl could not be initialised");
    return &a;
  }();
  return api;
}

curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* a) {
  // Sockets are inheritable handles unless made otherwise.
  return ::WSASocketW(a->family, a->socktype, a->protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void CloseSocket(curl_socket_t s) { ::closesocket(s); }

bool HasInput(curl_socket_t s) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, 0) > 0;
}

void SetTrust(const CurlAPI& api, CURL* e) {
  // The system's certificate store, which Schannel uses by default, and
  // nothing else: SSL_CERT_FILE and SSL_CERT_DIR are POSIX conventions that
  // the platform's other clients do not read on Windows. Revocation is not
  // checked (Schannel would by default, and fail where the lists cannot be
  // fetched); the other clients do not check it either.
  api.Set(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
}

int PollTimeoutMs(bool transfersActive) {
  // Winsock reports a socket writable again (FD_WRITE) only once after a
  // send would have blocked, and libcurl's wait on those events can miss
  // it (seen under Wine: an upload larger than the socket buffers stalled
  // until the server gave up). A short wait while transfers run lets the
  // next round find out for itself; idle, nothing can be missed.
  return transfersActive ? 100 : 60'000;
}

}  // namespace platform::http::detail
