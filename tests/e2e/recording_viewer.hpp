// The customer's share viewer in the test host: it shows nothing and records
// what the session hands it, so the page can ask whether its shared screen
// arrived whole.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/ui.hpp"

namespace orlo::e2e {

class RecordingViewer final : public ShareViewer {
public:
    // One picture handed over: its size and its mean colour, enough to tell
    // a right picture from a wrong or blank one through JPEG.
    struct Picture {
        int W = 0;
        int H = 0;
        double R = 0, G = 0, B = 0, A = 0;
    };

    void ShareFrame(const RGBAImage& image) override;
    void ShareStart(const std::string& tech, std::function<void()> onClosed) override;
    void ShareStop() override;

    // The customer closes the viewer window; false when none is open.
    bool closeByCustomer();

    std::vector<std::string> starts() const;
    std::vector<Picture> pictures() const;
    int stops() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> starts_;
    std::vector<Picture> pictures_;
    int stops_ = 0;
    std::function<void()> onClosed_;  // set while a viewer is open
};

}  // namespace orlo::e2e
