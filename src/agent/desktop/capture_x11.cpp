// Screen capture of the X11 desktop: the root window's pixels through a
// shared-memory image (a plain XGetImage where the server cannot share
// memory), with the pointer's cursor image blended in.
//
// Where the server's pixels are laid out as a frame's (32 bits, blue first),
// the shared memory is the frame's buffer itself: the server writes the
// screen straight into the frame, with no copy after it. Between captures
// XDamage collects where the screen changed: a frame that still holds the
// previous capture of the same rectangle gets only those rows read again,
// and the pixels the cursor covered last time put back; a still screen costs
// two round trips instead of a transfer of the whole picture.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "agent/desktop/desktop_x11.hpp"
#include "base/log.hpp"

namespace orlo {
namespace {

constexpr auto wholeReadInterval = std::chrono::seconds(2);

bool isBgrx(const XImage* img) {
    return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
           img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
}

// One channel of a pixel value scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long v = (pixel & mask) >> shift;
    return bits >= 8 ? static_cast<std::uint8_t>(v >> (bits - 8)) : static_cast<std::uint8_t>(v * 255 / ((1ul << bits) - 1));
}

// Rows [from, to) of the image into the same rows of a BGRX picture w wide.
void copyRows(XImage* img, std::uint8_t* out, std::int64_t w, rowSpan rows) {
    const auto rowBytes = static_cast<std::size_t>(4 * w);
    const bool bgrx = isBgrx(img);
    if (bgrx && img->bytes_per_line == 4 * w) {
        std::memcpy(out + rowBytes * rows.from, img->data + rowBytes * rows.from, rowBytes * (rows.to - rows.from));
        return;
    }
    for (std::int64_t y = rows.from; y < rows.to; ++y) {
        std::uint8_t* row = out + rowBytes * y;
        if (bgrx) {
            std::memcpy(row, img->data + img->bytes_per_line * y, rowBytes);
            continue;
        }
        for (std::int64_t x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
            row[4 * x] = channel(p, img->blue_mask);
            row[4 * x + 1] = channel(p, img->green_mask);
            row[4 * x + 2] = channel(p, img->red_mask);
            row[4 * x + 3] = 0;
        }
    }
}

// Keeps a segment mapped into this process. The segment is marked for
// removal once attached, so it ends when the last holder lets go here and
// the server has detached it.
struct mappedSegment {
    void* addr;
    ~mappedSegment() { shmdt(addr); }
};

bool sameArea(const Monitor& a, const Monitor& b) {
    return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H;
}

// Sorted, without overlaps; touching spans are joined.
rowSpans merged(rowSpans spans) {
    std::sort(spans.begin(), spans.end(), [](const rowSpan& a, const rowSpan& b) { return a.from < b.from; });
    rowSpans out;
    for (const rowSpan& s : spans) {
        if (!out.empty() && s.from <= out.back().to) {
            out.back().to = std::max(out.back().to, s.to);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

void addRows(rowSpans& spans, std::int64_t from, std::int64_t to, std::int64_t h) {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, h);
    if (from < to) spans.push_back({from, to});
}

bool among(const rowSpans& spans, std::int64_t y) {
    return std::any_of(spans.begin(), spans.end(), [y](const rowSpan& s) { return s.from <= y && y < s.to; });
}

// The covered pixels back into the rows of f that were not read anew (those
// hold the screen already).
void uncover(const coveredPixels& c, const rowSpans& read, Frame& f) {
    const auto rowBytes = static_cast<std::size_t>(4 * c.w);
    for (std::int64_t y = c.y; y < c.y + c.h; ++y) {
        if (among(read, y)) continue;
        std::memcpy(f.Pix.data() + y * f.Stride + 4 * c.x, c.bytes.data() + rowBytes * (y - c.y), rowBytes);
    }
}

}  // namespace

void x11Screen::freeImage() {
    filledArea.reset();
    if (image == nullptr) return;
    XShmDetach(dpy, &segment);
    XSync(dpy, False);
    image->data = nullptr;  // the mapping is `memory`'s to end, not XDestroyImage's to free
    XDestroyImage(image);
    image = nullptr;
    segment = {};
    memory.reset();
}

Status x11Screen::makeImage(const Monitor& m) {
    const int scr = DefaultScreen(dpy);
    image = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap, nullptr, &segment,
                            static_cast<unsigned>(m.W), static_cast<unsigned>(m.H));
    if (image == nullptr) return fail("XShmCreateImage fehlgeschlagen");
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        image = nullptr;
        return fail("shmget fehlgeschlagen");
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    takeXError();
    const bool mapped = segment.shmaddr != reinterpret_cast<char*>(-1);
    const bool attached = mapped && XShmAttach(dpy, &segment) && XSync(dpy, False) && takeXError() == 0;
    // Marked for removal now, the segment goes away with its last user.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (mapped) shmdt(segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        segment = {};
        haveShm = false;
        logLine("X11: kein gemeinsamer Speicher, Bildschirm wird ohne MIT-SHM gelesen");
        return fail("XShmAttach fehlgeschlagen");
    }
    memory = std::make_shared<mappedSegment>(segment.shmaddr);
    return {};
}

