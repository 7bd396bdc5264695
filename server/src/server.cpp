#include "server.hpp"

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <openssl/ssl.h>

#include "base/build_version.hpp"
#include "base/log.hpp"
#include "config/data_folder.hpp"
#include "hub/hub.hpp"
#include "state/redis/redis_bus.hpp"
#include "state/redis/redis_shared_state.hpp"
#include "web/http_routes.hpp"
#include "web/http_server.hpp"

namespace orlo::server {

namespace net = boost::asio;

namespace {

// TLS 1.2 with forward-secret AEAD suites only (TLS 1.3 has nothing else),
// and no renegotiation.
constexpr const char* tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

Status loadCertificate(net::ssl::context& ctx, const ServerConfig& cfg) {
    boost::system::error_code ec;
    ctx.use_certificate_chain_file(cfg.tlsCert, ec);
    if (ec) return fail(format("TLS-Zertifikat %s: %s", cfg.tlsCert, ec.message()));
    ctx.use_private_key_file(cfg.tlsKey, net::ssl::context::pem, ec);
    if (ec) return fail(format("TLS-Schlüssel %s: %s", cfg.tlsKey, ec.message()));
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
        return fail(format("TLS-Schlüssel %s passt nicht zum Zertifikat %s", cfg.tlsKey, cfg.tlsCert));
    }
    return {};
}

Result<std::unique_ptr<net::ssl::context>> tlsContext(const ServerConfig& cfg) {
    auto ctx = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    if (SSL_CTX_set_cipher_list(native, tls12Ciphers) != 1) return fail("TLS: keine Verschlüsselung verfügbar");
    if (auto st = loadCertificate(*ctx, cfg); !st) return fail(st.error());
    return ctx;
}

}  // namespace

// Members are declared so that they go away in a safe order: the thread
// first, then the listener, routes and hubs, the helper threads, the I/O
// context with whatever its pending handlers hold, and the stores last.
struct Server::Impl {
    Impl(ServerConfig c, Clock& clk) : cfg(std::move(c)), clock(clk) {}

