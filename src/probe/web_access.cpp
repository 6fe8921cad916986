/*
 * Resolves a setting's source string to a password by its prefix. The environment form returns at
 * once, while the credential form only builds a path and then shares the file read and its checks
 * with a plain path. Each empty return comes with error filled in; neither message string is
 * cleared here.
 */
#include "probe/web_access.h"

#include <cstdlib>

#include "platform/platform.h"

namespace qzn {

std::optional<std::string> ReadPassword(const std::string& source, const std::string& key,
                                       std::string& error, std::string& warning) {
  if (source.rfind("env:", 0) == 0) {
    const std::string name = source.substr(4);
    // An empty name skips the lookup and is reported as not set. A value found is returned whole,
    // not cut at a line break as file text is.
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
    // The name is joined to the directory below, so a slash could lead into another one.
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
  // Only a warning: reading goes on, so a caller has to look at it on success too.
  if (platform::ReadableByOthers(path)) {
    warning = "the password file " + path +
              " can be read by every user of this machine (chmod 600 or 640 it)";
  }
  // Cutting at either character handles both line endings: "abc\r\nnote" gives "abc". Spaces stay,
  // and a file starting with a line break ends up empty and fails below.
  const std::size_t end = text.find_first_of("\r\n");
  text.resize(end == std::string::npos ? text.size() : end);
  if (text.empty()) {
    error = key + ": " + path + " holds no password on its first line";
    return std::nullopt;
  }
  return text;
}

}  // namespace qzn
