// Owner of a Win32 kernel handle, closed when the owner goes. Some calls give
// INVALID_HANDLE_VALUE on failure and others NULL; both count as empty.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <utility>

namespace orlo {

class WinHandle {
public:
    WinHandle() = default;
    explicit WinHandle(HANDLE h) : h_(h) {}
    ~WinHandle() { close(); }
    WinHandle(WinHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    WinHandle& operator=(WinHandle&& other) noexcept {
        if (this != &other) {
            close();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;

    HANDLE get() const { return h_; }
    HANDLE* receive() {
        close();
        return &h_;
    }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }

    // Closes now; false when CloseHandle failed (a written file may report a
    // delayed write error this way).
    bool close() {
        if (!valid()) {
            h_ = nullptr;
            return true;
        }
        const BOOL ok = CloseHandle(h_);
        h_ = nullptr;
        return ok != 0;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace orlo

#endif
