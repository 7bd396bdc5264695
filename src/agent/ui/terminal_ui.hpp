// The quick mode's user interface on Linux: the counterpart of the Windows
// quick-mode window on a terminal. It prints the support code, the status
// texts, the connected technicians and the notices, and asks for consent on
// the terminal. It reads input only while a question is open, so the agent
// also runs with standard input closed; without a terminal to ask on, a
// consent question is refused at once and logged.
//
// The technician's shared screen cannot be shown here: the viewer part only
// logs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ui.hpp"
#include "agent/ui/line_input.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"

namespace orlo {

class TerminalUI final : public UI {
public:
    // Answers come from `input` when `inputIsTerminal`; everything shown goes
    // to `out`, which must outlive the UI. Time limits of questions run on
    // `clock`. Prints the title and the connecting state at once.
    TerminalUI(std::shared_ptr<LineInput> input, std::ostream& out, bool inputIsTerminal,
               Clock& clock = systemClock());
    ~TerminalUI() override;
    TerminalUI(const TerminalUI&) = delete;
    TerminalUI& operator=(const TerminalUI&) = delete;

    // Refuses the open questions and prints the farewell; later calls show
    // nothing. May be called more than once.
    void Close();

    bool AskConsent(const std::string& tech, Duration limit) override;
    void Notify(const std::string& text) override;
    void SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) override;
    void SetCode(const std::string& code, std::optional<WallTime> expires) override;
    void SetStatus(const std::string& text) override;
    void ShareFrame(const RGBAImage& image) override;
    void ShareStart(const std::string& tech, std::function<void()> onClosed) override;
    void ShareStop() override;

private:
    // Writes `text` and a line feed unless closed.
    void print(std::string_view text);
    // Waits until no other question is open; false when `question` ended
    // first.
    bool takeTurn(const Context& question);
    void giveTurn();
    bool askOnTerminal(const std::string& tech, const Context& question, Duration limit);

    const std::shared_ptr<LineInput> input_;
    const bool inputIsTerminal_;
    Clock& clock_;
    // Cancelled by Close: ends every open question.
    const Context closing_ = Context::background().withCancel();

    std::mutex outMu_;  // guards out_, closed_, shownCode_, shownTechs_
    std::ostream& out_;
    bool closed_ = false;
    bool shownCode_ = false;
    std::vector<std::string> shownTechs_;

    // Questions share one input: one is asked at a time.
    std::mutex turnMu_;
    std::condition_variable turnFree_;
    bool asking_ = false;
};

}  // namespace orlo
