#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "agent/link/run_command.hpp"
#include "base/format.hpp"

extern char** environ;

namespace orlo {

namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

Result<CommandOutput> runCommand(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("Starten: kein Programm angegeben");
    const std::string& program = argv.front();

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int err = errno;
        return fail(errorf("Starten von %s: pipe2: %s", program, errnoText(err)));
    }
    const int readEnd = pipeFds[0];
    const int writeEnd = pipeFds[1];

    // Both output streams go into the one pipe, so the text keeps its order.
    SpawnActions actions;
    int rc = actions.ok() ? 0 : ENOMEM;
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd, 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd, 2);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, args.data(), environ);
    ::close(writeEnd);
    if (rc != 0) {
        ::close(readEnd);
        return fail(errorf("Starten von %s: posix_spawn: %s", program, errnoText(rc)));
    }

    CommandOutput result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(readEnd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        const int err = errno;
        if (err != EINTR) return fail(errorf("Warten auf %s: waitpid: %s", program, errnoText(err)));
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace orlo
