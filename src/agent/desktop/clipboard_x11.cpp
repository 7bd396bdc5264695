// The X11 clipboard: the CLIPBOARD selection, owned through a window of the
// clipboard thread's connection (text as UTF8_STRING, files as
// text/uri-list) and read from whoever owns it. XFixes reports every change
// of owner, which is what ClipboardSeq counts.

#include <algorithm>
#include <cstring>

#include "agent/desktop/desktop_x11.hpp"
#include "agent/desktop/uri_list.hpp"
#include "base/utf.hpp"

namespace orlo {
namespace {

// How long an owner may take to answer a request for the clipboard.
constexpr auto answerLimit = std::chrono::seconds(2);

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) appendUtf8(out, c);
    return out;
}

}  // namespace

x11Clipboard::x11Clipboard(std::shared_ptr<x11Thread> thread) : thread_(std::move(thread)), dpy_(thread_->dpy) {}

Status x11Clipboard::setUp() {
    int error = 0;
    if (!XFixesQueryExtension(dpy_, &fixesEvent_, &error)) return fail("X-Server hat kein XFIXES");
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    string_ = XA_STRING;
    uriList_ = XInternAtom(dpy_, "text/uri-list", False);
    gnomeFiles_ = XInternAtom(dpy_, "x-special/gnome-copied-files", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    property_ = XInternAtom(dpy_, "ORLO_SELECTION", False);
    XFixesSelectSelectionInput(dpy_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(dpy_, False);
    return {};
}

void x11Clipboard::handle(XEvent& ev) {
    if (ev.type == fixesEvent_ + XFixesSelectionNotify) {
        const auto& note = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
        if (note.selection == clipboard_) {
            seq.fetch_add(1);
            if (note.owner != window_) owning_ = false;
        }
    } else if (ev.type == SelectionRequest) {
        answer(ev.xselectionrequest);
    } else if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) {
        owning_ = false;
    }
}

bool x11Clipboard::supply(Window requestor, Atom property, Atom target) {
    auto put = [&](Atom type, int format, const void* data, std::size_t count) {
        XChangeProperty(dpy_, requestor, property, type, format, PropModeReplace, static_cast<const unsigned char*>(data),
                        static_cast<int>(count));
    };
    const bool files = !owned_.paths.empty();
    if (target == targets_) {
        std::vector<Atom> list = {targets_};
        if (files) {
            list.insert(list.end(), {uriList_, gnomeFiles_});
        } else {
            list.push_back(utf8_);
        }
        put(XA_ATOM, 32, list.data(), list.size());
        return true;
    }
    if (files && target == uriList_) {
        put(uriList_, 8, owned_.text.data(), owned_.text.size());
        return true;
    }
    if (files && target == gnomeFiles_) {
        // The file managers' own form: the operation, then one URI a line.
        std::string marked = "copy";
        for (std::string_view rest = owned_.text; !rest.empty();) {
            const std::size_t end = rest.find("\r\n");
            marked += '\n';
            marked += rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        }
        put(gnomeFiles_, 8, marked.data(), marked.size());
        return true;
    }
    if (!files && target == utf8_) {
        put(utf8_, 8, owned_.text.data(), owned_.text.size());
        return true;
    }
    return false;
}

void x11Clipboard::answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Obsolete clients name no property; the target then serves as one.
    const Atom property = req.property != None ? req.property : req.target;
    const bool ours = owning_ && req.selection == clipboard_ && req.owner == window_;
    reply.property = ours && supply(req.requestor, property, req.target) ? property : None;
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
}

Status x11Clipboard::own(offer o) {
    // A requestor gets the data in one property change, which must fit into
    // one request.
    long units = XExtendedMaxRequestSize(dpy_);
    if (units == 0) units = XMaxRequestSize(dpy_);
    const std::size_t fits = static_cast<std::size_t>(units) * 4 - 64;
    if (o.text.size() > std::min(maxSelectionBytes, fits)) return fail("Zwischenablage: zu groß");
    owned_ = std::move(o);
    XSetSelectionOwner(dpy_, clipboard_, window_, CurrentTime);
    if (XGetSelectionOwner(dpy_, clipboard_) != window_) return fail("Zwischenablage ist belegt");
    owning_ = true;
    // The owner change is reported back to us before the round trip above
    // ended; counting it now lets callers read the new sequence at once.
    thread_->waitForEvent([](const XEvent&) { return false; }, std::chrono::milliseconds(0));
    return {};
}

