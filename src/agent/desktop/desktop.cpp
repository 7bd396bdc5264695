// The platform-neutral parts of the desktop contract: monitor helpers, the
// frame buffer, the JSON forms of Monitor and InputEvent, and the replaceable
// Ctrl+Alt+Del operation.
#include "agent/desktop/desktop.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/json_read.hpp"
#include "protocol/json_write.hpp"

namespace orlo {
namespace {

using json = nlohmann::json;

// ---- Ctrl+Alt+Del -----------------------------------------------------------

Status defaultSendSecureAttention() { return fail("Strg+Alt+Entf ist nur bei installiertem Dienst möglich"); }

// Replaced once before any session exists, so the lock is never contended;
// it only keeps a late replacement from tearing a concurrent call.
std::mutex sasMu;
std::function<Status()>& sasOperation() {
    static std::function<Status()> op = defaultSendSecureAttention;
    return op;
}

// ---- writing ---------------------------------------------------------------

using jsonwrite::appendString;

void appendInt(std::string& out, std::string_view key, std::int64_t value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(value);
}

// ---- reading ---------------------------------------------------------------

std::unexpected<Error> invalid(std::string_view what) {
    std::string text = "ungültiges Eingabeereignis: ";
    text += what;
    return fail(std::move(text));
}

Status readText(const json& object, const char* key, std::string& out) {
    if (auto st = jsonread::field(object, key, out, jsonread::text); !st) return invalid(st.error().message());
    return {};
}

Status readInt(const json& object, const char* key, std::int64_t& out) {
    if (auto st = jsonread::field(object, key, out, jsonread::integer<std::int64_t>); !st) {
        return invalid(st.error().message());
    }
    return {};
}

}  // namespace

void Frame::Ensure(std::int64_t w, std::int64_t h) {
    const std::size_t size = (w > 0 && h > 0) ? static_cast<std::size_t>(4 * w * h) : 0;
    Unchanged = false;
    if (w == W && h == H && Pix.size() == size) return;
    W = w;
    H = h;
    Stride = 4 * w;
    Pix = FramePixels(size);
    Content = 0;
}

std::uint64_t newFrameContent() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

Status SendSecureAttention() {
    std::function<Status()> op;
    {
        std::lock_guard lock(sasMu);
        op = sasOperation();
    }
    return op();
}

void setSendSecureAttention(std::function<Status()> send) {
    std::lock_guard lock(sasMu);
    sasOperation() = send ? std::move(send) : std::function<Status()>(defaultSendSecureAttention);
}

std::vector<Monitor> MonitorsSorted(std::vector<Monitor> monitors) {
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.Primary; });
    for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].Index = static_cast<std::int64_t>(i);
    return monitors;
}

Monitor AllMonitors(const std::vector<Monitor>& monitors) {
    if (monitors.empty()) return Monitor{};
    std::int64_t left = monitors.front().X;
    std::int64_t top = monitors.front().Y;
    std::int64_t right = monitors.front().X + monitors.front().W;
    std::int64_t bottom = monitors.front().Y + monitors.front().H;
    for (const Monitor& m : monitors) {
        left = std::min(left, m.X);
        top = std::min(top, m.Y);
        right = std::max(right, m.X + m.W);
        bottom = std::max(bottom, m.Y + m.H);
    }
    return Monitor{
        .Index = -1,
        .Name = "Alle Bildschirme",
        .X = left,
        .Y = top,
        .W = right - left,
        .H = bottom - top,
        .Primary = false,
    };
}

std::string encodeMonitor(const Monitor& m) {
    std::string out = "{\"index\":";
    out += std::to_string(m.Index);
    out += ",\"name\":";
    appendString(out, m.Name);
    appendInt(out, "x", m.X);
    appendInt(out, "y", m.Y);
    appendInt(out, "w", m.W);
    appendInt(out, "h", m.H);
    out += ",\"primary\":";
    out += m.Primary ? "true" : "false";
    out += '}';
    return out;
}

std::string encodeMonitors(const std::vector<Monitor>& monitors) {
    std::string out = "[";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (i > 0) out += ',';
        out += encodeMonitor(monitors[i]);
    }
    out += ']';
    return out;
}

std::string encodeInputEvent(const InputEvent& ev) {
    std::string out = "{\"t\":";
    appendString(out, ev.T);
    appendInt(out, "x", ev.X);
    appendInt(out, "y", ev.Y);
    appendInt(out, "b", ev.B);
    appendInt(out, "dx", ev.DX);
    appendInt(out, "dy", ev.DY);
    out += ",\"c\":";
    appendString(out, ev.C);
    out += '}';
    return out;
}

Result<InputEvent> parseInputEvent(std::string_view text) {
    // The parser would skip a byte order mark; a peer that sends one does not
    // speak this protocol.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '{') return invalid("kein JSON-Objekt");
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return invalid("kein gültiges JSON");
    if (!doc.is_object()) return invalid("kein JSON-Objekt");

    InputEvent ev;
    for (Status st : {
             readText(doc, "t", ev.T),
             readInt(doc, "x", ev.X),
             readInt(doc, "y", ev.Y),
             readInt(doc, "b", ev.B),
             readInt(doc, "dx", ev.DX),
             readInt(doc, "dy", ev.DY),
             readText(doc, "c", ev.C),
         }) {
        if (!st) return std::unexpected(st.error());
    }
    return ev;
}

std::int32_t screenCoordinate(std::int64_t position, std::int64_t origin) {
    const std::uint64_t sum = static_cast<std::uint64_t>(position) + static_cast<std::uint64_t>(origin);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}

}  // namespace orlo
