/*
 * Hands out the current configuration as a shared, constant snapshot and replaces it as a whole.
 * Reload builds the new one completely before it takes the mutex, so a failure leaves the old one
 * in place and Loaded never waits for file reading. The order is also_read, file, swap, then
 * figures, log and the reloaded callback.
 */
#include "exporter/config_holder.h"

#include <utility>

namespace qzn::exporter {

ConfigHolder::ConfigHolder(Config config, std::string file, Log& log, OwnFigures& figures,
                           std::function<void(const Config&)> reloaded,
                           std::function<bool(std::string&)> also_read)
    : file_(std::move(file)),
      log_(log),
      figures_(figures),
      reloaded_(std::move(reloaded)),
      also_read_(std::move(also_read)),
      loaded_(std::make_shared<const LoadedConfig>(LoadedConfig{std::move(config), 0})) {}

std::shared_ptr<const LoadedConfig> ConfigHolder::Loaded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

bool ConfigHolder::Reload(std::string& error) {
  // Asked first, so a refusal here ends the reload before the file is touched.
  if (also_read_ && !also_read_(error)) {
    error = "the web configuration: " + error;
    log_.Write(Level::Error, "configuration reload refused", {{"error", error}});
    figures_.Reloaded(false);
    return false;
  }
  if (file_.empty()) {
    error = "no configuration file to read again";
    return false;
  }
  std::shared_ptr<const LoadedConfig> fresh;
  try {
    Config config = LoadConfig(file_);
    for (const std::string& warning : config.warnings) {
      log_.Write(Level::Warn, "configuration", {{"file", file_}, {"warning", warning}});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The generation is read under the same lock as the swap, so two reloads at once cannot give
    // out the same number.
    fresh = std::make_shared<const LoadedConfig>(
        LoadedConfig{std::move(config), loaded_->generation + 1});
    loaded_ = fresh;
  } catch (const ConfigError& failure) {
    error = failure.what();
    log_.Write(Level::Error, "configuration reload refused; the one in use goes on",
               {{"file", file_}, {"error", error}});
    figures_.Reloaded(false);
    return false;
  }
  figures_.Reloaded(true);
  log_.Write(Level::Info, "configuration reloaded",
             {{"file", file_}, {"modules", std::to_string(fresh->config.modules.size())}});
  // Called after the lock is released, so the callback may itself call Loaded.
  if (reloaded_) reloaded_(fresh->config);
  return true;
}

}  // namespace qzn::exporter
