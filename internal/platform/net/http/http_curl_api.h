#pragma once
// The seam between the libcurl transport and the way libcurl comes into
// the program: loaded at run time on POSIX (http_curl_posix.cpp), linked
// statically on Windows (http_curl_win32.cpp). Internal to the transport.

#include <curl/curl.h>

#include "internal/platform/error.h"

namespace platform::http::detail {

// The few libcurl functions the transport uses.
struct CurlAPI {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;

  // Typed forms of the variadic setopt: a wrong argument type there is
  // undefined behaviour that no compiler check catches. curl_off_t options
  // have their own name, since curl_off_t is long on LP64 systems and
  // long long on Windows.
  void Set(CURL* e, CURLoption o, long v) const { easy_setopt(e, o, v); }
  void Set(CURL* e, CURLoption o, const char* v) const { easy_setopt(e, o, v); }
  void Set(CURL* e, CURLoption o, void* v) const { easy_setopt(e, o, v); }
  void Set(CURL* e, CURLoption o, curl_write_callback v) const { easy_setopt(e, o, v); }
  void Set(CURL* e, CURLoption o, curl_opensocket_callback v) const { easy_setopt(e, o, v); }
  void Set(CURL* e, CURLoption o, curl_closesocket_callback v) const { easy_setopt(e, o, v); }
  void Set(CURL* e, CURLoption o, curl_prereq_callback v) const { easy_setopt(e, o, v); }
  void SetOff(CURL* e, CURLoption o, curl_off_t v) const { easy_setopt(e, o, v); }
  // A long-valued CURLINFO, 0 when libcurl does not know it.
  [[nodiscard]] long GetLong(CURL* e, CURLINFO i) const {
    long v = 0;
    return easy_getinfo(e, i, &v) == CURLE_OK ? v : 0;
  }
  // A text-valued CURLINFO, "" when libcurl does not know it.
  [[nodiscard]] const char* GetText(CURL* e, CURLINFO i) const {
    const char* v = nullptr;
    return easy_getinfo(e, i, &v) == CURLE_OK && v != nullptr ? v : "";
  }
  [[nodiscard]] curl_socket_t GetSocket(CURL* e, CURLINFO i) const {
    curl_socket_t v = CURL_SOCKET_BAD;
    return easy_getinfo(e, i, &v) == CURLE_OK ? v : CURL_SOCKET_BAD;
  }
};

// The functions, once per process, after curl_global_init. Fails when
// libcurl cannot be had (not installed, too old) or does not initialise.
[[nodiscard]] Result<const CurlAPI*> LoadCurl();

// CURLOPT_OPENSOCKETFUNCTION: a socket that child processes do not inherit,
// since a copy held by a child would keep a connection open after the pool
// closed it.
curl_socket_t OpenSocket(void* unused, curlsocktype purpose, curl_sockaddr* a);

// CURLOPT_CLOSESOCKETFUNCTION's part that closes: the system's call.
void CloseSocket(curl_socket_t s);

// Whether bytes (or the end of the stream) wait to be read on `s`, without
// waiting for any.
[[nodiscard]] bool HasInput(curl_socket_t s);

// The platform's choice of trusted certificates for a new transfer.
void SetTrust(const CurlAPI& api, CURL* e);

// How long the event thread may wait in curl_multi_poll (milliseconds),
// with transfers in flight or none. New work and cancellations wake it at
// once either way.
[[nodiscard]] int PollTimeoutMs(bool transfersActive);

}  // namespace platform::http::detail