    ServerConfig cfg;
    Clock& clock;
    std::unique_ptr<Db> db;
    std::unique_ptr<Services> services;
    std::unique_ptr<net::ssl::context> tls;
    net::io_context ioc{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    // Password hashing is slow on purpose; it runs here, one at a time.
    net::thread_pool workers{1};
    std::unique_ptr<Hub> hub;
    // Looks for unanswered session requests now and then.
    net::steady_timer expirySweep{ioc};
    // Closes consoles whose login ended or whose account changed.
    net::steady_timer signInSweep{ioc};
    // Renews this node's presence in Redis.
    net::steady_timer presenceRenewal{ioc};
    // Hands out the support codes that waited for Redis, and writes the
    // audit updates that waited for the database.
    net::steady_timer retrySweep{ioc};
    std::unique_ptr<Routes> routes;
    std::unique_ptr<HttpServer> http;
    std::thread thread;
    bool running = false;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// Runs `work` every `period` on the I/O thread until the timer is cancelled.
void every(net::steady_timer& timer, Duration period, std::function<void()> work) {
    timer.expires_after(period);
    timer.async_wait([&timer, period, work = std::move(work)](boost::system::error_code ec) mutable {
        if (ec) return;
        work();
        every(timer, period, std::move(work));
    });
}

}  // namespace

Result<std::unique_ptr<Server>> Server::create(ServerConfig cfg, Clock& clock) {
    auto impl = std::make_unique<Impl>(std::move(cfg), clock);
    auto db = openDataFolder(impl->cfg, impl->cfg.dbBusyWait);
    if (!db) return fail(db.error());
    impl->db = std::move(*db);
    auto shared = makeSharedState(impl->cfg, clock);
    if (!shared) return fail(shared.error());
    impl->services = std::make_unique<Services>(impl->cfg, *impl->db, clock, std::move(*shared));
    // Sessions a killed or crashed process left open ended with it; those of
    // other nodes still running are theirs.
    NodeBus& bus = *impl->services->shared->bus;
    const auto running = bus.otherLiveNodes();
    bus.heartbeat();
    if (!running) return fail("Redis: laufende Knoten nicht lesbar");
    if (auto closed = impl->services->audit.endOpenSessions(restartedReason, *running); !closed) {
        return fail(closed.error());
    } else if (*closed > 0) {
        logf("Audit: %d offene Sitzungen geschlossen (%s)", *closed, restartedReason);
    }
    if (impl->cfg.tls()) {
        auto tls = tlsContext(impl->cfg);
        if (!tls) return fail(tls.error());
        impl->tls = std::move(*tls);
    }
    Impl& i = *impl;
    i.hub = std::make_unique<Hub>(*i.services);
    i.routes = std::make_unique<Routes>(*i.services, *i.hub, i.ioc.get_executor(),
                                        [&i](std::function<void()> fn) { net::post(i.workers, std::move(fn)); });
    i.http = std::make_unique<HttpServer>(i.ioc, i.tls.get(), *i.routes, HttpLimits{.pingInterval = i.cfg.pingInterval,
                                              .greetingTime = i.cfg.greetingTime,
                                              .caps = {.total = i.cfg.maxConnections,
                                                       .perAddress = i.cfg.perAddressCap()}});
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { stop(); }

Result<std::uint16_t> Server::start() {
    Impl& i = *impl_;
    auto port = i.http->listen(i.cfg.listenHost, i.cfg.port);
    if (!port) return port;
    i.work.emplace(i.ioc.get_executor());
    // A quarter of the expiry time, so requests end soon after it passes.
    every(i.expirySweep,
          std::clamp<Duration>(i.cfg.requestExpiry / 4, std::chrono::milliseconds(50), std::chrono::seconds(5)),
          [&i] { i.hub->expireRequests(); });
    every(i.signInSweep, i.cfg.signInCheck, [&i] { i.hub->closeSignedOutConsoles(); });
    every(i.retrySweep, std::chrono::milliseconds(500), [&i] { i.hub->retryWaiting(); });
    SharedState& shared = *i.services->shared;
    if (shared.redisBus) {
        every(i.presenceRenewal, i.cfg.presenceTtl / 3, [&i] { i.hub->renewPresence(); });
        shared.redisBus->listen([&i](Result<std::string> text) {
            net::post(i.ioc, [&i, text = std::move(text)] { i.hub->nodeMessage(text); });
        });
    }
    i.thread = std::thread([&i] { i.ioc.run(); });
    i.running = true;

    const bool v6 = i.cfg.listenHost.find(':') != std::string::npos;
    logf("Orlo-Server %s lauscht auf %s://%s%s%s:%d", BuildVersion, i.cfg.tls() ? "https" : "http", v6 ? "[" : "",
         i.cfg.listenHost, v6 ? "]" : "", *port);
    logf("Datenordner: %s", i.cfg.dataDir.string());
    logf("Datenbank: %s", i.cfg.databaseText());
    if (i.cfg.redis) logf("Knoten %s, gemeinsamer Zustand in Redis %s", shared.node, i.cfg.redis->text());
    logf("Konsole: %s", i.cfg.consoleDir.string());
    logf("Agent-Dateien: %s%s", i.cfg.release().string(),
         i.services->release.hasExecutable() ? "" : " (noch kein OrloSupport.exe)");
    if (!i.cfg.publicUrl.empty()) logf("Öffentliche Adresse: %s", i.cfg.publicUrl);
    logf("ICE-Server: %d", i.cfg.iceServers.size());
    logf("Support-Codes gültig für %v", i.cfg.codeValidity);
    logf("Verbindungen: höchstens %d, je Adresse %d (0: unbegrenzt)", i.cfg.maxConnections, i.cfg.perAddressCap());
    if (i.cfg.quickNoConsent) {
        logf("Schnellhilfe: Sitzungen starten OHNE Zustimmung des Kunden (--quick-no-consent)");
    } else {
        logf("Schnellhilfe: Sitzungen starten erst nach Zustimmung des Kunden");
    }
    return port;
}

void Server::stop() {
    Impl& i = *impl_;
    if (!i.running) return;
    // Still marked running, so this waits for the I/O thread to do it.
    onIoThread([&i] {
        i.expirySweep.cancel();
        i.signInSweep.cancel();
        i.presenceRenewal.cancel();
        i.retrySweep.cancel();
        i.hub->shutdown();
        i.http->stop();
        i.services->shared->bus->leave();
    });
    if (i.services->shared->redisBus) i.services->shared->redisBus->stop();
    i.running = false;
    i.work.reset();
    i.ioc.stop();
    i.thread.join();
    i.workers.join();
    logf("Server beendet");
}

Status Server::reloadTls() {
    Impl& i = *impl_;
    if (!i.tls) return fail("TLS ist nicht eingeschaltet");
    // Checked on a context of its own first: a bad file leaves the live
    // certificate alone.
    net::ssl::context trial(net::ssl::context::tls_server);
    if (auto st = loadCertificate(trial, i.cfg); !st) return st;
    // New handshakes take the new certificate; open connections keep theirs.
    Status loaded;
    onIoThread([&] { loaded = loadCertificate(*i.tls, i.cfg); });
    if (loaded) logf("TLS-Zertifikat neu geladen: %s", i.cfg.tlsCert);
    return loaded;
}

const ServerConfig& Server::config() const { return impl_->cfg; }

Services& Server::services() { return *impl_->services; }

void Server::onIoThread(const std::function<void()>& fn) {
    Impl& i = *impl_;
    if (!i.running) {
        fn();
        return;
    }
    std::promise<void> done;
    net::post(i.ioc, [&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace orlo::server
