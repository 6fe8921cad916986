// HttpsClient over the HTTPS library, loaded from beside the program the
// first time a connection is made.
#include "webclient/https_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "webclient/https_library.h"

namespace qzn::web {

namespace {

constexpr const char* kLibrary = "libqzn-https.so";

// Each entry of the function list becomes a pointer named like its exported symbol, for example
// QznHttpsNew qzn_https_new = nullptr.
struct Library {
#define QZN_HTTPS_MEMBER(type, name) type name = nullptr;
  QZN_HTTPS_FUNCTIONS(QZN_HTTPS_MEMBER)
#undef QZN_HTTPS_MEMBER
  std::string error;  // why it could not be loaded
};

// The library beside the program, by its full path: dlopen would search
// the RUNPATH ($ORIGIN) of its caller, which a sanitizer's dlopen is.
std::string LibraryPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // Without a path the bare name is returned, and dlopen then searches for it by its usual rules.
  if (length <= 0) return kLibrary;
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  // The slash is kept: "/opt/x/mon" has its last one at 6, so the first 7 characters give
  // "/opt/x/libqzn-https.so".
  return slash == std::string::npos ? kLibrary : program.substr(0, slash + 1) + kLibrary;
}

// The library, loaded once; its error when it could not be.
const Library& Loaded() {
  static Library library;
  static std::once_flag once;
  // A failed load also counts as done: later calls return the same error and do not try again. The
  // handle is never closed, so the pointers stay valid for the life of the process.
  std::call_once(once, [] {
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a connection;
    // RTLD_LOCAL keeps the library's symbols out of the lookup for others loaded later.
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      library.error = std::string("the Web API's HTTPS library cannot be loaded: ") +
                      (why != nullptr ? why : kLibrary);
      return;
    }
// The name serves both as member and, as a string, as the symbol looked up. Only the first missing
// symbol is reported.
#define QZN_HTTPS_RESOLVE(type, name)                                      \
  library.name = reinterpret_cast<type>(dlsym(handle, #name));             \
  if (library.name == nullptr && library.error.empty()) {                  \
    library.error = std::string(kLibrary) + " lacks " + #name;            \
  }
    QZN_HTTPS_FUNCTIONS(QZN_HTTPS_RESOLVE)
#undef QZN_HTTPS_RESOLVE
  });
  return library;
}

// The count since the clock's epoch crosses the C interface as a plain integer: 1.5 s after the
// epoch is 1500000000.
std::int64_t Nanoseconds(Deadline deadline) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
}

// The library's kind of failure; one it does not name is Unreachable.
TransportFailure FailureOf(int kind) {
  switch (kind) {
    case static_cast<int>(TransportFailure::None):
    case static_cast<int>(TransportFailure::Unreachable):
    case static_cast<int>(TransportFailure::NotTrusted):
    case static_cast<int>(TransportFailure::NotHttp):
    case static_cast<int>(TransportFailure::Timeout):
      return static_cast<TransportFailure>(kind);
    default:
      return TransportFailure::Unreachable;
  }
}

}  // namespace

struct HttpsClient::State {
  std::string host;
  std::uint16_t port;
  TlsCheck check;
  // Made by the first Connect. It is non-null only after Loaded() gave no error, so whoever finds
  // it set may call any library function without checking the pointer.
  QznHttps* https = nullptr;
  std::string checked;
};

HttpsClient::HttpsClient(std::string host, std::uint16_t port, TlsCheck check)
    : state_(std::make_unique<State>()) {
  state_->host = std::move(host);
  state_->port = port;
  state_->check = std::move(check);
}

HttpsClient::~HttpsClient() {
  if (state_->https != nullptr) Loaded().qzn_https_delete(state_->https);
}

bool HttpsClient::connected() const {
  return state_->https != nullptr && Loaded().qzn_https_connected(state_->https) == 1;
}

const std::string& HttpsClient::checked() const { return state_->checked; }

void HttpsClient::Close() {
  // The handle stays, so the next Connect reuses it; Release gives it up as well.
  if (state_->https != nullptr) Loaded().qzn_https_close(state_->https);
}

void HttpsClient::Release() {
  if (state_->https != nullptr) Loaded().qzn_https_delete(state_->https);
  // Set to null so that the destructor does not delete it a second time and Connect makes a new
  // one.
  state_->https = nullptr;
}

void HttpsClient::SetHost(const std::string& host) {
  if (host == state_->host) return;
  // The host is handed over only when the handle is made, so a new host needs a new handle. The
  // same host returns above and keeps its open connection.
  Release();
  state_->host = host;
}

const std::string& HttpsClient::host() const { return state_->host; }

bool HttpsClient::Connect(Deadline deadline, std::string& error, TransportFailure& failure) {
  // Holds for the early returns below, which never get a kind from the library.
  failure = TransportFailure::Unreachable;
  const Library& library = Loaded();
  if (!library.error.empty()) {
    error = library.error;
    return false;
  }
  State& s = *state_;
  if (s.https == nullptr) {
    // The numbers are those the C interface defines, written out so that they do not hang on the
    // order of the enum.
    const int mode = s.check.mode == TlsCheck::Mode::CaFile        ? 0
                     : s.check.mode == TlsCheck::Mode::Fingerprint ? 1
                                                                    : 2;
    s.https = library.qzn_https_new(s.host.c_str(), s.port, mode, s.check.ca_file.c_str(),
                                    s.check.fingerprint.c_str());
    if (s.https == nullptr) {
      error = s.host + ":" + std::to_string(s.port) +
              ": no connection could be set up (out of memory or descriptors)";
      return false;
    }
  }
  int kind = 0;
  const bool ok = library.qzn_https_connect(s.https, Nanoseconds(deadline), &kind) == 1;
  failure = FailureOf(kind);
  // Copied, so the text outlives the handle. The library sets it only when a certificate passes,
  // so after a failed Connect on a reused handle it is still that of the last success.
  s.checked = library.qzn_https_checked(s.https);
  if (!ok) error = library.qzn_https_error(s.https);
  return ok;
}

bool HttpsClient::Post(const std::string& path, const std::string& token, const std::string& body,
                       Deadline deadline, HttpAnswer& answer, std::string& error,
                       TransportFailure& failure) {
  failure = TransportFailure::Unreachable;
  // Post never connects by itself. A handle whose connection was closed passes this test, and the
  // library then answers with its own "not connected".
  if (state_->https == nullptr) {
    error = "not connected";
    return false;
  }
  const Library& library = Loaded();
  int status = 0;
  int kind = 0;
  // An empty token sends no token header. The body goes with its size, so it may contain null
  // bytes.
  const bool ok = library.qzn_https_post(state_->https, path.c_str(), token.c_str(), body.data(),
                                         body.size(), Nanoseconds(deadline), &status,
                                         &kind) == 1;
  failure = FailureOf(kind);
  // The caller's answer is left untouched on failure. An HTTP error status such as 404 is no
  // failure here: it returns true with that status.
  if (!ok) {
    error = library.qzn_https_error(state_->https);
    return false;
  }
  std::size_t size = 0;
  const char* text = library.qzn_https_answer(state_->https, &size);
  answer.status = status;
  // The text belongs to the library and must be copied before qzn_https_drop_answer frees it.
  answer.body.assign(text, size);
  library.qzn_https_drop_answer(state_->https);
  return true;
}

}  // namespace qzn::web
