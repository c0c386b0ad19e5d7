/*
 * Checks a setting's value before it is stored and answers with a French reason when it is
 * refused. RefusalOf picks the checks from the setting's name; for an address it has
 * SplitHttpAddress cut the value into parts, then tests those parts from the general to the
 * particular, so the first failure decides the message. The parts are views into the caller's text
 * and must not outlive it. Nothing here keeps state between calls.
 */
#include "setting_rules.h"

#include <array>
#include <cctype>

#include "settings/settings.h"

namespace kelvo {
namespace {

// A new setting also has to be added to IsKnownSetting, and a secret one to IsSecretSetting: those
// functions keep lists of their own and do not read this table.
constexpr std::array kSettings = {
    SettingInfo{kSettingDatabasePath, kDefaultDatabasePath, false},
    SettingInfo{kSettingVenue, kDefaultVenue, false},
    SettingInfo{kSettingLogin, std::nullopt, false},
    SettingInfo{kSettingPortalPassword, std::nullopt, true},
    SettingInfo{kSettingDatabasePassword, std::nullopt, true},
    SettingInfo{kSettingHomeAddress, kDefaultHomeAddress, false},
    SettingInfo{kSettingListAddress, kDefaultListAddress, false},
    SettingInfo{kSettingSurveillance, std::nullopt, false},
};

constexpr std::string_view kListPath = "/clientliste.htm";

// `prefix` must be in lower case, since only the characters of `text` are lowered before
// comparing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[k])) != prefix[k]) return false;
  }
  return true;
}

// The parts of an http(s) address that the rules look at.
struct Address {
  bool https = false;
  std::string_view authority;  // host, with its port if any
  std::string_view path;       // from the first '/' after the host, to '?' or '#'
  bool query_or_fragment = false;
};

std::optional<Address> SplitHttpAddress(std::string_view value) {
  std::string_view rest;
  Address address;
  if (StartsWithNoCase(value, "https://")) {
    rest = value.substr(8);
    address.https = true;
  } else if (StartsWithNoCase(value, "http://")) {
    rest = value.substr(7);
  } else {
    return std::nullopt;
  }
  // The whole value is scanned, path and query included. The cast matters: where char is signed,
  // an accented Windows-1252 byte would be negative and be taken for a control character.
  for (const char c : value) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7F') return std::nullopt;
  }
  const std::size_t end_of_authority = rest.find_first_of("/?#");
  address.authority = rest.substr(0, end_of_authority);
  // substr throws when it starts at npos, so an address that ends with its host gets an empty
  // remainder here.
  const std::string_view after = end_of_authority == std::string_view::npos
                                     ? std::string_view()
                                     : rest.substr(end_of_authority);
  const std::size_t end_of_path = after.find_first_of("?#");
  address.path = after.substr(0, end_of_path);
  address.query_or_fragment = end_of_path != std::string_view::npos;
  return address;
}

// The host of an authority, without its port or the brackets of an IPv6 literal.
std::string_view HostOf(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  // Without a colon rfind gives npos, and substr then keeps the whole authority.
  return authority.substr(0, authority.rfind(':'));
}

bool HostIsValid(std::string_view authority) {
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (host.front() == '[') {  // an IPv6 literal
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    // "[::1]:8080" leaves ":8080" here and "::1" as the host. The port keeps its colon so that
    // "host:", refused below, differs from "host", which has no port.
    port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
  }
  return true;
}

}  // namespace

std::span<const SettingInfo> AllSettings() { return kSettings; }

bool IsLoopbackAuthority(std::string_view authority) {
  std::string host(HostOf(authority));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8, written as four decimal numbers.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t digits = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0 || digits > 3) return false;
      ++parts;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0 && digits <= 3;
}

std::optional<std::string> RefusalOf(std::string_view name, std::string_view value,
                                     DatabaseAddressRule database_address_rule) {
  if (name == kSettingDatabasePath) {
    return database_address_rule ? database_address_rule(value) : std::nullopt;
  }
  const bool home = name == kSettingHomeAddress;
  const bool list = name == kSettingListAddress;
  const bool monitor = name == kSettingSurveillance;
  // The remaining settings, an unknown name included, accept any value.
  if (!home && !list && !monitor) return std::nullopt;
  // An empty address turns the monitor off.
  if (monitor && value.empty()) return std::nullopt;
  const std::string what = std::string(name) + " doit être une adresse http:// ou https:// ";
  const auto address = SplitHttpAddress(value);
  if (!address) return what + "sans espace (par exemple https://portail.example/)";
  // Tested before HostIsValid, which also refuses '@' but would give the less precise message. An
  // '@' in the path or query is accepted.
  if (address->authority.find('@') != std::string_view::npos) {
    // An address is shown in the logs, and an http one crosses the network in clear.
    return std::string(name) +
           " ne prend ni identifiant ni mot de passe (« nom:mot@ » avant l'hôte) : une adresse "
           "est affichée dans les journaux et peut passer en clair sur le réseau";
  }
  if (!HostIsValid(address->authority)) {
    return what + "avec un nom d'hôte (et un port en chiffres s'il y en a un)";
  }
  // The portal's password is typed into its pages; a monitor's address carries none.
  if (!monitor && !address->https && !IsLoopbackAuthority(address->authority)) {
    return std::string(name) +
           " doit être une adresse https:// : le mot de passe du portail ne passe jamais en "
           "clair sur le réseau (http:// n'est admis que pour cette machine : localhost, "
           "127.0.0.1, [::1])";
  }
  if (list) {
    const std::string_view path = address->path;
    // The length is compared first because the subtraction would wrap round on a shorter path. A
    // longer one such as "/pro/clientliste.htm" passes; the comparison is case-sensitive.
    const bool ends_in_list_page =
        path.size() >= kListPath.size() && path.substr(path.size() - kListPath.size()) == kListPath;
    if (!ends_in_list_page) {
      return std::string(name) + " doit se terminer par " + std::string(kListPath) +
             " (par exemple https://portail.example/clientliste.htm)";
    }
    if (address->query_or_fragment) {
      return std::string(name) +
             " ne prend ni « ? » ni « # » : le programme ajoute lui-même le numéro de page";
    }
  }
  return std::nullopt;
}

}  // namespace kelvo
