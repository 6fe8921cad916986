// HttpsClient on Windows: WinHTTP over Schannel, what Windows ships. The
// CPU's certificate is not in the Windows root store, so WinHTTP is told to
// accept any, and the certificate is checked here instead, against the
// profile's CA certificate (signed by it directly, within its dates; the
// name when the certificate names addresses) or the pinned SHA-256
// fingerprint. Connect sends a request without a secret (Api.Ping) and
// checks the certificate it came with before the login is ever sent; every
// later answer must come with that same certificate.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "webclient/https_client.h"

namespace qzn::web {

namespace {

// Widens each byte to one UTF-16 unit of the same value; it does not decode UTF-8. The cast to
// unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, where a signed char would give
// 0xFFE9.
std::wstring Wide(const std::string& text) {
  std::wstring wide;
  for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

// Two lowercase digits per byte, high half first, so 0x3F gives "3f". Fingerprints are compared as
// strings in Exchange, so the case must stay the same wherever they are made.
std::string Hex(const BYTE* bytes, DWORD size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (DWORD i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

// Hashes the whole DER encoding, signature included: 32 bytes, so 64 hex digits. The text is empty
// when Windows cannot compute the hash.
std::string Sha256Of(PCCERT_CONTEXT certificate) {
  BYTE hash[32];
  DWORD size = sizeof hash;
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, certificate->pbCertEncoded,
                             certificate->cbCertEncoded, hash, &size)) {
    return {};
  }
  return Hex(hash, size);
}

// The first certificate of a PEM (or DER) file.
PCCERT_CONTEXT ReadCertificate(const std::string& path, std::string& error) {
  // The context returned belongs to the caller, who frees it with CertFreeCertificateContext.
  // error is written just when the result is null.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read it";
    return nullptr;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::string pem = text.str();
  DWORD size = 0;
  std::string der;
  // Asked first without a buffer, which yields the decoded size, then again to fill it. The format
  // wants the BEGIN and END lines, so a binary DER file fails here and is taken as it stands in
  // the else branch.
  if (CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           nullptr, &size, nullptr, nullptr)) {
    der.resize(size);
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    der.resize(size);
  } else {
    der = pem;
  }
  // Windows keeps its own copy of the encoded bytes in the context, so der may go out of scope on
  // return.
  PCCERT_CONTEXT certificate = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  if (certificate == nullptr) error = "no certificate in it";
  return certificate;
}

// Whether the certificate names any address, and whether it names host.
void NamedAddresses(PCCERT_CONTEXT certificate, const std::string& host, bool& any, bool& named) {
  // Both stay false when the certificate has no alternative names or they cannot be decoded. The
  // subject's common name is never looked at.
  any = named = false;
  PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2,
                                                certificate->pCertInfo->cExtension,
                                                certificate->pCertInfo->rgExtension);
  if (extension == nullptr) return;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // With the allocate flag Windows reserves the memory for names itself, which is why it ends with
  // LocalFree.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return;
  }
  unsigned a = 0, b = 0, c = 0, d = 0;
  char rest = 0;
  const bool numeric = std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      any = true;
      // The whole name is compared, ignoring case; a wildcard entry is not expanded. A numeric
      // host is matched against IP entries alone, even if a DNS entry spells the same digits.
      if (!numeric && _wcsicmp(entry.pwszDNSName, Wide(host).c_str()) == 0) named = true;
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      any = true;
      const BYTE ip[4] = {static_cast<BYTE>(a), static_cast<BYTE>(b), static_cast<BYTE>(c),
                          static_cast<BYTE>(d)};
      // Just 4-byte (IPv4) entries can match. A 16-byte IPv6 entry still sets any, so the
      // certificate counts as naming addresses.
      if (numeric && entry.IPAddress.cbData == 4 && std::memcmp(entry.IPAddress.pbData, ip, 4) == 0) {
        named = true;
      }
    }
  }
  LocalFree(names);
}

// Never returns 0, because WinHTTP reads a timeout of 0 as no limit. With 0.4 ms left the cast
// truncates to 0 and 1 is returned, as it is for a deadline already past.
DWORD MillisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 1 : static_cast<DWORD>(left.count());
}

// Words for the message only. The kind of failure that callers act on is chosen from the code
// separately, in Exchange.
std::string WinHttpError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "no answer within the time limit";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Connection refused";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the name does not resolve";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS handshake failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the answer is no HTTP answer";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

}  // namespace

// Owns both WinHTTP handles until Close. open is true only between a Connect whose certificate
// passed and the next Close; checked and trusted outlive Close and are replaced by a later
// Connect.
struct HttpsClient::State {
  std::string host;
  std::uint16_t port;
  TlsCheck check;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  std::string checked;
  std::string trusted;  // the SHA-256 of the certificate that passed
  bool open = false;

