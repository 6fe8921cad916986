// What the exporter's two YAML files (its configuration and its web
// configuration) share: where a node stands, for messages, and the paths
// they name, relative to the file's own folder unless absolute.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

namespace qzn::exporter {

inline std::string Where(const YAML::Node& node) {
  return "line " + std::to_string(node.Mark().line + 1);
}

// The folder of a file's path ("." for a bare name).
inline std::string FolderOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// A path a file names, from the file's folder unless absolute.
inline std::string FromFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

}  // namespace qzn::exporter
