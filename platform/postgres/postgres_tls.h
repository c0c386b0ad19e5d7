// Whether the link to the box-office server is encrypted. libpq's own default
// ("prefer") falls back to a link in clear without a word, which would carry the
// database password and the customers' names across the network: for a server
// reached over the network, the program asks for sslmode=require unless the address,
// PGSSLMODE or the service file of the address says what to do. A server on this
// machine (a loopback address or a socket folder) keeps libpq's default.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/postgres/postgres_address.h"

namespace kelvo {

// Where libpq looks for what the address leaves out.
struct PostgresEnvironment {
  std::optional<std::string> sslmode;   // PGSSLMODE
  std::optional<std::string> host;      // PGHOST
  std::optional<std::string> hostaddr;  // PGHOSTADDR
  std::optional<std::string> service;   // PGSERVICE
  // The service files, in the order libpq reads them: PGSERVICEFILE (or
  // ~/.pg_service.conf), then pg_service.conf in PGSYSCONFDIR (or the system's).
  std::vector<std::string> service_files;

  static PostgresEnvironment OfProcess();
};

// True when the program adds sslmode=require to `parameters` (an address's).
bool AsksForEncryption(const PostgresParameterList& parameters,
                       const PostgresEnvironment& environment);

// True when a server that libpq may connect to for `parameters` is not on this
// machine: one of its hosts (with the host address paired with it, which is where
// libpq then connects) is not a loopback address or a socket folder.
bool ReachesTheNetwork(const PostgresParameterList& parameters,
                       const PostgresEnvironment& environment);

// True for a host (or host address) that names this machine: a loopback address,
// "localhost", a socket folder, or none (libpq's default socket).
bool IsLocalHost(const std::string& host);

// True when a link to `host` through `hostaddr` stays on this machine: libpq connects
// to the host address when there is one (a host address that is not a loopback
// address is on the network, whatever the host's name), else to the host.
bool IsLoopbackLink(const std::string& host, const std::string& hostaddr);

// What the open-failure line adds when the program asked for encryption and the
// server refused it (Windows-1252).
std::string EncryptionRefusedHint();

}  // namespace kelvo
