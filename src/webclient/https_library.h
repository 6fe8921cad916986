// The C interface of the HTTPS library (libqzn-https.so: Boost.Beast over
// OpenSSL), which the programs load the first time a run needs it. Kept
// apart so that a run over S7 pays nothing for TLS: linked into every
// program, OpenSSL's relocations alone doubled the instructions of a sensor
// run's start. A C interface, as each side carries its own C++ runtime.
// Deadlines are steady-clock nanoseconds (CLOCK_MONOTONIC on both sides).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct QznHttps;

// Mode: 0 CA file, 1 SHA-256 fingerprint, 2 insecure.
typedef QznHttps* (*QznHttpsNew)(const char* host, unsigned short port, int mode,
                                 const char* ca_file, const char* fingerprint);
// 1 when connected and the certificate passed; else 0, failure set to the
// kind (qzn::web::TransportFailure as an int).
typedef int (*QznHttpsConnect)(QznHttps* https, std::int64_t deadline_ns, int* failure);
// 1 with the answer's status (its body through QznHttpsAnswer); else 0,
// failure set to the kind.
typedef int (*QznHttpsPost)(QznHttps* https, const char* path, const char* token,
                            const char* body, std::size_t body_size, std::int64_t deadline_ns,
                            int* status, int* failure);
typedef const char* (*QznHttpsAnswer)(QznHttps* https, std::size_t* size);
typedef const char* (*QznHttpsText)(QznHttps* https);  // the error; the check made
typedef int (*QznHttpsConnected)(QznHttps* https);
typedef void (*QznHttpsEnd)(QznHttps* https);  // close; delete

}  // extern "C"

// The names the library exports them by.
#define QZN_HTTPS_FUNCTIONS(X)                    \
  X(QznHttpsNew, qzn_https_new)                   \
  X(QznHttpsConnect, qzn_https_connect)           \
  X(QznHttpsPost, qzn_https_post)                 \
  X(QznHttpsAnswer, qzn_https_answer)             \
  X(QznHttpsText, qzn_https_error)                \
  X(QznHttpsText, qzn_https_checked)              \
  X(QznHttpsConnected, qzn_https_connected)       \
  X(QznHttpsEnd, qzn_https_close)                 \
  X(QznHttpsEnd, qzn_https_drop_answer)           \
  X(QznHttpsEnd, qzn_https_delete)
