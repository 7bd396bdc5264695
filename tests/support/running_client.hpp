// An agent's client running on a thread of its own until the test ends it
// (or the object goes).
#pragma once

#include <thread>

#include "agent/link/client.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace orlo::test {

struct RunningClient {
    explicit RunningClient(Client& c) : client(c) {
        runner = std::thread([this] { result = client.Run(ctx); });
    }
    ~RunningClient() { stop(); }
    RunningClient(const RunningClient&) = delete;
    RunningClient& operator=(const RunningClient&) = delete;

    // Cancels the client's context and gives what Run gave.
    Error stop() {
        ctx.cancel();
        if (runner.joinable()) runner.join();
        return result;
    }

    Client& client;
    Context ctx = Context::background().withCancel();
    Error result{"läuft noch"};
    std::thread runner;
};

}  // namespace orlo::test
