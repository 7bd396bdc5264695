#include "agent/desktop/synthetic_desktop.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "agent/desktop/typing.hpp"
#include "base/utf.hpp"

namespace orlo {
namespace {

Monitor defaultMonitor() {
    return Monitor{.Index = 0, .Name = "SYNTH1", .X = 0, .Y = 0, .W = 1280, .H = 720, .Primary = true};
}

// Pixels x0 .. x1 - 1 of a frame row in the documented picture of one
// generation; (vx0, vy) is the virtual position of the row's first pixel.
// The conversions to 8 bits are modular. In full motion every capture draws
// every pixel, so whole pixels are written at once, with the red of a
// 64-pixel block worked out once for the block.
void putRow(std::uint8_t* row, std::int64_t x0, std::int64_t x1, std::int64_t vx0, std::int64_t vy,
            std::uint32_t generation) {
    const std::uint32_t green = static_cast<std::uint8_t>(vy + (generation >> 8));
    for (std::int64_t x = x0; x < x1;) {
        const std::int64_t block = (vx0 + x) >> 6;
        const std::int64_t end = std::min(x1, ((block + 1) << 6) - vx0);
        const std::uint32_t red = static_cast<std::uint8_t>((block + (vy >> 6)) * 64);
        const std::uint32_t fixed = green << 8 | red << 16;
        for (; x < end; ++x) {
            const std::uint32_t pixel = static_cast<std::uint8_t>(vx0 + x + generation) | fixed;
            std::memcpy(row + 4 * x, &pixel, 4);  // blue, green, red, 0 on a little-endian machine
        }
    }
}

// What the event would inject, or nothing for an event the contract ignores.
std::optional<InputEvent> injected(const InputEvent& ev) {
    InputEvent out;
    out.T = ev.T;
    if (ev.T == inputtype::MouseMove) {
        out.X = ev.X;
        out.Y = ev.Y;
    } else if (ev.T == inputtype::MouseDown || ev.T == inputtype::MouseUp) {
        out.X = ev.X;
        out.Y = ev.Y;
        if (ev.B >= 0 && ev.B <= 2) {
            out.B = ev.B;
        } else {
            out.T = inputtype::MouseMove;  // the pointer moves, no button changes
        }
    } else if (ev.T == inputtype::Wheel) {
        if (ev.DX == 0 && ev.DY == 0) return std::nullopt;
        out.DX = ev.DX;
        out.DY = ev.DY;
    } else if (ev.T == inputtype::KeyDown || ev.T == inputtype::KeyUp) {
        if (ev.C.empty()) return std::nullopt;
        out.C = ev.C;
    } else {
        return std::nullopt;
    }
    return out;
}

}  // namespace

SyntheticDesktop::SyntheticDesktop() : SyntheticDesktop(std::vector<Monitor>{defaultMonitor()}) {}

SyntheticDesktop::SyntheticDesktop(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}

Status SyntheticDesktop::Capture(const Monitor& m, Frame& f) {
    std::lock_guard lock(mu_);
    if (closed_) return fail(std::string(desktopmsg::Closed));
    if (secure_) return fail(ErrSecureDesktop);
    if (m.W <= 0 || m.H <= 0) return fail(std::string(desktopmsg::InvalidMonitor));
    if (captureFailure_) return fail(*captureFailure_);
    if (motion_) advanceLocked();
    const bool sameRect =
        m.X == lastRect_.X && m.Y == lastRect_.Y && m.W == lastRect_.W && m.H == lastRect_.H;
    if (lastContent_ == 0 || version_ != lastVersion_ || !sameRect) {
        lastContent_ = newFrameContent();
        lastVersion_ = version_;
        lastRect_ = m;
    }
    ++captures_;
    f.Ensure(m.W, m.H);  // a frame it had to make anew holds no content
    if (f.Content == lastContent_) {
        f.Unchanged = true;
        return {};
    }
    render(m, f);
    f.Content = lastContent_;
    return {};
}

void SyntheticDesktop::render(const Monitor& m, Frame& f) const {
    for (std::int64_t y = 0; y < m.H; ++y) {
        putRow(f.Pix.data() + y * f.Stride, 0, m.W, m.X, m.Y + y, baseGeneration_);
    }
    for (const Patch& p : patches_) {
        // The patch clipped to the captured rectangle, in frame coordinates.
        const std::int64_t left = std::max(p.x, m.X) - m.X;
        const std::int64_t top = std::max(p.y, m.Y) - m.Y;
        const std::int64_t right = std::min(p.x + p.w, m.X + m.W) - m.X;
        const std::int64_t bottom = std::min(p.y + p.h, m.Y + m.H) - m.Y;
        for (std::int64_t y = top; y < bottom; ++y) {
            putRow(f.Pix.data() + y * f.Stride, left, right, m.X, m.Y + y, p.generation);
        }
    }
}

Result<std::vector<std::string>> SyntheticDesktop::ClipboardFiles() {
    std::lock_guard lock(mu_);
    if (closed_) return fail(std::string(desktopmsg::ClipboardClosed));
    return clipFiles_;
}

std::uint32_t SyntheticDesktop::ClipboardSeq() { return clipSeq_.load(); }

void SyntheticDesktop::Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
}

