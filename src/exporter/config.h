// The exporter's configuration file (YAML): its modules, each naming the
// lists to read and how to reach a controller, and the targets it may probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "probe/probe.h"

namespace qzn::exporter {

struct Module {
  std::string name;
  std::vector<std::string> lists;  // as written: health, leds, memory, ...
  ProbePlan plan;                  // settings without the address; the lists
  std::chrono::milliseconds timeout{10000};
};

// A target the exporter may probe: a host name or address as Prometheus
// passes it (without the port), or an IPv4 network "10.1.2.0/24".
struct AllowedTarget {
  std::string host;
  std::uint32_t network = 0, mask = 0;  // when it is a network
  bool is_network = false;
};

struct Config {
  std::map<std::string, Module> modules;
  // Empty: any target; else only those it names (loopback too).
  std::vector<AllowedTarget> allowed_targets;
  // What is not wrong but unsafe (a password file every user may read),
  // for the log and --config.check.
  std::vector<std::string> warnings;
};

// The configuration text parsed; throws ConfigError naming what is wrong
// and where.
// Files a module names (password_file, ca_file) are relative to directory.
Config ParseConfig(const std::string& text, const std::string& directory = ".");
Config LoadConfig(const std::string& path);

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The module as the exporter understood it, in the configuration's words
// (a debug answer shows it): its lists, tags, how the controller is reached;
// over the Web API the user and the certificate check, never the password.
std::string ModuleText(const Module& module);

// The list names a module may give, in the order they are documented.
const std::vector<std::string>& ListNames();

// Whether the target's host (no port) may be probed.
bool TargetAllowed(const Config& config, const std::string& host);

}  // namespace qzn::exporter
