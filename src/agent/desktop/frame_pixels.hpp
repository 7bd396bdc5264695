// The bytes of a Frame: either a buffer of its own or memory that a desktop
// owns and lends, such as the shared-memory segment the X server writes the
// screen into, so a capture needs no second copy of the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orlo {

class FramePixels {
public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    FramePixels() = default;
    // n zero bytes of its own.
    explicit FramePixels(std::size_t n) : own_(n) {}
    // The n bytes at `at`, which stay valid for as long as `keeper` is held:
    // by this object and every one it is moved into.
    FramePixels(std::uint8_t* at, std::size_t n, std::shared_ptr<void> keeper)
        : keeper_(std::move(keeper)), lent_(at), lentSize_(n) {}

    // A copy always owns its bytes: writing into the lent memory (the next
    // capture does) must not change a picture kept aside.
    FramePixels(const FramePixels& other) : own_(other.begin(), other.end()) {}
    FramePixels& operator=(const FramePixels& other);
    FramePixels(FramePixels&&) noexcept = default;
    FramePixels& operator=(FramePixels&&) noexcept = default;

    std::uint8_t* data() { return keeper_ ? lent_ : own_.data(); }
    const std::uint8_t* data() const { return keeper_ ? lent_ : own_.data(); }
    std::size_t size() const { return keeper_ ? lentSize_ : own_.size(); }
    bool empty() const { return size() == 0; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    std::uint8_t& operator[](std::size_t i) { return data()[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }

    // Both give lent memory back and leave bytes of its own: resize keeps
    // the first min(n, size()) bytes and zero-fills the rest.
    void resize(std::size_t n);
    void assign(std::size_t n, std::uint8_t value);

    // What keeps lent memory alive; null for bytes of its own.
    const void* lender() const { return keeper_.get(); }

    friend bool operator==(const FramePixels& a, const FramePixels& b);

private:
    std::vector<std::uint8_t> own_;
    std::shared_ptr<void> keeper_;
    std::uint8_t* lent_ = nullptr;
    std::size_t lentSize_ = 0;
};

}  // namespace orlo
