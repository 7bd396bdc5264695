// Failed logins against a server on loopback: they lock the guessing client
// but never the technician, behind a proxy as without one, and password
// checks of different people do not refuse each other.
#include <gtest/gtest.h>

#include <thread>

#include "base/fake_clock.hpp"
#include "server_rig.hpp"

namespace orlo::server {
namespace {

using test::Headers;
using test::json;
using test::ServerRig;
using namespace std::chrono_literals;

Headers from(const std::string& client) { return {{"X-Forwarded-For", client}}; }

TEST(LoginLockout, GuessingLocksTheGuesserAndOnlySlowsTheName) {
    FakeClock clock;
    ServerRig rig([](ServerConfig& c) { c.trustedProxies = {"127.0.0.1"}; }, clock);
    rig.addTech("anna", "richtig-geheim");
    rig.addTech("bernd", "auch-geheim");
    const std::string guesser = "203.0.113.9";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rig.postLogin("anna", "geraten-" + std::to_string(i), from(guesser)).status, 401u) << i;
    }
    struct Case {
        const char* name;
        std::string client;
        const char* password;
        unsigned want;
    } cases[] = {
        // The guesser is locked out, for that name and every other.
        {"anna", guesser, "richtig-geheim", 429},
        {"bernd", guesser, "auch-geheim", 429},
        // Other clients behind the same proxy are not.
        {"bernd", "198.51.100.8", "auch-geheim", 200},
        // anna herself waits only for the name's short delay.
        {"anna", "198.51.100.7", "richtig-geheim", 429},
    };
    for (const Case& c : cases) {
        auto res = rig.postLogin(c.name, c.password, from(c.client));
        EXPECT_EQ(res.status, c.want) << c.name << " from " << c.client;
    }
    auto guesserAgain = rig.postLogin("anna", "richtig-geheim", from(guesser));
    EXPECT_GT(std::stoi(guesserAgain.header("Retry-After")), 800);
    auto annaWaits = rig.postLogin("anna", "richtig-geheim", from("198.51.100.7"));
    EXPECT_EQ(annaWaits.header("Retry-After"), "1");
    clock.advance(1s);
    EXPECT_EQ(rig.postLogin("anna", "richtig-geheim", from("198.51.100.7")).status, 200u);
}

TEST(LoginLockout, ForwardedForCountsOnlyFromTrustedProxies) {
    ServerRig rig;  // trusts no proxy
    rig.addTech("bernd", "auch-geheim");
    for (int i = 0; i < 5; ++i) {
        const std::string forged = "198.51.100." + std::to_string(i);
        EXPECT_EQ(rig.postLogin("anna", "geraten", from(forged)).status, 401u) << i;
    }
    // All five came from 127.0.0.1, which is locked now whatever it claims.
    EXPECT_EQ(rig.postLogin("bernd", "auch-geheim", from("198.51.100.99")).status, 429u);
}

// Logins at the same moment, from 127.0.0.1 or, through it as a proxy, from
// clients of their own: each gets its own answer, or 503 once too many
// checks wait.
std::vector<unsigned> loginAtOnce(ServerRig& rig, int count, bool ownClients) {
    std::vector<unsigned> statuses(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            const Headers headers = ownClients ? from("198.51.100." + std::to_string(i)) : Headers{};
            auto res = rig.postLogin("tech" + std::to_string(i), "falsch-geraten", headers);
            statuses[i] = res.status;
            if (res.status == 503) {
                EXPECT_EQ(res.header("Retry-After"), "2");
            }
        });
    }
    for (auto& t : threads) t.join();
    return statuses;
}

TEST(LoginLockout, SimultaneousLoginsOfDifferentNamesAreAllChecked) {
    // Unknown names are checked against a hash of the real cost, which keeps
    // the checks running long enough to overlap.
    ServerRig rig([](ServerConfig& c) { c.passwordCost = PasswordCost::interactive(); });
    for (unsigned status : loginAtOnce(rig, 4, false)) EXPECT_EQ(status, 401u);
}

TEST(LoginLockout, WaitingPasswordChecksAreCapped) {
    ServerRig rig([](ServerConfig& c) {
        c.passwordCost = PasswordCost::interactive();
        c.maxPendingLogins = 1;
        c.trustedProxies = {"127.0.0.1"};  // so that no address collects five failures
    });
    const auto statuses = loginAtOnce(rig, 8, true);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401u) + std::count(statuses.begin(), statuses.end(), 503u), 8);
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 401u), 1);
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 503u), 1);
}

TEST(LoginLockout, NamesNoAccountCanHaveAreRefusedWithoutAPasswordCheck) {
    // No check may wait at all: a name that reached one would get 503.
    ServerRig rig([](ServerConfig& c) { c.maxPendingLogins = 0; });
    const std::string names[] = {std::string(60 * 1024, 'a'), "an\nna", " anna", "an\x7fna", "a\x01"};
    for (const std::string& name : names) {
        auto res = rig.postLogin(name, "irgendwas");
        EXPECT_EQ(res.status, 401u) << name.substr(0, 8);
        EXPECT_EQ(json::parse(res.body)["error"], "Name oder Passwort falsch.");
    }
    EXPECT_EQ(rig.postLogin("anna", "irgendwas").status, 429u);  // five failures: the address is locked
}

}  // namespace
}  // namespace orlo::server
