// A PostgreSQL database as the dynasets use it, through Qt SQL's QPSQL driver: the
// table's integer primary key and column types from the server's catalog, each table
// read once in key order, rows written with bound values, and the row of an edit
// read under a row lock (SELECT ... FOR UPDATE) in the caller's transaction. A lock
// waited for longer than `lock_timeout` fails the statement.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/interruption.h"
#include "base/subscription.h"
#include "boxoffice/dynaset.h"
#include "platform/qt_sql/qt_sql_connection.h"

namespace kelvo {

class PostgresConnection final : public DynasetConnection {
 public:
  // Connects with libpq's `parameters` (see postgres_address.h) and `password`.
  // A request of `interruption` cuts the connection at once: whatever it waits for
  // (a lock, the server) fails, and the server undoes the open transaction. The connect
  // itself is not cut: Qt SQL's driver makes it with libpq's blocking call and takes no
  // connection made elsewhere, so it ends when the server answers or at connect_timeout
  // (5 s for each address of the host unless the address says otherwise); a request
  // that came meanwhile then fails the construction.
  PostgresConnection(const std::vector<std::pair<std::string, std::string>>& parameters,
                     const std::optional<std::string>& password,
                     std::chrono::milliseconds lock_timeout, BeforeStatement before_statement,
                     Interruption* interruption = nullptr);
  ~PostgresConnection() override { Close(); }

  bool IsOpen() const override { return sql_->IsOpen(); }
  std::unique_ptr<DynasetTable> OpenTable(std::string_view statement, const StatementShape& shape,
                                          const std::vector<std::string>& kept,
                                          const SearchScope& scope) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool LockWriters(const std::string& venue) override;
  void Close() override;

  // How the link to the server is secured, as libpq reports it for this connection.
  struct LinkSecurity {
    bool encrypted = false;  // TLS in use
    std::string sslmode;     // the mode libpq applied ("prefer", "require", "verify-full"...)
    std::string protocol;    // the TLS version, when encrypted
    std::string host;        // where libpq connected: see ConnectedHost
  };
  LinkSecurity Security() const;

 private:
  void OpenWithPassword(const std::optional<std::string>& password);

  std::shared_ptr<QtSqlConnection> sql_;
  Subscription cut_on_interruption_;
};

// Where a connection went, from libpq's PQhost and PQhostaddr: the address it reached
// when there is one (what a host name resolved to, or the address's hostaddr, which
// libpq connects to whatever the host name says), else the host name or socket folder.
std::string ConnectedHost(const char* host, const char* hostaddr);

// The first line of a PostgreSQL error, without its severity ("ERROR:  ") and the
// SQLSTATE that Qt SQL appends.
std::string PostgresErrorText(const QSqlError& error);

}  // namespace kelvo
