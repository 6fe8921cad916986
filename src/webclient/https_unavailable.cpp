// A build without HTTPS (Windows, for now): every connection fails with a
// message that says so, so a profile that asks for the Web API gets an
// error and never a value.
#include "webclient/https_client.h"

namespace qzn::web {

struct HttpsClient::State {
  std::string checked;
};

HttpsClient::HttpsClient(std::string, std::uint16_t, TlsCheck) : state_(std::make_unique<State>()) {}
HttpsClient::~HttpsClient() = default;
bool HttpsClient::connected() const { return false; }
const std::string& HttpsClient::checked() const { return state_->checked; }
void HttpsClient::Close() {}

bool HttpsClient::Connect(Deadline, std::string& error, bool& trust_failed) {
  trust_failed = false;
  error = "this build has no HTTPS for the Web API (SPS-Access.: WebAPI needs the Linux build)";
  return false;
}

bool HttpsClient::Post(const std::string&, const std::string&, const std::string&, Deadline,
                       HttpAnswer&, std::string& error, bool& not_http) {
  not_http = false;
  error = "not connected";
  return false;
}

}  // namespace qzn::web
