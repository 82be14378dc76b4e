#pragma once
// curl opens its sockets without close-on-exec: a process started while a transfer runs (the
// window's web view passes its helpers every descriptor it has) would hold the connection. Each
// handle opens them through this instead, close-on-exec from the start.

#include <sys/socket.h>

#include <curl/curl.h>

namespace korvel::platform {

inline curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

inline void open_sockets_closed_on_exec(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket_closed_on_exec);
}

}  // namespace korvel::platform
