// One test page connected to the host: the agent's Session that the page
// talks to as the technician's console, the desktop it runs on, and the
// page's test requests. session_host.cpp documents the messages.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent/desktop/desktop.hpp"
#include "host_server.hpp"
#include "protocol/msg.hpp"

namespace orlo {
class Session;
class SyntheticDesktop;
}  // namespace orlo

namespace orlo::e2e {

class DeskAnimator;
class RecordingViewer;

enum class DesktopKind { Synthetic, Real };

struct DesktopChoice {
    DesktopKind kind = DesktopKind::Synthetic;
    // The synthetic desktop's one monitor; 0 x 0 keeps its default size.
    std::int64_t w = 0;
    std::int64_t h = 0;
};

class PageLink final : public SocketHandler, public std::enable_shared_from_this<PageLink> {
public:
    // A new session for the page on `socket`, named after `number`. When the
    // desktop or the session cannot be made, the page is told with an
    // "error" message and every later request is answered with it.
    static std::shared_ptr<PageLink> open(std::shared_ptr<PageSocket> socket, const DesktopChoice& desktop, int number);

    void onMessage(const std::string& text) override;
    // Closing the page's socket ends the session.
    void onClosed() override;

    // Ends the session (if the socket has not) and waits up to `limit` for
    // its connection to close and its tasks to end; closes the desktop.
    // False when the session did not finish in time.
    bool finish(std::chrono::milliseconds limit);

    ~PageLink() override;

private:
    PageLink() = default;

    // The answer to one request (null for none); `text` is the request as
    // it came, for the signalling messages that go to the session unchanged.
    // Bytes put into `binary` follow the answer as one binary message.
    nlohmann::json handleRequest(const std::string& type, const nlohmann::json& req, const std::string& text,
                                 std::string& binary);
    nlohmann::json deskRequest(const std::string& type, const nlohmann::json& req, std::string& binary);
    void sendError(const std::string& text);

    std::shared_ptr<PageSocket> socket_;
    std::shared_ptr<Desktop> desk_;
    std::shared_ptr<SyntheticDesktop> synthetic_;  // set with DesktopKind::Synthetic
    std::shared_ptr<RecordingViewer> viewer_;
    std::shared_ptr<Session> session_;
    std::string startError_;  // why there is no session
    std::unique_ptr<DeskAnimator> animator_;  // while "desk-animate" runs
};

// The device info that every host session reports in its hello.
DeviceInfo testDeviceInfo();

}  // namespace orlo::e2e
