// The customer's screen, input and clipboard behind one interface.
//
// Sessions, the file transfer and the server link are written against
// `Desktop` only; the platform implementations (and the synthetic desktop for
// tests and headless runs) live behind it. One `Desktop` exists per admitted
// session: the client opens it with `Open` and calls `Close` when that
// session ends. Several tasks of a session use it at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/desktop/frame_pixels.hpp"
#include "base/error.hpp"

namespace orlo {

// One display monitor, or the pseudo-monitor that spans all of them.
// Coordinates are physical pixels of the virtual screen (the process is made
// per-monitor DPI aware before any desktop is opened), so X and Y may be
// negative.
struct Monitor {
    std::int64_t Index = 0;  // position in the list of Monitors(); -1 for AllMonitors
    std::string Name;        // the system's device name; "Alle Bildschirme" for AllMonitors
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t W = 0;
    std::int64_t H = 0;
    bool Primary = false;

    // The session notices a change of the shown monitor by this equality.
    bool operator==(const Monitor&) const = default;
};

// A captured image, owned by the caller and reused from one capture to the
// next. H rows of Stride bytes, top row first; each pixel is blue, green,
// red and a fourth byte that carries nothing (consumers ignore it).
struct Frame {
    std::int64_t W = 0;
    std::int64_t H = 0;
    std::int64_t Stride = 0;  // always 4 * W
    // Bytes of the frame's own, or memory a desktop lends it (kept alive by
    // the frame, also after that desktop is closed).
    FramePixels Pix;
    // Set by a successful Capture when the desktop knows that the picture
    // has not changed since its previous capture into this same frame, and
    // so left the pixels as they were. A desktop that cannot tell leaves it
    // false. Lets the stream pass over a still screen without comparing it.
    bool Unchanged = false;
    // What the desktop noted about the picture it put here, for its next
    // Capture into this frame; 0 when nothing is known. Only desktops use it.
    std::uint64_t Content = 0;

    // Makes the frame w x h and clears Unchanged. When the size and the
    // buffer length already fit, nothing else changes and the previous
    // pixels stay in place (the encoder relies on the buffer surviving
    // between captures); otherwise Pix becomes a new zero-filled buffer of
    // its own of 4 * w * h bytes (empty when w or h is not positive) and
    // Content 0.
    void Ensure(std::int64_t w, std::int64_t h);
};

// A note for Frame::Content that no other desktop of the process gives out,
// so a frame filled by one desktop is never taken as current by another.
std::uint64_t newFrameContent();

// One input event from the technician, as received on the "input" channel
// and as built by the agent's paste helpers.
//
//   "mm"  move the pointer to (X, Y) of the current monitor
//   "md"  move there, then press button B (0 left, 1 middle, 2 right)
//   "mu"  move there, then release button B
//   "wh"  turn the vertical wheel by DY (positive scrolls down) and the
//         horizontal wheel by DX (positive scrolls right); 0 sends nothing
//   "kd"  press the physical key named C ("KeyA", "ControlLeft", ...)
//   "ku"  release the physical key named C
//
// Any other T, a button other than 0..2 (the pointer still moves) and a key
// name the platform does not know are ignored without error.
struct InputEvent {
    std::string T;         // "t"
    std::int64_t X = 0;    // "x", relative to the monitor's left edge
    std::int64_t Y = 0;    // "y", relative to the monitor's top edge
    std::int64_t B = 0;    // "b"
    std::int64_t DX = 0;   // "dx"
    std::int64_t DY = 0;   // "dy"
    std::string C;         // "c"

