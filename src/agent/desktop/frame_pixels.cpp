#include "agent/desktop/frame_pixels.hpp"

#include <algorithm>
#include <cstring>

namespace orlo {

FramePixels& FramePixels::operator=(const FramePixels& other) {
    if (this != &other) {
        own_.assign(other.begin(), other.end());
        keeper_.reset();
    }
    return *this;
}

void FramePixels::resize(std::size_t n) {
    if (keeper_) {
        own_.assign(lent_, lent_ + std::min(n, lentSize_));
        keeper_.reset();
    }
    own_.resize(n);
}

void FramePixels::assign(std::size_t n, std::uint8_t value) {
    keeper_.reset();
    own_.assign(n, value);
}

bool operator==(const FramePixels& a, const FramePixels& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace orlo