Status x11Screen::imageFor(const Monitor& m, const Frame& f) {
    if (image != nullptr && (image->width != m.W || image->height != m.H)) freeImage();
    // Lent to another frame, the image is that frame's picture now: it stays
    // with that frame, and f gets a new one.
    if (image != nullptr && f.Pix.lender() != memory.get() && memory.use_count() > 1) freeImage();
    if (image == nullptr) return makeImage(m);
    return {};
}

rowSpans x11Screen::changedRows(const Monitor& m) {
    const rowSpans all = {{0, m.H}};
    if (!haveDamage) return all;
    if (damage == 0) {
        // Tracking starts now; what happened before is unknown.
        takeXError();
        damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
        damagedParts = XFixesCreateRegion(dpy, nullptr, 0);
        XSync(dpy, False);
        if (takeXError() != 0) haveDamage = false;
        return all;
    }
    takeXError();
    XDamageSubtract(dpy, damage, None, damagedParts);
    int n = 0;
    XRectangle* parts = XFixesFetchRegion(dpy, damagedParts, &n);
    // Without an answer nothing is known: everything may have changed.
    if (parts == nullptr || takeXError() != 0) {
        if (parts != nullptr) XFree(parts);
        return all;
    }
    rowSpans rows;
    for (int i = 0; i < n; ++i) {
        const XRectangle& r = parts[i];
        if (r.x < m.X + m.W && r.x + r.width > m.X) addRows(rows, r.y - m.Y, r.y + r.height - m.Y, m.H);
    }
    XFree(parts);
    return merged(std::move(rows));
}

Status x11Screen::readRows(const Monitor& m, const rowSpans& rows) {
    for (const rowSpan& span : rows) {
        // The rows of the span are full rows of the image, so the server
        // writes them in place.
        XImage band = *image;
        band.height = static_cast<int>(span.to - span.from);
        band.data = image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * span.from;
        takeXError();
        if (!XShmGetImage(dpy, root, &band, static_cast<int>(m.X), static_cast<int>(m.Y + span.from), AllPlanes) ||
            takeXError() != 0) {
            return fail("XShmGetImage fehlgeschlagen");
        }
    }
    return {};
}

