// Whether a page shown by the browser belongs to the portal, judged by its origin
// (scheme, host, port) against the portal's home address: the login is typed only
// into the portal's own pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  int port = 0;        // the scheme's default port when the address names none

  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https address ("http://host:port/path"); an
// address without a scheme is taken as http, as the browser takes it. nullopt for
// any other scheme or an address without a host.
std::optional<Origin> OriginOf(std::string_view address);

// True when `shown` is a page of the portal whose home address is `home`: the same
// origin, or an https page of the same host as an http home address (a portal that
// moves its visitors to https), from port 80 to port 443 or on the same port. Never
// the reverse: an https portal's page seen over http is not the portal's.
bool IsPortalPage(std::string_view shown, std::string_view home);

}  // namespace kelvo
