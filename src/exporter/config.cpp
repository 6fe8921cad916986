/*
 * Turns YAML text into a checked Config, or throws ConfigError saying what is wrong. LoadConfig
 * reads the file and hands its text and folder to ParseConfig, which walks the top-level keys,
 * giving each module to ParseModule and each target entry to ParseAllowed. ParseModule first
 * collects the keys in whatever order they stand, then settles what depends on several of them,
 * such as lists against the access way. ModuleText and TargetAllowed work on the finished result.
 * Ipv4 serves both the parsing of networks and the later check of a host, so both sides read an
 * address by the same rules.
 */
#include "exporter/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "exporter/metrics.h"
#include "exporter/yaml_file.h"
#include "probe/readings.h"
#include "probe/web_access.h"
#include "szl/decoders.h"
#include "util/convert.h"

namespace qzn::exporter {

namespace {

// "10s", "2.5s", "500ms" or a number of seconds.
std::chrono::milliseconds Duration(const YAML::Node& node, const std::string& what) {
  const std::string text = node.as<std::string>();
  std::size_t used = 0;
  double value = 0;
  try {
    // stod reports in used how many characters it took, and the rest is the unit: "2.5s" gives
    // 2.5, used 3 and unit "s", hence 2500 ms. Text that does not begin with a number makes it
    // throw, and used stays 0 to mark that for the check below.
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  const std::string unit = text.substr(used);
  // An unknown unit becomes -1, which the range check refuses, so one message covers every bad
  // form. The unit must match exactly: "5 s" leaves " s" and is refused.
  double ms = unit == "ms" ? value : (unit == "s" || unit.empty()) ? value * 1000 : -1;
  // Whole milliseconds from 1 to 600 s; NaN fails both comparisons.
  if (used == 0 || !(ms >= 1 && ms <= 600000)) {
    throw ConfigError(what + ": '" + text + "' is no duration from 1ms to 600s (" + Where(node) +
                      ")");
  }
  // The cast drops a fraction, so "1.5ms" becomes 1 ms. The range check comes first, so the value
  // fits and is never cut to zero.
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

// Reads a whole number from low to high, both included. Text that is no number and a number out of
// range end in the same ConfigError, so a caller may narrow the result to its own range without
// checking again.
std::int32_t Number(const YAML::Node& node, const std::string& what, int low, int high) {
  const std::optional<std::int32_t> value = TextToInt(node.as<std::string>());
  if (!value || *value < low || *value > high) {
    throw ConfigError(what + ": '" + node.as<std::string>() + "' is no number from " +
                      std::to_string(low) + " to " + std::to_string(high) + " (" + Where(node) +
                      ")");
  }
  return *value;
}

// One tag of a module, added to its tags: name and address, optionally unit,
// help and a metric name of its own.
void ParseTag(const YAML::Node& node, const std::string& what, std::vector<TagDefinition>& tags) {
  if (!node.IsMap()) throw ConfigError(what + ": a tag is a mapping (" + Where(node) + ")");
  TagDefinition tag;
  // The keys may stand in any order, so whether name and address are both there can be told only
  // after the loop. An unknown key is refused rather than skipped, which makes a misspelt "adress"
  // an error instead of a missing setting.
  for (const auto& entry : node) {
    const std::string key = entry.first.as<std::string>();
    const std::string text = entry.second.as<std::string>();
    if (key == "name") {
      tag.name = text;
    } else if (key == "address") {
      std::string error;
      if (!SetTagAddress(tag, text, error)) {
        throw ConfigError(what + ": " + error + " (" + Where(entry.second) + ")");
      }
    } else if (key == "unit") {
      tag.unit = text;
    } else if (key == "help") {
      tag.help = text;
    } else if (key == "metric") {
      // The three conditions together are the pattern in the message. The empty test comes first
      // because text[0] is read last, and the digit test is separate because digits are allowed
      // after the first character: "db1_temp" passes, "1temp" does not.
      const bool valid =
          !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  "0123456789_:") == std::string::npos &&
          !(text[0] >= '0' && text[0] <= '9');
      if (!valid) {
        throw ConfigError(what + ": metric '" + text + "' is no metric name ([a-zA-Z_:][a-zA-Z0-9_:]*, " +
                          Where(entry.second) + ")");
      }
      // Refused here, while the file and line are still known: a tag that took one of the
      // exporter's own metric names would put two meanings under one name in the answer.
      if (ExporterWrites(text)) {
        throw ConfigError(what + ": metric '" + text +
                          "' is a metric the exporter writes itself; name the tag's another (" +
                          Where(entry.second) + ")");
      }
      tag.metric = text;
    } else {
      throw ConfigError(what + ": unknown key " + key + " of a tag (" + Where(entry.first) + ")");
    }
  }
  if (tag.name.empty() || tag.address_text.empty()) {
    throw ConfigError(what + ": a tag needs name and address (" + Where(node) + ")");
  }
  // The vector holds the tags of this module parsed so far, so a name must be unique within its
  // module, while two modules may use the same one. The tag is appended only after every check has
  // passed.
  for (const TagDefinition& other : tags) {
    if (other.name == tag.name) {
      throw ConfigError(what + ": tag " + tag.name + " named twice (" + Where(node) + ")");
    }
  }
  tags.push_back(tag);
}

// Builds one module in two passes. The loop over the keys stores values and checks each on its
// own; everything that needs two keys, or needs to know that a key is absent, waits until the loop
// is done, because YAML fixes no order: access may stand below lists. Problems worth a log line
// but no refusal go to warnings; the rest throws.
Module ParseModule(const std::string& name, const YAML::Node& node, const std::string& directory,
                   std::vector<std::string>& warnings) {
  if (!node.IsMap()) throw ConfigError("module " + name + ": not a mapping (" + Where(node) + ")");
  Module module;
  // The Web API way in, when access is webapi.
  bool web = false;
  WebAccess access;
  std::string password_file, ca_file, ca_fingerprint, access_line;
  bool insecure = false;
  module.name = name;
  // Runs parallel to module.lists: entry i tells where list i stands. The names are looked up only
  // after the loop, when their YAML nodes are no longer at hand, and the messages still need the
  // place.
  std::vector<std::string> list_lines;  // where each list stands
  ProbePlan& plan = module.plan;
  // Set before the loop so that a type key can replace it and a module without one still has a
  // value.
  plan.settings.plc_type = "S7-300";
  for (const auto& entry : node) {
    const std::string key = entry.first.as<std::string>();
    const YAML::Node& value = entry.second;
    const std::string what = "module " + name + ": " + key;
    if (key == "lists") {
      if (!value.IsSequence() || value.size() == 0) {
        throw ConfigError(what + ": a list of list names (" + Where(value) + ")");
      }
      for (const YAML::Node& item : value) {
        module.lists.push_back(item.as<std::string>());
        list_lines.push_back(Where(item));
      }
    } else if (key == "tags") {
      if (!value.IsSequence() || value.size() == 0) {
        throw ConfigError(what + ": a list of tags, each with name and address (" + Where(value) +
                          ")");
      }
      for (const YAML::Node& item : value) ParseTag(item, what, plan.tags);
    } else if (key == "rack") {
      plan.settings.rack = Number(value, what, 0, 7);
    } else if (key == "slot") {
      plan.settings.slot = Number(value, what, 0, 31);
    } else if (key == "type") {
      const std::string type = value.as<std::string>();
      if (type != "S7" && type != "LOGO") {
        throw ConfigError(what + ": '" + type + "' is neither S7 nor LOGO (" + Where(value) + ")");
      }
      // The file says LOGO, the connection settings say "LOGO!"; ModuleText turns it back into the
      // file's word.
      plan.settings.plc_type = type == "LOGO" ? "LOGO!" : "S7-300";
    } else if (key == "connection_type") {
      const std::string type = value.as<std::string>();
      if (type == "PG") {
        plan.settings.connection_type = 1;
      } else if (type == "OP") {
        plan.settings.connection_type = 2;
      } else if (type == "S7 Basic") {
        plan.settings.connection_type = 3;
      } else {
        throw ConfigError(what + ": '" + type + "' is none of PG, OP, S7 Basic (" + Where(value) +
                          ")");
      }
    } else if (key == "local_tsap") {
      // SetTsaps takes both ends at once, so each of the two keys passes the other end as it
      // stands at that moment. That way local_tsap and remote_tsap work in either order, and
      // neither wipes out the other.
      plan.settings.SetTsaps(value.as<std::string>(), plan.settings.remote_tsap_text);
    } else if (key == "remote_tsap") {
      plan.settings.SetTsaps(plan.settings.local_tsap_text, value.as<std::string>());
    } else if (key == "stations") {
      plan.station_systems.clear();
      for (const YAML::Node& item : value) {
        // Number settles the outer bounds, and StationSystemId then decides about the gap between
        // the two groups: 50 passes the first check but is in neither 1-31 nor 100-115. With at
        // most 115 left, the cast to 16 bits loses nothing.
        const std::int32_t system = Number(item, what, 1, 115);
        if (!StationSystemId(system)) {
          throw ConfigError(what + ": " + std::to_string(system) +
                            " is no DP (1-31) or PROFINET (100-115) system (" + Where(item) + ")");
        }
        AddStationSystem(plan.station_systems, static_cast<std::uint16_t>(system));
      }
    } else if (key == "timeout") {
      module.timeout = Duration(value, what);
    } else if (key == "connect_timeout") {
      plan.connect_timeout = Duration(value, what);
    } else if (key == "access") {
      const std::string way = value.as<std::string>();
      if (way != "s7" && way != "webapi") {
        throw ConfigError(what + ": '" + way + "' is neither s7 nor webapi (" + Where(value) + ")");
      }
      // Only noted here. What webapi demands and what it allows is checked after the loop, with
      // access_line giving the place for those messages.
      web = way == "webapi";
      access_line = Where(value);
    } else if (key == "user") {
      access.user = value.as<std::string>();
    } else if (key == "password_file") {
      // env:NAME and credential:NAME as they stand, a path from here.
      password_file = value.as<std::string>();
      // rfind with position 0 matches at the very start only, so a file name that merely contains
      // "env:" further in is still taken as a path.
      if (password_file.rfind("env:", 0) != 0 && password_file.rfind("credential:", 0) != 0) {
        password_file = FromFolder(password_file, directory);
      }
    } else if (key == "ca_file") {
      ca_file = FromFolder(value.as<std::string>(), directory);
    } else if (key == "ca_fingerprint") {
      // An empty result stands for text that is no fingerprint. It has to be refused at once,
      // because after the loop an empty ca_fingerprint means that the key was not given.
      ca_fingerprint = web::NormalisedFingerprint(value.as<std::string>());
      if (ca_fingerprint.empty()) {
        throw ConfigError(what + ": no SHA-256 fingerprint (64 hex digits, " + Where(value) + ")");
      }
    } else if (key == "insecure_skip_verify") {
      insecure = value.as<bool>();
    } else if (key == "language") {
      access.language = value.as<std::string>();
    } else {
      throw ConfigError(what + ": unknown key (" + Where(entry.first) + ")");
    }
  }
  if (module.lists.empty() && plan.tags.empty()) {
    throw ConfigError("module " + name + ": no lists and no tags");
  }
  // Filled in after the loop, since an empty vector is how a module without chosen stations is
  // recognised. AddToPlan below therefore sees a plan whose systems are settled.
  if (plan.station_systems.empty()) plan.station_systems = {1, 100};
  plan.leave_out_refused = true;
  // One connection attempt, bounded on its own: a controller that refuses
  // it or never answers fails the probe at once, and the next scrape is the
  // retry; a probe holds its worker no longer than that.
  plan.settings.retries = 0;
  // An unset optional means the key was absent, so a connect_timeout from the file is kept and
  // only a missing one becomes 3 s.
  if (!plan.connect_timeout) plan.connect_timeout = std::chrono::milliseconds(3000);
  // Resolves the names now that the access way is known. Each list must name a known reading and
  // one the chosen way can deliver, and only then does AddToPlan take it into the plan.
  for (std::size_t i = 0; i < module.lists.size(); ++i) {
    const std::string& list = module.lists[i];
    const Reading* reading = ReadingOfListName(list);
    // The tags reading is turned away although the lookup may know it: tags need addresses, so
    // they come from their own key. ListNames leaves it out too, which keeps the names offered in
    // this message to those accepted here.
    if (reading == nullptr || reading->id == ReadingId::Tags) {
      std::string names;
      for (const std::string& known : ListNames()) names += (names.empty() ? "" : ", ") + known;
      throw ConfigError("module " + name + ": unknown list '" + list + "' (" + list_lines[i] +
                        "; lists: " + names + "; tags under the key tags)");
    }
    // A reading without an s7 part cannot be read over that protocol, so the module is refused at
    // load time instead of failing at each probe. ReadingId::List is exempt from the test.
    if (!web && reading->id != ReadingId::List && reading->s7 == nullptr) {
      throw ConfigError("module " + name + ": list '" + list + "' (" + list_lines[i] +
                        ") is read over a CPU's Web API only (access: webapi)");
    }
    AddToPlan(*reading, plan);
  }
  // Also has to wait for the access way: the same tag may suit one way and not the other. An empty
  // text from TagWayMismatch means that it fits.
  for (const TagDefinition& tag : plan.tags) {
    const std::string mismatch = TagWayMismatch(tag, web, "access: webapi");
    if (!mismatch.empty()) throw ConfigError("module " + name + ": tag " + tag.name + ": " + mismatch);
  }
  // User, password and certificate keys take effect only in this block. It ends with plan.web set,
  // or with an exception.
  if (web) {
    const std::string what = "module " + name + " (access: webapi, " + access_line + ")";
    if (access.user.empty()) throw ConfigError(what + ": no user");
    if (password_file.empty()) throw ConfigError(what + ": no password_file");
    std::string error, warning;
    const std::optional<std::string> password =
        ReadPassword(password_file, what + ": password_file", error, warning);
    if (!password) throw ConfigError(error);
    // Held through a shared pointer to a const string, so copies of the access settings refer to
    // one password text instead of each carrying their own.
    access.password = std::make_shared<const std::string>(*password);
    if (!warning.empty()) warnings.push_back("module " + name + ": " + warning);
    // insecure_skip_verify excludes both kinds of check, so the branches below never have to
    // decide between checking and not checking. If both ca_file and ca_fingerprint are given as
    // well, the message names ca_file.
    if (insecure && (!ca_fingerprint.empty() || !ca_file.empty())) {
      throw ConfigError(what + ": insecure_skip_verify: true and " +
                        (ca_file.empty() ? "ca_fingerprint" : "ca_file") +
                        " contradict each other: check the certificate (leave out "
                        "insecure_skip_verify) or do not (leave out the other)");
    }
    // The order decides when several keys are given: a fingerprint goes before a ca_file, which is
    // then not used. With none of the three the module is refused, so a connection without a
    // certificate check has to be asked for in the file.
    if (!ca_fingerprint.empty()) {
      access.tls.mode = web::TlsCheck::Mode::Fingerprint;
      access.tls.fingerprint = ca_fingerprint;
    } else if (!ca_file.empty()) {
      access.tls.mode = web::TlsCheck::Mode::CaFile;
      access.tls.ca_file = ca_file;
    } else if (insecure) {
      access.tls.mode = web::TlsCheck::Mode::Insecure;
    } else {
      throw ConfigError(what + ": no ca_file, no ca_fingerprint (or, explicitly, "
                        "insecure_skip_verify: true)");
    }
    // From here on, a set plan.web is what marks a Web API module; ModuleText and the probe's
    // choice of port both go by it. access is moved from and must not be used afterwards.
    plan.web = std::move(access);
  }
  return module;
}

// Reads exactly four decimal numbers with dots between them, or returns nothing. A host name is an
// ordinary input, not an error, which is why this does not throw.
std::optional<std::uint32_t> Ipv4(const std::string& text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t at = 0;
  while (parts < 4) {
    std::size_t end = text.find('.', at);
    const std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Refuses empty parts, as in "10..2.7", and signs and spaces. The limit of three digits also
    // keeps stoi below in range, so it cannot throw on a long run of digits.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const int value = std::stoi(part);
    if (value > 255) return std::nullopt;
    address = address << 8 | static_cast<std::uint32_t>(value);
    ++parts;
    if (end == std::string::npos) break;
    // An address only when the text ends after its fourth number:
    // "10.1.2.7.example" is a name, however it begins.
    if (parts == 4) return std::nullopt;
    at = end + 1;
  }
  // Text that ended early, such as "10.1.2", left the loop through the break with fewer than four
  // numbers.
  if (parts != 4) return std::nullopt;
  return address;
}

// A slash decides the kind of entry. Without one the text is kept as a host, even if it is an
// address, and TargetAllowed compares it letter for letter; with one it must be a valid network.
AllowedTarget ParseAllowed(const YAML::Node& node) {
  const std::string text = node.as<std::string>();
  AllowedTarget target;
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) {
    if (text.empty()) throw ConfigError("allowed_targets: an empty entry (" + Where(node) + ")");
    target.host = text;
    return target;
  }
  const std::optional<std::uint32_t> network = Ipv4(text.substr(0, slash));
  const std::optional<std::int32_t> bits = TextToInt(text.substr(slash + 1));
  if (!network || !bits || *bits < 0 || *bits > 32) {
    throw ConfigError("allowed_targets: '" + text + "' is no IPv4 network a.b.c.d/n (" +
                      Where(node) + ")");
  }
  target.is_network = true;
  // For /24 the ones are shifted by 8, giving 0xFFFFFF00. /0 is handled apart because shifting a
  // 32-bit value by 32 is undefined in C++; its mask 0 matches every IPv4 address.
  target.mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
  target.network = *network & target.mask;
  return target;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid; C++
// makes the first call safe from several threads. The order is that of Readings, and readings
// without a list name are skipped.
const std::vector<std::string>& ListNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const Reading& reading : Readings()) {
      if (reading.list_name != nullptr && reading.id != ReadingId::Tags) {
        all.emplace_back(reading.list_name);
      }
    }
    return all;
  }();
  return names;
}

