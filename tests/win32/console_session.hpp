// A technician signed in at the real support server, for Win32 tests that
// need what only the console offers (installation tokens, the device list):
// the password login over HTTP, then commands over "/ws/console", each
// answered by the reply that carries its id. Every step is limited in real
// time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace orlo::test {

class ConsoleSession {
public:
    // Signed in as `name` at the server on 127.0.0.1:`port`.
    static Result<std::unique_ptr<ConsoleSession>> signIn(std::uint16_t port, const std::string& name,
                                                          const std::string& password);
    ~ConsoleSession();

    // Sends `command` with a fresh id and gives the reply with that id; an
    // error reply ("type": "error") fails with its text.
    Result<nlohmann::json> request(nlohmann::json command,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));

    struct State;

private:
    explicit ConsoleSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orlo::test
