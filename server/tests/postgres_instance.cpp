#include "postgres_instance.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "base/format.hpp"

namespace orlo::server::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Tools {
    fs::path bin;  // /usr/lib/postgresql/<version>/bin
    std::string version;
};

// The newest PostgreSQL of Debian's packages that has both programs.
std::optional<Tools> findTools() {
    std::optional<Tools> best;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = entry.path() / "bin";
        if (!fs::exists(bin / "initdb") || !fs::exists(bin / "postgres")) continue;
        const std::string version = entry.path().filename().string();
        if (!best || std::atoi(version.c_str()) > std::atoi(best->version.c_str())) best = Tools{bin, version};
    }
    return best;
}

// Whom the server runs as: PostgreSQL refuses to run as root.
struct RunAs {
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Starts `argv` as `as` with its output appended to `log`; with
// `dieWithParent` it gets SIGQUIT (PostgreSQL's immediate shutdown) when this
// process ends, even by a crash or a kill.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, const RunAs& as, bool dieWithParent) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        if (as.switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)) {
            ::_exit(126);
        }
        // Set after the change of user, which clears it.
        if (dieWithParent && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)) ::_exit(1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    return pid;
}

// Runs `argv` to its end; gives its exit code.
int run(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = spawn(argv, log, RunAs{}, false);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tail(const fs::path& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

Status chownTo(const fs::path& p, const RunAs& as) {
    if (as.switchUser && ::chown(p.c_str(), as.uid, as.gid) != 0) return fail(format("chown %s", p.string()));
    return {};
}

Result<fs::path> tempFolder(const char* pattern, const RunAs& as) {
    std::string name = (fs::temp_directory_path() / pattern).string();
    if (!::mkdtemp(name.data())) return fail(format("mkdtemp %s", name));
    if (auto st = chownTo(name, as); !st) return fail(st.error());
    return fs::path(name);
}

// initdb takes seconds, copying its result a fraction of one: the template
// is made once beside the test program and copied by every process.
Result<fs::path> dataTemplate(const Tools& tools, const RunAs& as) {
    std::error_code ec;
    const fs::path here = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const fs::path made = here / ("postgres-template-" + tools.version);
    // Test processes start in parallel; one makes the template, the others
    // wait for it. Closing the file releases the lock.
    struct Lock {
        int fd;
        ~Lock() { ::close(fd); }
    } lock{::open((here / "postgres-template.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX) != 0) return fail("Sperre der PostgreSQL-Vorlage");
    if (fs::exists(made / "PG_VERSION")) return made;
    auto work = tempFolder("orlo-pg-initdb-XXXXXX", as);
    if (!work) return fail(work.error());
    const fs::path log = *work / "initdb.log";
    std::vector<std::string> initdb = {(tools.bin / "initdb").string(), "-D", (*work / "data").string(), "-U", "orlo",
                                       "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"};
    if (as.switchUser) initdb.insert(initdb.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    const int rc = run(initdb, log);
    Status copied = rc == 0 ? Status() : fail(format("initdb endete mit %d: %s", rc, tail(log)));
    if (copied) {
        fs::remove_all(made.string() + ".part", ec);
        if (run({"/bin/cp", "-a", (*work / "data").string(), made.string() + ".part"}, log) != 0) {
            copied = fail("Vorlage kopieren: " + tail(log));
        } else {
            fs::rename(made.string() + ".part", made, ec);
            if (ec) copied = fail("Vorlage umbenennen: " + ec.message());
        }
    }
    fs::remove_all(*work, ec);
    if (!copied) return fail(copied.error());
    return made;
}

std::string adminConninfo(const fs::path& dir) { return "host=" + dir.string() + " user=orlo dbname=postgres"; }

}  // namespace

Result<PostgresInstance*> PostgresInstance::get(std::string& missing) {
    static std::unique_ptr<PostgresInstance> instance;
    static std::string notInstalled;
    static std::optional<Error> failed;
    if (!instance && notInstalled.empty() && !failed) {
        std::unique_ptr<PostgresInstance> made(new PostgresInstance);
        auto started = made->start(notInstalled);
        if (!started) {
            failed = started.error();
        } else if (*started) {
            instance = std::move(made);
        }
    }
    missing = notInstalled;
    if (failed) return fail(*failed);
    return instance.get();
}

Result<bool> PostgresInstance::start(std::string& missing) {
    auto tools = findTools();
    if (!tools) {
        missing = "PostgreSQL ist nicht installiert (/usr/lib/postgresql/*/bin; apt-get install postgresql)";
        return false;
    }
    RunAs as;
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) {
            missing = "Benutzer postgres fehlt (apt-get install postgresql)";
            return false;
        }
        as = RunAs{true, pw->pw_uid, pw->pw_gid};
    }
    auto templ = dataTemplate(*tools, as);
    if (!templ) return fail(templ.error());
    auto dir = tempFolder("orlo-pg-XXXXXX", as);
    if (!dir) return fail(dir.error());
    dir_ = *dir;
    const fs::path data = dir_ / "data";
    const fs::path log = dir_ / "postgres.log";
    if (run({"/bin/cp", "-a", templ->string(), data.string()}, log) != 0) {
        return fail("Datenordner kopieren: " + tail(log));
    }

    const std::vector<std::string> argv = {(tools->bin / "postgres").string(),
                                           "-D", data.string(), "-k", dir_.string(), "-c", "listen_addresses=",
                                           "-c", "shared_buffers=16MB", "-c", "max_connections=40", "-F"};
    // A test process that crashes or is killed takes its server along.
    pid_ = spawn(argv, log, as, true);
    if (pid_ < 0) return fail("fork");

    const std::string conninfo = adminConninfo(dir_);
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (PQping(conninfo.c_str()) == PQPING_OK) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail("PostgreSQL startet nicht: " + tail(log));
        }
        std::this_thread::sleep_for(50ms);
    }
    return fail("PostgreSQL antwortet nicht: " + tail(log));
}

PostgresInstance::~PostgresInstance() {
    if (pid_ > 0) {
        // Fast shutdown: open connections are ended, nothing is kept.
        ::kill(pid_, SIGINT);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 400 && !gone; ++i) {
            gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(50ms);
        }
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Result<DbUrl> PostgresInstance::freshDatabase() {
    const std::string name = "orlo_test_" + std::to_string(++databases_);
    auto url = parseDbUrl("postgresql://orlo@/postgres?host=" + dir_.string());
    if (!url) return fail(url.error());
    if (auto st = execAsOwner(*url, "CREATE DATABASE " + name); !st) return fail(st.error());
    return parseDbUrl("postgresql://orlo@/" + name + "?host=" + dir_.string());
}

Status PostgresInstance::execAsOwner(const DbUrl& url, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.text.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) return fail(PQerrorMessage(conn.get()));
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return fail(PQerrorMessage(conn.get()));
    return {};
}

}  // namespace orlo::server::test