Status x11Clipboard::setText(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("Text enthält ein NUL-Zeichen");
    return own({.text = std::string(text)});
}

Status x11Clipboard::setFiles(const std::vector<std::string>& paths) {
    auto list = uriListFromPaths(paths);
    if (!list) return fail(list.error());
    return own({.text = std::move(*list), .paths = paths});
}

Result<x11Clipboard::propertyValue> x11Clipboard::takeProperty() {
    propertyValue v;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units; one more byte than allowed
    // shows that the owner offered too much.
    if (XGetWindowProperty(dpy_, window_, property_, 0, maxSelectionBytes / 4 + 1, True, AnyPropertyType, &v.type, &v.format,
                           &count, &after, &data) != Success) {
        return fail("Zwischenablage: XGetWindowProperty fehlgeschlagen");
    }
    if (data != nullptr) {
        if (v.format == 8) v.bytes.assign(reinterpret_cast<char*>(data), count);
        // The announced size is one 32-bit item (Xlib hands those over as
        // longs); some owners write its four bytes instead.
        if (v.type == incr_ && v.format == 32 && count >= 1) v.announced = *reinterpret_cast<unsigned long*>(data);
        if (v.type == incr_ && v.format == 8 && count == 4) {
            std::uint32_t size = 0;
            std::memcpy(&size, data, sizeof size);
            v.announced = size;
        }
        XFree(data);
    }
    if (after > 0 || v.bytes.size() > maxSelectionBytes) return fail("Zwischenablage: zu groß");
    return v;
}

Result<std::string> x11Clipboard::fetch(Atom target, Atom& gotType) {
    gotType = None;
    XDeleteProperty(dpy_, window_, property_);
    XConvertSelection(dpy_, clipboard_, target, property_, window_, CurrentTime);
    bool refused = false;
    const bool answered = thread_->waitForEvent(
        [&](const XEvent& ev) {
            if (ev.type != SelectionNotify || ev.xselection.requestor != window_ || ev.xselection.selection != clipboard_) {
                return false;
            }
            refused = ev.xselection.property == None;
            return true;
        },
        answerLimit);
    if (!answered) return fail("Zwischenablage: keine Antwort vom Besitzer");
    if (refused) return std::string();

    auto got = takeProperty();
    if (!got) return fail(got.error());
    if (got->type == incr_) return fetchPieces(got->announced, gotType);
    if (got->format != 8) return std::string();
    gotType = got->type;
    return std::move(got->bytes);
}

// The owner's piecewise transfer (INCR) of big data: reading the property
// that announced it deleted it, which asks for the first piece; each piece
// read and deleted asks for the next; an empty one ends the transfer. All of
// it within the cap, whatever the owner announced.
Result<std::string> x11Clipboard::fetchPieces(std::uint64_t announced, Atom& gotType) {
    if (announced > maxSelectionBytes) return fail("Zwischenablage: zu groß");
    std::string out;
    for (;;) {
        const bool arrived = thread_->waitForEvent(
            [&](const XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == property_ &&
                       ev.xproperty.state == PropertyNewValue;
            },
            answerLimit);
        if (!arrived) return fail("Zwischenablage: keine Antwort vom Besitzer");
        auto piece = takeProperty();
        if (!piece) return fail(piece.error());
        if (piece->bytes.empty()) break;
        if (piece->format != 8 || (gotType != None && piece->type != gotType)) {
            return fail("Zwischenablage: ungültige Teilübertragung");
        }
        gotType = piece->type;
        if (out.size() + piece->bytes.size() > maxSelectionBytes) return fail("Zwischenablage: zu groß");
        out += piece->bytes;
    }
    return out;
}

Result<std::string> x11Clipboard::text() {
    if (owning_) return owned_.paths.empty() ? owned_.text : std::string();
    Atom type = None;
    auto got = fetch(utf8_, type);
    if (!got || type == utf8_) return got;
    got = fetch(string_, type);
    if (!got) return got;
    return type == string_ ? latin1ToUtf8(*got) : std::string();
}

Result<std::vector<std::string>> x11Clipboard::files() {
    if (owning_) return owned_.paths;
    Atom type = None;
    auto got = fetch(uriList_, type);
    if (!got) return fail(got.error());
    return pathsFromUriList(*got);
}

}  // namespace orlo
