#include "agent/link/enroll.hpp"

#include <chrono>

#include "base/format.hpp"

namespace orlo {

using namespace std::chrono_literals;

namespace {

// The server answers an enrolment within this time.
constexpr Duration replyTimeout = 20s;
constexpr Duration writeTimeout = 10s;

}  // namespace

Result<Enrollment> Enroll(const Context& ctx, const std::string& server, const std::string& token,
                          const std::string& hostname, const std::string& user, const std::string& os,
                          const std::string& version) {
    Clock& clock = systemClock();
    const DialFunc dialer = [&clock](const Context& c, const std::string& s) { return dial(c, s, clock); };
    return enroll(ctx, dialer, clock, server, token, DeviceInfo{hostname, user, os, version});
}

Result<Enrollment> enroll(const Context& ctx, const DialFunc& dialer, Clock& clock, const std::string& server,
                          const std::string& token, const DeviceInfo& info) {
    auto dialed = dialer(ctx, server);
    if (!dialed) return fail(errorf("Server nicht erreichbar: %w", dialed.error()));
    const std::shared_ptr<net::WsConnection> conn = std::move(*dialed);
    struct CloseOnExit {
        net::WsConnection& conn;
        ~CloseOnExit() { conn.close(); }
    } closeOnExit{*conn};

    Msg request;
    request.Type = msgtype::Enroll;
    request.Token = token;
    request.Info = info;
    request.Proto = ProtocolVersion;
    if (auto written = conn->writeText(encodeMsg(request), clock.now() + writeTimeout); !written) {
        return fail(written.error());
    }

    conn->setReadDeadline(clock.now() + replyTimeout);
    auto data = conn->read();
    if (!data) return fail(data.error());
    auto reply = decodeMsg(*data);
    if (!reply) return fail(reply.error());
    if (reply->Type != msgtype::Enrolled) return fail(reply->Error);
    return Enrollment{reply->Device, reply->Secret};
}

}  // namespace orlo
