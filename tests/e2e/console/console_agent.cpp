// console_agent: the agent's real Client (quick mode, or an enrolled device)
// on a synthetic desktop, for the console's end-to-end test against the real
// orlo-server. It is the native agent without its terminal: what the
// customer would see, and what reaches the desktop, are reported as JSON
// lines on standard output, and the test steers it by lines on standard
// input.
//
//   console_agent --server=URL [--consent=yes|no] [--hostname=NAME]
//                 [--enroll=TOKEN | --device=ID --secret=SECRET]
//
// Without --enroll/--device it runs in quick mode. With --enroll it enrols
// with the token first and then runs as that device.
//
// Events (one object per line, key "ev"):
//   code {code}              the support code shown
//   status {text}            a status line
//   consent {tech, answer}   the customer was asked
//   sessions {techs}         the technicians connected now
//   notice {text}
//   share-start {tech}, share-frame {w, h, r, g, b}, share-stop
//                            the share viewer (r, g, b: mean colour)
//   reboot {delay, comment}  the restart the agent would make
//   enrolled {device, secret}
//   inputs {inputs: [{t, x, y, b, dx, dy, c}], typed: [text]}
//   clip {text}
//   files {paths}            the file list on the clipboard
//   ended {error}            Run returned
// Commands: "inputs", "clip", "files", "copy TEXT" (the customer copies a
// text), "copy-file PATH" (the customer copies a file),
// "close-share" (the customer closes the share viewer), "end-all" (the
// customer ends the sessions); the end of standard input ends the agent.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/link/client.hpp"
#include "agent/desktop/synthetic_desktop.hpp"
#include "agent/link/enroll.hpp"
#include "agent/ui.hpp"
#include "base/context.hpp"
#include "base/log.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::mutex outMu;

void emit(json event) {
    std::lock_guard lock(outMu);
    std::cout << event.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

class ReportingUI final : public orlo::UI {
public:
    explicit ReportingUI(bool consent) : consent_(consent) {}

    bool AskConsent(const std::string& tech, orlo::Duration) override {
        emit({{"ev", "consent"}, {"tech", tech}, {"answer", consent_}});
        return consent_;
    }
    void Notify(const std::string& text) override { emit({{"ev", "notice"}, {"text", text}}); }
    void SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) override {
        {
            std::lock_guard lock(mu_);
            endAll_ = std::move(endAll);
        }
        emit({{"ev", "sessions"}, {"techs", techs}});
    }
    void SetCode(const std::string& code, std::optional<orlo::WallTime>) override {
        if (!code.empty()) emit({{"ev", "code"}, {"code", code}});
    }
    void SetStatus(const std::string& text) override { emit({{"ev", "status"}, {"text", text}}); }
    void ShareFrame(const orlo::RGBAImage& image) override {
        const std::size_t pixels = static_cast<std::size_t>(image.W) * static_cast<std::size_t>(image.H);
        if (pixels == 0 || image.Pix.size() < 4 * pixels) return;
        double sum[3] = {};
        for (std::size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c) sum[c] += image.Pix[4 * i + c];
        }
        const double n = static_cast<double>(pixels);
        emit({{"ev", "share-frame"}, {"w", image.W}, {"h", image.H}, {"r", sum[0] / n}, {"g", sum[1] / n}, {"b", sum[2] / n}});
    }
    void ShareStart(const std::string& tech, std::function<void()> onClosed) override {
        {
            std::lock_guard lock(mu_);
            onClosed_ = std::move(onClosed);
        }
        emit({{"ev", "share-start"}, {"tech", tech}});
    }
    void ShareStop() override { emit({{"ev", "share-stop"}}); }

    // The customer closes the viewer window.
    void closeShare() { take(onClosed_)(); }
    // The customer ends every session, as with the window's button.
    void endAll() { take(endAll_)(); }

private:
    // The callback, to be called outside the lock; a no-op when none is set.
    std::function<void()> take(std::function<void()>& slot) {
        std::lock_guard lock(mu_);
        std::function<void()> fn = std::move(slot);
        slot = nullptr;
        return fn ? fn : [] {};
    }

    bool consent_;
    std::mutex mu_;
    std::function<void()> onClosed_;
    std::function<void()> endAll_;
};