Status x11Screen::capture(const Monitor& m, Frame& f) {
    const auto size = static_cast<std::size_t>(4 * m.W * m.H);
    // The frame is the caller's and left alone between captures, so one
    // that the last capture filled with this rectangle needs only what
    // changed since, and its cursor taken out again.
    const bool holdsLast = filledArea && sameArea(*filledArea, m) && f.Content == filledContent &&
                           f.Pix.data() == filledPix && f.W == m.W && f.H == m.H && f.Pix.size() == size;
    // Known again only once this capture has succeeded.
    filledArea.reset();
    if (haveShm) {
        // Failing to attach turns shared memory off for good: the plain
        // transfer below takes over.
        if (auto made = imageFor(m, f); !made && haveShm) return made;
    }
    rowSpans read = {{0, m.H}};
    if (haveShm) {
        rowSpans changed = changedRows(m);
        const auto now = std::chrono::steady_clock::now();
        // Now and then everything, in case a change escaped XDamage (drawing
        // that bypasses the server's rendering, as some direct GPU paths do).
        if (holdsLast && now - lastWholeRead <= wholeReadInterval) {
            read = std::move(changed);
        } else {
            lastWholeRead = now;
        }
        // A failure leaves a frame that does not hold the image yet
        // untouched; one that does may have some rows of the new picture.
        if (auto st = readRows(m, read); !st) return st;
        if (isBgrx(image) && image->bytes_per_line == 4 * m.W) {
            f.W = m.W;
            f.H = m.H;
            f.Stride = 4 * m.W;
            if (f.Pix.lender() != memory.get()) {
                f.Pix = FramePixels(reinterpret_cast<std::uint8_t*>(image->data), size, memory);
            }
        } else {
            f.Ensure(m.W, m.H);
            for (const rowSpan& span : read) copyRows(image, f.Pix.data(), m.W, span);
        }
    } else {
        takeXError();
        XImage* plain = XGetImage(dpy, root, static_cast<int>(m.X), static_cast<int>(m.Y), static_cast<unsigned>(m.W),
                                  static_cast<unsigned>(m.H), AllPlanes, ZPixmap);
        takeXError();
        if (plain == nullptr) return fail("XGetImage fehlgeschlagen");
        f.Ensure(m.W, m.H);
        copyRows(plain, f.Pix.data(), m.W, read.front());
        XDestroyImage(plain);
    }
    if (holdsLast) uncover(underCursor, read, f);
    drawCursor(m, f);
    f.Unchanged = false;
    if (!holdsLast) f.Content = newFrameContent();
    filledArea = m;
    filledContent = f.Content;
    filledPix = f.Pix.data();
    return {};
}

void x11Screen::drawCursor(const Monitor& m, Frame& f) {
    underCursor.w = underCursor.h = 0;
    if (!haveXFixes) return;
    XFixesCursorImage* cur = XFixesGetCursorImage(dpy);
    if (cur == nullptr) return;
    const std::int64_t left = cur->x - cur->xhot - m.X;
    const std::int64_t top = cur->y - cur->yhot - m.Y;
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t x1 = std::min<std::int64_t>(left + cur->width, f.W);
    const std::int64_t y1 = std::min<std::int64_t>(top + cur->height, f.H);
    if (x0 < x1 && y0 < y1) {
        // What the cursor covers, for the next capture to put back.
        underCursor.x = x0;
        underCursor.y = y0;
        underCursor.w = x1 - x0;
        underCursor.h = y1 - y0;
        const auto rowBytes = static_cast<std::size_t>(4 * underCursor.w);
        underCursor.bytes.resize(rowBytes * static_cast<std::size_t>(underCursor.h));
        for (std::int64_t y = y0; y < y1; ++y) {
            std::memcpy(underCursor.bytes.data() + rowBytes * (y - y0), f.Pix.data() + y * f.Stride + 4 * x0, rowBytes);
        }
    }
    for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            // Premultiplied ARGB in the low 32 bits of each long.
            const auto argb = static_cast<std::uint32_t>(cur->pixels[(y - top) * cur->width + (x - left)]);
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* px = f.Pix.data() + y * f.Stride + 4 * x;
            const std::uint32_t keep = 255 - a;
            px[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xFF) + px[0] * keep / 255));
            px[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xFF) + px[1] * keep / 255));
            px[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xFF) + px[2] * keep / 255));
        }
    }
    XFree(cur);
}

}  // namespace orlo
