// Name resolution, the same on both platforms once sockets are started.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>

#include "platform/platform.h"

namespace qzn::platform {

namespace {
#ifdef _WIN32
bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
const char* ResolverText(int code) {
  return gai_strerrorA(code);
}
#else
bool SocketsStarted() {
  return true;
}
const char* ResolverText(int code) {
  return gai_strerror(code);
}
#endif
}  // namespace

std::vector<std::string> ResolveIPv4(const std::string& name, std::string& error) {
  if (!SocketsStarted()) {
    error = "no sockets";
    return {};
  }
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (code != 0 || found == nullptr) {
    error = code != 0 ? ResolverText(code) : "no address";
    return {};
  }
  std::vector<std::string> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr, text,
              sizeof text);
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  if (addresses.empty()) error = "no IPv4 address";
  return addresses;
}

}  // namespace qzn::platform
