/*
 * Table-driven checks of the address splitter, the IP parser and the two address predicates. Table
 * rows pair an input with the expected result, where nullopt stands for a refusal, and their
 * assertions print the input so that a failing row can be found. The parser runs in both group
 * modes: one table must agree in both, and a separate test holds inputs on which they part.
 */
#include "internal/platform/net/hostport.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(SplitHostPort, GoCases) {
  struct Case {
    std::string_view in;
    std::optional<std::pair<std::string_view, std::string_view>> want;
  } cases[] = {
      {"localhost:http", {{"localhost", "http"}}},
      {"127.0.0.1:8080", {{"127.0.0.1", "8080"}}},
      {"[::1]:80", {{"::1", "80"}}},
      {"[fe80::1%lo0]:80", {{"fe80::1%lo0", "80"}}},
      {":80", {{"", "80"}}},
      {"[]:80", {{"", "80"}}},
      {"host:", {{"host", ""}}},
      // missing port
      {"golang.org", std::nullopt},
      {"[::1]", std::nullopt},
      {"[foo:bar]baz", std::nullopt},
      // too many colons
      {"::1", std::nullopt},
      {"fe80::1%lo0:80", std::nullopt},
      {"[foo]:[bar]:baz", std::nullopt},
      // brackets out of place
      {"[foo:80", std::nullopt},
      {"[foo]bar:baz", std::nullopt},
      {"[foo]:[bar]baz", std::nullopt},
      {"foo[bar]:baz", std::nullopt},
      {"foo]bar:baz", std::nullopt},
      {"[[foo]:80", std::nullopt},
      {"[foo]:b]ar", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = SplitHostPort(c.in);
    // ASSERT rather than EXPECT: a mismatch ends the test, so want is never dereferenced while
    // empty.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(got->host, c.want->first) << c.in;
      EXPECT_EQ(got->port, c.want->second) << c.in;
    }
  }
}

IP v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}; }

TEST(ParseIP, Forms) {
  IP mixed{};
  mixed[0] = 0x20;
  mixed[1] = 0x01;
  mixed[15] = 0x0f;
  IP tail{};  // ::1.2.3.4, not the IPv4 form
  tail[12] = 1, tail[13] = 2, tail[14] = 3, tail[15] = 4;
  IP seven{};  // 1:2:3:4:5:6:7::
  // Each group value is below 256, so it goes into the low byte of its pair. Group 7 lands in byte
  // 13, and bytes 14 and 15 stay zero for the one group that "::" replaces.
  for (int g = 0; g < 7; ++g) seven[2 * g + 1] = static_cast<uint8_t>(g + 1);
  struct Case {
    std::string_view in;
    std::optional<IP> want;
  } cases[] = {
      {"1.2.3.4", v4(1, 2, 3, 4)},
      {"0.0.0.0", v4(0, 0, 0, 0)},
      {"255.255.255.255", v4(255, 255, 255, 255)},
      {"::", IP{}},
      {"2001::F", mixed},
      {"2001:0:0:0:0:0:0:f", mixed},
      {"::ffff:10.1.2.3", v4(10, 1, 2, 3)},
      {"::1.2.3.4", tail},
      {"0:0:0:0:0:0:1.2.3.4", tail},
      {"1:2:3:4:5:6:7::", seven},
      // IPv4: four parts, each at most 255, no leading zero, nothing else.
      {"010.1.2.3", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"99999999999.1.1.1", std::nullopt},
      // IPv6: one "::" at most, standing for one group at least; the IPv4
      // tail only in the last 32 bits or after a "::".
      {"1:2:3:4:5:6:7:8::", std::nullopt},
      {"::1:2:3:4:5:6:7:8", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:1.2.3.4", std::nullopt},
      {"::1.2.3.4:5", std::nullopt},
      {"::ffff:1.2.3.04", std::nullopt},
      {"1:", std::nullopt},
      {":1", std::nullopt},
      {"10000::", std::nullopt},
      {"fe80::1%lo0", std::nullopt},
      {"[::1]", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIP(c.in, IPv6Groups::kAnyDigits), c.want) << c.in;
    // A valid group of more than four digits cannot stand in this table, as the modes would
    // differ. 10000:: can, since its value 0x10000 is above 16 bits and fails in either mode.
    EXPECT_EQ(ParseIP(c.in, IPv6Groups::kUpToFourDigits), c.want) << c.in;
  }
}

TEST(ParseIP, GroupsOfMoreThanFourDigits) {
  IP one{};
  one[15] = 1;
  // Leading zeros leave the running value at 0, so even the longest run never reaches the parser's
  // bound, and only the digit count separates the modes.
  for (const char* s : {"::00001", "::0000000001", "::0:00000000000000000001"}) {
    EXPECT_EQ(ParseIP(s, IPv6Groups::kAnyDigits), one) << s;
    EXPECT_EQ(ParseIP(s, IPv6Groups::kUpToFourDigits), std::nullopt) << s;
  }
  // 0xffff1 is 1048561, still below the bound inside the digit loop, so it is the 16-bit check
  // after the loop that refuses it.
  EXPECT_EQ(ParseIP("::0ffff1", IPv6Groups::kAnyDigits), std::nullopt);  // the value counts, not only the digits
}

TEST(ParseIP, Kinds) {
  // Dereferences without a check, so only inputs that parse may be passed.
  const auto ip = [](std::string_view s) { return *ParseIP(s, IPv6Groups::kUpToFourDigits); };
  EXPECT_TRUE(IsIPv4(ip("1.2.3.4")));
  EXPECT_TRUE(IsIPv4(ip("::ffff:1.2.3.4")));
  EXPECT_FALSE(IsIPv4(ip("::1.2.3.4")));
  EXPECT_FALSE(IsIPv4(ip("::")));
  for (const char* s : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.2"}) EXPECT_TRUE(IsLoopback(ip(s))) << s;
  for (const char* s : {"128.0.0.1", "::2", "::127.0.0.1", "0.0.0.0"}) EXPECT_FALSE(IsLoopback(ip(s))) << s;
}

}  // namespace
}  // namespace platform