    bool operator==(const InputEvent&) const = default;
};

// Values of InputEvent::T.
namespace inputtype {
inline constexpr std::string_view MouseMove = "mm";
inline constexpr std::string_view MouseDown = "md";
inline constexpr std::string_view MouseUp = "mu";
inline constexpr std::string_view Wheel = "wh";
inline constexpr std::string_view KeyDown = "kd";
inline constexpr std::string_view KeyUp = "ku";
}  // namespace inputtype

// The error texts that every implementation returns in the same situations.
namespace desktopmsg {
inline constexpr std::string_view Closed = "desktop geschlossen";      // Capture, Input, Monitors, TypeText
inline constexpr std::string_view ClipboardClosed = "geschlossen";     // the clipboard operations
inline constexpr std::string_view InvalidMonitor = "ungültiger Monitor";  // Capture with W or H <= 0
inline constexpr std::string_view NoMonitor = "kein Monitor gefunden";  // Monitors found none
inline constexpr std::string_view NoFiles = "keine Dateien";           // SetClipboardFiles with an empty list
}  // namespace desktopmsg

// Returned by Capture, Input and TypeText while the desktop that receives
// input cannot be reached (consent prompt, logon screen) or the screen cannot
// be read. Recognise it with is(err, ErrSecureDesktop), never by its text.
inline const Error ErrSecureDesktop = Error::sentinel("sicherer Desktop aktiv");

// Every operation may be called from any thread, also concurrently; the
// implementation serialises what must be serialised and the caller blocks
// until its own request has run.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Fills f with the rectangle (m.X, m.Y, m.W, m.H) of the virtual screen,
    // mouse cursor drawn in, after f.Ensure(m.W, m.H). On any failure f is
    // left untouched (but for rows of the new picture that a desktop writing
    // row bands straight into f got in before the screen shrank under the
    // capture; the next capture then brings f whole). Between captures the caller leaves f's pixels as they
    // are (the stream only reads them): a capture into the frame that the
    // previous one filled with the same rectangle may bring in only what
    // changed since. A desktop may also hand the frame pixels in memory of
    // its own instead of writing into the frame's buffer (see FramePixels).
    virtual Status Capture(const Monitor& m, Frame& f) = 0;
    // The full paths of a file list on the clipboard, in clipboard order;
    // empty when the clipboard holds no file list.
    virtual Result<std::vector<std::string>> ClipboardFiles() = 0;
    // The system's clipboard change counter: any change of the clipboard
    // changes it. Never fails, also works after Close.
    virtual std::uint32_t ClipboardSeq() = 0;
    // Stops the implementation's threads without waiting for them; may be
    // called more than once.
    virtual void Close() = 0;
    // The clipboard's text; empty when there is none.
    virtual Result<std::string> GetClipboard() = 0;
    // Injects ev with its coordinates taken relative to m's top-left corner.
    // Ignored events give success.
    virtual Status Input(const InputEvent& ev, const Monitor& m) = 0;
    // All monitors, primary first, Index equal to the position; never an
    // empty list with success.
    virtual Result<std::vector<Monitor>> Monitors() = 0;
    // True while input goes to a desktop other than the user's normal one;
    // false after Close.
    virtual bool SecureDesktop() = 0;
    // Replaces the clipboard by this text.
    virtual Status SetClipboard(std::string_view text) = 0;
    // Replaces the clipboard by a file list of these paths, marked as a copy.
    virtual Status SetClipboardFiles(const std::vector<std::string>& paths) = 0;
    // Types the text into whatever has the keyboard focus, character by
    // character; "\r\n" counts as one line break.
    virtual Status TypeText(std::string_view text) = 0;
};

// The platform's desktop. Sessions and their tasks share it, and a task may
// still call it briefly after the session closed it, hence shared ownership.
Result<std::shared_ptr<Desktop>> Open();

// Makes the process per-monitor DPI aware, at most once per process however
// often and from however many threads it is called. Open calls it; run modes
// with windows call it before making them. Does nothing off Windows.
void SetDPIAware();

// Sends the secure attention sequence (Ctrl+Alt+Del) through whatever
// operation is installed. The default fails with "Strg+Alt+Entf ist nur bei
// installiertem Dienst möglich"; the installed service's session helper
// replaces it once at start-up.
Status SendSecureAttention();

// Installs the operation behind SendSecureAttention; an empty function puts
// the default back.
void setSendSecureAttention(std::function<Status()> send);

// The monitors in enumeration order rearranged: primary monitors first, then
// the others, each group in its original order; Index set to the position.
std::vector<Monitor> MonitorsSorted(std::vector<Monitor> monitors);

// The pseudo-monitor covering all of `monitors` (Index -1, Name "Alle
// Bildschirme", not primary); all fields zero or empty for an empty list.
Monitor AllMonitors(const std::vector<Monitor>& monitors);

// {"index":..,"name":..,"x":..,"y":..,"w":..,"h":..,"primary":..} in this
// key order, and a JSON array of such objects.
std::string encodeMonitor(const Monitor& m);
std::string encodeMonitors(const std::vector<Monitor>& monitors);

// The event as one JSON object with all seven keys in the order t, x, y, b,
// dx, dy, c.
std::string encodeInputEvent(const InputEvent& ev);

// A position in the monitor's own coordinates (from the technician, any
// 64-bit value) on the virtual screen: the sum with the monitor's origin, cut
// to the system's signed 32 bits. The sum wraps around; it never overflows.
std::int32_t screenCoordinate(std::int64_t position, std::int64_t origin);

// Reads one event: a single JSON object. Every key is optional and a missing
// or null key leaves its field 0 or empty; unknown keys are ignored; a value
// of the wrong JSON type, a fractional or out-of-range number, or anything
// that is not one object rejects the event. With duplicate keys the last one
// counts.
Result<InputEvent> parseInputEvent(std::string_view json);

}  // namespace orlo
