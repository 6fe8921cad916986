#include "run/web_access.h"

#include <cstdlib>

#include "platform/platform.h"
#include "util/text.h"

namespace qzn {

namespace {

// A path of the profile as written: absolute as it stands, relative from
// the profile's directory.
std::string FromProfile(const std::string& path, const std::string& profile_path) {
  if (platform::IsAbsolutePath(path)) return path;
  const std::string directory = platform::DirectoryOf(profile_path);
  return directory.empty() ? path : directory + platform::PathSeparator() + path;
}

// The password: the first line of its file, or an environment variable's
// value ("env:NAME", as PRTG sets its placeholders for a sensor that asks).
std::optional<std::string> PasswordOf(const std::string& source, const std::string& profile_path,
                                      std::string& error, std::string& warning) {
  if (source.rfind("env:", 0) == 0) {
    const std::string name = source.substr(4);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) {
      error = "SPS-PwFile.: the environment variable '" + name + "' is not set";
      return std::nullopt;
    }
    return std::string(value);
  }
  const std::string path = FromProfile(source, profile_path);
  std::string text;
  int code = 0;
  switch (platform::ReadRegularFile(path, 4096, text, code)) {
    case platform::FileRead::Missing:
      error = "SPS-PwFile.: no file " + path;
      return std::nullopt;
    case platform::FileRead::Failed:
      error = "SPS-PwFile.: cannot read " + path + ": " + platform::ErrorText(code);
      return std::nullopt;
    case platform::FileRead::Ok:
      break;
  }
  if (platform::ReadableByOthers(path)) {
    warning = "the password file " + path +
              " can be read by every user of this machine (chmod 600 or 640 it)";
  }
  const std::size_t end = text.find_first_of("\r\n");
  text.resize(end == std::string::npos ? text.size() : end);
  if (text.empty()) {
    error = "SPS-PwFile.: " + path + " holds no password on its first line";
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<WebAccess> WebAccessOf(const PlcProfile& profile, const std::string& profile_path,
                                     const ConnectionSettings& settings, std::string& error,
                                     std::string& warning) {
  if (!settings.parsed_address) {
    error = settings.address_error;
    return std::nullopt;
  }
  WebAccess access;
  access.host = settings.parsed_address->host;
  access.port = WebApiPort(*settings.parsed_address);
  access.user = profile.User;
  access.language = Trimmed(profile.Language);
  const std::optional<std::string> password =
      PasswordOf(Trimmed(profile.PasswordSource), profile_path, error, warning);
  if (!password) return std::nullopt;
  access.password = *password;
  if (!profile.Pin.empty()) {
    access.tls.mode = web::TlsCheck::Mode::Fingerprint;
    access.tls.fingerprint = web::NormalisedFingerprint(profile.Pin);
    if (access.tls.fingerprint.empty()) {
      error = "SPS-Pin....: '" + profile.Pin + "' is no SHA-256 fingerprint (64 hex digits)";
      return std::nullopt;
    }
  } else if (!profile.CaFile.empty()) {
    access.tls.mode = web::TlsCheck::Mode::CaFile;
    access.tls.ca_file = FromProfile(Trimmed(profile.CaFile), profile_path);
  } else {
    access.tls.mode = web::TlsCheck::Mode::Insecure;
  }
  return access;
}

}  // namespace qzn
