#include "agent/ui/terminal_ui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "scripted_input.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

const char* const question =
    "Anna möchte sich per Fernwartung mit Ihrem Computer verbinden.\n\n"
    "Der Techniker sieht dann Ihren Bildschirm und kann Maus und Tastatur bedienen.\n\n"
    "Verbindung zulassen? [j/n]\n"
    "(Ohne Antwort innerhalb von 60 Sekunden wird die Verbindung abgelehnt.)\n";

class TerminalUITest : public testing::Test {
protected:
    std::shared_ptr<test::ScriptedInput> input = std::make_shared<test::ScriptedInput>();
    std::ostringstream out;
    FakeClock clock;

    std::unique_ptr<TerminalUI> makeUI(bool terminal = true) {
        auto ui = std::make_unique<TerminalUI>(input, out, terminal, clock);
        out.str("");  // the title, checked on its own
        return ui;
    }

    // Asks on another thread, as the client does.
    std::future<bool> ask(TerminalUI& ui, const char* tech = "Anna") {
        return std::async(std::launch::async, [&ui, tech] { return ui.AskConsent(tech, 60s); });
    }
};

TEST_F(TerminalUITest, StartsWithTitleAndConnectingState) {
    TerminalUI ui(input, out, true, clock);
    EXPECT_EQ(out.str(),
              "Orlo Support – Fernwartung (Beenden mit Strg+C)\n"
              "Verbindung zum Server wird aufgebaut …\n");
}

TEST_F(TerminalUITest, ConsentFollowsTypedAnswer) {
    struct Case {
        std::vector<std::string> lines;
        bool allowed;
    };
    const Case cases[] = {
        {{"j"}, true},          {{" Ja "}, true}, {{"J"}, true},     {{"n"}, false},
        {{"NEIN"}, false},      {{""}, false},    {{"vielleicht", "j"}, true},
    };
    for (const Case& c : cases) {
        input = std::make_shared<test::ScriptedInput>();
        auto ui = makeUI();
        auto answer = ask(*ui);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_TRUE(input->waitForReads(i + 1));
            input->type(c.lines[i]);
        }
        EXPECT_EQ(answer.get(), c.allowed) << c.lines.back();
        EXPECT_EQ(input->discards(), 1u);
        const std::string shown = out.str();
        EXPECT_EQ(shown.rfind(question, 0), 0u) << shown;
        EXPECT_EQ(shown.find("Bitte „j“ für ja oder „n“ für nein eingeben.") != std::string::npos,
                  c.lines.size() > 1);
    }
}

TEST_F(TerminalUITest, UnansweredQuestionIsRefusedWhenLimitPasses) {
    auto ui = makeUI();
    LogCapture log;
    auto answer = ask(*ui);
    ASSERT_TRUE(input->waitForReads(1));
    clock.advance(59s);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_FALSE(answer.get());
    EXPECT_NE(out.str().find("Keine Antwort – die Verbindung wurde abgelehnt."), std::string::npos);
    EXPECT_TRUE(log.contains("Verbindungsanfrage von Anna: keine Antwort innerhalb von 60 Sekunden"));
}

TEST_F(TerminalUITest, WithoutTerminalRefusesAtOnceAndLogs) {
    auto ui = makeUI(false);
    LogCapture log;
    EXPECT_FALSE(ui->AskConsent("Anna", 60s));
    EXPECT_EQ(input->discards(), 0u);
    EXPECT_EQ(out.str(),
              "Verbindungsanfrage von Anna abgelehnt: keine Eingabe möglich (Standardeingabe ist kein Terminal).\n");
    EXPECT_TRUE(log.contains("Verbindungsanfrage von Anna abgelehnt: Standardeingabe ist kein Terminal"));
}

TEST_F(TerminalUITest, EndOfInputRefuses) {
    auto ui = makeUI();
    auto answer = ask(*ui);
    ASSERT_TRUE(input->waitForReads(1));
    input->end();
    EXPECT_FALSE(answer.get());
    EXPECT_NE(out.str().find("Keine Eingabe möglich – die Verbindung wurde abgelehnt."), std::string::npos);
}

TEST_F(TerminalUITest, CloseRefusesOpenQuestionsAndSilencesOutput) {
    auto ui = makeUI();
    auto first = ask(*ui, "Anna");
    ASSERT_TRUE(input->waitForReads(1));
    auto second = ask(*ui, "Ben");  // waits for its turn
    ui->Close();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    ui->SetStatus("nach dem Ende");
    EXPECT_FALSE(ui->AskConsent("Cem", 60s));
    const std::string shown = out.str();
    EXPECT_EQ(shown.find("Ben"), std::string::npos);
    EXPECT_NE(shown.find("Orlo Support wird beendet.\n"), std::string::npos);
    EXPECT_EQ(shown.find("nach dem Ende"), std::string::npos);
}

TEST_F(TerminalUITest, QuestionsAreAskedOneAfterAnother) {
    auto ui = makeUI();
    auto first = ask(*ui, "Anna");
    ASSERT_TRUE(input->waitForReads(1));
    auto second = ask(*ui, "Ben");
    input->type("n");
    EXPECT_FALSE(first.get());
    ASSERT_TRUE(input->waitForReads(2));
    input->type("j");
    EXPECT_TRUE(second.get());
    EXPECT_LT(out.str().find("Anna möchte"), out.str().find("Ben möchte"));
}

TEST_F(TerminalUITest, ShowsCodeStatusSessionsAndNotices) {
    auto ui = makeUI();
    ui->SetCode("123456789", std::nullopt);
    ui->SetStatus("Bereit. Bitte nennen Sie diesen Code Ihrem Techniker.");
    ui->SetCode("", std::nullopt);
    ui->SetCode("", std::nullopt);  // nothing new to say
    ui->SetCode("12345678", std::nullopt);
    ui->SessionsChanged({"Anna"}, [] {});
    ui->SessionsChanged({"Anna"}, [] {});  // unchanged list
    ui->SessionsChanged({"Anna", "Ben"}, [] {});
    ui->SessionsChanged({}, [] {});
    ui->Notify("Ben hat die Fernwartung beendet.");
    EXPECT_EQ(out.str(),
              "Ihr Support-Code: 123 456 789\n"
              "Bereit. Bitte nennen Sie diesen Code Ihrem Techniker.\n"
              "Ihr Support-Code: …\n"
              "Ihr Support-Code: 12345678\n"
              "Fernwartung aktiv: Anna ist mit Ihrem Computer verbunden. Strg+C beendet die Fernwartung.\n"
              "Fernwartung aktiv: Anna und Ben sind mit Ihrem Computer verbunden. Strg+C beendet die Fernwartung.\n"
              "Die Sitzung wurde beendet.\n"
              "Hinweis: Ben hat die Fernwartung beendet.\n");
}

TEST_F(TerminalUITest, SharedScreenIsOnlyLogged) {
    auto ui = makeUI();
    LogCapture log;
    bool closed = false;
    ui->ShareStart("Anna", [&] { closed = true; });
    ui->ShareFrame(RGBAImage{2, 1, std::vector<std::uint8_t>(8, 0)});
    ui->ShareStop();
    EXPECT_FALSE(closed);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(log.contains("Bildschirmfreigabe von Anna: auf dem Terminal nicht darstellbar"));
}

}  // namespace
}  // namespace orlo
