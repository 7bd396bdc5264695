#include "agent/ui/terminal_ui.hpp"

#include <chrono>

#include "agent/ui/ui_texts.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace orlo {

namespace {

// Lower-case ASCII without surrounding blanks: "  Ja " answers like "ja".
std::string normalizedAnswer(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::string answer(line);
    for (char& c : answer) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return answer;
}

}  // namespace

TerminalUI::TerminalUI(std::shared_ptr<LineInput> input, std::ostream& out, bool inputIsTerminal, Clock& clock)
    : input_(std::move(input)), inputIsTerminal_(inputIsTerminal && input_), clock_(clock), out_(out) {
    print("Orlo Support – Fernwartung (Beenden mit Strg+C)");
    print("Verbindung zum Server wird aufgebaut …");
}

TerminalUI::~TerminalUI() { Close(); }

void TerminalUI::Close() {
    closing_.cancel();
    std::lock_guard lock(outMu_);
    if (closed_) return;
    out_ << "Orlo Support wird beendet." << std::endl;
    closed_ = true;
}

void TerminalUI::print(std::string_view text) {
    std::lock_guard lock(outMu_);
    if (closed_) return;
    out_ << text << std::endl;
}

bool TerminalUI::AskConsent(const std::string& tech, Duration limit) {
    if (!inputIsTerminal_) {
        logf("Verbindungsanfrage von %s abgelehnt: Standardeingabe ist kein Terminal", tech);
        print(format("Verbindungsanfrage von %s abgelehnt: keine Eingabe möglich (Standardeingabe ist kein Terminal).",
                     tech));
        return false;
    }
    // The limit counts from the request, also while another question is open.
    const Context question = closing_.withTimeout(limit, clock_);
    if (!takeTurn(question)) {
        if (question.err() && is(*question.err(), ErrDeadlineExceeded)) {
            logf("Verbindungsanfrage von %s: keine Antwort innerhalb der Frist", tech);
        }
        return false;
    }
    const bool allowed = askOnTerminal(tech, question, limit);
    giveTurn();
    return allowed;
}

bool TerminalUI::askOnTerminal(const std::string& tech, const Context& question, Duration limit) {
    input_->discardPending();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    print(consentQuestion(tech) + " [j/n]");
    print(format("(Ohne Antwort innerhalb von %d Sekunden wird die Verbindung abgelehnt.)", seconds));
    for (;;) {
        const std::optional<std::string> line = input_->readLine(question);
        if (!line) break;
        const std::string answer = normalizedAnswer(*line);
        if (answer == "j" || answer == "ja") return true;
        // Enter alone answers no, like the default button of the window.
        if (answer == "n" || answer == "nein" || answer.empty()) return false;
        print("Bitte „j“ für ja oder „n“ für nein eingeben.");
    }

    const std::optional<Error> ended = question.err();
    if (!ended) {
        logf("Verbindungsanfrage von %s abgelehnt: keine Eingabe möglich", tech);
        print("Keine Eingabe möglich – die Verbindung wurde abgelehnt.");
    } else if (is(*ended, ErrDeadlineExceeded)) {
        logf("Verbindungsanfrage von %s: keine Antwort innerhalb von %d Sekunden", tech, seconds);
        print("Keine Antwort – die Verbindung wurde abgelehnt.");
    }
    // Otherwise the UI was closed: the program is ending, nothing to say.
    return false;
}

bool TerminalUI::takeTurn(const Context& question) {
    // Registered before the lock is taken: the callback takes it, and runs at
    // once when the question has already ended.
    Registration wake = question.onCancel([this] {
        std::lock_guard lock(turnMu_);
        turnFree_.notify_all();
    });
    std::unique_lock lock(turnMu_);
    turnFree_.wait(lock, [&] { return !asking_ || question.done(); });
    if (question.done()) return false;
    asking_ = true;
    return true;
}

void TerminalUI::giveTurn() {
    {
        std::lock_guard lock(turnMu_);
        asking_ = false;
    }
    turnFree_.notify_all();
}

void TerminalUI::Notify(const std::string& text) { print("Hinweis: " + text); }

void TerminalUI::SessionsChanged(const std::vector<std::string>& techs, std::function<void()> /*endAll*/) {
    // Sessions end with the program here (Ctrl+C); there is no separate
    // button for them.
    std::lock_guard lock(outMu_);
    if (closed_ || techs == shownTechs_) return;
    shownTechs_ = techs;
    if (techs.empty()) {
        out_ << "Die Sitzung wurde beendet." << std::endl;
        return;
    }
    out_ << "Fernwartung aktiv: " << techList(techs) << (techs.size() == 1 ? " ist " : " sind ")
         << "mit Ihrem Computer verbunden. Strg+C beendet die Fernwartung." << std::endl;
}

void TerminalUI::SetCode(const std::string& code, std::optional<WallTime> /*expires*/) {
    std::lock_guard lock(outMu_);
    if (closed_) return;
    if (code.empty()) {
        // Say so only when a code was on screen: it is no longer valid.
        if (shownCode_) out_ << "Ihr Support-Code: …" << std::endl;
        shownCode_ = false;
        return;
    }
    shownCode_ = true;
    out_ << "Ihr Support-Code: " << displayCode(code) << std::endl;
}

void TerminalUI::SetStatus(const std::string& text) { print(text); }

void TerminalUI::ShareFrame(const RGBAImage& /*image*/) {}

void TerminalUI::ShareStart(const std::string& tech, std::function<void()> /*onClosed*/) {
    logf("Bildschirmfreigabe von %s: auf dem Terminal nicht darstellbar", tech);
}

void TerminalUI::ShareStop() { logLine("Bildschirmfreigabe beendet"); }

}  // namespace orlo
