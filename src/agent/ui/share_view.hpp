// The window in which the customer sees the technician's shared screen: a
// resizable top-level window that shows the latest picture scaled to fit,
// with black bars where the aspect ratios differ. Each session has a viewer
// of its own (ShareWindow), so that one session's share can neither paint
// into nor close another's; the free functions serve the process's own
// viewer. Defined on Windows only, apart from fitPicture.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/ui.hpp"

namespace orlo {

struct shareView;

// One viewer: at most one window at a time, opened by ShareStart (which
// first closes its earlier one without its callback), painted by ShareFrame
// and closed by ShareStop and by the destructor. The calls behave as the
// free functions below.
class ShareWindow final : public ShareViewer {
public:
    ShareWindow() = default;
    ShareWindow(const ShareWindow&) = delete;
    ShareWindow& operator=(const ShareWindow&) = delete;
    ~ShareWindow() override;

    void ShareFrame(const RGBAImage& image) override;
    void ShareStart(const std::string& tech, std::function<void()> onClosed) override;
    void ShareStop() override;

private:
    std::shared_ptr<shareView> current();

    // Starts and stops run one at a time, so that two calls together cannot
    // leave a window that no stop reaches.
    std::mutex startStop;
    std::mutex mu;
    std::shared_ptr<shareView> view;  // guarded by mu
};

// Closes any open viewer without its callback, then opens one for technician
// `name` and returns once it exists (or could not be made). `onClose` runs on
// a thread of its own when the customer closes the window.
void shareStart(const std::string& name, std::function<void()> onClose);

// Shows `picture` in the open viewer; copies it and returns at once. A viewer
// whose window is still being made shows it once the window is there.
// Nothing when no viewer is open or its window could not be made.
void shareFrame(const RGBAImage& picture);

// Closes the open viewer without running its callback and returns once its
// thread has ended. Nothing when no viewer window exists. Never on the
// viewer's own thread.
void shareStop();

// Where a picture of w x h pixels goes in a client area of cw x ch: as large
// as fits with its aspect ratio kept, centred.
struct picturePlace {
    int x0, y0, dw, dh;
};
picturePlace fitPicture(int w, int h, int cw, int ch);

}  // namespace orlo
