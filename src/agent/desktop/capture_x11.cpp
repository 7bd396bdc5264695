// Screen capture of the X11 desktop: the root window's pixels through a
// shared-memory image (a plain XGetImage where the server cannot share
// memory), with the pointer's cursor image blended in.
#include <sys/ipc.h>
#include <sys/shm.h>


#include <bit>
#include <algorithm>
#include <cstring>

#include "agent/desktop/desktop_x11.hpp"
#include "base/log.hpp"

namespace orlo {
namespace {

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

void copyImage(XImage* img, std::uint8_t* out, std::int64_t w, std::int64_t h) {
    if (isBgrx(img)) {
        for (std::int64_t y = 0; y < h; ++y) {
            std::memcpy(out + 4 * w * y, img->data + img->bytes_per_line * y, static_cast<std::size_t>(4 * w));
        }
        return;
    }
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* row = out + 4 * w * y;
        for (std::int64_t x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
            row[4 * x] = channel(p, img->blue_mask);
            row[4 * x + 1] = channel(p, img->green_mask);
            row[4 * x + 2] = channel(p, img->red_mask);
            row[4 * x + 3] = 0;
        }
    }
}

}  // namespace

void x11Screen::freeImage() {
    if (image == nullptr) return;
    XShmDetach(dpy, &segment);
    XSync(dpy, False);
    image->data = nullptr;  // the segment is ours to detach, not XDestroyImage's to free
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    image = nullptr;
    segment = {};
}

Status x11Screen::grab(const Monitor& m) {
    if (image != nullptr && (image->width != m.W || image->height != m.H)) freeImage();
    if (image == nullptr) {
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
        const bool attached = segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &segment) && XSync(dpy, False) &&
                              takeXError() == 0;
        // Marked for removal now, the segment goes away with its last user.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
            segment = {};
            haveShm = false;
            logLine("X11: kein gemeinsamer Speicher, Bildschirm wird ohne MIT-SHM gelesen");
            return fail("XShmAttach fehlgeschlagen");
        }
    }
    takeXError();
    if (!XShmGetImage(dpy, root, image, static_cast<int>(m.X), static_cast<int>(m.Y), AllPlanes) || takeXError() != 0) {
        return fail("XShmGetImage fehlgeschlagen");
    }
    return {};
}

Status x11Screen::capture(const Monitor& m, Frame& f) {
    XImage* from = nullptr;
    XImage* plain = nullptr;
    if (haveShm) {
        Status st = grab(m);
        if (!st && haveShm) return st;
        from = image;
    }
    if (from == nullptr) {
        takeXError();
        plain = XGetImage(dpy, root, static_cast<int>(m.X), static_cast<int>(m.Y), static_cast<unsigned>(m.W),
                          static_cast<unsigned>(m.H), AllPlanes, ZPixmap);
        takeXError();
        if (plain == nullptr) return fail("XGetImage fehlgeschlagen");
        from = plain;
    }
    f.Ensure(m.W, m.H);
    copyImage(from, f.Pix.data(), m.W, m.H);
    if (plain != nullptr) XDestroyImage(plain);
    drawCursor(m, f);
    return {};
}

void x11Screen::drawCursor(const Monitor& m, Frame& f) {
    if (!haveXFixes) return;
    XFixesCursorImage* cur = XFixesGetCursorImage(dpy);
    if (cur == nullptr) return;
    const std::int64_t left = cur->x - cur->xhot - m.X;
    const std::int64_t top = cur->y - cur->yhot - m.Y;
    for (std::int64_t cy = 0; cy < cur->height; ++cy) {
        const std::int64_t y = top + cy;
        if (y < 0 || y >= f.H) continue;
        for (std::int64_t cx = 0; cx < cur->width; ++cx) {
            const std::int64_t x = left + cx;
            if (x < 0 || x >= f.W) continue;
            // Premultiplied ARGB in the low 32 bits of each long.
            const auto argb = static_cast<std::uint32_t>(cur->pixels[cy * cur->width + cx]);
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* px = &f.Pix[static_cast<std::size_t>(4 * (y * f.W + x))];
            const std::uint32_t keep = 255 - a;
            px[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xFF) + px[0] * keep / 255));
            px[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xFF) + px[1] * keep / 255));
            px[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xFF) + px[2] * keep / 255));
        }
    }
    XFree(cur);
}

}  // namespace orlo
