#include "platform/postgres/postgres_connection.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <QSqlDriver>
#include <QSqlError>
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "boxoffice/column_kind.h"
#include "boxoffice/statement_shape.h"
#include "boxoffice/writers_lock.h"
#include "platform/postgres/postgres_values.h"
#include "platform/qt_text.h"

namespace kelvo {
namespace {

std::string Lower(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The server folds unquoted names to lower case: the statement's `show` is "show".
std::string Folded(std::string_view name) { return QuotedIdentifier(Lower(name)); }

struct Column {
  std::string name;
  ColumnKind kind;
  PostgresType type;
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a text of the server equals `text` exactly when the record set reads it as
// `text`: the server's texts are valid UTF-8, and every character reads as its own
// Windows-1252 byte but for those outside it, which read as '?'. NUL is in no text
// of the server, nor can it be passed to it.
bool ComparesExactly(std::string_view text) {
  return text.find_first_of(std::string_view("?\0", 2)) == std::string_view::npos;
}

// The texts as one array value in the server's literal form ({"a","b\"c"}): one
// bound value however many they are.
QString ArrayLiteral(const std::vector<std::string>& texts) {
  QString literal = QStringLiteral("{");
  for (const std::string& text : texts) {
    if (literal.size() > 1) literal += QLatin1Char(',');
    literal += QLatin1Char('"');
    for (const QChar c : FromCp1252(text)) {
      if (c == QLatin1Char('"') || c == QLatin1Char('\\')) literal += QLatin1Char('\\');
      literal += c;
    }
    literal += QLatin1Char('"');
  }
  return literal + QLatin1Char('}');
}

// The part of a scope that the server compares exactly as the record set does:
// numbers by value in the numeric columns, an ASCII prefix of a text column, and a
// list of texts in a column of plain text (text, varchar: not char(n), whose
// comparisons drop trailing spaces) when every one of them compares exactly. The
// equalities applied land in `applied`.
std::string ScopeCondition(const SearchScope& scope,
                           const std::map<std::string, PostgresType>& types,
                           const std::set<std::string>& plain_text, QVariantList& values,
                           std::map<std::string, FieldValue>& applied) {
  std::string where;
  const auto add = [&where](const std::string& condition) {
    where += (where.empty() ? " WHERE " : " AND ") + condition;
  };
  const auto type_of = [&types](const std::string& column) {
    const auto found = types.find(column);
    return found == types.end() ? PostgresType::kText : found->second;
  };
  for (const Equality& equality : scope.equal) {
    const PostgresType type = type_of(equality.column);
    const FieldValue::Kind kind = equality.value.kind;
    const bool numeric_column = type == PostgresType::kInteger || type == PostgresType::kNumeric ||
                                type == PostgresType::kFloat;
    if (!numeric_column || kind == FieldValue::Kind::kText || kind == FieldValue::Kind::kNull) {
      continue;
    }
    add(Folded(equality.column) + " = ?");
    values.push_back(ToPostgres(equality.value, type));
    applied.emplace(equality.column, equality.value);
  }
  if (!scope.prefix_column.empty() && IsAscii(scope.prefix) &&
      type_of(scope.prefix_column) == PostgresType::kText) {
    add("substr(" + Folded(scope.prefix_column) + ", 1, ?) = ?");
    values.push_back(static_cast<qlonglong>(scope.prefix.size()));
    values.push_back(QString::fromStdString(scope.prefix));
  }
  if (!scope.one_of_column.empty() && plain_text.contains(scope.one_of_column) &&
      std::all_of(scope.one_of.begin(), scope.one_of.end(), ComparesExactly)) {
    add(Folded(scope.one_of_column) + " = ANY (CAST(? AS text[]))");
    values.push_back(ArrayLiteral(scope.one_of));
  }
  return where;
}

class PostgresTable final : public DynasetTable {
 public:
  PostgresTable(std::shared_ptr<QtSqlConnection> sql, std::string table, std::string key,
                std::vector<Column> kept, std::map<std::string, PostgresType> types,
                const std::set<std::string>& plain_text, const SearchScope& scope)
      : sql_(std::move(sql)),
        table_(std::move(table)),
        key_(std::move(key)),
        kept_(std::move(kept)),
        types_(std::move(types)) {
    selected_ = Folded(key_);
    for (const Column& column : kept_) selected_ += ", " + Folded(column.name);
    const std::string select = "SELECT " + selected_ + " FROM " + Folded(table_);
    read_for_edit_sql_ = select + " WHERE " + Folded(key_) + " = ? FOR UPDATE";

    // The one read of the table leaves out the rows outside the scope where the server
    // can tell; a column whose equality it applied is not read again, every row read
    // holds the scope's value there.
    std::map<std::string, FieldValue> applied;
    const std::string where = ScopeCondition(scope, types_, plain_text, read_all_values_, applied);
    std::string read_all = "SELECT " + Folded(key_);
    read_all_fixed_.resize(kept_.size());
    int columns = 0;
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      const auto fixed = applied.find(kept_[k].name);
      if (fixed != applied.end()) {
        read_all_fixed_[k] = fixed->second;
        read_all_place_.push_back(-1);
      } else {
        read_all += ", " + Folded(kept_[k].name);
        read_all_place_.push_back(++columns);
      }
    }
    read_all_sql_ = read_all + " FROM " + Folded(table_) + where + " ORDER BY " + Folded(key_);
  }

  const std::string& KeyColumn() const override { return key_; }

  void ReadAll(const std::function<void(std::int64_t, std::span<FieldValue>)>& on_row) override {
    std::vector<FieldValue> values = read_all_fixed_;
    sql_->Run(read_all_sql_, read_all_values_, [&](const QSqlQuery& q) {
      for (std::size_t k = 0; k < kept_.size(); ++k) {
        if (read_all_place_[k] < 0) continue;
        values[k] = FromPostgres(kept_[k].kind, kept_[k].type, q.value(read_all_place_[k]));
      }
      on_row(q.value(0).toLongLong(), values);
    });
  }

  std::optional<std::vector<FieldValue>> ReadForEdit(std::int64_t key) override {
    return ReadRow(read_for_edit_sql_, {QVariant(static_cast<qlonglong>(key))});
  }

  std::pair<std::int64_t, std::vector<FieldValue>> Insert(const ColumnValues& values) override {
    const std::string sql = InsertStatement(table_, values, Folded);
    QVariantList bound;
    for (const auto& [column, value] : values) bound.push_back(ToPostgres(value, TypeOf(column)));
    // The new row's key and the values the server gave the columns left to their
    // defaults, in the same statement.
    std::int64_t key = 0;
    auto stored = ReadRow(sql + " RETURNING " + selected_, bound, &key);
    if (!stored) throw DatabaseError("the row added to " + table_ + " cannot be read back");
    return {key, std::move(*stored)};
  }

  bool Update(std::int64_t key, const ColumnValues& values) override {
    const std::string sql = UpdateStatement(table_, values, key_, Folded);
    QVariantList bound;
    for (const auto& [column, value] : values) bound.push_back(ToPostgres(value, TypeOf(column)));
    bound.push_back(QVariant(static_cast<qlonglong>(key)));
    return sql_->Run(sql, bound).rows_affected == 1;
  }

  FieldValue AsStored(std::string_view column, const FieldValue& value) const override {
    const PostgresType type = TypeOf(column);
    return FromPostgres(KindOf(column), type, ToPostgres(value, type));
  }

 private:
  FieldValue Read(const QSqlQuery& q, std::size_t k) const {
    return FromPostgres(kept_[k].kind, kept_[k].type, q.value(static_cast<int>(k) + 1));
  }

  PostgresType TypeOf(std::string_view column) const {
    const auto found = types_.find(std::string(column));
    return found == types_.end() ? PostgresType::kText : found->second;
  }

  // The one row a statement gives back (key first, then the kept columns).
  std::optional<std::vector<FieldValue>> ReadRow(const std::string& sql, const QVariantList& bound,
                                                 std::int64_t* key = nullptr) {
    std::optional<std::vector<FieldValue>> row;
    sql_->Run(sql, bound, [&](const QSqlQuery& q) {
      row.emplace();
      if (key != nullptr) *key = q.value(0).toLongLong();
      for (std::size_t k = 0; k < kept_.size(); ++k) row->push_back(Read(q, k));
    });
    return row;
  }

  std::shared_ptr<QtSqlConnection> sql_;
  std::string table_;
  std::string key_;
  std::vector<Column> kept_;
  std::map<std::string, PostgresType> types_;  // every column of the statement, by its name
  std::string selected_;
  std::string read_all_sql_;
  QVariantList read_all_values_;
  std::vector<int> read_all_place_;         // per kept column: its place in a row read, or -1
  std::vector<FieldValue> read_all_fixed_;  // per kept column: the scope's value, for -1
  std::string read_for_edit_sql_;
};

// One libpq parameter as Qt SQL passes it on: key='value', with \ and ' escaped.
std::string ConnectOption(const std::string& key, const std::string& value) {
  std::string quoted = key + "='";
  for (const char c : value) {
    if (c == '\\' || c == '\'') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "'";
}

// The first statement of every session.
constexpr std::string_view kSessionSettings =
    "SELECT set_config('lock_timeout', ?, false), count(set_config(name, CASE name WHEN "
    "'tcp_user_timeout' THEN '30000' WHEN 'tcp_keepalives_idle' THEN '10' WHEN "
    "'tcp_keepalives_interval' THEN '5' ELSE '3' END, false)) FROM pg_settings WHERE name IN "
    "('tcp_keepalives_idle', 'tcp_keepalives_interval', 'tcp_keepalives_count', "
    "'tcp_user_timeout')";

// SQLSTATE of a lock waited for past lock_timeout.
constexpr const char* kLockNotAvailable = "55P03";

// The socket of the connection under the driver, -1 when it cannot be told.
int PostgresSocket(QSqlDatabase& db) {
  // The driver names the type by libpq's struct (pg_conn*), or by its typedef.
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() ||
      (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0)) {
    return -1;
  }
  PGconn* connection = *static_cast<PGconn* const*>(handle.data());
  return connection != nullptr ? PQsocket(connection) : -1;
}

bool Has(const std::vector<std::pair<std::string, std::string>>& parameters, std::string_view key) {
  return std::any_of(parameters.begin(), parameters.end(),
                     [key](const auto& parameter) { return parameter.first == key; });
}

}  // namespace

std::string ConnectedHost(const char* host, const char* hostaddr) {
  if (hostaddr != nullptr && *hostaddr != '\0') return hostaddr;
  return host != nullptr ? host : "";
}

std::string PostgresErrorText(const QSqlError& error) {
  QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
  text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
  for (const char* severity : {"ERROR:  ", "FATAL:  ", "PANIC:  "}) {
    if (text.startsWith(QLatin1String(severity))) text.remove(0, 8);
  }
  // Qt SQL ends the text with "(SQLSTATE)" when it has no other line.
  if (!error.nativeErrorCode().isEmpty() &&
      text.endsWith(QStringLiteral("(%1)").arg(error.nativeErrorCode()))) {
    text.chop(error.nativeErrorCode().size() + 2);
  }
  return ToCp1252(text.trimmed());
}

PostgresConnection::PostgresConnection(
    const std::vector<std::pair<std::string, std::string>>& parameters,
    const std::optional<std::string>& password, std::chrono::milliseconds lock_timeout,
    BeforeStatement before_statement, Interruption* interruption)
    : sql_(std::make_shared<QtSqlConnection>(QStringLiteral("QPSQL"), std::move(before_statement),
                                             PostgresErrorText)) {
  // Qt SQL hands the options to libpq as one connection string, where ';' separates
  // them: a value holding one cannot be passed on unchanged.
  QStringList options;
  for (const auto& [key, value] : parameters) {
    if (value.find(';') != std::string::npos) {
      throw DatabaseError("the address parameter " + key +
                          " holds a ';', which cannot be passed on");
    }
    options << QString::fromStdString(ConnectOption(key, value));
  }
  // A server that does not answer is given up after 5 s rather than waited for, and a
  // server lost in the middle of a statement within half a minute (TCP keep-alives,
  // and unacknowledged data given up after 30 s), unless the address says otherwise.
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"connect_timeout", "5"},
                                   {"keepalives", "1"},
                                   {"keepalives_idle", "10"},
                                   {"keepalives_interval", "5"},
                                   {"keepalives_count", "3"},
                                   {"tcp_user_timeout", "30000"}}) {
    if (!Has(parameters, key)) options << QStringLiteral("%1=%2").arg(key, value);
  }
  sql_->Handle().setConnectOptions(options.join(QLatin1Char(';')));
  // Numerics come as their exact decimal text.
  sql_->Handle().setNumericalPrecisionPolicy(QSql::HighPrecision);
  OpenWithPassword(password);
  if (interruption != nullptr) {
    // Cutting the socket ends any wait of this connection at once, however the
    // server is doing; the descriptor stays libpq's until the connection closes,
    // after this subscription has gone.
    const int socket = PostgresSocket(sql_->Handle());
    if (socket >= 0) {
      cut_on_interruption_ = interruption->OnRequest([socket] { ::shutdown(socket, SHUT_RDWR); });
    }
  }
  // In one statement: the lock time-out, and the keep-alives with which the server ends
  // the session of a copy whose machine is lost within half a minute, which frees its
  // writers' lock (on a local socket they mean nothing). Only the settings the server
  // knows: an older one lacks tcp_user_timeout.
  sql_->Run(std::string(kSessionSettings),
            {QString::number(static_cast<qlonglong>(lock_timeout.count()))});
}