// Hands every session a synthetic desktop and keeps the latest for reports.
class Desktops {
public:
    orlo::Result<std::shared_ptr<orlo::Desktop>> open() {
        auto desk = std::make_shared<orlo::SyntheticDesktop>();
        std::lock_guard lock(mu_);
        latest_ = desk;
        return std::shared_ptr<orlo::Desktop>(desk);
    }
    std::shared_ptr<orlo::SyntheticDesktop> latest() {
        std::lock_guard lock(mu_);
        return latest_;
    }

private:
    std::mutex mu_;
    std::shared_ptr<orlo::SyntheticDesktop> latest_;
};

void reportInputs(const std::shared_ptr<orlo::SyntheticDesktop>& desk) {
    json inputs = json::array();
    json typed = json::array();
    if (desk) {
        for (const auto& r : desk->inputs()) {
            const auto& e = r.Event;
            inputs.push_back({{"t", e.T}, {"x", e.X}, {"y", e.Y}, {"b", e.B}, {"dx", e.DX}, {"dy", e.DY}, {"c", e.C}});
        }
        for (const auto& t : desk->typed()) typed.push_back(t);
    }
    emit({{"ev", "inputs"}, {"inputs", inputs}, {"typed", typed}});
}

std::string option(int argc, char** argv, std::string_view name) {
    const std::string prefix = "--" + std::string(name) + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(prefix)) return std::string(arg.substr(prefix.size()));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string server = option(argc, argv, "server");
    if (server.empty()) {
        std::fputs("Aufruf: console_agent --server=URL [--consent=yes|no] [--hostname=NAME] "
                   "[--enroll=TOKEN | --device=ID --secret=SECRET]\n",
                   stderr);
        return 2;
    }
    const std::string hostname = option(argc, argv, "hostname");
    const orlo::DeviceInfo info{hostname.empty() ? "E2E-KUNDE" : hostname, "TESTFIRMA\\kunde",
                                "Windows 11 Pro 23H2 (Build 22631)", "e2e0000-1"};
    auto ui = std::make_shared<ReportingUI>(option(argc, argv, "consent") != "no");
    Desktops desktops;

    auto client = std::make_shared<orlo::Client>();
    client->Server = server;
    client->Info = info;
    client->UI = ui;
    client->NewDesktop = [&desktops] { return desktops.open(); };
    client->rebootSystem = [](orlo::Duration delay, const std::string& comment) -> orlo::Status {
        emit({{"ev", "reboot"}, {"delay", std::chrono::duration_cast<std::chrono::seconds>(delay).count()}, {"comment", comment}});
        return {};
    };
    client->DeviceID = option(argc, argv, "device");
    client->Secret = option(argc, argv, "secret");
    if (const std::string token = option(argc, argv, "enroll"); !token.empty()) {
        auto ctx = orlo::Context::background().withTimeout(30s);
        auto made = orlo::Enroll(ctx, server, token, info.Hostname, info.User, info.OS, info.Version);
        if (!made) {
            emit({{"ev", "ended"}, {"error", made.error().message()}});
            return 1;
        }
        client->DeviceID = made->DeviceID;
        client->Secret = made->Secret;
        emit({{"ev", "enrolled"}, {"device", made->DeviceID}, {"secret", made->Secret}});
    }
    client->Quick = client->DeviceID.empty();

    const orlo::Context running = orlo::Context::background().withCancel();
    std::thread connection([client, running] {
        const orlo::Error err = client->Run(running);
        emit({{"ev", "ended"}, {"error", err.message()}});
    });

    for (std::string line; std::getline(std::cin, line);) {
        // Echoed, so that a failed run's output shows what the test asked.
        std::fprintf(stderr, "cmd %s\n", line.c_str());
        if (line == "inputs") {
            reportInputs(desktops.latest());
        } else if (line == "clip") {
            auto desk = desktops.latest();
            auto text = desk ? desk->GetClipboard() : orlo::Result<std::string>(std::string());
            emit({{"ev", "clip"}, {"text", text ? *text : text.error().message()}});
        } else if (line == "files") {
            auto desk = desktops.latest();
            auto files = desk ? desk->ClipboardFiles() : orlo::Result<std::vector<std::string>>();
            emit({{"ev", "files"}, {"paths", files ? *files : std::vector<std::string>{}}});
        } else if (line.starts_with("copy-file ")) {
            if (auto desk = desktops.latest()) desk->simulateUserCopyFiles({line.substr(10)});
        } else if (line.starts_with("copy ")) {
            if (auto desk = desktops.latest()) desk->simulateUserCopy(line.substr(5));
        } else if (line == "close-share") {
            ui->closeShare();
        } else if (line == "end-all") {
            ui->endAll();
        }
    }
    running.cancel();
    connection.join();
    client->endAll("Agent beendet");
    client->waitForTasks();
    return 0;
}
