/*
 * Turns option-style arguments into the positional list the run already takes, so the rest of the
 * run needs no second way of reading keywords. A first argument without a leading '-' passes the
 * whole list through untouched. Otherwise one loop sorts the arguments into option values and
 * plain words, and the code after it decides whether the first word is a profile and lays out the
 * positions. Usage errors are not thrown: parsing goes on and the caller finds the text in the
 * result.
 */
#include "run/plugin_options.h"

#include "util/convert.h"
#include "util/text.h"

namespace qzn {

namespace {

// A profile names a file: it ends with ".Prf" (any case) or holds a path.
bool ProfileWord(const std::string& word) {
  // A path separator is enough, whatever the extension, so "plants/press" counts as a profile.
  if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos) return true;
  if (word.size() < 4) return false;
  std::string end = word.substr(word.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".prf";
}

}  // namespace

PluginOptions ParsePluginOptions(const std::vector<std::string>& arguments) {
  PluginOptions options;
  // An empty first argument is positional too; the size test must come before the character test.
  if (arguments.empty() || arguments[0].empty() || arguments[0][0] != '-') {
    options.arguments = arguments;
    return options;
  }
  options.used = true;
  std::optional<std::string> host, warn, crit;
  std::vector<std::string> words;
  // The first error is kept, so a follow-on error cannot hide its cause.
  const auto fail = [&](const std::string& why) {
    if (!options.error) options.error = why;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "-H x", "-Hx", "--hostname=x", "--hostname x".
    const auto value = [&](const char* short_name, const char* long_name) -> std::optional<std::string> {
      const std::string long_eq = std::string(long_name) + "=";
      if (argument == short_name || argument == long_name) {
        if (i + 1 >= arguments.size()) {
          fail(argument + " needs a value");
          return std::string();
        }
        // Moves the outer loop on, so the value is not parsed again as an argument. It is taken
        // whatever it looks like: "-H -w" gives the host "-w".
        return arguments[++i];
      }
      if (argument.rfind(long_eq, 0) == 0) return argument.substr(long_eq.size());
      // Options without a short form pass "", which is a prefix of every argument; without this
      // guard "--rack" would claim them all.
      if (short_name[0] != '\0' && argument.size() > 2 && argument.rfind(short_name, 0) == 0 &&
          argument[1] != '-') {
        return argument.substr(2);
      }
      return std::nullopt;
    };
    if (argument.empty()) continue;
    std::optional<std::string> v;
    if (argument[0] != '-' || argument == "-") {
      words.push_back(argument);
    } else if ((v = value("-H", "--hostname"))) {
      host = *v;
    } else if ((v = value("-w", "--warning"))) {
      warn = *v;
    } else if ((v = value("-c", "--critical"))) {
      crit = *v;
    } else if ((v = value("-t", "--timeout"))) {
      const std::optional<std::int32_t> seconds = TextToInt(*v);
      if (!seconds || *seconds < 1 || *seconds > 3600) {
        fail("-t " + *v + ": not a number of seconds from 1 to 3600");
      } else {
        options.timeout_seconds = *seconds;
      }
    } else if ((v = value("", "--rack"))) {
      options.rack = *v;
    } else if ((v = value("", "--slot"))) {
      options.slot = *v;
    } else if ((v = value("", "--type"))) {
      options.type = *v;
    } else if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "-h" || argument == "--help") {
      options.help = true;
    } else if (argument == "-V" || argument == "--version") {
      options.version = true;
    } else {
      fail("unknown option " + argument + " (check_qzn --help)");
    }
  }
  // Without -H the first word is the profile; with it, only a word that
  // names a file is.
  const bool profile = !words.empty() && (!host || ProfileWord(words[0]));
  if (!profile && !host) {
    fail("no profile and no -H HOST: one of them names the controller");
  }
  options.no_profile = !profile;
  options.arguments.push_back(profile ? words[0] : std::string("S7"));
  std::vector<std::string> keywords(words.begin() + (profile ? 1 : 0), words.end());
  if (keywords.empty()) {
    fail(host ? "no keyword: what to read (Health, LED-States, ...; check_qzn --help)"
              : "no keyword after the profile '" + words[0] +
                    "' (without -H HOST the first word names the profile)");
  }
  // The selector is the second word and ends the summary: a tag as the
  // third when only one keyword is given.
  if (keywords.size() == 1) keywords.push_back("#1");
  // Four keywords after argument 1 fill the five positions that are joined into the keyword line.
  for (std::size_t i = 0; i < keywords.size() && i < 4; ++i) options.arguments.push_back(keywords[i]);
  if (keywords.size() > 4) fail("more than four keywords");
  // Positions 6 on, as the positional form takes them anywhere.
  while (options.arguments.size() < 5) options.arguments.push_back("");
  // The padding puts this at position 6 or later, outside the joined line: "-H plc Health" becomes
  // S7, Health, #1, "", "", Host=plc.
  if (host) options.arguments.push_back("Host=" + *host);
  if (warn) options.arguments.push_back("Warn=" + *warn);
  if (crit) options.arguments.push_back("Crit=" + *crit);
  return options;
}

}  // namespace qzn
