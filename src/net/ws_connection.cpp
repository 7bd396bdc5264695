#include "net/ws_connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "base/format.hpp"

namespace orlo::net::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
constexpr std::size_t bufferBytes = 16384;
constexpr std::size_t maxMessageBytes = 16 * 1024 * 1024;
constexpr Duration pongLimit = std::chrono::seconds(5);
}  // namespace

void WriteObserver::transfer_write_bytes(std::size_t) const noexcept { owner_->socketWritten(); }

WsConnectionImpl::WsConnectionImpl(Clock& clock) : clock_(clock), work_(ioc_.get_executor()) {
    readBuffer_.max_size(maxMessageBytes + bufferBytes);
}

WsConnectionImpl::~WsConnectionImpl() {
    // Timer callbacks post to the io_context: stop them before it goes away.
    Timer readDeadline, pongDeadline;
    {
        std::lock_guard lock(mu_);
        readDeadline = std::move(readDeadline_);
        pongDeadline = std::move(pongDeadline_);
    }
    readDeadline.stop();
    pongDeadline.stop();
    if (thread_.joinable()) {
        post([this] { closeOnIo(); });
        work_.reset();
        thread_.join();
    }
}

TcpStream& WsConnectionImpl::tcp() {
    return secure_ ? beast::get_lowest_layer(*secure_) : beast::get_lowest_layer(*plain_);
}

void WsConnectionImpl::post(std::function<void()> fn) { net::post(ioc_, std::move(fn)); }

Status WsConnectionImpl::prepare(const ServerAddress& address, const std::string& extraCaFile) {
    if (!address.secure) {
        plain_.emplace(WriteObserver(this), ioc_.get_executor());
    } else if (auto st = prepareTls(address, extraCaFile); !st) {
        return st;
    }
    withWs([](auto& ws) {
        // No permessage-deflate (Beast's default) and no subprotocol.
        ws.auto_fragment(true);
        ws.write_buffer_bytes(bufferBytes);
        ws.read_message_max(maxMessageBytes);
    });
    try {
        thread_ = std::thread([this] { ioc_.run(); });
    } catch (const std::system_error& e) {
        return fail(errorf("Verbindungsaufbau: Thread: %s", e.what()));
    }
    return {};
}

void WsConnectionImpl::closeOnIo() {
    if (closed_) return;
    closed_ = true;
    if (resolver_) resolver_->cancel();
    boost::system::error_code ignored;
    tcp().socket().close(ignored);
}

void WsConnectionImpl::close() {
    {
        std::lock_guard lock(mu_);
        closedByCaller_ = true;
    }
    post([this] { closeOnIo(); });
}

void WsConnectionImpl::onPing(std::function<void(std::string_view payload)> handler) {
    std::lock_guard lock(mu_);
    pingHandler_ = std::move(handler);
}

void WsConnectionImpl::setReadDeadline(TimePoint deadline) {
    Timer next;
    if (deadline != TimePoint{}) {
        next = clock_.afterFunc(deadline - clock_.now(), [this] {
            post([this] {
                {
                    std::lock_guard lock(mu_);
                    readTimedOut_ = true;
                }
                // A Beast read cannot be resumed once cancelled, so the
                // connection ends with the time-out.
                closeOnIo();
            });
        });
    }
    Timer previous;
    {
        std::lock_guard lock(mu_);
        previous = std::exchange(readDeadline_, std::move(next));
    }
    // Stopped outside the lock: a running callback only posts, but Timer::stop
    // waits for it.
    previous.stop();
}

void WsConnectionImpl::pingArrived(std::string_view payload) {
    // Beast queues the pong with this very payload right after this callback.
    const std::uint64_t ping = ++pingsSeen_;
    Timer deadline = clock_.afterFunc(pongLimit, [this, ping] {
        // Checked after two trips through the queue: a write that finished at
        // once has its completion queued only when the handler that started
        // it returns, which may be after the first trip was queued.
        post([this, ping] {
            post([this, ping] {
                if (pongsWritten_ >= ping || closed_) return;
                {
                    std::lock_guard lock(mu_);
                    pongTimedOut_ = true;
                }
                closeOnIo();
            });
        });
    });
    Timer previous;
    {
        std::lock_guard lock(mu_);
        pings_.emplace_back(payload);
        previous = std::exchange(pongDeadline_, std::move(deadline));
    }
    changed_.notify_all();
    previous.stop();
}