Config ParseConfig(const std::string& text, const std::string& directory) {
  YAML::Node root;
  try {
    // Empty text loads as a null node, not as an error, and is refused by the mapping test below.
    root = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    throw ConfigError(std::string("not YAML: ") + error.what());
  }
  if (!root.IsMap()) throw ConfigError("the configuration is no mapping");
  Config config;
  try {
    for (const auto& entry : root) {
      const std::string key = entry.first.as<std::string>();
      if (key == "modules") {
        if (!entry.second.IsMap()) throw ConfigError("modules: not a mapping");
        std::map<std::string, std::string> defined;  // module name, where
        for (const auto& module : entry.second) {
          const std::string name = module.first.as<std::string>();
          // Iterating a YAML mapping yields a repeated key twice, so without this map the second
          // definition would silently replace the first. emplace leaves the existing entry alone
          // and returns it, which gives the message both places.
          const auto [first, added] = defined.emplace(name, Where(module.first));
          if (!added) {
            throw ConfigError("modules: " + name + " defined twice (" + first->second + " and " +
                              Where(module.first) + ")");
          }
          config.modules[name] = ParseModule(name, module.second, directory, config.warnings);
        }
      } else if (key == "allowed_targets") {
        if (!entry.second.IsSequence()) throw ConfigError("allowed_targets: not a list");
        // An empty list would read as "no restriction": say what is meant.
        if (entry.second.size() == 0) {
          throw ConfigError("allowed_targets: an empty list (" + Where(entry.second) +
                            "); name the controllers or networks that may be probed, or leave "
                            "the key out to allow every target");
        }
        for (const YAML::Node& item : entry.second) {
          config.allowed_targets.push_back(ParseAllowed(item));
        }
      } else {
        throw ConfigError(key + ": unknown key (" + Where(entry.first) + ")");
      }
    }
  } catch (const YAML::Exception& error) {
    throw ConfigError(std::string("unexpected value: ") + error.what());
  }
  if (config.modules.empty()) throw ConfigError("no module");
  return config;
}

