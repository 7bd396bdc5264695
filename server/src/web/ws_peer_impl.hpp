// The WebSocket peer over a plain or TLS stream; included by the HTTP server
// only, which hands upgraded streams to it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/log.hpp"
#include "hub/ws_peer.hpp"

namespace orlo::server {

struct WsLimits {
    std::chrono::steady_clock::duration pingInterval = std::chrono::seconds(30);
    std::size_t maxMessage = 256 * 1024;
    // A client that reads this far behind is dropped; the small limit holds
    // until a hub raises it.
    std::size_t maxQueuedBytes = 8 * 1024 * 1024;
    std::size_t smallQueuedBytes = 256 * 1024;
    std::chrono::steady_clock::duration greetingTime = std::chrono::seconds(10);
    std::chrono::steady_clock::duration closeWait = std::chrono::seconds(5);
};

// A connection the server can drop at once when it stops.
class Abortable {
public:
    virtual ~Abortable() = default;
    virtual void abort() = 0;
};

template <class Stream>
class WsPeerImpl final : public WsPeer, public Abortable, public std::enable_shared_from_this<WsPeerImpl<Stream>> {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Attach = std::function<WsHandlers(std::shared_ptr<WsPeer>)>;

    // `slot` counts the connection against the server's caps while it lives.
    WsPeerImpl(std::uint64_t id, std::string remote, Stream&& stream, WsLimits limits, std::shared_ptr<void> slot)
        : WsPeer(id, std::move(remote)),
          slot_(std::move(slot)),
          ws_(std::move(stream)),
          limits_(limits),
          pingTimer_(ws_.get_executor()),
          closeTimer_(ws_.get_executor()),
          greetTimer_(ws_.get_executor()),
          queueLimit_(limits_.smallQueuedBytes) {}

    // Completes the upgrade; on success `attach` gives the handlers and the
    // peer starts reading and pinging.
    void accept(std::shared_ptr<Request> req, Attach attach) {
        namespace websocket = boost::beast::websocket;
        boost::beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(15);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(limits_.maxMessage);
        auto self = this->shared_from_this();
        ws_.async_accept(*req, [self, req, attach = std::move(attach)](boost::system::error_code ec) {
            if (ec) {
                self->abort();
                return;
            }
            self->handlers_ = attach(self);
            self->lastHeard_ = std::chrono::steady_clock::now();
            self->ws_.control_callback([weak = std::weak_ptr<WsPeerImpl>(self)](auto kind, auto) {
                auto me = weak.lock();
                if (me && kind == boost::beast::websocket::frame_type::pong) {
                    me->lastHeard_ = std::chrono::steady_clock::now();
                }
            });
            self->read();
            self->armPing();
            self->armGreeting();
        });
    }

    void greeted(QueueLimit limit) override {
        greetTimer_.cancel();
        greeted_ = true;
        queueLimit_ = limit == QueueLimit::Large ? limits_.maxQueuedBytes : limits_.smallQueuedBytes;
    }

    void send(std::string text) override {
        if (closing_ || ended_) return;
        enqueue(Out{Out::Text, std::move(text)});
    }

    void close(CloseWhy why) override {
        if (closing_ || ended_) return;
        closing_ = true;
        namespace websocket = boost::beast::websocket;
        switch (why) {
            case CloseWhy::Normal: closeReason_ = websocket::close_code::normal; break;
            case CloseWhy::Violation: closeReason_ = websocket::close_reason(websocket::close_code::policy_error, "Protokollfehler"); break;
            case CloseWhy::Replaced: closeReason_ = websocket::close_reason(websocket::close_code::policy_error, "ersetzt"); break;
            case CloseWhy::Shutdown: closeReason_ = websocket::close_code::going_away; break;
            case CloseWhy::NoGreeting: closeReason_ = websocket::close_reason(websocket::close_code::policy_error, "keine Begrüßung"); break;
        }
        queue_.push_back(Out{Out::Close, {}});
        pump();
    }

