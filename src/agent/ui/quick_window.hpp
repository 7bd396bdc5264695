// The quick mode's window on Windows: a small centred dialog that shows the
// support code the customer reads out, the connection status and, while
// technicians are connected, who they are, with a button that ends their
// sessions. Its close box, and its button while no session runs, call the
// quit callback of the entry. Defined on Windows only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ui.hpp"

namespace orlo {

struct window;

class QuickUI final : public UI {
public:
    QuickUI(std::shared_ptr<window> w, std::function<void()> quit);

    bool AskConsent(const std::string& tech, Duration limit) override;
    void Notify(const std::string& text) override;
    void SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) override;
    void SetCode(const std::string& code, std::optional<WallTime> expires) override;
    void SetStatus(const std::string& text) override;
    void ShareFrame(const RGBAImage& image) override;
    void ShareStart(const std::string& tech, std::function<void()> onClosed) override;
    void ShareStop() override;
    std::shared_ptr<ShareViewer> newShareViewer() override;

    // Destroys the dialog and returns once its thread has ended. Never from
    // a callback of the dialog's own thread; the callbacks run elsewhere.
    void Close();
    // False when the dialog could not be made; then nothing is shown.
    bool hasWindow() const;
    // The dialog, for checks of what it shows.
    const window& dialog() const { return *w; }

private:
    const std::shared_ptr<window> w;
    // Ends the program: the close box's callback, and the button's while no
    // session runs.
    const std::function<void()> quit;
};

// Makes the dialog, "Ihr Support-Code:" over a placeholder while the
// connection is made, and returns once it is on screen (or could not be
// made). `quit` may be called on any thread and more than once.
std::shared_ptr<QuickUI> NewQuickUI(std::function<void()> quit);

}  // namespace orlo
