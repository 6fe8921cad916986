/*
 * Turns a PLC profile and its connection settings into the access data for the Web API: host,
 * port, user, language, password and how the TLS certificate is checked. WebAccessOf drives it and
 * stops at the first part it cannot resolve, leaving the reason in error. The password comes
 * through ReadPassword from an environment variable, a systemd credential or a file. A warning
 * does not stop either function, so it can accompany a usable result.
 */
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
  // A profile path without a directory part leaves the path relative as it was written.
  return directory.empty() ? path : directory + platform::PathSeparator() + path;
}

}  // namespace

std::optional<std::string> ReadPassword(const std::string& source, const std::string& key,
                                       std::string& error, std::string& warning) {
  // rfind with position 0 matches only at the start, so this is a prefix test: "env:PLC_PW" gives
  // the name "PLC_PW".
  if (source.rfind("env:", 0) == 0) {
    const std::string name = source.substr(4);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) {
      error = key + ": the environment variable '" + name + "' is not set";
      return std::nullopt;
    }
    return std::string(value);
  }
  std::string path = source;
  if (source.rfind("credential:", 0) == 0) {
    const std::string name = source.substr(11);
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    // A slash is refused so that the name stays one entry directly under the credentials
    // directory.
    if (name.empty() || name.find('/') != std::string::npos || directory == nullptr) {
      error = key + ": no credential '" + name +
              "' (a file systemd hands the service: LoadCredential=" + name +
              ":/etc/qzn/FILE in its unit; $CREDENTIALS_DIRECTORY is not set)";
      return std::nullopt;
    }
    path = std::string(directory) + platform::PathSeparator() + name;
  }
  std::string text;
  int code = 0;
  // A regular file only (a FIFO would hold the reader for good, a device
  // give without end), and at most 4 KiB of it.
  switch (platform::ReadRegularFile(path, 4096, text, code)) {
    case platform::FileRead::Missing:
      error = key + ": no file " + path;
      return std::nullopt;
    case platform::FileRead::Failed:
      error = key + ": cannot read " + path + ": " + platform::ErrorText(code);
      return std::nullopt;
    case platform::FileRead::Ok:
      break;
  }
  if (platform::ReadableByOthers(path)) {
    warning = "the password file " + path +
              " can be read by every user of this machine (chmod 600 or 640 it)";
  }
  const std::size_t end = text.find_first_of("\r\n");
  // Only the first line counts, whichever line ending it has: "abc\r\nxyz" is cut at 3 to "abc".
  // Blanks within that line stay part of the password.
  text.resize(end == std::string::npos ? text.size() : end);
  if (text.empty()) {
    error = key + ": " + path + " holds no password on its first line";
    return std::nullopt;
  }
  return text;
}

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
  const std::string source = Trimmed(profile.PasswordSource);
  // A prefixed source must skip FromProfile: "env:X" is no absolute path, so it would become
  // something like "/etc/qzn/env:X" and ReadPassword would look for a file of that name.
  const bool named = source.rfind("env:", 0) == 0 || source.rfind("credential:", 0) == 0;
  const std::optional<std::string> password = ReadPassword(
      named ? source : FromProfile(source, profile_path), "SPS-PwFile.", error, warning);
  if (!password) return std::nullopt;
  // Copies of the WebAccess share this one string instead of each holding the password.
  access.password = std::make_shared<const std::string>(*password);
  // A pin takes precedence: with both set, the CA file is not used.
  if (!profile.Pin.empty()) {
    access.tls.mode = web::TlsCheck::Mode::Fingerprint;
    access.tls.fingerprint = web::NormalisedFingerprint(profile.Pin);
    // A pin that cannot be normalised ends here with an error and does not fall through to the CA
    // file.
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