  // One POST; the answer, or why none and its kind.
  bool Exchange(const std::string& token, const std::string& body, Deadline deadline,
                HttpAnswer& answer, std::string& error, TransportFailure& failure,
                PCCERT_CONTEXT* certificate) {
    // The default for the returns below that set no kind, such as a read that breaks off halfway.
    // WebSession resends a reading request on Unreachable alone, so the kind chosen here decides
    // whether a request may go out twice.
    failure = TransportFailure::Unreachable;
    HINTERNET request = WinHttpOpenRequest(connection, L"POST", L"/api/jsonrpc", nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           WINHTTP_FLAG_SECURE);
    if (request == nullptr) {
      error = WinHttpError(GetLastError());
      return false;
    }
    // Has to be set before the send, during which the handshake runs; otherwise a certificate from
    // a private CA would end the request before it could be examined.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    const int left = static_cast<int>(MillisecondsLeft(deadline));
    WinHttpSetTimeouts(request, left, left, left, left);
    std::wstring headers = L"Content-Type: application/json\r\n";
    // Connect passes an empty token, so its ping carries no such header.
    if (!token.empty()) headers += L"X-Auth-Token: " + Wide(token) + L"\r\n";
    // A header length of -1 lets WinHTTP measure the null-terminated text. The && skips the
    // receive when the send failed, so GetLastError below belongs to the call that failed.
    bool ok = WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L),
                                 const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                                 static_cast<DWORD>(body.size()), 0) &&
              WinHttpReceiveResponse(request, nullptr);
    if (!ok) {
      // Taken before the handle is closed, since another API call may overwrite it.
      const DWORD code = GetLastError();
      failure = code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ? TransportFailure::NotHttp
                : code == ERROR_WINHTTP_TIMEOUT                 ? TransportFailure::Timeout
                                                                : TransportFailure::Unreachable;
      error = WinHttpError(code);
      WinHttpCloseHandle(request);
      return false;
    }
    PCCERT_CONTEXT seen = nullptr;
    DWORD size = sizeof seen;
    // Hands out a certificate context that must be freed by whoever ends up holding it; seen stays
    // null when there is none.
    WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &seen, &size);
    // Two uses: Connect passes a pointer and judges the certificate itself, as no fingerprint is
    // trusted yet; Post passes null, and the certificate must hash to trusted before any of the
    // answer is read.
    if (certificate != nullptr) {
      *certificate = seen;
    } else if (seen == nullptr || Sha256Of(seen) != trusted) {
      // Another certificate than the one checked: nothing of it is taken.
      if (seen != nullptr) CertFreeCertificateContext(seen);
      error = "the answer came with another certificate than the one checked";
      failure = TransportFailure::NotTrusted;
      WinHttpCloseHandle(request);
      return false;
    } else {
      CertFreeCertificateContext(seen);
    }
    // Any HTTP status counts as an exchange that worked; WebSession turns those other than 200
    // into errors. It stays 0 if the status cannot be read.
    DWORD status = 0;
    size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    answer.status = static_cast<int>(status);
    answer.body.clear();
    for (;;) {
      // WinHTTP's timeouts bound each read, not the whole: a server that
      // drips its answer is cut off at the deadline here.
      if (std::chrono::steady_clock::now() >= deadline) {
        error = "no answer within the time limit";
        failure = TransportFailure::Timeout;
        WinHttpCloseHandle(request);
        return false;
      }
      // What has arrived, then exactly that: a read of more would wait for
      // it, past the deadline.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) {
        error = WinHttpError(GetLastError());
        WinHttpCloseHandle(request);
        return false;
      }
      char buffer[16384];
      DWORD got = 0;
      // At most one buffer per round: with 20000 bytes available, 16384 are read now and the
      // remaining 3616 in a later round.
      if (available > 0 &&
          !WinHttpReadData(request, buffer, std::min<DWORD>(available, sizeof buffer), &got)) {
        error = WinHttpError(GetLastError());
        WinHttpCloseHandle(request);
        return false;
      }
      // Nothing available marks the end of the answer: the read is skipped and got is still 0.
      if (got == 0) break;
      answer.body.append(buffer, got);
      // Tested after the append, so the body can pass the limit by at most one buffer before it is
      // refused; exactly kMaxAnswerBytes is accepted.
      if (answer.body.size() > kMaxAnswerBytes) {
        error = "the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes";
        failure = TransportFailure::NotHttp;
        WinHttpCloseHandle(request);
        return false;
      }
    }
    WinHttpCloseHandle(request);
    failure = TransportFailure::None;
    return true;
  }
};

HttpsClient::HttpsClient(std::string host, std::uint16_t port, TlsCheck check)
    : state_(std::make_unique<State>()) {
  state_->host = std::move(host);
  state_->port = port;
  state_->check = std::move(check);
}

HttpsClient::~HttpsClient() { Close(); }

bool HttpsClient::connected() const { return state_->open; }

const std::string& HttpsClient::checked() const { return state_->checked; }