Result<std::string> SyntheticDesktop::GetClipboard() {
    std::lock_guard lock(mu_);
    if (closed_) return fail(std::string(desktopmsg::ClipboardClosed));
    return clipText_;
}

Status SyntheticDesktop::Input(const InputEvent& ev, const Monitor& m) {
    std::lock_guard lock(mu_);
    if (closed_) return fail(std::string(desktopmsg::Closed));
    if (secure_) return fail(ErrSecureDesktop);
    if (std::optional<InputEvent> out = injected(ev)) inputs_.push_back(RecordedInput{std::move(*out), m});
    return {};
}

Result<std::vector<Monitor>> SyntheticDesktop::Monitors() {
    std::lock_guard lock(mu_);
    if (closed_) return fail(std::string(desktopmsg::Closed));
    if (monitors_.empty()) return fail(std::string(desktopmsg::NoMonitor));
    return MonitorsSorted(monitors_);
}

bool SyntheticDesktop::SecureDesktop() {
    std::lock_guard lock(mu_);
    return !closed_ && secure_;
}

Status SyntheticDesktop::SetClipboard(std::string_view text) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mu_);
        if (closed_) return fail(std::string(desktopmsg::ClipboardClosed));
        if (auto wide = toUtf16(text); !wide) return fail(wide.error());
        setText(text);
        hook = afterClipboardWrite_;
    }
    if (hook) hook();
    return {};
}

void SyntheticDesktop::afterClipboardWrite(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    afterClipboardWrite_ = std::move(hook);
}

Status SyntheticDesktop::SetClipboardFiles(const std::vector<std::string>& paths) {
    // Checked before the clipboard is reached, like the real implementation
    // builds its file block in the caller's thread.
    if (paths.empty()) return fail(std::string(desktopmsg::NoFiles));
    for (const std::string& path : paths) {
        if (auto wide = toUtf16(path); !wide) return fail(wide.error());
    }
    std::function<void()> hook;
    {
        std::lock_guard lock(mu_);
        if (closed_) return fail(std::string(desktopmsg::ClipboardClosed));
        setFiles(paths);
        hook = afterClipboardWrite_;
    }
    if (hook) hook();
    return {};
}

Status SyntheticDesktop::TypeText(std::string_view text) {
    std::string normalised = normalizeLineBreaks(text);
    std::lock_guard lock(mu_);
    if (closed_) return fail(std::string(desktopmsg::Closed));
    if (secure_) return fail(ErrSecureDesktop);
    if (!normalised.empty()) typed_.push_back(std::move(normalised));
    return {};
}

void SyntheticDesktop::setMonitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
}

void SyntheticDesktop::advance() {
    std::lock_guard lock(mu_);
    advanceLocked();
}

void SyntheticDesktop::advanceLocked() {
    baseGeneration_ = nextGeneration_++;
    patches_.clear();
    ++version_;
}

void SyntheticDesktop::setMotion(bool on) {
    std::lock_guard lock(mu_);
    motion_ = on;
}

void SyntheticDesktop::changeRegion(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    if (w <= 0 || h <= 0) return;
    std::lock_guard lock(mu_);
    // Patches wholly under the new one can never show again; dropping them
    // keeps the list short when a run keeps changing the same area.
    std::erase_if(patches_, [&](const Patch& p) {
        return p.x >= x && p.y >= y && p.x + p.w <= x + w && p.y + p.h <= y + h;
    });
    patches_.push_back(Patch{x, y, w, h, nextGeneration_++});
    ++version_;
}

void SyntheticDesktop::setSecure(bool on) {
    std::lock_guard lock(mu_);
    secure_ = on;
}

void SyntheticDesktop::failCapture(Error err) {
    std::lock_guard lock(mu_);
    captureFailure_ = std::move(err);
}

void SyntheticDesktop::clearCaptureFailure() {
    std::lock_guard lock(mu_);
    captureFailure_.reset();
}

void SyntheticDesktop::simulateUserCopy(std::string_view text) {
    std::lock_guard lock(mu_);
    // The system's text ends at the first NUL.
    setText(text.substr(0, text.find('\0')));
}

void SyntheticDesktop::simulateUserCopyFiles(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    setFiles(std::move(paths));
}

std::vector<RecordedInput> SyntheticDesktop::inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
}

std::vector<std::string> SyntheticDesktop::typed() const {
    std::lock_guard lock(mu_);
    return typed_;
}

std::uint64_t SyntheticDesktop::captureCount() const {
    std::lock_guard lock(mu_);
    return captures_;
}

// Both run under mu_.
void SyntheticDesktop::setText(std::string_view text) {
    clipText_.assign(text);
    clipFiles_.clear();
    clipSeq_.fetch_add(1);
}

void SyntheticDesktop::setFiles(std::vector<std::string> paths) {
    clipText_.clear();
    clipFiles_ = std::move(paths);
    clipSeq_.fetch_add(1);
}

}  // namespace orlo
