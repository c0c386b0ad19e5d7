#include "cycle/portal_origin.h"

#include <algorithm>
#include <charconv>

namespace kelvo {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

std::optional<Origin> OriginOf(std::string_view address) {
  Origin origin;
  std::string_view rest = address;
  if (const auto colon_slashes = rest.find("://"); colon_slashes != std::string_view::npos) {
    origin.scheme = Lower(rest.substr(0, colon_slashes));
    rest.remove_prefix(colon_slashes + 3);
  } else {
    origin.scheme = "http";
  }
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;

  // The authority ends at the path, the query or the fragment.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // Whatever comes before an '@' is a user name (and password), not the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  // A fully qualified host's final dot names the same host.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  origin.host = Lower(host);

  origin.port = DefaultPort(origin.scheme);
  if (!port_text.empty()) {
    int port = 0;
    const auto r = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (r.ec != std::errc() || r.ptr != port_text.data() + port_text.size() || port < 1 ||
        port > 65535) {
      return std::nullopt;
    }
    origin.port = port;
  }
  return origin;
}

bool IsPortalPage(std::string_view shown, std::string_view home) {
  const std::optional<Origin> page = OriginOf(shown);
  const std::optional<Origin> portal = OriginOf(home);
  if (!page || !portal) return false;
  if (*page == *portal) return true;
  // The same service moved to https: from the default port to the default port, or on
  // the same port. Another port of the host may be another program altogether.
  const bool same_service =
      (portal->port == DefaultPort("http") && page->port == DefaultPort("https")) ||
      page->port == portal->port;
  return portal->scheme == "http" && page->scheme == "https" && page->host == portal->host &&
         same_service;
}

}  // namespace kelvo
