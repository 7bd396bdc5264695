// The Ctrl+Alt+Del relay in this process: the listener on the named event
// with a recording SendSAS in place of sas.dll's (Wine's SendSAS crashes its
// caller), and the helper's request without a listener.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "agent/service/sas_relay.hpp"
#include "base/log.hpp"
#include "support/eventually.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// A SendSAS that records its calls; the first call can be held until the
// test lets it go.
struct recordingSendSAS {
    std::mutex mu;
    std::condition_variable released;
    bool holdFirst = false;
    bool open = false;
    std::vector<bool> calls;

    sendSASLookup lookup() {
        return [this]() -> Result<sendSASFunc> {
            return sendSASFunc([this](bool asUser) {
                std::unique_lock lock(mu);
                calls.push_back(asUser);
                if (holdFirst && calls.size() == 1) released.wait(lock, [&] { return open; });
            });
        };
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        released.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return calls.size();
    }
};

TEST(SasRelay, WithoutAListenerTheRequestSaysTheServiceIsUnreachable) {
    auto sent = signalSAS();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Strg+Alt+Entf: Dienst nicht erreichbar");
}

TEST(SasRelay, OneRequestGivesOneSendSASWithFalse_ThroughSeamSinceWinesSendSASCrashes) {
    LogCapture log;
    recordingSendSAS sas;
    relayStop relay = startSASListener(sas.lookup());
    ASSERT_TRUE(signalSAS());
    EXPECT_TRUE(eventually([&] { return log.contains("Strg+Alt+Entf ausgelöst"); }));
    relay.stop();
    relay.join();
    std::lock_guard lock(sas.mu);
    EXPECT_EQ(sas.calls, std::vector<bool>{false});
}

TEST(SasRelay, RequestsWhileSendSASRunsGiveOneMoreCall_ThroughSeamSinceWinesSendSASCrashes) {
    recordingSendSAS sas;
    sas.holdFirst = true;
    relayStop relay = startSASListener(sas.lookup());
    ASSERT_TRUE(signalSAS());
    ASSERT_TRUE(eventually([&] { return sas.count() == 1; }));
    // Two quick requests while the first sequence is still being sent.
    ASSERT_TRUE(signalSAS());
    ASSERT_TRUE(signalSAS());
    sas.release();
    EXPECT_TRUE(eventually([&] { return sas.count() == 2; }));
    // The listener wakes at least once a second: a third call would be there.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sas.count(), 2u);
    relay.stop();
    relay.join();
}

TEST(SasRelay, MissingSendSASIsLoggedForEveryRequest_ThroughSeam) {
    LogCapture log;
    std::atomic<int> lookups{0};
    relayStop relay = startSASListener([&]() -> Result<sendSASFunc> {
        ++lookups;
        return fail(std::string("LoadLibraryExW: Das angegebene Modul wurde nicht gefunden."));
    });
    ASSERT_TRUE(signalSAS());
    ASSERT_TRUE(eventually([&] { return lookups == 1; }));
    ASSERT_TRUE(signalSAS());
    ASSERT_TRUE(eventually([&] { return lookups == 2; }));
    relay.stop();
    relay.join();
    EXPECT_TRUE(log.contains("sas.dll: LoadLibraryExW: Das angegebene Modul wurde nicht gefunden."));
    EXPECT_FALSE(log.contains("Strg+Alt+Entf ausgelöst"));
}

TEST(SasRelay, AfterTheListenerStoppedRequestsFail) {
    recordingSendSAS sas;
    relayStop relay = startSASListener(sas.lookup());
    relay.stop();
    relay.join();
    auto sent = signalSAS();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Strg+Alt+Entf: Dienst nicht erreichbar");
}

}  // namespace
}  // namespace orlo