// May be called repeatedly, as the handles are nulled. The connection is closed before the session
// it was made from.
void HttpsClient::Close() {
  State& s = *state_;
  if (s.connection != nullptr) WinHttpCloseHandle(s.connection);
  if (s.session != nullptr) WinHttpCloseHandle(s.session);
  s.connection = s.session = nullptr;
  s.open = false;
}

void HttpsClient::Release() { Close(); }

// The same host keeps the open connection. Another one drops it, because the handle is bound to
// the old host and the certificate was judged for that name; the next Connect judges afresh.
void HttpsClient::SetHost(const std::string& host) {
  if (host == state_->host) return;
  Close();
  state_->host = host;
}

const std::string& HttpsClient::host() const { return state_->host; }

// Starts from a closed state, and the failures after the handles are opened close again, so open
// is set only at the very end.
bool HttpsClient::Connect(Deadline deadline, std::string& error, TransportFailure& failure) {
  State& s = *state_;
  failure = TransportFailure::None;
  Close();
  const std::string where = s.host + ":" + std::to_string(s.port);
  PCCERT_CONTEXT ca = nullptr;
  // Read before any network traffic, so an unusable CA file fails without contacting the CPU. In
  // other modes ca stays null and the signature and date checks are skipped.
  if (s.check.mode == TlsCheck::Mode::CaFile) {
    std::string why;
    ca = ReadCertificate(s.check.ca_file, why);
    if (ca == nullptr) {
      error = CaFileUnusable(s.check.ca_file, why);
      failure = TransportFailure::NotTrusted;
      return false;
    }
  }
  s.session = WinHttpOpen(L"qzn", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  // This makes a handle only; the server is first contacted by the Exchange below.
  s.connection = s.session != nullptr
                     ? WinHttpConnect(s.session, Wide(s.host).c_str(), s.port, 0)
                     : nullptr;
  if (s.connection == nullptr) {
    error = where + ": " + WinHttpError(GetLastError());
    failure = TransportFailure::Unreachable;
    if (ca != nullptr) CertFreeCertificateContext(ca);
    Close();
    return false;
  }
  // A request without a secret, for the certificate.
  HttpAnswer answer;
  PCCERT_CONTEXT certificate = nullptr;
  std::string why;
  // The answer's status and body are not looked at: even an error reply serves, as long as it
  // brought the certificate.
  if (!s.Exchange("", "{\"jsonrpc\":\"2.0\",\"method\":\"Api.Ping\",\"id\":1}", deadline, answer,
                  why, failure, &certificate)) {
    error = where + ": " + why;
    if (ca != nullptr) CertFreeCertificateContext(ca);
    Close();
    return false;
  }
  // What was seen of it; the verdict is JudgeCertificate's. Windows checks
  // the CA's signature of it (the CA given is the issuer), and its dates.
  SeenCertificate seen;
  if (certificate != nullptr) {
    seen.sent = true;
    seen.sha256 = Sha256Of(certificate);
    seen.ca_check = "signed by";
    if (ca != nullptr) {
      const bool signed_by_ca = CryptVerifyCertificateSignatureEx(
          0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
          const_cast<CERT_CONTEXT*>(certificate), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
          const_cast<CERT_CONTEXT*>(ca), 0, nullptr);
      // One reason at most is recorded: the dates are examined only once the signature holds. A
      // null time means now, and 0 means within the dates.
      if (!signed_by_ca) {
        seen.ca_failure = "not signed by " + s.check.ca_file;
      } else if (CertVerifyTimeValidity(nullptr, certificate->pCertInfo) != 0) {
        seen.ca_failure = "outside its dates";
      }
    }
    NamedAddresses(certificate, s.host, seen.names_an_address, seen.names_host);
    // seen holds copies, a text and flags, so both contexts can go before the verdict.
    CertFreeCertificateContext(certificate);
  }
  if (ca != nullptr) CertFreeCertificateContext(ca);
  const CertificateVerdict verdict = JudgeCertificate(s.check, s.host, seen);
  // Stored before the verdict is tested, so checked() also reflects a refused certificate.
  s.checked = verdict.checked;
  if (!verdict.trusted) {
    error = where + ": " + verdict.error;
    failure = TransportFailure::NotTrusted;
    Close();
    return false;
  }
  // From here on Exchange holds each Post's certificate against this fingerprint.
  s.trusted = seen.sha256;
  s.open = true;
  return true;
}

// The path argument is ignored; Exchange has the same path built in.
bool HttpsClient::Post(const std::string&, const std::string& token, const std::string& body,
                       Deadline deadline, HttpAnswer& answer, std::string& error,
                       TransportFailure& failure) {
  failure = TransportFailure::None;
  if (!state_->open) {
    error = "not connected";
    failure = TransportFailure::Unreachable;
    return false;
  }
  // Any failure closes the connection, so connected() turns false and WebSession's next request
  // goes through Connect, with its certificate check, again.
  if (!state_->Exchange(token, body, deadline, answer, error, failure, nullptr)) {
    Close();
    return false;
  }
  return true;
}

}  // namespace qzn::web
