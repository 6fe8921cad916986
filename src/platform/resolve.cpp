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
#include <utility>

#include "platform/platform.h"
#include "util/call_within.h"

namespace qzn::platform {

namespace {
#ifdef _WIN32
// Winsock must be started before any lookup. The static runs this once, even with several threads
// calling, and keeps the result: a failed start is not tried again.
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

// With a limit, the function runs its own unlimited form through CallWithin; without one, it does
// the lookup on the calling thread. An empty result is the failure, and error then says why.
std::vector<std::string> ResolveIPv4(const std::string& name, std::string& error,
                                     std::optional<std::chrono::milliseconds> within) {
  if (within) {
    using Answer = std::pair<std::vector<std::string>, std::string>;
    Answer answer;
    // The lookup holds its own copy of the name and returns its result by value, so it refers to
    // nothing in this call's frame.
    const auto lookup = [name] {
      Answer found;
      found.first = ResolveIPv4(name, found.second);
      return found;
    };
    // A limit already used up, such as -5 ms, becomes 0 and is reported as Late without starting a
    // lookup.
    const std::chrono::milliseconds bound = std::max(*within, std::chrono::milliseconds(0));
    const CallWithinOutcome outcome =
        bound.count() > 0 ? CallWithin(lookup, bound, answer) : CallWithinOutcome::Late;
    switch (outcome) {
      case CallWithinOutcome::Done:
        error = answer.second;
        return answer.first;
      case CallWithinOutcome::Late:
        error = "no answer from the name resolver within " + std::to_string(bound.count()) +
                " ms";
        return {};
      case CallWithinOutcome::Refused:
        error = "too many name lookups are waiting for the resolver";
        return {};
    }
  }
  if (!SocketsStarted()) {
    error = "no sockets";
    return {};
  }
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  // Naming one socket type avoids getting the same address once per type.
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
    // Repeated addresses are dropped while the resolver's order is kept, since callers try them in
    // turn.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  // The list can go now: the addresses were copied out as text.
  freeaddrinfo(found);
  if (addresses.empty()) error = "no IPv4 address";
  return addresses;
}

}  // namespace qzn::platform
