#include "store/postgres_db.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include <libpq-fe.h>
#include <poll.h>

#include "base/format.hpp"
#include "store/postgres_placeholders.hpp"
#include "store/schema.hpp"

namespace orlo::server {
namespace {

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

using SteadyClock = std::chrono::steady_clock;

constexpr auto retryAfter = std::chrono::seconds(5);
// Beyond the database's own statement timeout, for the way there and back.
constexpr auto answerMargin = std::chrono::seconds(1);
// Migrations wait for each other and may take long.
constexpr auto migrationDeadline = std::chrono::seconds(150);

// What libpq is given to connect: the address, the timeouts of statements,
// and TCP keepalives with a user timeout, so that a database that went
// silent (a lost network, a failover) is noticed by the operating system
// too. Later keywords win: the address may choose its own connect timeout,
// never the rest.
struct ConnectParams {
    ConnectParams(const DbUrl& url, const PostgresWaits& waits)
        : connectTimeout(std::to_string(std::max<std::int64_t>(2, waits.connect.count()))),
          options(format("-c lock_timeout=%d -c statement_timeout=%d", waits.lock.count(), waits.statement.count())),
          dbname(url.text) {}

    const char* const* keywords() const { return keywordList; }
    const char* const* values() const {
        valueList = {connectTimeout.c_str(), dbname.c_str(), options.c_str(), "UTF8", "orlo-server",
                     "1", "5", "2", "2", "5000", nullptr};
        return valueList.data();
    }

    std::string connectTimeout;
    std::string options;
    std::string dbname;
    static constexpr const char* keywordList[] = {
        "connect_timeout", "dbname", "options", "client_encoding", "application_name", "keepalives",
        "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout", nullptr};
    mutable std::array<const char*, 11> valueList{};
};

// Waits until the connection's socket can be read (or written), at most
// until `deadline`; false when the time ran out.
bool waitSocket(PGconn* conn, bool write, SteadyClock::time_point deadline) {
    if (PQsocket(conn) < 0) return true;  // libpq reports what went wrong
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd p{PQsocket(conn), static_cast<short>(write ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // libpq reports the error itself
    }
}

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
    PostgresDb(ConnectParams params, std::string where, std::chrono::milliseconds statementTimeout)
        : params_(std::move(params)),
          where_(std::move(where)),
          connectTimeout_(std::chrono::seconds(std::stoi(params_.connectTimeout))),
          deadline_(statementTimeout + answerMargin) {}
    ~PostgresDb() override {
        if (conn_) PQfinish(conn_);
    }
    PostgresDb(const PostgresDb&) = delete;
    PostgresDb& operator=(const PostgresDb&) = delete;

    DbKind kind() const override { return DbKind::Postgres; }
    Result<Stmt> prepare(std::string_view sql) override;
    Status exec(const char* sql) override {
        if (auto st = usable(); !st) return st;
        if (PQsendQuery(conn_, sql) != 1) return fail(finished(ResultPtr(nullptr, &PQclear)).error());
        auto res = awaitResult();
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
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return ended(connected());
        return ended(exec("ROLLBACK"));
    }

    // Runs a statement with text parameters (nullptr for NULL).
    Result<ResultPtr> run(const std::string& sql, const std::vector<const char*>& values) {
        if (auto st = usable(); !st) return fail(st.error());
        if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                              nullptr, 0) != 1) {
            return finished(ResultPtr(nullptr, &PQclear));
        }
        return awaitResult();
    }

    Status connected() const {
        if (!conn_) return fail(format("Datenbank %s: %s", where_, dropped_));
        if (PQstatus(conn_) == CONNECTION_OK) return {};
        return fail(format("Datenbank %s: %s", where_, oneLine(PQerrorMessage(conn_))));
    }

    // Connects, or gives up after `timeout`.
    Status connect(SteadyClock::duration timeout) {
        conn_ = PQconnectStartParams(params_.keywords(), params_.values(), 1);
        if (!conn_) {
            dropped_ = "kein Speicher";
            return connected();
        }
        // Notices (such as "already exists, skipping") would go to stderr.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
        const auto deadline = SteadyClock::now() + timeout;
        for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
            if (state == PGRES_POLLING_OK || state == PGRES_POLLING_FAILED) break;
            if (!waitSocket(conn_, state == PGRES_POLLING_WRITING, deadline)) {
                drop("keine Verbindung innerhalb der Wartezeit");
                return connected();
            }
            state = PQconnectPoll(conn_);
        }
        return connected();
    }

    // For migrations, which wait for each other.
    void setDeadline(std::chrono::milliseconds d) { deadline_ = d; }

private:
    // A connection the database ended (restart, failover, idle limit) is
    // made again, but only between transactions: the rest of a transaction
    // that was open fails with it instead of going on without it.
    // Connecting blocks the calling thread up to the connect timeout: after
    // a failed attempt, statements fail at once for a while instead of
    // each waiting for another.
    // A statement that got no answer in time gives up the connection: the
    // I/O thread is not held longer than the deadline, whatever the network
    // does, and statements fail at once until the next attempt.
    Status usable() {
        if ((conn_ && PQstatus(conn_) == CONNECTION_OK) || inTransaction_) return connected();
        const auto now = SteadyClock::now();
        if (failedReset_ && now - *failedReset_ < retryAfter) return connected();
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        failedReset_.reset();
        // On the I/O thread a new connection may take no longer than a
        // statement: a database that does not answer is tried again later.
        if (auto st = connect(std::min<SteadyClock::duration>(connectTimeout_, deadline_)); !st) {
            failedReset_ = now;
            return st;
        }
        return {};
    }

    // The result of the statement sent last, waited for until the deadline.
    Result<ResultPtr> awaitResult() {
        const auto deadline = SteadyClock::now() + deadline_;
        while (PQisBusy(conn_)) {
            if (!waitSocket(conn_, false, deadline)) {
                drop("keine Antwort innerhalb der Wartezeit");
                failedReset_ = SteadyClock::now();
                return fail(connected().error());
            }
            if (PQconsumeInput(conn_) != 1) break;
        }
        // The last result of the statement counts (an error ends it).
        ResultPtr last(nullptr, &PQclear);
        while (PGresult* r = PQgetResult(conn_)) last.reset(r);
        return finished(std::move(last));
    }

    void drop(const char* why) {
        PQfinish(conn_);
        conn_ = nullptr;
        dropped_ = why;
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

    ConnectParams params_;
    PGconn* conn_ = nullptr;
    std::string where_;
    SteadyClock::duration connectTimeout_;  // at start
    std::chrono::milliseconds deadline_;
    std::string dropped_ = "nicht verbunden";
    std::int64_t changes_ = 0;
    bool inTransaction_ = false;
    std::optional<SteadyClock::time_point> failedReset_;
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
    auto db = std::make_unique<PostgresDb>(ConnectParams(url, waits), url.where, waits.statement);
    if (auto st = db->connect(waits.connect); !st) return fail(withoutPassword(st.error().message(), url.text));
    db->setDeadline(migrationDeadline);
    if (auto st = migrate(*db); !st) return fail(st.error());
    db->setDeadline(waits.statement + answerMargin);
    return std::unique_ptr<Db>(std::move(db));
}

}  // namespace orlo::server