void WsConnectionImpl::socketWritten() {
    // A pong waits behind a message write that is under way; the first socket
    // write that finishes while no message is being written is the pong.
    if (!messageWriting_) pongsWritten_ = pingsSeen_;
}

void WsConnectionImpl::startRead() {
    withWs([this](auto& ws) {
        ws.async_read(readBuffer_, [this](boost::system::error_code ec, std::size_t) {
            {
                std::lock_guard lock(mu_);
                readDone_ = true;
                readEc_ = ec;
            }
            changed_.notify_all();
        });
    });
}

Error WsConnectionImpl::readError(const boost::system::error_code& ec) {
    // Called with mu_ held.
    if (readTimedOut_) return wrap("Lesen", ErrDeadlineExceeded);
    if (pongTimedOut_) return Error("Lesen: Pong nicht innerhalb von 5s gesendet");
    if (closedByCaller_) return Error("Lesen: Verbindung geschlossen");
    if (ec == websocket::error::closed) {
        std::string reason;
        withWs([&](auto& ws) { reason = std::string(ws.reason().reason.c_str()); });
        return reason.empty() ? Error("Lesen: Verbindung vom Server beendet")
                              : errorf("Lesen: Verbindung vom Server beendet: %s", reason);
    }
    return errorf("Lesen: %s", ec.message());
}

Result<std::string> WsConnectionImpl::read() {
    std::unique_lock lock(mu_);
    if (readTimedOut_ || pongTimedOut_ || closedByCaller_) return fail(readError({}));
    readDone_ = false;
    readEc_ = {};
    post([this] { startRead(); });
    for (;;) {
        changed_.wait(lock, [this] { return readDone_ || !pings_.empty(); });
        if (pings_.empty()) break;
        std::string payload = std::move(pings_.front());
        pings_.pop_front();
        auto handler = pingHandler_;
        lock.unlock();
        if (handler) handler(payload);
        lock.lock();
    }
    if (readEc_) return fail(readError(readEc_));
    lock.unlock();
    // The connection's thread leaves the buffer alone until the next read.
    std::string message = beast::buffers_to_string(readBuffer_.data());
    readBuffer_.consume(readBuffer_.size());
    return message;
}

void WsConnectionImpl::startWrite(std::uint64_t generation) {
    writeGeneration_ = generation;
    messageWriting_ = true;
    withWs([this](auto& ws) {
        ws.text(true);
        ws.async_write(net::buffer(writeBuffer_), [this](boost::system::error_code ec, std::size_t) {
            messageWriting_ = false;
            {
                std::lock_guard lock(mu_);
                writeDone_ = true;
                writeEc_ = ec;
            }
            changed_.notify_all();
        });
    });
}

Status WsConnectionImpl::writeText(std::string_view message, TimePoint deadline) {
    std::lock_guard writing(writeMu_);
    const std::uint64_t generation = ++writeCount_;
    {
        std::lock_guard lock(mu_);
        if (closedByCaller_) return fail("Schreiben: Verbindung geschlossen");
        writeDone_ = false;
        writeEc_ = {};
        writeTimedOut_ = false;
    }
    if (clock_.now() >= deadline) return fail(wrap("Schreiben", ErrDeadlineExceeded));
    writeBuffer_.assign(message);  // read by the connection's thread after the post below
    // Posted before the limit is armed, so that the limit's check always runs
    // after the write has started.
    post([this, generation] { startWrite(generation); });
    Timer limit = clock_.afterFunc(deadline - clock_.now(), [this, generation] {
        post([this, generation] {
            if (!messageWriting_ || writeGeneration_ != generation) return;
            {
                std::lock_guard lock(mu_);
                writeTimedOut_ = true;
            }
            // A frame half written cannot be taken back: the connection ends.
            closeOnIo();
        });
    });
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return writeDone_; });
    const bool timedOut = writeTimedOut_;
    const bool closedByCaller = closedByCaller_;
    const boost::system::error_code ec = writeEc_;
    lock.unlock();
    limit.stop();
    if (!ec) return {};
    if (timedOut) return fail(wrap("Schreiben", ErrDeadlineExceeded));
    if (closedByCaller) return fail("Schreiben: Verbindung geschlossen");
    return fail(errorf("Schreiben: %s", ec.message()));
}

}  // namespace orlo::net::detail
