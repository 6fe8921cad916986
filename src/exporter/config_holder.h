// The configuration in use, swapped whole by a reload (POST /-/reload,
// SIGHUP): a good file serves the probes from then on, a bad one is refused
// and logged and the one in use goes on serving. A probe keeps the
// configuration it began with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "exporter/config.h"
#include "exporter/log.h"
#include "exporter/own_metrics.h"

namespace qzn::exporter {

// A configuration, and which one it is: each reload counts up.
struct LoadedConfig {
  Config config;
  std::uint64_t generation = 0;
};

class ConfigHolder {
 public:
  // file: read again by Reload (empty: never). reloaded is told of every
  // configuration a reload took. also_read reads what is reloaded with it
  // (the web configuration) first: when it refuses, so does the reload.
  ConfigHolder(Config config, std::string file, Log& log, OwnFigures& figures,
               std::function<void(const Config&)> reloaded,
               std::function<bool(std::string&)> also_read = nullptr);

  std::shared_ptr<const LoadedConfig> Loaded();
  // Reads the file again; false with why when it is refused (logged either
  // way; the reload metrics say it too).
  bool Reload(std::string& error);

 private:
  const std::string file_;
  Log& log_;
  OwnFigures& figures_;
  const std::function<void(const Config&)> reloaded_;
  const std::function<bool(std::string&)> also_read_;
  std::mutex mutex_;
  std::shared_ptr<const LoadedConfig> loaded_;
};

}  // namespace qzn::exporter
