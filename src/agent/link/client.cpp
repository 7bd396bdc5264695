#include "agent/link/client.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "agent/link/ws_url.hpp"
#include "base/build_version.hpp"
#include "base/log.hpp"

namespace orlo {

using namespace std::chrono_literals;

const Error ErrUnknownDevice = Error::sentinel("Gerät auf dem Server unbekannt");

namespace {

constexpr Duration firstRetryWait = 2s;
constexpr Duration maxRetryWait = 15s;
// A connection that lasted this long starts the back-off afresh.
constexpr Duration stableConnection = 60s;
// The server pings at least this often; a silent connection is dead.
constexpr Duration readTimeout = 90s;
constexpr Duration writeTimeout = 10s;
// A fresh code is asked for this long before the current one expires.
constexpr Duration codeRefreshLead = 5s;
// Asks for fresh codes are at least this far apart. The expiry is the
// server's time, compared with the PC's: on a PC whose clock runs ahead
// every new code looks expired already, and without this floor the agent
// would ask again at once, for ever, with a code nobody can read out.
constexpr Duration minCodeRefreshInterval = 60s;

// The server's reply to a greeting from a device it no longer knows.
constexpr std::string_view unknownDeviceText = "unbekanntes Gerät";

std::string_view trimTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// Unix seconds as a calendar time, clamped from the epoch to the clock's
// last year, so that whatever the server sends, arithmetic with today's time
// cannot overflow.
WallTime fromUnixSeconds(std::int64_t seconds) {
    constexpr std::int64_t year = 366LL * 24 * 3600;
    const std::int64_t last =
        std::chrono::duration_cast<std::chrono::seconds>(WallTime::duration::max()).count() - year;
    return WallTime(std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, last)));
}

Msg bareHelloQuick() {
    Msg msg;
    msg.Type = msgtype::HelloQuick;
    return msg;
}

}  // namespace

Result<std::shared_ptr<net::WsConnection>> dial(const Context& ctx, const std::string& server, Clock& clock) {
    auto url = wsURL(server, "/ws/agent");
    if (!url) return fail(url.error());
    net::DialOptions options;
    options.userAgent = "OrloSupport/" + std::string(BuildVersion);
    options.clock = &clock;
    auto conn = net::dialWebSocket(ctx, *url, options);
    if (!conn) return fail(conn.error());
    return std::shared_ptr<net::WsConnection>(std::move(*conn));
}

Client::~Client() {
    stopping.fire();
    tasks.wait();
}

Error Client::Run(const Context& ctx) {
    Duration wait = firstRetryWait;
    for (;;) {
        const TimePoint start = clock->now();
        Error err = runOnce(ctx);
        if (auto ended = ctx.err()) return *ended;
        if (is(err, ErrUnknownDevice)) return err;
        if (clock->now() - start > stableConnection) wait = firstRetryWait;

        logf("Verbindung zum Server: %v – neuer Versuch in %s", err, wait);
        if (UI) {
            if (Quick) UI->SetCode("", std::nullopt);
            UI->SetStatus("Keine Verbindung zum Server – neuer Versuch …");
        }
        if (!sleepFor(ctx, wait, *clock)) return ctx.err().value_or(ErrCanceled);
        wait = std::min(wait * 2, maxRetryWait);
    }
}

Error Client::runOnce(const Context& ctx) {
    auto dialed = dialer ? dialer(ctx, Server) : dial(ctx, Server, *clock);
    if (!dialed) return dialed.error();
    const std::shared_ptr<net::WsConnection> conn = std::move(*dialed);

    Timer refresh;
    Registration closeOnCancel;
    struct Cleanup {
        Client& client;
        const std::shared_ptr<net::WsConnection>& conn;
        Timer& refresh;
        Registration& closeOnCancel;
        ~Cleanup() {
            refresh.stop();
            closeOnCancel.withdraw();
            {
                std::lock_guard lock(client.wmu);
                client.ws.reset();
            }
            conn->close();
        }
    } cleanup{*this, conn, refresh, closeOnCancel};

    conn->setReadDeadline(clock->now() + readTimeout);
    // The connection answers the ping itself; a ping is what proves the
    // server alive. The raw pointer keeps the connection from owning itself.
    conn->onPing([this, raw = conn.get()](std::string_view) { raw->setReadDeadline(clock->now() + readTimeout); });
    closeOnCancel = ctx.onCancel([conn] { conn->close(); });

    Msg hello;
    if (Quick) {
        hello.Type = msgtype::HelloQuick;
    } else {
        hello.Type = msgtype::HelloDevice;
        hello.Device = DeviceID;
        hello.Secret = Secret;
    }
    hello.Info = Info;
    hello.Proto = ProtocolVersion;
    {
        // Published only after the greeting: the server takes anything
        // before it (a surviving session's "ice" or "session-end") as a
        // protocol violation.
        std::lock_guard lock(wmu);
        if (auto greeted = conn->writeText(encodeMsg(hello), clock->now() + writeTimeout); !greeted) {
            return greeted.error();
        }
        ws = conn;
    }

    for (;;) {
        auto data = conn->read();
        if (!data) return data.error();
        auto msg = decodeMsg(*data);
        if (!msg) continue;
        if (auto err = dispatch(*msg, refresh)) return *err;
    }
}

