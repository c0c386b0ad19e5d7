/*
 * Checks from two tables how OriginOf reduces an address to scheme, host and port, and when
 * IsPortalPage takes the page shown for one of the portal's. The first table fixes the reading of
 * a single address, the second the comparison of two: equal origins pass, and so does a move from
 * http to https. An empty address on either side makes the answer false.
 */
#include "cycle/portal_origin.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(PortalOrigin, SchemeHostAndPortOfAnAddress) {
  // Scheme and host come out in lower case, a missing scheme counts as http, and a missing port
  // becomes 80 or 443 by scheme. A port of 0, one as large as 99999 or one with a letter gives no
  // origin at all instead of falling back to the default.
  const std::pair<const char*, std::optional<Origin>> cases[] = {
      {"https://pro.example.com/", Origin{"https", "pro.example.com", 443}},
      {"HTTP://Pro.Example.COM:8080/x?y#z", Origin{"http", "pro.example.com", 8080}},
      {"http://127.0.0.1:51234", Origin{"http", "127.0.0.1", 51234}},
      {"https://pro.example.com:443/a", Origin{"https", "pro.example.com", 443}},
      {"pro.example.com/clientliste.htm", Origin{"http", "pro.example.com", 80}},
      {"http://[::1]:8080/", Origin{"http", "[::1]", 8080}},
      // What comes before '@' is a user name, not the host.
      {"http://pro.example.com@ailleurs.example/", Origin{"http", "ailleurs.example", 80}},
      {"http://pro.example.com./", Origin{"http", "pro.example.com", 80}},
      {"https://pro.example.com?CLpg=1", Origin{"https", "pro.example.com", 443}},
      {"ftp://pro.example.com/", std::nullopt},
      {"about:blank", std::nullopt},
      {"http:///chemin", std::nullopt},
      {"http://pro.example.com:0/", std::nullopt},
      {"http://pro.example.com:99999/", std::nullopt},
      {"http://pro.example.com:8o/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, origin] : cases) {
    SCOPED_TRACE(address);
    const std::optional<Origin> got = OriginOf(address);
    // A mismatch leaves the test here, so below it is enough to test got before origin is
    // dereferenced.
    ASSERT_EQ(got.has_value(), origin.has_value());
    if (got) {
      EXPECT_EQ(got->scheme, origin->scheme);
      EXPECT_EQ(got->host, origin->host);
      EXPECT_EQ(got->port, origin->port);
    }
  }
}

TEST(PortalOrigin, OnlyThePortalsOwnOriginOrItsMoveToHttpsCounts) {
  struct Case {
    const char* shown;
    const char* home;
    bool portal;
  };
  const Case cases[] = {
      {"https://pro.example.com/connexion", "https://pro.example.com/", true},
      {"https://PRO.example.com:443/", "https://pro.example.com/", true},
      {"http://127.0.0.1:8080/espace.htm", "http://127.0.0.1:8080/", true},
      {"https://pro.example.com/", "http://pro.example.com/", true},  // moved to https
      // ... between the default ports, or on the same port only.
      {"https://pro.example.com:8443/", "http://pro.example.com/", false},
      {"https://pro.example.com/", "http://pro.example.com:8080/", false},
      {"https://127.0.0.1:8080/", "http://127.0.0.1:8080/", true},
      {"https://127.0.0.1:8443/", "http://127.0.0.1:8080/", false},
      {"http://pro.example.com/", "https://pro.example.com/", false},  // never the reverse
      {"https://pro.example.com.evil.example/", "https://pro.example.com/", false},
      {"https://example.com/", "https://pro.example.com/", false},
      {"https://pro.example.com:8443/", "https://pro.example.com/", false},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8080/", false},
      {"http://localhost:8080/", "http://127.0.0.1:8080/", false},
      {"https://pro.example.com@evil.example/", "https://pro.example.com/", false},
      {"chrome-error://chromewebdata/", "https://pro.example.com/", false},
      {"", "https://pro.example.com/", false},
      {"https://pro.example.com/", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " for " + c.home);
    EXPECT_EQ(IsPortalPage(c.shown, c.home), c.portal);
  }
}

}  // namespace
}  // namespace kelvo
