#include "agent/screen/share_reception.hpp"

#include <utility>

#include "agent/screen/share.hpp"

namespace orlo {

void ShareReception::start(const std::string& tech) {
    if (!viewer) return;
    bool wasSharing = false;
    if (!sharing_.compare_exchange_strong(wasSharing, true)) return;
    {
        auto fresh = std::make_shared<shareRecv>();
        std::lock_guard lock(mu);
        recv.swap(fresh);
        // The previous one is released after the lock.
    }
    {
        std::lock_guard lock(link->mu);
        link->owner = this;
    }
    viewer->ShareStart(tech, [link = link] {
        std::lock_guard lock(link->mu);
        if (link->owner) link->owner->viewerClosed();
    });
}

ShareReception::~ShareReception() {
    std::lock_guard lock(link->mu);
    link->owner = nullptr;
}

void ShareReception::viewerClosed() {
    bool stillSharing = true;
    if (sharing_.compare_exchange_strong(stillSharing, false)) {
        (void)session.sendControl(ControlFields().set("t", "share-closed"));
    }
}

void ShareReception::stop() {
    bool wasSharing = true;
    if (sharing_.compare_exchange_strong(wasSharing, false) && viewer) viewer->ShareStop();
}

void ShareReception::onMessage(std::span<const std::uint8_t> data, bool isText) {
    if (isText || !sharing_.load()) return;
    auto reassembly = current();
    if (!reassembly) return;
    const RGBAImage* picture = reassembly->onChunk(data);
    if (picture && viewer) viewer->ShareFrame(*picture);
}

std::shared_ptr<shareRecv> ShareReception::current() const {
    std::lock_guard lock(mu);
    return recv;
}

}  // namespace orlo
