/*
 * Checks how "Key: value" lines fill a PlcProfile, when that profile counts as complete, and what
 * a Web API profile becomes as a WebAccess. Most tests go through Parse, which applies the text
 * and then normalises the controller type, and compare single fields. The Web access test also
 * needs files and an environment variable, because the password is looked up only when WebAccessOf
 * runs. Problems are compared as full texts, so rewording a message means changing it here as
 * well.
 */
#include "run/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "run/web_profile.h"
#include "support/process.h"

namespace qzn {
namespace {

// The type is normalised after the text is applied, since it works on the value the text has just
// set.
PlcProfile Parse(const std::string& text) {
  PlcProfile profile;
  ApplyProfileText(profile, text);
  NormalisePlcType(profile);
  return profile;
}

// The lines mix both line ends on purpose: a "\r" left over would show up in the values compared
// below. Rack, slot and the two TSAPs are kept as text; only the connection type becomes a number.
TEST(Profile, ReadsAllNineKeysWithEitherLineEnd) {
  const std::string text =
      "IP-Addr....: 10.0.0.5\r\n"
      "SPS-Rack...: 0\r\n"
      "SPS-Slot...: 2\n"
      "SPS-Type...: S7 - 300\r\n"
      "SPS-Local..: 01.00\r\n"
      "SPS-Remote.: 20.00\r\n"
      "SPS-ConTyp.: OP\r\n"
      "SPS-Profile: Press4\r\n"
      "Description: Line 4 press";  // no line end on the last line
  const PlcProfile p = Parse(text);
  EXPECT_EQ(p.IpAddress, "10.0.0.5");
  EXPECT_EQ(p.RackText, "0");
  EXPECT_EQ(p.SlotText, "2");
  EXPECT_EQ(p.PlcType, "S7-300");
  EXPECT_EQ(p.LocalTsapText, "01.00");
  EXPECT_EQ(p.RemoteTsapText, "20.00");
  EXPECT_EQ(p.ConnectionType, 2);
  EXPECT_EQ(p.ProfileName, "Press4");
  EXPECT_EQ(p.Description, "Line 4 press");
  EXPECT_TRUE(ProfileComplete(p));
}

// A key must match to the letter: lower case, a missing blank after the colon and one dot too few
// each make the line count for nothing. Comments and unknown keys are skipped without an error.
TEST(Profile, IgnoresLinesThatAreNotExactKeys) {
  const PlcProfile p = Parse(
      "# comment\n\nip-addr....: 1.1.1.1\nIP-Addr....:2.2.2.2\nIP-Addr...: 3.3.3.3\n"
      "Other-Key..: x\n");
  EXPECT_EQ(p.IpAddress, "");
  EXPECT_FALSE(ProfileComplete(p));
}

TEST(Profile, LastLineOfAKeyWinsAndAnEmptyValueEmpties) {
  EXPECT_EQ(Parse("IP-Addr....: 1.1.1.1\nIP-Addr....: 2.2.2.2\n").IpAddress, "2.2.2.2");
  const PlcProfile p =
      Parse("IP-Addr....: 1.1.1.1\nSPS-Rack...: 0\nSPS-Slot...: 2\nIP-Addr....: \n");
  // The blank after the colon completes the key, so this line sets an empty value and wipes the
  // earlier address.
  EXPECT_EQ(p.IpAddress, "");
  EXPECT_FALSE(ProfileComplete(p));
  // Without that blank the line is no key line, and the earlier address stays.
  EXPECT_EQ(Parse("IP-Addr....: 1.1.1.1\nIP-Addr....:").IpAddress, "1.1.1.1");
}

// Only the line end is removed. Trailing blanks belong to the value, and a text of 120 characters
// keeps its first 99.
TEST(Profile, ValuesKeepTrailingBlanksAndAreCutAt99Characters) {
  EXPECT_EQ(Parse("IP-Addr....: 10.0.0.5  \r\n").IpAddress, "10.0.0.5  ");
  EXPECT_EQ(Parse("Description: " + std::string(120, 'd')).Description, std::string(99, 'd'));
}

// P gives 1, O gives 2, S gives 3 and anything else 0, lower case included.
TEST(Profile, ConnectionTypeFromTheFirstLetterOnly) {
  const std::pair<const char*, int> cases[] = {
      {"SPS-ConTyp.: PG", 1},     {"SPS-ConTyp.: OP", 2}, {"SPS-ConTyp.: S7 Basic", 3},
      {"SPS-ConTyp.: pg", 0},     {"SPS-ConTyp.: X", 0},  {"SPS-ConTyp.: ", 0},
      {"SPS-ConTyp.: Potato", 1},
  };
  for (const auto& [line, type] : cases) EXPECT_EQ(Parse(line).ConnectionType, type) << line;
  // A missing key is not the same as an empty one: without the line the type stays at its default
  // 1, while an empty value gives 0.
  EXPECT_EQ(Parse("IP-Addr....: 1.1.1.1").ConnectionType, 1);
}

// Only the exact start "S7 - " is shortened, and only once, so the second "S7 - " in the last case
// stays.
TEST(Profile, OnlyALeadingS7DashIsNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"S7 - 300", "S7-300"},
      {"S7 -300", "S7 -300"},
      {"LOGO!", "LOGO!"},
      {"S7 - S7 - 400", "S7-S7 - 400"},
  };
  for (const auto& [type, normalised] : cases) {
    EXPECT_EQ(Parse(std::string("SPS-Type...: ") + type).PlcType, normalised) << type;
  }
}

