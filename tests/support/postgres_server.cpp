#include "tests/support/postgres_server.h"

#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kelvo::testing {
namespace {

std::string RandomPassword() {
  std::random_device random;
  const std::string_view letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  for (int i = 0; i < 20; ++i) password.push_back(letters[random() % letters.size()]);
  return password;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

void RunSourceScript(std::string_view script, const std::string& arguments,
                     const std::string& input) {
  const std::string command =
      std::string(KELVO_SOURCE_DIR) + "/" + std::string(script) + " " + arguments;
  // The script's errors come back through a file: popen gives one direction only.
  char log[] = "/tmp/kelvo2-script-XXXXXX";
  const int fd = mkstemp(log);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  FILE* pipe = popen((command + " >/dev/null 2>" + log).c_str(), "w");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  if (!input.empty()) fputs((input + "\n").c_str(), pipe);
  const int status = pclose(pipe);
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(log);
  if (status != 0) throw std::runtime_error(std::string(script) + " " + arguments + ": " + output);
}

std::unique_ptr<PostgresServer> PostgresServer::StartIn(const std::string& folder) {
  const std::string password = RandomPassword();
  RunSourceScript("scripts/private-postgres", "start '" + folder + "'", password);
  std::unique_ptr<PostgresServer> server(new PostgresServer(folder, password, true));
  PGconn* connection = PQconnectdb(server->Conninfo().c_str());
  PGresult* result = PQexec(connection, "CREATE EXTENSION amcheck");
  PQclear(result);
  PQfinish(connection);
  return server;
}

std::unique_ptr<PostgresServer> PostgresServer::Start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo2-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::filesystem::remove(pattern);  // the script makes the folder itself
  return StartIn(pattern);
}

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

PostgresServer::~PostgresServer() {
  if (!owned_) return;
  try {
    RunSourceScript("scripts/private-postgres", "stop '" + folder_ + "'");
  } catch (const std::exception&) {
    // Nothing more to do in a destructor.
  }
}

std::string PostgresServer::Address(std::string_view parameters) const {
  std::string address = "postgresql:///kelvo?host=";
  address.append(folder_).append("&user=kelvo");
  if (!parameters.empty()) address.append("&").append(parameters);
  return address;
}

std::string PostgresServer::Conninfo(std::string_view options) const {
  std::string conninfo =
      "host='" + folder_ + "' user=kelvo dbname=kelvo password='" + password_ + "'";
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
