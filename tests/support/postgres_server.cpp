/*
 * Starts, shares and stops private PostgreSQL servers for tests by running the source tree's shell
 * scripts, and makes the TLS files and network details such servers need. A server is identified
 * by its folder, which is both the script's argument and the libpq host, so start, restart, stop
 * and connections refer to the same path. The password is generated before the start, handed to
 * the script on its standard input and kept for connection strings. Failures of the scripts and of
 * openssl surface as std::runtime_error.
 */
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kelvo::testing {
namespace {

// Draws 20 characters from letters and digits without the look-alikes l, I, O, 0 and 1. With no
// quote or backslash among them, the password can stand unescaped between the quotes of Conninfo.
std::string RandomPassword() {
  std::random_device random;
  const std::string_view letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  for (int i = 0; i < 20; ++i) password.push_back(letters[random() % letters.size()]);
  return password;
}

// Gives an empty string for a missing or empty file, which Shared takes as "no server to adopt".
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

// The shell parses the whole command, so callers put their own quotes around folders in
// `arguments` and around values in `environment`, which holds NAME=value words for env.
void RunSourceScript(std::string_view script, const std::string& arguments,
                     const std::string& input, const std::string& environment) {
  const std::string command = (environment.empty() ? "" : "env " + environment + " ") +
                              std::string(KELVO_SOURCE_DIR) + "/" + std::string(script) + " " +
                              arguments;
  // The script's errors come back through a file: popen gives one direction only.
  char log[] = "/tmp/kelvo2-script-XXXXXX";
  const int fd = mkstemp(log);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  FILE* pipe = popen((command + " >/dev/null 2>" + log).c_str(), "w");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  if (!input.empty()) fputs((input + "\n").c_str(), pipe);
  // pclose ends the script's input and waits for its exit, so the log is complete when it is read
  // below.
  const int status = pclose(pipe);
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the status check, so that the throw leaves no file behind either.
  unlink(log);
  if (status != 0) throw std::runtime_error(std::string(script) + " " + arguments + ": " + output);
}

std::unique_ptr<PostgresServer> PostgresServer::StartIn(const std::string& folder) {
  const std::string password = RandomPassword();
  RunSourceScript("scripts/private-postgres", "start '" + folder + "'", password);
  // Built only after the script has succeeded: a failed start throws with no object whose
  // destructor would run a stop.
  std::unique_ptr<PostgresServer> server(new PostgresServer(folder, password, true));
  PGconn* connection = PQconnectdb(server->Conninfo().c_str());
  // Installed in the database Conninfo names; StartOnNetwork does not do this.
  PGresult* result = PQexec(connection, "CREATE EXTENSION amcheck");
  PQclear(result);
  PQfinish(connection);
  return server;
}

std::string PostgresServer::NewFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo2-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::filesystem::remove(pattern);  // the script makes the folder itself
  return pattern;
}

std::unique_ptr<PostgresServer> PostgresServer::Start() { return StartIn(NewFolder()); }

std::unique_ptr<PostgresServer> PostgresServer::StartOnNetwork(const std::string& listen_address,
                                                               int port,
                                                               const std::string& tls_folder) {
  const std::string folder = NewFolder();
  const std::string password = RandomPassword();
  std::string environment =
      "KELVO_PG_LISTEN='" + listen_address + "' KELVO_PG_PORT=" + std::to_string(port);
  if (!tls_folder.empty()) environment += " KELVO_PG_TLS='" + tls_folder + "'";
  RunSourceScript("scripts/private-postgres", "start '" + folder + "'", password, environment);
  std::unique_ptr<PostgresServer> server(new PostgresServer(folder, password, true));
  // Needed for local connections too: libpq puts the port in the name of the Unix socket it looks
  // for in the folder.
  server->port_ = port;
  return server;
}

// Makes two unrelated authorities with unencrypted keys. Only the first signs the server's
// certificate, so a client trusting just the other one must reject it.
Certificates::Certificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo2-tls-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("openssl req -x509" + key + " -keyout ca.key -out ca.crt -days 2 -subj '/CN=Caisse CA'");
  Run("openssl req -x509" + key +
      " -keyout other-ca.key -out other-ca.crt -days 2 -subj '/CN=Autre CA'");
  Run("openssl req" + key + " -keyout server.key -out server.csr -subj '/CN=localhost'");
  // The names go in through an extension file because signing a request does not by default copy
  // extensions from it.
  Run("printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && openssl x509 -req "
      "-in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
      "-extfile san.ext");
}

Certificates::~Certificates() { std::filesystem::remove_all(folder_); }

void Certificates::Run(const std::string& command) const {
  // The cd happens in a child shell, so the relative file names work without changing the test
  // process's own directory.
  const std::string line = "cd '" + folder_ + "' && " + command + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

int FreePort(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  // The port is still zero here, which makes the kernel pick a free one; getsockname then tells
  // which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd);
    throw std::runtime_error("no free port on " + address);
  }
  socklen_t length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  close(fd);
  return ntohs(where.sin_port);
}

std::string NetworkAddress() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return {};
  std::string found;
  for (const ifaddrs* a = all; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(all);
  return found;
}

// Runs the initialiser once, on the first call; if it throws, the next call tries again. An
// adopted server is marked as not owned, so this process's exit leaves it running for others.
PostgresServer& PostgresServer::Shared() {
  static const std::unique_ptr<PostgresServer> shared = []() -> std::unique_ptr<PostgresServer> {
    if (const char* pointer = std::getenv("KELVO_TEST_POSTGRES_FILE")) {
      const std::string folder = FirstLine(pointer);
      if (!folder.empty()) {
        return std::unique_ptr<PostgresServer>(
            new PostgresServer(folder, FirstLine(folder + "/test-password"), false));
      }
    }
    return Start();
  }();
  return *shared;
}

// After an explicit Stop an owned server is still asked to stop again here; an error from that is
// swallowed, since an exception leaving a destructor would end the process.
PostgresServer::~PostgresServer() {
  if (!owned_) return;
  try {
    RunSourceScript("scripts/private-postgres", "stop '" + folder_ + "'");
  } catch (const std::exception&) {
    // Nothing more to do in a destructor.
  }
}

std::string PostgresServer::Address(std::string_view parameters) const {
  // As the program shows it (libpq's reading, in URI form).
  std::string address = "postgresql://kelvo@/kelvo?host=";
  address.append(folder_);
  // 5432 is libpq's default and is left out; with 5433 the text gains &port=5433.
  if (port_ != 5432) address.append("&port=").append(std::to_string(port_));
  if (!parameters.empty()) address.append("&").append(parameters);
  return address;
}

std::string PostgresServer::Conninfo(std::string_view options) const {
  std::string conninfo = "host='" + folder_ + "' port=" + std::to_string(port_) +
                         " user=kelvo dbname=kelvo password='" + password_ + "'";
  if (!options.empty()) conninfo += " options='" + std::string(options) + "'";
  return conninfo;
}

void PostgresServer::Restart() const {
  RunSourceScript("scripts/private-postgres", "restart '" + folder_ + "'");
}

void PostgresServer::Stop() const {
  RunSourceScript("scripts/private-postgres", "stop '" + folder_ + "'");
}

}  // namespace kelvo::testing