TEST(Profile, EmptyTextLeavesTheProfileIncomplete) {
  const PlcProfile p = Parse("");
  EXPECT_FALSE(ProfileComplete(p));
  EXPECT_EQ(p.ConnectionType, 1);
}

// The Web API way in needs no rack and slot but a user, a password and a
// way to trust the certificate; each missing one is named.
TEST(Profile, TheWebApiWayInNamesWhatItLacks) {
  // Rack and slot are left out here, and the first three cases are complete all the same.
  const std::string base = "IP-Addr....: 10.0.0.7\nSPS-Access.: WebAPI\n";
  const struct {
    std::string lines;
    bool complete;
    std::string problems;
  } cases[] = {
      {"SPS-User...: monitor\nSPS-PwFile.: line1.pw\nSPS-CA.....: ca.crt\n", true, ""},
      {"SPS-User...: monitor\nSPS-PwFile.: env:PW\nSPS-Pin....: ab\n", true, ""},
      {"SPS-User...: monitor\nSPS-PwFile.: pw\nSPS-TLS....: insecure\n", true, ""},
      {"SPS-PwFile.: pw\nSPS-CA.....: ca.crt\n", false,
       "SPS-User...: missing (the Web API logs in as a user)"},
      {"SPS-User...: monitor\nSPS-TLS....: off\n", false,
       "SPS-PwFile.: missing (a file holding the user's password, or env:NAME); SPS-TLS....: "
       "'off' is not 'insecure' (the only value it takes); SPS-CA.....: missing (the CPU's CA "
       "certificate; or SPS-Pin....: its SHA-256 fingerprint; or SPS-TLS....: insecure)"},
  };
  // CA, pin and "insecure" are alternatives, one is enough. A value of SPS-TLS other than
  // "insecure" is a problem of its own and does not count as one of them, so the last case reports
  // three problems in one text. The pin "ab" passes because its length is checked only by
  // WebAccessOf.
  for (const auto& c : cases) {
    const PlcProfile p = Parse(base + c.lines);
    EXPECT_TRUE(p.web());
    EXPECT_EQ(ProfileComplete(p), c.complete) << c.lines;
    EXPECT_EQ(ProfileProblems(p), c.problems) << c.lines;
  }
  const PlcProfile other = Parse("IP-Addr....: 10.0.0.7\nSPS-Rack...: 0\nSPS-Slot...: 1\n"
                                 "SPS-Access.: Web-API\n");
  // Rack and slot are present, yet a misspelt access value alone makes the profile incomplete.
  EXPECT_FALSE(ProfileComplete(other));
  EXPECT_EQ(ProfileProblems(other), "SPS-Access.: 'Web-API' is neither S7 nor WebAPI");
}