Config LoadConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ConfigError("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  // Passing the file's folder makes password_file and ca_file relative to the configuration, not
  // to the directory the process was started in.
  return ParseConfig(text.str(), FolderOf(path));
}

std::string ModuleText(const Module& module) {
  const ProbePlan& plan = module.plan;
  std::string text = module.name + ":\n";
  const auto line = [&text](const std::string& key, const std::string& value) {
    text += "  " + key + ": " + value + "\n";
  };
  std::string lists;
  for (const std::string& list : module.lists) lists += (lists.empty() ? "" : ", ") + list;
  if (!lists.empty()) line("lists", "[" + lists + "]");
  for (const TagDefinition& tag : plan.tags) {
    line("tag", tag.name + " at " + (tag.symbol.empty() ? tag.address_text : tag.symbol) +
                    (tag.unit.empty() ? "" : " in " + tag.unit));
  }
  line("timeout", std::to_string(module.timeout.count()) + "ms");
  // A Web API module ends inside this block: rack, slot, TSAPs and connection type belong to the
  // other way in, and printing their defaults would suggest that they matter.
  if (plan.web) {
    line("access", "webapi");
    line("user", plan.web->user);
    line("password", "(set; never shown)");
    const web::TlsCheck& tls = plan.web->tls;
    line("certificate check", tls.mode == web::TlsCheck::Mode::CaFile ? "ca_file " + tls.ca_file
                              : tls.mode == web::TlsCheck::Mode::Fingerprint
                                  ? "ca_fingerprint " + tls.fingerprint
                                  : std::string("none (insecure_skip_verify)"));
    if (!plan.web->language.empty()) line("language", plan.web->language);
    return text;
  }
  line("access", "s7");
  const ConnectionSettings& settings = plan.settings;
  if (settings.logo()) {
    line("type", "LOGO");
    line("local_tsap", settings.local_tsap_text);
    line("remote_tsap", settings.remote_tsap_text);
  } else {
    line("rack", std::to_string(settings.rack));
    line("slot", std::to_string(settings.slot));
  }
  static const char* const kTypes[] = {"none", "PG", "OP", "S7 Basic"};
  // The names are indexed by the numbers ParseModule assigns, PG 1, OP 2 and S7 Basic 3. A value
  // beyond the table is printed as a number instead of reading past its end.
  line("connection_type",
       settings.connection_type < 4 ? kTypes[settings.connection_type]
                                    : std::to_string(settings.connection_type));
  if (plan.connect_timeout) {
    line("connect_timeout", std::to_string(plan.connect_timeout->count()) + "ms");
  }
  if (plan.asks(ReadingId::Stations)) {
    std::string systems;
    for (const std::uint16_t system : plan.station_systems) {
      systems += (systems.empty() ? "" : ", ") + std::to_string(system);
    }
    line("stations", "[" + systems + "]");
  }
  return text;
}

bool TargetAllowed(const Config& config, const std::string& host) {
  // Without the key every target may be probed; with it only those it
  // names, loopback included.
  if (config.allowed_targets.empty()) return true;
  const std::optional<std::uint32_t> address = Ipv4(host);
  for (const AllowedTarget& allowed : config.allowed_targets) {
    if (!allowed.is_network && allowed.host == host) return true;
    if (allowed.is_network && address && (*address & allowed.mask) == allowed.network) return true;
  }
  return false;
}

}  // namespace qzn::exporter
