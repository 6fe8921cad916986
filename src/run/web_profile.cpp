/*
 * Builds the WebAccess for one profile, or returns nullopt at the first step that fails. The steps
 * run in a fixed order: address, password, then certificate check, so a profile with a bad address
 * never gets its password source read. Relative password and CA file paths are resolved against
 * the profile's directory, not the working directory.
 */
#include "run/web_profile.h"

#include <memory>

#include "platform/platform.h"
#include "probe/web_access.h"
#include "util/text.h"

namespace qzn {

namespace {

// A path of the profile as written: absolute as it stands, relative from
// the profile's directory.
std::string FromProfile(const std::string& path, const std::string& profile_path) {
  if (platform::IsAbsolutePath(path)) return path;
  const std::string directory = platform::DirectoryOf(profile_path);
  // With no directory, a joined path would begin with the separator and point at the root.
  return directory.empty() ? path : directory + platform::PathSeparator() + path;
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
  const std::string source = Trimmed(profile.PasswordSource);
  // Values with these prefixes reach ReadPassword unchanged; treated as a file, "env:PW" would get
  // the profile's directory put in front.
  const bool named = source.rfind("env:", 0) == 0 || source.rfind("credential:", 0) == 0;
  const std::optional<std::string> password = ReadPassword(
      named ? source : FromProfile(source, profile_path), "SPS-PwFile.", error, warning);
  if (!password) return std::nullopt;
  access.password = std::make_shared<const std::string>(*password);
  // A pin takes precedence: when both are set, CaFile is ignored.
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