// The profile's settings as the access: the Web API's port unless the
// address names one, the password from its file (beside the profile) or
// the environment, a fingerprint in either notation, and never the
// password in a message.
TEST(Profile, TheWebAccessFromTheProfile) {
  test::TempDir dir;
  dir.Write("line1.pw", "Secret-1\r\nsecond line\n");
  // Readable by the owner only, since the first access below expects no warning.
  chmod(dir.File("line1.pw").c_str(), 0600);
  dir.Write("empty.pw", "\n");
  chmod(dir.File("empty.pw").c_str(), 0600);
  // Host and port reach WebAccessOf through the settings, so SetAddress has to come first. W.Prf
  // is never written: its path serves only to find the files named beside it.
  const auto access = [&](const std::string& lines, std::string& error, std::string& warning) {
    PlcProfile p = Parse("SPS-Access.: WebAPI\nSPS-User...: monitor\n" + lines);
    ConnectionSettings settings;
    settings.SetAddress(p.IpAddress);
    return WebAccessOf(p, dir.File("W.Prf"), settings, error, warning);
  };
  std::string error, warning;
  const std::optional<WebAccess> ca =
      access("IP-Addr....: 10.0.0.7\nSPS-PwFile.: line1.pw\nSPS-CA.....: ca.crt\n", error, warning);
  ASSERT_TRUE(ca) << error;
  EXPECT_EQ(ca->host, "10.0.0.7");
  EXPECT_EQ(ca->port, 443);
  EXPECT_EQ(*ca->password, "Secret-1");
  EXPECT_EQ(ca->tls.mode, web::TlsCheck::Mode::CaFile);
  // The CA path is resolved against the profile's directory but not opened, as no ca.crt exists
  // here.
  EXPECT_EQ(ca->tls.ca_file, dir.File("ca.crt"));
  EXPECT_EQ(warning, "");

  const std::string colons =
      "0B:28:63:C9:C0:9A:F8:DD:1C:8B:81:7C:9C:9B:25:1A:6E:72:19:75:5B:CF:A5:56:EA:80:28:A3:43:5A:5C:06";
  // The last argument lets this value replace one already set in the environment.
  setenv("QZN_TEST_PASSWORD", "from-the-environment", 1);
  const std::optional<WebAccess> pinned = access(
      "IP-Addr....: 10.0.0.7:8443\nSPS-PwFile.: env:QZN_TEST_PASSWORD\nSPS-Pin....: " + colons + "\n",
      error, warning);
  ASSERT_TRUE(pinned) << error;
  EXPECT_EQ(pinned->port, 8443);
  EXPECT_EQ(*pinned->password, "from-the-environment");
  EXPECT_EQ(pinned->tls.mode, web::TlsCheck::Mode::Fingerprint);
  // The colons are dropped and the digits lowered: 95 characters become the 64 hex digits of a
  // SHA-256.
  EXPECT_EQ(pinned->tls.fingerprint,
            "0b2863c9c09af8dd1c8b817c9c9b251a6e7219755bcfa556ea8028a3435a5c06");

  const struct {
    std::string lines;
    std::string error;
  } refused[] = {
      {"IP-Addr....: 10.0.0.7\nSPS-PwFile.: none.pw\nSPS-CA.....: ca.crt\n",
       "SPS-PwFile.: no file " + dir.File("none.pw")},
      {"IP-Addr....: 10.0.0.7\nSPS-PwFile.: empty.pw\nSPS-CA.....: ca.crt\n",
       "SPS-PwFile.: " + dir.File("empty.pw") + " holds no password on its first line"},
      {"IP-Addr....: 10.0.0.7\nSPS-PwFile.: env:QZN_TEST_UNSET\nSPS-CA.....: ca.crt\n",
       "SPS-PwFile.: the environment variable 'QZN_TEST_UNSET' is not set"},
      {"IP-Addr....: 10.0.0.7\nSPS-PwFile.: line1.pw\nSPS-Pin....: 0B:28\n",
       "SPS-Pin....: '0B:28' is no SHA-256 fingerprint (64 hex digits)"},
  };
  for (const auto& c : refused) {
    // Cleared so that each message compared comes from its own case.
    error.clear();
    EXPECT_FALSE(access(c.lines, error, warning)) << c.lines;
    EXPECT_EQ(error, c.error);
    // The case with the short pin names a password file that can be read, so this is where its
    // content could slip into a message.
    EXPECT_EQ(error.find("Secret-1"), std::string::npos);
  }

  // Now others may read the file. That gives a warning but no refusal: the access is still
  // returned.
  chmod(dir.File("line1.pw").c_str(), 0644);
  warning.clear();
  EXPECT_TRUE(access("IP-Addr....: 10.0.0.7\nSPS-PwFile.: line1.pw\nSPS-TLS....: insecure\n",
                     error, warning));
  EXPECT_EQ(warning, "the password file " + dir.File("line1.pw") +
                         " can be read by every user of this machine (chmod 600 or 640 it)");
}

// A tag over the Web API is its symbolic name, as the CPU writes it.
TEST(Profile, ATagLineTakesASymbolicName) {
  const PlcProfile p = Parse(
      "Tag........: Level; \"Tank\".\"Level\"; m; 80; 90\n"
      "Tag........: Broken; \"Tank\n"
      "Tag........: Flow; DB10.DBW6\n");
  // The line with the unclosed quote adds an entry to tag_errors and none to tags, so the tags on
  // either side of it survive.
  ASSERT_EQ(p.tags.size(), 2u);
  EXPECT_EQ(p.tags[0].symbol, "\"Tank\".\"Level\"");
  EXPECT_EQ(p.tags[0].unit, "m");
  EXPECT_TRUE(p.tags[0].limits.crit);
  // DB10.DBW6 is an address, so the symbol stays empty; that is how the two kinds of tag are told
  // apart.
  EXPECT_EQ(p.tags[1].symbol, "");
  ASSERT_EQ(p.tag_errors.size(), 1u);
  EXPECT_NE(p.tag_errors[0].find("is no symbolic name"), std::string::npos) << p.tag_errors[0];
}

}  // namespace
}  // namespace qzn
