/*
 * Decides whether a connection to the server needs sslmode=require added, from the address's
 * parameters and a snapshot of the process environment. AsksForEncryption first looks for an
 * sslmode already given in the address, the environment or the service's entries, and only when
 * there is none does it ask ReachesTheNetwork whether a host lies off this machine. That question
 * is settled pair by pair through IsLoopbackLink and IsLocalHost, on the text of the names alone:
 * no name is resolved here. Nothing is kept between calls, so service files are read again each
 * time.
 */
#include "platform/postgres/postgres_tls.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "base/cp1252.h"

namespace kelvo {
namespace {

// A variable set to the empty string counts as unset, so the fallbacks in OfProcess apply to it
// too.
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The first entry of that name wins. An entry with an empty value is still found, so it hides the
// service and the environment.
std::optional<std::string> Find(const PostgresParameterList& parameters, std::string_view key) {
  for (const auto& [name, value] : parameters) {
    if (name == key) return value;
  }
  return std::nullopt;
}

std::string Trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

// The entries of `service` in the first file that defines it, as libpq reads them:
// "[name]" starts a service, "key=value" lines belong to it, '#' starts a comment.
// nullopt when no file defines it.
std::optional<PostgresParameterList> ServiceEntries(const std::string& service,
                                                    const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::ifstream in(file);
    // A file that cannot be opened is passed over, and the next one is tried.
    if (!in) continue;
    std::optional<PostgresParameterList> entries;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      line = Trimmed(line);
      if (line.empty() || line.front() == '#') continue;
      if (line.front() == '[') {
        // A later section of the same name is therefore not merged in.
        if (entries) break;  // the service's section has ended
        inside = line == "[" + service + "]";
        if (inside) entries.emplace();
        continue;
      }
      // Cut at the first '=' only: "options=-c a=b" gives the key "options" and the value "-c
      // a=b".
      const std::size_t equal = line.find('=');
      if (inside && equal != std::string::npos) {
        entries->emplace_back(Trimmed(line.substr(0, equal)), Trimmed(line.substr(equal + 1)));
      }
    }
    // A section with no entries still counts as found and ends the search.
    if (entries) return entries;
  }
  return std::nullopt;
}

// Empty parts are kept, so that positions in two lists still match: "a,,b" gives "a", "" and "b",
// and an empty list gives one empty part.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // Without a comma the count is huge, and substr stops at the end of the text.
    parts.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

PostgresEnvironment PostgresEnvironment::OfProcess() {
  PostgresEnvironment environment;
  environment.sslmode = Environment("PGSSLMODE");
  environment.host = Environment("PGHOST");
  environment.hostaddr = Environment("PGHOSTADDR");
  environment.service = Environment("PGSERVICE");
  if (const auto file = Environment("PGSERVICEFILE")) {
    environment.service_files.push_back(*file);
  } else if (const auto home = Environment("HOME")) {
    environment.service_files.push_back(*home + "/.pg_service.conf");
  }
  // Debian's libpq looks in /etc/postgresql-common when PGSYSCONFDIR is not set.
  environment.service_files.push_back(
      Environment("PGSYSCONFDIR").value_or("/etc/postgresql-common") + "/pg_service.conf");
  return environment;
}

bool IsLocalHost(const std::string& host) {
  if (host.empty() || host.front() == '/' || host.front() == '@') return true;
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsLoopbackLink(const std::string& host, const std::string& hostaddr) {
  if (hostaddr.empty()) return IsLocalHost(host);
  // libpq takes a host address as numbers only; a name there is no loopback address.
  in_addr v4{};
  in6_addr v6{};
  const bool numeric = inet_pton(AF_INET, hostaddr.c_str(), &v4) == 1 ||
                       inet_pton(AF_INET6, hostaddr.c_str(), &v6) == 1;
  // The numeric test comes first because IsLocalHost alone would accept "localhost" or a socket
  // folder here.
  return numeric && IsLocalHost(hostaddr);
}

bool ReachesTheNetwork(const PostgresParameterList& parameters,
                       const PostgresEnvironment& environment) {
  std::optional<PostgresParameterList> service_entries;
  // An empty service in the address wins over the environment's and means no service.
  if (const auto service = Find(parameters, "service").value_or(environment.service.value_or(""));
      !service.empty()) {
    service_entries = ServiceEntries(service, environment.service_files);
  }
  // As libpq reads each of the two: the address, then the service, then the
  // environment.
  const auto setting = [&](std::string_view key, const std::optional<std::string>& variable) {
    std::optional<std::string> value = Find(parameters, key);
    if (!value && service_entries) value = Find(*service_entries, key);
    if (!value) value = variable;
    return value ? Split(*value) : std::vector<std::string>{};
  };
  const std::vector<std::string> hosts = setting("host", environment.host);
  const std::vector<std::string> addresses = setting("hostaddr", environment.hostaddr);
  // libpq pairs the n-th host with the n-th host address; a host address, when given,
  // is where it connects. Nothing at all is libpq's default socket.
  for (std::size_t i = 0; i < std::max(hosts.size(), addresses.size()); ++i) {
    const std::string host = i < hosts.size() ? Trimmed(hosts[i]) : std::string();
    const std::string address = i < addresses.size() ? Trimmed(addresses[i]) : std::string();
    if (!IsLoopbackLink(host, address)) return true;
  }
  return false;
}

bool AsksForEncryption(const PostgresParameterList& parameters,
                       const PostgresEnvironment& environment) {
  // Whatever its value, an sslmode found here is left to rule, "disable" included.
  if (Find(parameters, "sslmode") || environment.sslmode) return false;
  if (const auto service = Find(parameters, "service").value_or(environment.service.value_or(""));
      !service.empty()) {
    const auto entries = ServiceEntries(service, environment.service_files);
    if (entries && Find(*entries, "sslmode")) return false;
  }
  return ReachesTheNetwork(parameters, environment);
}

std::string EncryptionRefusedHint() {
  return Utf8ToCp1252(
      " (le serveur est sur le réseau : le programme a demandé une liaison chiffrée, "
      "sslmode=require ; pour un serveur sans TLS, ajouter sslmode=disable à l'adresse, "
      "ou mieux, activer TLS sur le serveur et écrire sslmode=verify-full)");
}

}  // namespace kelvo
