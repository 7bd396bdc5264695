#include "store/postgres_db.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include <libpq-fe.h>

#include "base/format.hpp"
#include "store/postgres_placeholders.hpp"
#include "store/schema.hpp"

namespace orlo::server {
namespace {

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

constexpr auto retryAfter = std::chrono::seconds(5);

// libpq's messages span lines ("…failed: Connection refused\n\tIs the
// server running…"); a log line takes them as one.
std::string oneLine(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        const bool space = c == '\n' || c == '\t' || c == ' ' || c == '\r';
        if (space && !out.empty()) blank = true;
        if (space) continue;
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

class PostgresDb final : public Db {
public:
    PostgresDb(PGconn* conn, std::string where) : conn_(conn), where_(std::move(where)) {}
    ~PostgresDb() override { PQfinish(conn_); }
    PostgresDb(const PostgresDb&) = delete;
    PostgresDb& operator=(const PostgresDb&) = delete;

    DbKind kind() const override { return DbKind::Postgres; }
    Result<Stmt> prepare(std::string_view sql) override;
    Status exec(const char* sql) override {
        if (auto st = usable(); !st) return st;
        auto res = finished(ResultPtr(PQexec(conn_, sql), &PQclear));
        if (!res) return fail(res.error());
        return {};
    }
    std::int64_t changes() const override { return changes_; }

    // Rows are locked as statements touch them; a conditional update waits
    // for another transaction's lock and then checks its condition again.
    Status begin() override {
        if (auto st = exec("BEGIN"); !st) return st;
        inTransaction_ = true;
        return {};
    }
    Status commit() override { return ended(exec("COMMIT")); }
    Status rollback() override {
        if (PQstatus(conn_) != CONNECTION_OK) return ended(connected());
        return ended(exec("ROLLBACK"));
    }

    // Runs a statement with text parameters (nullptr for NULL).
    Result<ResultPtr> run(const std::string& sql, const std::vector<const char*>& values) {
        if (auto st = usable(); !st) return fail(st.error());
        return finished(ResultPtr(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                               values.data(), nullptr, nullptr, 0),
                                  &PQclear));
    }

    Status connected() const {
        if (PQstatus(conn_) == CONNECTION_OK) return {};
        return fail(format("Datenbank %s: %s", where_, oneLine(PQerrorMessage(conn_))));
    }

private:
    // A connection the database ended (restart, failover, idle limit) is
    // made again, but only between transactions: the rest of a transaction
    // that was open fails with it instead of going on without it.
    // Connecting blocks the calling thread up to the connect timeout: after
    // a failed attempt, statements fail at once for a while instead of
    // each waiting for another.
    Status usable() {
        if (PQstatus(conn_) == CONNECTION_OK || inTransaction_) return connected();
        const auto now = std::chrono::steady_clock::now();
        if (failedReset_ && now - *failedReset_ < retryAfter) return connected();
        PQreset(conn_);
        failedReset_.reset();
        if (PQstatus(conn_) != CONNECTION_OK) failedReset_ = now;
        return connected();
    }

    Status ended(Status st) {
        inTransaction_ = false;
        return st;
    }

    Result<ResultPtr> finished(ResultPtr res) {
        const ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* primary = res ? PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
            return fail("Datenbank: " + (primary ? std::string(primary) : oneLine(PQerrorMessage(conn_))));
        }
        const char* rows = PQcmdTuples(res.get());
        changes_ = 0;
        std::from_chars(rows, rows + std::char_traits<char>::length(rows), changes_);
        return res;
    }

    PGconn* conn_;
    std::string where_;
    std::int64_t changes_ = 0;
    bool inTransaction_ = false;
    std::optional<std::chrono::steady_clock::time_point> failedReset_;
};

class PostgresStatement final : public StatementBackend {
public:
    PostgresStatement(PostgresDb& db, std::string sql) : db_(db), sql_(std::move(sql)) {}

    Status bind(int index, std::string_view text) override {
        // Parameters go as C strings, and PostgreSQL keeps no NUL in a text:
        // such a text is refused rather than cut short into another value.
        if (text.find('\0') != std::string_view::npos) return fail("Datenbank: Text mit NUL-Zeichen");
        return set(index, std::string(text));
    }
    Status bind(int index, std::int64_t value) override { return set(index, std::to_string(value)); }
    Status bindNull(int index) override { return set(index, std::nullopt); }

    Result<bool> step() override {
        if (!result_) {
            std::vector<const char*> values;
            for (const auto& p : params_) values.push_back(p ? p->c_str() : nullptr);
            auto res = db_.run(sql_, values);
            if (!res) return fail(res.error());
            result_ = std::move(*res);
            row_ = -1;
        }
        return ++row_ < PQntuples(result_.get());
    }

    // Outside a row or its columns, as SQLite: an empty text, 0, NULL.
    std::string text(int column) const override {
        if (!has(column)) return {};
        return std::string(PQgetvalue(result_.get(), row_, column),
                           static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
    }
    std::int64_t integer(int column) const override {
        std::int64_t out = 0;
        if (!has(column)) return out;
        const char* v = PQgetvalue(result_.get(), row_, column);
        std::from_chars(v, v + PQgetlength(result_.get(), row_, column), out);
        return out;
    }
    bool isNull(int column) const override { return !has(column) || PQgetisnull(result_.get(), row_, column) == 1; }

private:
    bool has(int column) const {
        return result_ && row_ >= 0 && row_ < PQntuples(result_.get()) && column >= 0 &&
               column < PQnfields(result_.get());
    }

    Status set(int index, std::optional<std::string> value) {
        if (index < 1 || index > 1000) return fail(format("Datenbank: Parameter %d gibt es nicht", index));
        if (params_.size() < static_cast<std::size_t>(index)) params_.resize(static_cast<std::size_t>(index));
        params_[static_cast<std::size_t>(index - 1)] = std::move(value);
        return {};
    }

    PostgresDb& db_;
    std::string sql_;
    std::vector<std::optional<std::string>> params_;
    ResultPtr result_{nullptr, &PQclear};
    int row_ = -1;
};

Result<Stmt> PostgresDb::prepare(std::string_view sql) {
    return Stmt(std::make_unique<PostgresStatement>(*this, postgresPlaceholders(sql)));
}

}  // namespace

Result<std::unique_ptr<Db>> openPostgres(const DbUrl& url, const PostgresWaits& waits) {
    const std::string connectTimeout = std::to_string(std::max<std::int64_t>(2, waits.connect.count()));
    const std::string options = format("-c lock_timeout=%d -c statement_timeout=%d", waits.lock.count(),
                                       waits.statement.count());
    // Later keywords win: the address may choose its own connect timeout,
    // never the timeouts of statements or the encoding.
    const char* keywords[] = {"connect_timeout", "dbname", "options", "client_encoding", "application_name", nullptr};
    const char* values[] = {connectTimeout.c_str(), url.text.c_str(), options.c_str(), "UTF8", "orlo-server", nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    // Notices (such as "already exists, skipping") would go to stderr.
    if (conn) PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    auto db = std::make_unique<PostgresDb>(conn, url.where);
    if (auto st = db->connected(); !st) return fail(withoutPassword(st.error().message(), url.text));
    if (auto st = migrate(*db); !st) return fail(st.error());
    return std::unique_ptr<Db>(std::move(db));
}

}  // namespace orlo::server
