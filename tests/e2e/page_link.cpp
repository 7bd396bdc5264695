#include "page_link.hpp"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/desktop/synthetic_desktop.hpp"
#include "agent/session/session.hpp"
#include "base/log.hpp"
#include "desk_animator.hpp"
#include "files_requests.hpp"
#include "recording_viewer.hpp"

namespace orlo::e2e {
namespace {

using json = nlohmann::json;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::int64_t intField(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::string textField(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DeviceInfo testDeviceInfo() { return {"E2E-PC", "TESTFIRMA\\tester", "Windows 11 Pro 23H2 (Build 22631)", "e2e0000-1"}; }

std::shared_ptr<PageLink> PageLink::open(std::shared_ptr<PageSocket> socket, const DesktopChoice& desktop, int number) {
    std::shared_ptr<PageLink> link(new PageLink());
    link->socket_ = std::move(socket);
    link->viewer_ = std::make_shared<RecordingViewer>();
    if (desktop.kind == DesktopKind::Synthetic) {
        link->synthetic_ = desktop.w > 0 && desktop.h > 0
                               ? std::make_shared<SyntheticDesktop>(std::vector<Monitor>{Monitor{
                                     .Name = "SYNTH1", .W = desktop.w, .H = desktop.h, .Primary = true}})
                               : std::make_shared<SyntheticDesktop>();
        link->desk_ = link->synthetic_;
    } else {
        auto desk = Open();
        if (!desk) {
            link->startError_ = "Bildschirm nicht verfügbar: " + desk.error().message();
            link->sendError(link->startError_);
            return link;
        }
        link->desk_ = *desk;
    }

    // The session outlives the socket by its close; it must not keep it.
    std::weak_ptr<PageSocket> page = link->socket_;
    auto made = NewSession("e2e-" + std::to_string(number), "Testtechniker", {}, link->desk_, testDeviceInfo(), true,
                           [page](const Msg& msg) {
                               if (auto s = page.lock()) s->send(encodeMsg(msg));
                           });
    if (!made) {
        link->startError_ = "WebRTC-Fehler: " + made.error().message();
        link->sendError(link->startError_);
        link->desk_->Close();
        return link;
    }
    link->session_ = *made;
    link->session_->setOnClose([desk = link->desk_, id = link->session_->ID](const std::string& reason) {
        logf("Sitzung %s beendet: %s", id, reason);
        desk->Close();
    });
    link->session_->setViewer(link->viewer_);
    return link;
}

PageLink::~PageLink() {
    animator_.reset();
    if (session_) session_->Close("Testhost beendet");
}

void PageLink::sendError(const std::string& text) { socket_->send(dump(json{{"type", "error"}, {"error", text}})); }

void PageLink::onMessage(const std::string& text) {
    const json req = json::parse(text, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
        sendError("kein JSON-Objekt");
        return;
    }
    const std::string type = textField(req, "type");
    std::string binary;
    json answer = handleRequest(type, req, text, binary);
    if (answer.is_null()) return;
    if (auto id = req.find("id"); id != req.end()) answer["id"] = *id;
    if (!answer.contains("type")) answer["type"] = type;
    if (!binary.empty()) answer["binary"] = binary.size();
    socket_->send(dump(answer));
    // The bytes follow their answer at once, in order on the same socket.
    if (!binary.empty()) socket_->sendBinary(std::move(binary));
}

void PageLink::onClosed() {
    if (session_) session_->Close("Testseite getrennt");
}

bool PageLink::finish(std::chrono::milliseconds limit) {
    if (!session_) return true;
    animator_.reset();
    session_->Close("Testhost beendet");
    const bool done = session_->waitFinished(limit);
    desk_->Close();
    return done;
}

json PageLink::handleRequest(const std::string& type, const json& req, const std::string& text, std::string& binary) {
    if (!session_) return json{{"type", "error"}, {"error", startError_}};

    if (type == msgtype::Offer || type == msgtype::ICE) {
        auto msg = decodeMsg(text);
        if (!msg) return json{{"type", "error"}, {"error", "Nachricht: " + msg.error().message()}};
        if (type == msgtype::Offer) {
            if (auto st = session_->HandleOffer(msg->SDP); !st) {
                logf("Offer: %v", st.error());
                session_->Close("WebRTC-Fehler");
                return json{{"type", "error"}, {"error", "Offer: " + st.error().message()}};
            }
        } else if (auto st = session_->AddICE(msg->Candidate); !st) {
            logf("ICE: %v", st.error());
            return json{{"type", "error"}, {"error", "ICE: " + st.error().message()}};
        }
        return nullptr;  // the session answers through its signal
    }

    if (type == "session") {
        const SessionStatus s = session_->status();
        return json{{"streaming", session_->isStreaming()},
                    {"closed", session_->Done().fired()},
                    {"seq", s.seq},
                    {"acked", s.acked},
                    {"fps", s.fps},
                    {"quality", s.quality},
                    {"sharing", s.sharing},
                    {"clipSync", s.clipSync}};
    }
    if (type == "viewer") {
        json pictures = json::array();
        for (const auto& p : viewer_->pictures()) {
            pictures.push_back({{"w", p.W}, {"h", p.H}, {"r", p.R}, {"g", p.G}, {"b", p.B}, {"a", p.A}});
        }
        return json{{"starts", viewer_->starts()}, {"pictures", pictures}, {"stops", viewer_->stops()}};
    }
    if (type == "viewer-close") return json{{"closed", viewer_->closeByCustomer()}};
    if (json files; fileTestRequest(*session_, *desk_, type, req, files)) return files;
    if (type.starts_with("desk-")) {
        if (!synthetic_) return json{{"type", "error"}, {"error", "nur mit synthetischem Desktop"}};
        return deskRequest(type, req, binary);
    }
    return json{{"type", "error"}, {"error", "unbekannte Anfrage: " + type}};
}

json PageLink::deskRequest(const std::string& type, const json& req, std::string& binary) {
    SyntheticDesktop& desk = *synthetic_;
    if (type == "desk-inputs") {
        json inputs = json::array();
        for (const RecordedInput& r : desk.inputs()) {
            const InputEvent& e = r.Event;
            inputs.push_back({{"t", e.T}, {"x", e.X}, {"y", e.Y}, {"b", e.B}, {"dx", e.DX}, {"dy", e.DY}, {"c", e.C},
                              {"monitor", r.Mon.Index}});
        }
        return json{{"inputs", inputs}, {"typed", desk.typed()}};
    }
    if (type == "desk-change") {
        desk.changeRegion(intField(req, "x"), intField(req, "y"), intField(req, "w"), intField(req, "h"));
        return json::object();
    }
    if (type == "desk-animate") {
        animator_.reset();
        const std::int64_t ms = intField(req, "ms");
        if (ms > 0) {
            const DeskAnimator::Rect r{intField(req, "x"), intField(req, "y"), intField(req, "w"), intField(req, "h")};
            animator_ = std::make_unique<DeskAnimator>(synthetic_, r, std::chrono::milliseconds(ms));
        }
        return json::object();
    }
    if (type == "desk-motion") {
        auto on = req.find("on");
        desk.setMotion(on != req.end() && on->is_boolean() && on->get<bool>());
        return json::object();
    }
    if (type == "desk-monitors") {
        std::vector<Monitor> monitors;
        if (auto it = req.find("monitors"); it != req.end() && it->is_array()) {
            for (const json& m : *it) {
                auto primary = m.find("primary");
                monitors.push_back(Monitor{.Name = textField(m, "name"),
                                           .X = intField(m, "x"),
                                           .Y = intField(m, "y"),
                                           .W = intField(m, "w"),
                                           .H = intField(m, "h"),
                                           .Primary = primary != m.end() && primary->is_boolean() && primary->get<bool>()});
            }
        }
        desk.setMonitors(std::move(monitors));
        return json::object();
    }
    if (type == "desk-copy") {
        desk.simulateUserCopy(textField(req, "text"));
        return json{{"seq", desk.ClipboardSeq()}};
    }
    if (type == "desk-clip") {
        auto text = desk.GetClipboard();
        if (!text) return json{{"type", "error"}, {"error", text.error().message()}};
        return json{{"text", *text}, {"seq", desk.ClipboardSeq()}};
    }
    if (type == "desk-frame") {
        // The shown monitor as the stream captures it, for comparison with
        // what the page drew.
        const Monitor m = session_->currentMonitor();
        Frame f;
        if (auto st = desk.Capture(m, f); !st) return json{{"type", "error"}, {"error", st.error().message()}};
        binary.assign(f.Pix.begin(), f.Pix.end());
        return json{{"w", f.W}, {"h", f.H}, {"monitor", m.Index}};
    }
    return json{{"type", "error"}, {"error", "unbekannte Anfrage: " + type}};
}

}  // namespace orlo::e2e
