// An in-memory WebSocket connection whose server side the test drives, and a
// dial function that hands out scripted connections. Read deadlines run on
// the clock the connection was made with (a FakeClock in tests), so time-outs
// happen when the test advances that clock, never in real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/link/client.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/websocket.hpp"

namespace orlo::test {

using std::chrono::milliseconds;
inline constexpr milliseconds waitLimit{5000};

class FakeWsConnection final : public net::WsConnection {
public:
    explicit FakeWsConnection(Clock& clock);
    ~FakeWsConnection() override;

    // The client's side.
    Result<std::string> read() override;
    Status writeText(std::string_view message, TimePoint deadline) override;
    void setReadDeadline(TimePoint deadline) override;
    void onPing(std::function<void(std::string_view payload)> handler) override;
    void close() override;

    // The server's side. Incoming messages, pings and the server's close are
    // delivered to the reader in the order they were pushed.
    void push(std::string message);
    // The reader records a pong with the same payload, then calls the ping
    // handler.
    void ping(std::string payload);
    // The connection breaks down: the read fails once the pushed items are
    // consumed.
    void closeFromServer();
    // Later writes fail with `message`.
    void failWrites(std::string message);
    // Runs on the client's thread as it installs its ping handler, which it
    // does while setting a new connection up, before it has greeted.
    void whileSettingUp(std::function<void()> hook);

    // Messages written by the client, in order.
    std::vector<std::string> written() const;
    std::vector<std::string> pongs() const;
    // True once the client closed the connection.
    bool closed() const;

    // Wait in real time for the client's side to get there; false on time-out.
    bool waitForWritten(std::size_t n, milliseconds timeout = waitLimit) const;
    bool waitForPingsHandled(std::size_t n, milliseconds timeout = waitLimit) const;
    bool waitClosed(milliseconds timeout = waitLimit) const;

private:
    struct Item {
        enum class Kind { Message, Ping, Close } kind;
        std::string data;
    };

    // Takes the deadline timer out for stopping outside the lock (its
    // callback takes the lock).
    Timer takeTimerLocked();

    Clock& clock_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::deque<Item> incoming_;
    std::function<void(std::string_view)> pingHandler_;
    std::function<void()> settingUp_;
    std::vector<std::string> written_;
    std::vector<std::string> pongs_;
    std::size_t pingsHandled_ = 0;
    std::optional<std::string> writeFailure_;
    bool closed_ = false;
    bool brokenByServer_ = false;
    bool deadlinePassed_ = false;
    std::uint64_t deadlineGeneration_ = 0;
    Timer deadlineTimer_;
};

// Hands out what the test scripted, in order: fresh connections or failures.
// A dial with nothing scripted blocks until something is scripted or the
// dialling context ends.
class FakeDialer {
public:
    explicit FakeDialer(Clock& clock) : clock_(clock) {}

    // The next dial succeeds with this connection.
    std::shared_ptr<FakeWsConnection> expectConnection();
    // The next dial fails with `message`.
    void expectFailure(std::string message);
    // The next dial fails with `err` itself.
    void expectFailure(Error err);

    DialFunc func();
    // The server addresses dialled, in order.
    std::vector<std::string> servers() const;
    bool waitForDials(std::size_t n, milliseconds timeout = waitLimit) const;

private:
    Result<std::shared_ptr<net::WsConnection>> dial(const Context& ctx, const std::string& server);

    Clock& clock_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::deque<Result<std::shared_ptr<net::WsConnection>>> script_;
    std::vector<std::string> servers_;
};

}  // namespace orlo::test
