// A Desktop without a screen: a computed picture, recorded input and an
// in-memory clipboard. Used by tests and by headless runs on platforms
// without a native desktop binding. It behaves like a real desktop at the
// interface (error texts, secure desktop, Close), and tests steer it through
// the extra operations below.
//
// The picture is defined on the whole virtual screen. Every pixel carries a
// generation g (0 at start) and at virtual coordinates (vx, vy) is
//
//   blue  = (vx + g) mod 256
//   green = (vy + (g >> 8)) mod 256
//   red   = ((vx >> 6) + (vy >> 6)) * 64 mod 256     (64-pixel blocks)
//   the fourth byte 0
//
// so two generations less than 65536 apart differ in every pixel.
// advance() gives the whole screen a new generation, changeRegion() only a
// rectangle of it; in full motion (setMotion) every capture advances first,
// like a video playing full screen. A capture of a picture that has not
// changed since the previous capture of the same rectangle into the same
// frame reports the frame Unchanged and does not draw it again.
//
// Input is recorded as it would have been injected, not as it arrived:
//   - events the contract ignores are not recorded at all (a type other than
//     the six codes, "wh" with DX and DY both 0, "kd"/"ku" without a key
//     name; key names are not checked against a platform key map);
//   - "md"/"mu" with a button other than 0..2 only moves the pointer and is
//     recorded as "mm" at the same position;
//   - every recorded event keeps only the fields its type uses (X, Y for
//     "mm"; X, Y, B for "md"/"mu"; DX, DY for "wh"; C for "kd"/"ku"), the
//     others are 0 or empty.
// TypeText records the text after "\r\n" has become "\n"; an empty text
// types nothing and is not recorded.
//
// The clipboard holds either a text or a file list, like the system's: each
// setter replaces whatever was there. Every change, also a simulated copy by
// the customer, increments ClipboardSeq.
//
// All operations are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/desktop/desktop.hpp"

namespace orlo {

// One injected input event with the monitor it was relative to.
struct RecordedInput {
    InputEvent Event;
    Monitor Mon;

    bool operator==(const RecordedInput&) const = default;
};

class SyntheticDesktop final : public Desktop {
public:
    // One primary monitor "SYNTH1" of 1280 x 720 at (0, 0).
    SyntheticDesktop();
    // Monitors in enumeration order; Monitors() sorts and numbers them.
    explicit SyntheticDesktop(std::vector<Monitor> monitors);

    Status Capture(const Monitor& m, Frame& f) override;
    Result<std::vector<std::string>> ClipboardFiles() override;
    std::uint32_t ClipboardSeq() override;
    void Close() override;
    Result<std::string> GetClipboard() override;
    Status Input(const InputEvent& ev, const Monitor& m) override;
    Result<std::vector<Monitor>> Monitors() override;
    bool SecureDesktop() override;
    Status SetClipboard(std::string_view text) override;
    Status SetClipboardFiles(const std::vector<std::string>& paths) override;
    Status TypeText(std::string_view text) override;

    // ---- steering --------------------------------------------------------

    // Replaces the monitor layout (as if a monitor was plugged in or out);
    // an empty list makes Monitors fail with "kein Monitor gefunden".
    void setMonitors(std::vector<Monitor> monitors);
    // Changes every pixel of the screen.
    void advance();
    // While on, every Capture first advances, so each capture differs from
    // the one before in every pixel.
    void setMotion(bool on);
    // Changes the pixels of the rectangle (x, y, w, h) in virtual-screen
    // coordinates and no others; an empty rectangle changes nothing.
    void changeRegion(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);
    // While on, Capture, Input and TypeText fail with ErrSecureDesktop and
    // SecureDesktop answers true.
    void setSecure(bool on);
    // Every later Capture fails with `err` (leaving the frame untouched)
    // until clearCaptureFailure.
    void failCapture(Error err);
    void clearCaptureFailure();
    // The customer copies a text or files outside the agent.
    void simulateUserCopy(std::string_view text);
    void simulateUserCopyFiles(std::vector<std::string> paths);
    // Runs right after every successful SetClipboard or SetClipboardFiles,
    // before it returns, outside the desktop's lock: what another thread
    // may do in that moment.
    void afterClipboardWrite(std::function<void()> hook);

    // ---- observation -----------------------------------------------------

    std::vector<RecordedInput> inputs() const;
    std::vector<std::string> typed() const;
    // Number of successful captures.
    std::uint64_t captureCount() const;

private:
    // A rectangle that was given its own generation by changeRegion.
    struct Patch {
        std::int64_t x, y, w, h;
        std::uint32_t generation;
    };

    void render(const Monitor& m, Frame& f) const;
    void advanceLocked();  // under mu_
    void setText(std::string_view text);
    void setFiles(std::vector<std::string> paths);

    mutable std::mutex mu_;
    // Counts every change of the picture; the picture last captured is
    // noted in frames as lastContent_.
    std::uint64_t version_ = 0;
    std::uint64_t lastContent_ = 0;
    std::uint64_t lastVersion_ = 0;
    Monitor lastRect_;
    std::function<void()> afterClipboardWrite_;
    std::vector<Monitor> monitors_;
    bool closed_ = false;
    bool secure_ = false;
    bool motion_ = false;
    std::optional<Error> captureFailure_;
    std::uint32_t baseGeneration_ = 0;
    std::uint32_t nextGeneration_ = 1;
    std::vector<Patch> patches_;  // in the order made; later ones cover earlier ones
    std::uint64_t captures_ = 0;
    std::vector<RecordedInput> inputs_;
    std::vector<std::string> typed_;
    std::string clipText_;
    std::vector<std::string> clipFiles_;  // non-empty while a file list is on the clipboard
    std::atomic<std::uint32_t> clipSeq_{1};
};

}  // namespace orlo