void PostgresConnection::OpenWithPassword(const std::optional<std::string>& password) {
  QString text;
  if (password && !password->empty()) text = FromCp1252(*password);
  sql_->Handle().setPassword(text);
  // Qt SQL needs the password only to connect, and this connection is never opened
  // again: it does not keep it for the length of the transfer. The text is wiped once
  // Qt SQL has let go of it.
  struct Forget {
    QSqlDatabase& db;
    QString& text;
    ~Forget() {
      db.setPassword(QString());
      if (!text.isEmpty()) std::fill(text.data(), text.data() + text.size(), QChar(u'\0'));
    }
  } forget{sql_->Handle(), text};
  sql_->Open();
}

bool PostgresConnection::LockWriters(const std::string& venue) {
  // A session-level advisory lock, keyed on the `reserve` table the transfer writes
  // (the database and schema it lies in) and on the venue: the server queues the
  // copies that wait for it and frees it when the session ends, however it ends. The
  // wait is bounded by lock_timeout.
  const auto key = static_cast<qlonglong>(WritersLockKey(venue));
  try {
    sql_->Run(
        "SELECT pg_advisory_lock((CAST(CAST(CAST('reserve' AS regclass) AS oid) AS bigint) << "
        "32) # CAST(? AS bigint))",
        {key});
  } catch (const DatabaseError& error) {
    if (error.code() == kLockNotAvailable) return false;
    throw;
  }
  return true;
}

