// A scripted console and helper processes for the service's supervision:
// the test sets the console session, ends helpers with an exit code and
// makes starts fail; everything the service asks for is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/service/helper_system.hpp"

namespace orlo::test {

class fakeHelperSystem final : public helperSystem {
public:
    struct process {
        std::uint32_t session = 0;
        sysHandle job = 0;
        bool running = true;
        std::uint32_t exitCode = 259;
        bool terminated = false;
        bool closed = false;
    };

    // Set by the test.
    void setConsole(std::uint32_t session) {
        std::lock_guard lock(mu);
        console = session;
    }
    void failStarts(bool fail) {
        std::lock_guard lock(mu);
        startsFail = fail;
    }
    // The helper started last ends by itself with `code`.
    void exitLast(std::uint32_t code) {
        std::lock_guard lock(mu);
        process& p = processes.at(lastHandle);
        p.running = false;
        p.exitCode = code;
    }

    // Read by the test.
    std::vector<std::uint32_t> startedSessions() {
        std::lock_guard lock(mu);
        return starts;
    }
    process last() {
        std::lock_guard lock(mu);
        return processes.at(lastHandle);
    }
    process byHandle(sysHandle h) {
        std::lock_guard lock(mu);
        return processes.at(h);
    }
    int runningCount() {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& [h, p] : processes) n += p.running ? 1 : 0;
        return n;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mu);
        return log;
    }

    static constexpr sysHandle jobHandle = 0x10;

    std::uint32_t activeConsoleSession() override {
        std::lock_guard lock(mu);
        return console;
    }
    sysHandle createKillOnCloseJob() override {
        std::lock_guard lock(mu);
        log.push_back("job");
        return jobHandle;
    }
    Result<sysHandle> startHelper(std::uint32_t session, sysHandle job) override {
        std::lock_guard lock(mu);
        if (startsFail) return fail(std::string("CreateProcessAsUser: Zugriff verweigert."));
        lastHandle = nextHandle++;
        processes[lastHandle] = process{.session = session, .job = job};
        starts.push_back(session);
        log.push_back("start " + std::to_string(session));
        return lastHandle;
    }
    bool running(sysHandle h) override {
        std::lock_guard lock(mu);
        return processes.at(h).running;
    }
    std::uint32_t exitCode(sysHandle h) override {
        std::lock_guard lock(mu);
        return processes.at(h).exitCode;
    }
    void terminate(sysHandle h) override {
        std::lock_guard lock(mu);
        process& p = processes.at(h);
        p.running = false;
        p.exitCode = 0;
        p.terminated = true;
        log.push_back("terminate " + std::to_string(p.session));
    }
    void close(sysHandle h) override {
        std::lock_guard lock(mu);
        processes.at(h).closed = true;
    }

private:
    std::mutex mu;
    std::uint32_t console = 1;
    bool startsFail = false;
    sysHandle nextHandle = 0x100;
    sysHandle lastHandle = 0;
    std::map<sysHandle, process> processes;
    std::vector<std::uint32_t> starts;
    std::vector<std::string> log;
};

}  // namespace orlo::test