std::optional<Error> Client::dispatch(const Msg& msg, Timer& refresh) {
    const std::string& type = msg.Type;
    if (type == msgtype::ICE) {
        if (auto session = sessionByID(msg.Session)) {
            if (auto added = session->AddICE(msg.Candidate); !added) logf("ICE: %v", added.error());
        }
    } else if (type == msgtype::Offer) {
        if (auto session = sessionByID(msg.Session)) {
            if (auto applied = session->HandleOffer(msg.SDP); !applied) {
                logf("Offer: %v", applied.error());
                session->Close("WebRTC-Fehler");
            }
        }
    } else if (type == msgtype::ServerError) {
        logf("Server: %s", msg.Error);
        if (UI) UI->SetStatus(msg.Error);
        if (!Quick && msg.Error == unknownDeviceText) return ErrUnknownDevice;
    } else if (type == msgtype::Reboot) {
        if (!Quick && !rebooting.exchange(true)) {
            if (!tasks.spawn([this, tech = msg.Tech] {
                    reboot(tech);
                    rebooting.store(false);
                })) {
                rebooting.store(false);
            }
        }
    } else if (type == msgtype::HelloOK) {
        if (UI) UI->SetStatus("Verbunden mit dem Fernwartungsserver.");
        logf("Angemeldet als %s (%s)", msg.Device, msg.Name);
        const std::string announced(trimTrailingSlashes(msg.Server));
        const std::string current(trimTrailingSlashes(Server));
        if (!Quick && announced.starts_with("https://") && announced != current) {
            logf("Neue Server-Adresse: %s -> %s", Server, announced);
            Server = announced;
            if (OnServerChange) OnServerChange(Server);
        }
    } else if (type == msgtype::QuickCode) {
        std::optional<WallTime> expires;
        if (msg.Expires != 0) expires = fromUnixSeconds(msg.Expires);
        if (UI) {
            UI->SetCode(msg.Code, expires);
            UI->SetStatus("Bereit. Bitte nennen Sie diesen Code Ihrem Techniker.");
        }
        armCodeRefresh(refresh, msg.Expires);
    } else if (type == msgtype::SessionEnd) {
        if (auto session = sessionByID(msg.Session)) session->Close(msg.Error.empty() ? "Sitzung beendet" : msg.Error);
    } else if (type == msgtype::SessionRequest) {
        startRequest(msg);
    }
    return std::nullopt;
}

// Asks for a fresh code shortly before this one expires, unless a session
// runs: the code is of no use then, and the end of the last session asks for
// one anyway.
void Client::armCodeRefresh(Timer& refresh, std::int64_t expires) {
    refresh.stop();
    Duration wait = Duration::zero();
    if (expires != 0) {
        wait = std::chrono::duration_cast<Duration>(fromUnixSeconds(expires) - codeRefreshLead - clock->wallNow());
        if (wait <= Duration::zero() && !codeSkewLogged.exchange(true)) {
            logf("Code läuft nach der Uhr dieses PCs schon ab (geht sie vor?); neue Codes höchstens alle %s",
                 minCodeRefreshInterval);
        }
    }
    if (const std::int64_t asked = lastCodeAsk.load(); asked != noCodeAsk) {
        const TimePoint earliest = TimePoint(Duration(asked)) + minCodeRefreshInterval;
        wait = std::max(wait, std::chrono::duration_cast<Duration>(earliest - clock->now()));
    }
    refresh = clock->afterFunc(wait, [this] {
        if (sessionCount() != 0) return;
        lastCodeAsk.store(clock->now().time_since_epoch().count());
        // Timer callbacks share the clock's thread; the write may block.
        tasks.spawn([this] { send(bareHelloQuick()); });
    });
}

void Client::send(const Msg& msg) {
    const std::string data = encodeMsg(msg);
    std::lock_guard lock(wmu);
    if (!ws) return;
    if (!ws->writeText(data, clock->now() + writeTimeout)) ws->close();
}

}  // namespace orlo
