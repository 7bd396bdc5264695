// A whole server on a loopback port the system picks, with its own data,
// console and release folders, and helpers to play technicians and agents.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "server.hpp"
#include "store/tokens.hpp"
#include "support/temp_dir.hpp"
#include "test_client.hpp"

namespace orlo::server::test {

using json = nlohmann::json;

inline constexpr const char* fakeExe = "MZ\x90 not really a program, but bytes to hand out";
inline constexpr const char* fakeVersion = "abc1234-9";

class ServerRig {
public:
    explicit ServerRig(const std::function<void(ServerConfig&)>& tweak = {}, Clock& clock = systemClock()) {
        ServerConfig cfg;
        cfg.port = 0;
        cfg.dataDir = dir.path() / "data";
        cfg.consoleDir = dir.path() / "console";
        cfg.releaseDir = dir.path() / "release";
        cfg.passwordCost = PasswordCost::minimal();
        write(cfg.consoleDir / "index.html", "<!DOCTYPE html><title>Konsole</title>");
        write(cfg.consoleDir / "js" / "app.js", "export const x = 1;\n");
        write(cfg.releaseDir / "OrloSupport.exe", fakeExe);
        write(cfg.releaseDir / "version", std::string(fakeVersion) + "\n");
        if (tweak) tweak(cfg);
        auto made = Server::create(cfg, clock);
        if (!made) throw std::runtime_error(made.error().message());
        server = std::move(*made);
        auto started = server->start();
        if (!started) throw std::runtime_error(started.error().message());
        port = *started;
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    void addTech(const std::string& name, const std::string& password) {
        server->onIoThread([&] {
            auto st = server->services().accounts.add(name, password, PasswordCost::minimal());
            EXPECT_TRUE(st) << st.error().message();
        });
    }

    // A new installation token, made on the server's I/O thread.
    std::string makeToken(TokenLimits limits = {}) {
        std::string token;
        server->onIoThread([&] {
            auto made = server->services().tokens.create("anna", limits);
            EXPECT_TRUE(made);
            if (made) token = made->token;
        });
        return token;
    }

    HttpResult postLogin(const std::string& name, const std::string& password, Headers extra = {}) {
        Headers h{{"Content-Type", "application/json"}};
        h.insert(h.end(), extra.begin(), extra.end());
        return httpRequest(port, "POST", "/api/login", h, json{{"name", name}, {"password", password}}.dump());
    }

    // "orlo_session=…" of a successful login.
    std::string login(const std::string& name, const std::string& password) {
        auto res = postLogin(name, password);
        EXPECT_EQ(res.status, 200u) << res.body;
        const std::string cookie = res.header("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }

    Headers consoleHeaders(const std::string& cookie) const { return {{"Origin", base()}, {"Cookie", cookie}}; }

    // A logged-in console of technician `name` past its "hello"; the
    // technician is made on first use.
    std::unique_ptr<TestWs> console(const std::string& name) {
        if (techs.insert(name).second) addTech(name, "passwort-" + name);
        auto ws = TestWs::open(port, "/ws/console", consoleHeaders(login(name, "passwort-" + name)));
        EXPECT_TRUE(ws);
        if (!ws) return nullptr;
        auto hello = ws->nextOfType("hello");
        EXPECT_TRUE(hello);
        return ws;
    }

    std::unique_ptr<TestWs> agent() {
        auto ws = TestWs::open(port, "/ws/agent");
        EXPECT_TRUE(ws);
        return ws;
    }

    // Greets as a quick-mode agent and gives the support code.
    static std::string greetQuick(TestWs& agent, const std::string& hostname = "PC-7") {
        agent.sendJson(json{{"type", "hello-quick"},
                            {"info", {{"hostname", hostname}, {"user", "FIRMA\\anna"}, {"os", "Windows 11"}, {"version", "abc1234-5"}}},
                            {"proto", 1}});
        auto code = agent.nextOfType("quick-code");
        EXPECT_TRUE(code);
        return code ? code->value("code", "") : "";
    }

    // Asks the console for something and gives the reply carrying `id`.
    static json request(TestWs& console, json message, const json& id) {
        message["id"] = id;
        console.sendJson(message);
        for (;;) {
            auto reply = console.nextJson();
            if (!reply) return json();
            if (reply->is_object() && reply->contains("id") && (*reply)["id"] == id) return *reply;
        }
    }

    orlo::test::TempDir dir;
    std::set<std::string> techs;  // made by console()
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;
};

}  // namespace orlo::server::test