    // Closes the socket at once; pending operations end with an error.
    void abort() override {
        boost::system::error_code ignored;
        pingTimer_.cancel();
        closeTimer_.cancel();
        greetTimer_.cancel();
        boost::beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    struct Out {
        enum Kind { Text, Ping, Close } kind;
        std::string data;
    };

    void enqueue(Out out) {
        queuedBytes_ += out.data.size();
        queue_.push_back(std::move(out));
        if (queuedBytes_ > queueLimit_) {
            abort();
            return;
        }
        pump();
    }

    void pump() {
        if (writing_ || queue_.empty() || ended_) return;
        writing_ = true;
        auto self = this->shared_from_this();
        Out& out = queue_.front();
        auto done = [self](boost::system::error_code ec, std::size_t = 0) { self->written(ec); };
        switch (out.kind) {
            case Out::Text:
                ws_.text(true);
                ws_.async_write(boost::asio::buffer(out.data), done);
                break;
            case Out::Ping:
                ws_.async_ping({}, [done](boost::system::error_code ec) { done(ec); });
                break;
            case Out::Close:
                ws_.async_close(closeReason_, [done](boost::system::error_code ec) { done(ec); });
                closeTimer_.expires_after(limits_.closeWait);
                closeTimer_.async_wait([self](boost::system::error_code ec) {
                    if (!ec) self->abort();
                });
                break;
        }
    }

    void written(boost::system::error_code ec) {
        writing_ = false;
        if (ec) {
            abort();
            return;
        }
        queuedBytes_ -= queue_.front().data.size();
        queue_.pop_front();
        pump();
    }

    void read() {
        auto self = this->shared_from_this();
        ws_.async_read(buffer_, [self](boost::system::error_code ec, std::size_t) {
            if (ec) {
                self->end();
                return;
            }
            self->lastHeard_ = std::chrono::steady_clock::now();
            std::string message = boost::beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            // After the server decided to close, what still arrives is dropped.
            if (!self->closing_ && self->handlers_.onMessage) self->handlers_.onMessage(message);
            if (!self->ended_) self->read();
        });
    }

    void armPing() {
        pingTimer_.expires_after(limits_.pingInterval);
        pingTimer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (ec || self->ended_) return;
            if (std::chrono::steady_clock::now() - self->lastHeard_ > 3 * self->limits_.pingInterval) {
                self->abort();
                return;
            }
            if (!self->closing_) self->enqueue(Out{Out::Ping, {}});
            self->armPing();
        });
    }

    void armGreeting() {
        if (greeted_) return;
        greetTimer_.expires_after(limits_.greetingTime);
        greetTimer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (ec || self->greeted_ || self->ended_ || self->closing_) return;
            logf("Verbindung von %s ohne Begrüßung nach %v getrennt", self->remote(), self->limits_.greetingTime);
            self->close(CloseWhy::NoGreeting);
        });
    }

    // The read loop has ended: the connection is gone.
    void end() {
        if (ended_) return;
        ended_ = true;
        abort();
        // Moved out first: the handler may drop the last reference to us.
        auto handlers = std::move(handlers_);
        handlers_ = {};
        if (handlers.onClosed) handlers.onClosed();
    }

    std::shared_ptr<void> slot_;
    boost::beast::websocket::stream<Stream> ws_;
    WsLimits limits_;
    boost::asio::steady_timer pingTimer_;
    boost::asio::steady_timer closeTimer_;
    boost::asio::steady_timer greetTimer_;
    std::size_t queueLimit_;
    bool greeted_ = false;
    boost::beast::flat_buffer buffer_;
    WsHandlers handlers_;
    std::deque<Out> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool ended_ = false;
    boost::beast::websocket::close_reason closeReason_;
    std::chrono::steady_clock::time_point lastHeard_{};
};

}  // namespace orlo::server
