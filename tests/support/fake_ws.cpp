#include "support/fake_ws.hpp"

#include <utility>

namespace orlo::test {

FakeWsConnection::FakeWsConnection(Clock& clock) : clock_(clock) {}

FakeWsConnection::~FakeWsConnection() {
    Timer timer;
    {
        std::lock_guard lock(mu_);
        timer = takeTimerLocked();
    }
    timer.stop();
}

Timer FakeWsConnection::takeTimerLocked() {
    ++deadlineGeneration_;
    return std::move(deadlineTimer_);
}

Result<std::string> FakeWsConnection::read() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (closed_) return fail("Verbindung geschlossen");
        if (deadlinePassed_) return fail("Lesen: Zeitlimit überschritten");
        if (!incoming_.empty()) {
            Item item = std::move(incoming_.front());
            incoming_.pop_front();
            switch (item.kind) {
                case Item::Kind::Message:
                    return std::move(item.data);
                case Item::Kind::Close:
                    brokenByServer_ = true;
                    return fail("Verbindung vom Server getrennt");
                case Item::Kind::Ping: {
                    pongs_.push_back(item.data);
                    auto handler = pingHandler_;
                    lock.unlock();
                    if (handler) handler(item.data);
                    lock.lock();
                    ++pingsHandled_;
                    changed_.notify_all();
                    continue;
                }
            }
        }
        if (brokenByServer_) return fail("Verbindung vom Server getrennt");
        changed_.wait(lock);
    }
}

Status FakeWsConnection::writeText(std::string_view message, TimePoint) {
    std::lock_guard lock(mu_);
    if (closed_) return fail("Verbindung geschlossen");
    if (writeFailure_) return fail(*writeFailure_);
    written_.emplace_back(message);
    changed_.notify_all();
    return {};
}

void FakeWsConnection::setReadDeadline(TimePoint deadline) {
    Timer old;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mu_);
        old = takeTimerLocked();
        generation = deadlineGeneration_;
        deadlinePassed_ = false;
        if (closed_) return;
    }
    old.stop();
    Timer timer = clock_.afterFunc(deadline - clock_.now(), [this, generation] {
        std::lock_guard lock(mu_);
        if (generation != deadlineGeneration_) return;
        deadlinePassed_ = true;
        changed_.notify_all();
    });
    std::lock_guard lock(mu_);
    // A later deadline (or a close) came in meanwhile: this timer is stale and
    // stops as it goes out of scope, after the lock is released.
    if (generation == deadlineGeneration_) deadlineTimer_ = std::move(timer);
}

void FakeWsConnection::onPing(std::function<void(std::string_view)> handler) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mu_);
        pingHandler_ = std::move(handler);
        hook = settingUp_;
    }
    if (hook) hook();
}

void FakeWsConnection::whileSettingUp(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    settingUp_ = std::move(hook);
}

void FakeWsConnection::close() {
    Timer timer;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        timer = takeTimerLocked();
        changed_.notify_all();
    }
    // No deadline of a closed connection stays pending on the clock, so tests
    // can count the client's own timers.
    timer.stop();
}

void FakeWsConnection::push(std::string message) {
    std::lock_guard lock(mu_);
    incoming_.push_back({Item::Kind::Message, std::move(message)});
    changed_.notify_all();
}

void FakeWsConnection::ping(std::string payload) {
    std::lock_guard lock(mu_);
    incoming_.push_back({Item::Kind::Ping, std::move(payload)});
    changed_.notify_all();
}

void FakeWsConnection::closeFromServer() {
    std::lock_guard lock(mu_);
    incoming_.push_back({Item::Kind::Close, {}});
    changed_.notify_all();
}

void FakeWsConnection::failWrites(std::string message) {
    std::lock_guard lock(mu_);
    writeFailure_ = std::move(message);
}

std::vector<std::string> FakeWsConnection::written() const {
    std::lock_guard lock(mu_);
    return written_;
}

std::vector<std::string> FakeWsConnection::pongs() const {
    std::lock_guard lock(mu_);
    return pongs_;
}

bool FakeWsConnection::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

bool FakeWsConnection::waitForWritten(std::size_t n, milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return written_.size() >= n; });
}

bool FakeWsConnection::waitForPingsHandled(std::size_t n, milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return pingsHandled_ >= n; });
}

bool FakeWsConnection::waitClosed(milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

std::shared_ptr<FakeWsConnection> FakeDialer::expectConnection() {
    auto conn = std::make_shared<FakeWsConnection>(clock_);
    std::lock_guard lock(mu_);
    script_.push_back(std::shared_ptr<net::WsConnection>(conn));
    changed_.notify_all();
    return conn;
}

void FakeDialer::expectFailure(std::string message) { expectFailure(Error(std::move(message))); }

void FakeDialer::expectFailure(Error err) {
    std::lock_guard lock(mu_);
    script_.push_back(fail(std::move(err)));
    changed_.notify_all();
}

DialFunc FakeDialer::func() {
    return [this](const Context& ctx, const std::string& server) { return dial(ctx, server); };
}

Result<std::shared_ptr<net::WsConnection>> FakeDialer::dial(const Context& ctx, const std::string& server) {
    Registration wake = ctx.onCancel([this] {
        std::lock_guard lock(mu_);
        changed_.notify_all();
    });
    std::unique_lock lock(mu_);
    servers_.push_back(server);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !script_.empty() || ctx.done(); });
    if (script_.empty()) return fail(*ctx.err());
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
}

std::vector<std::string> FakeDialer::servers() const {
    std::lock_guard lock(mu_);
    return servers_;
}

bool FakeDialer::waitForDials(std::size_t n, milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return servers_.size() >= n; });
}

}  // namespace orlo::test
