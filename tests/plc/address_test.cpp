#include "plc/address.h"

#include <gtest/gtest.h>

namespace qzn {
namespace {

TEST(ParsePlcAddress, StrictAddressesNamesAndPorts) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    bool is_name;
    int port;
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5", false, 102},
      {" 10.0.0.5 ", "10.0.0.5", false, 102},
      {"127.0.0.1:1102", "127.0.0.1", false, 1102},
      {"127.066.000.010", "127.66.0.10", false, 102},  // decimal, never octal
      {"plc-press4", "plc-press4", true, 102},
      {"plc-press4.plant.example:65535", "plc-press4.plant.example", true, 65535},
      {"2130706433", nullptr, false, 0},
      {"127.0.0.1 junk", nullptr, false, 0},
      {"127.0.0", nullptr, false, 0},
      {"127.0.0.256", nullptr, false, 0},
      {"1.2.3.4.5", nullptr, false, 0},
      {"0.0.0.0", nullptr, false, 0},
      {"255.255.255.255", nullptr, false, 0},
      {"224.0.0.1", nullptr, false, 0},
      {"239.255.255.250", nullptr, false, 0},
      {"10.0.0.5:0", nullptr, false, 0},
      {"10.0.0.5:65536", nullptr, false, 0},
      {"10.0.0.5:abc", nullptr, false, 0},
      {"10.0.0.5:", nullptr, false, 0},
      {":102", nullptr, false, 0},
      {"", nullptr, false, 0},
      {"plc;rm -rf", nullptr, false, 0},
      // Forms a resolver would turn into an address: no host name ends in a
      // label of digits, and hex is no IPv4 address here.
      {"0x7f.0x4d.0x14.1", nullptr, false, 0},
      {"0x7f4d1401", nullptr, false, 0},
      {"127.0x1", nullptr, false, 0},
      {"plc.0X1F:102", nullptr, false, 0},
      {"0xplc", "0xplc", true, 102},
      {"plc-0x1f", "plc-0x1f", true, 102},
      // IPv6: named as such, not read as a host and a port.
      {"[::1]:102", nullptr, false, 0},
      {"::1", nullptr, false, 0},
      {"fe80::1", nullptr, false, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<PlcAddress> address = ParsePlcAddress(c.text, error);
    if (c.host == nullptr) {
      EXPECT_FALSE(address) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
      EXPECT_EQ(error.find("IPv6") != std::string::npos,
                std::string(c.text).find("::") != std::string::npos)
          << c.text << ": " << error;
      continue;
    }
    ASSERT_TRUE(address) << c.text << ": " << error;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->is_name, c.is_name) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }
}

TEST(ResolvePlcAddress, LocalhostAndANameTheResolverRejects) {
  std::string error;
  PlcAddress local{"localhost", true, 102};
  EXPECT_EQ(ResolvePlcAddress(local, error), std::vector<std::string>{"127.0.0.1"}) << error;
  // Bounded, the same answer; with no time left, none and no lookup.
  EXPECT_EQ(ResolvePlcAddress(local, error, std::chrono::milliseconds(5000)),
            std::vector<std::string>{"127.0.0.1"})
      << error;
  EXPECT_TRUE(ResolvePlcAddress(local, error, std::chrono::milliseconds(0)).empty());
  EXPECT_EQ(error, "no answer from the name resolver within 0 ms");
  // A label of more than 63 characters: rejected before any query is sent.
  PlcAddress bad{std::string(70, 'a') + ".example", true, 102};
  EXPECT_TRUE(ResolvePlcAddress(bad, error).empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qzn