void PostgresConnection::Close() {
  cut_on_interruption_.Reset();
  sql_->Close();
}

std::unique_ptr<DynasetTable> PostgresConnection::OpenTable(std::string_view statement,
                                                            const StatementShape& shape,
                                                            const std::vector<std::string>& kept,
                                                            const SearchScope& scope) {
  // The server compiles the statement exactly as written: a missing table or column
  // fails the open here, with the server's own text.
  sql_->Compile(std::string(statement));

  // Every column's type (a domain counts as its base type) and the primary key.
  std::map<std::string, PostgresType> types;
  std::set<std::string> plain_text;  // text and varchar columns
  std::vector<std::string> key_columns;
  std::string key_type;
  sql_->Run(
      "SELECT a.attname, format_type(CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid "
      "END, NULL), a.attnum = ANY (COALESCE((SELECT c.conkey FROM pg_constraint c WHERE "
      "c.conrelid = a.attrelid AND c.contype = 'p'), '{}')) FROM pg_attribute a JOIN pg_type t "
      "ON t.oid = a.atttypid WHERE a.attrelid = CAST(? AS regclass) AND a.attnum > 0 AND NOT "
      "a.attisdropped",
      {QString::fromStdString(Folded(shape.table))}, [&](const QSqlQuery& q) {
        const std::string name = ToCp1252(q.value(0).toString());
        const std::string type = q.value(1).toString().toStdString();
        types[name] = PostgresTypeOf(type);
        if (type == "text" || type == "character varying") plain_text.insert(name);
        if (q.value(2).toBool()) {
          key_columns.push_back(name);
          key_type = q.value(1).toString().toStdString();
        }
      });
  std::string key;
  if (key_columns.size() == 1 && PostgresTypeOf(key_type) == PostgresType::kInteger) {
    for (const std::string& column : shape.columns) {
      if (Lower(column) == key_columns.front()) key = column;
    }
  }
  if (key.empty()) {
    throw DatabaseError("table " + shape.table +
                        " has no integer primary key among its columns read");
  }

  std::map<std::string, PostgresType> by_statement_name;
  std::set<std::string> plain_text_by_statement_name;
  for (const std::string& column : shape.columns) {
    const auto found = types.find(Lower(column));
    by_statement_name[column] = found == types.end() ? PostgresType::kText : found->second;
    if (plain_text.contains(Lower(column))) plain_text_by_statement_name.insert(column);
  }
  std::vector<Column> kept_columns;
  for (const std::string& column : kept) {
    kept_columns.push_back({column, KindOf(column), by_statement_name[column]});
  }
  return std::make_unique<PostgresTable>(sql_, shape.table, key, std::move(kept_columns),
                                         std::move(by_statement_name), plain_text_by_statement_name,
                                         scope);
}

PostgresConnection::LinkSecurity PostgresConnection::Security() const {
  LinkSecurity security;
  const QVariant handle = sql_->Handle().driver()->handle();
  // The driver hands out its libpq connection under the structure's own name.
  if (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0) {
    return security;
  }
  PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
  if (connection == nullptr) return security;
  security.encrypted = PQsslInUse(connection) == 1;
  if (const char* protocol = PQsslAttribute(connection, "protocol")) security.protocol = protocol;
  security.host = ConnectedHost(PQhost(connection), PQhostaddr(connection));
  PQconninfoOption* options = PQconninfo(connection);
  for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
    if (std::string_view(option->keyword) == "sslmode" && option->val) {
      security.sslmode = option->val;
    }
  }
  PQconninfoFree(options);
  return security;
}

void PostgresConnection::Begin() { sql_->Execute("BEGIN"); }

// Through the driver, which also fails a COMMIT that the server answered with a
// ROLLBACK (a transaction that had failed).
void PostgresConnection::Commit() { sql_->Commit(); }

void PostgresConnection::Rollback() { sql_->Execute("ROLLBACK"); }

}  // namespace kelvo
