#include "recording_viewer.hpp"

namespace orlo::e2e {

void RecordingViewer::ShareFrame(const RGBAImage& image) {
    Picture p{image.W, image.H};
    const std::size_t pixels = static_cast<std::size_t>(image.W) * static_cast<std::size_t>(image.H);
    if (pixels > 0 && image.Pix.size() >= 4 * pixels) {
        std::uint64_t sum[4] = {};
        for (std::size_t i = 0; i < 4 * pixels; ++i) sum[i % 4] += image.Pix[i];
        const double n = static_cast<double>(pixels);
        p.R = static_cast<double>(sum[0]) / n;
        p.G = static_cast<double>(sum[1]) / n;
        p.B = static_cast<double>(sum[2]) / n;
        p.A = static_cast<double>(sum[3]) / n;
    }
    std::lock_guard lock(mu_);
    pictures_.push_back(p);
}

void RecordingViewer::ShareStart(const std::string& tech, std::function<void()> onClosed) {
    std::lock_guard lock(mu_);
    starts_.push_back(tech);
    onClosed_ = std::move(onClosed);
}

void RecordingViewer::ShareStop() {
    std::lock_guard lock(mu_);
    ++stops_;
    onClosed_ = nullptr;
}

bool RecordingViewer::closeByCustomer() {
    std::function<void()> onClosed;
    {
        std::lock_guard lock(mu_);
        onClosed.swap(onClosed_);
    }
    if (!onClosed) return false;
    onClosed();
    return true;
}

std::vector<std::string> RecordingViewer::starts() const {
    std::lock_guard lock(mu_);
    return starts_;
}

std::vector<RecordingViewer::Picture> RecordingViewer::pictures() const {
    std::lock_guard lock(mu_);
    return pictures_;
}

int RecordingViewer::stops() const {
    std::lock_guard lock(mu_);
    return stops_;
}

}  // namespace orlo::e2e
