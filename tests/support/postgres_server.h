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

  std::string folder_;
  std::string password_;
  bool owned_;
};

// Runs `script` (a path below the source folder) with `arguments`, `input` on its
// standard input; throws with its output when it fails.
void RunSourceScript(std::string_view script, const std::string& arguments,
                     const std::string& input = "");

}  // namespace kelvo::testing
