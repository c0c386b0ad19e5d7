// A private PostgreSQL server for the tests (scripts/private-postgres): its own data
// folder, a Unix socket in that folder only, password authentication for the user
// `kelvo`, the database `kelvo`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kelvo::testing {

class PostgresServer {
 public:
  // The server of the test run: the one the CTest fixture started (its folder named
  // in the file $KELVO_TEST_POSTGRES_FILE), or else one started for this process and
  // stopped at its exit.
  static PostgresServer& Shared();
  // A server of the caller's own (to stop or restart), stopped and removed with it.
  static std::unique_ptr<PostgresServer> Start();
  // One that also listens on TCP at `listen_address` (port `port`), with TLS when
  // `tls_folder` holds server.crt and server.key; its Address() is the socket's.
  static std::unique_ptr<PostgresServer> StartOnNetwork(const std::string& listen_address, int port,
                                                        const std::string& tls_folder);

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& password() const { return password_; }
  // The address of the database `kelvo`, with more URI parameters ("a=b&c=d").
  std::string Address(std::string_view parameters = "") const;
  // A libpq connection string with the password, for the tests' own connections.
  std::string Conninfo(std::string_view options = "") const;

  void Restart() const;
  void Stop() const;

 private:
  PostgresServer(std::string folder, std::string password, bool owned)
      : folder_(std::move(folder)), password_(std::move(password)), owned_(owned) {}
  static std::unique_ptr<PostgresServer> StartIn(const std::string& folder);
  static std::string NewFolder();

  std::string folder_;
  int port_ = 5432;
  std::string password_;
  bool owned_;
};

// A folder with two certificate authorities (ca.crt, other-ca.crt) and a server
// certificate of the first for localhost and 127.0.0.1 (server.crt, server.key), made
// with openssl; removed with the object.
class Certificates {
 public:
  Certificates();
  ~Certificates();
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;
  const std::string& folder() const { return folder_; }
  std::string File(const char* name) const { return folder_ + "/" + name; }

 private:
  void Run(const std::string& command) const;
  std::string folder_;
};

// A TCP port on `address` that nothing listens on at the moment of the call.
int FreePort(const std::string& address);

// An IPv4 address of this machine that is not a loopback address; empty if none.
std::string NetworkAddress();

// Runs `script` (a path below the source folder) with `arguments`, `input` on its
// standard input; throws with its output when it fails.
// `environment` ("NAME=value ...") is added to its environment.
void RunSourceScript(std::string_view script, const std::string& arguments,
                     const std::string& input = "", const std::string& environment = "");

}  // namespace kelvo::testing
