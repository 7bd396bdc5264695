// The file channel's state of one session: what the technician's console
// sends on "file" and what the agent offers from the clipboard.
#pragma once

#include <memory>

namespace orlo {

namespace rtc {
class DataChannel;
}

struct fileTransfer {
    // The channel labelled "file" once the console has opened it; guarded
    // by the session's lock, not by one of its own.
    std::shared_ptr<rtc::DataChannel> dc;
};

// Removes batches of received files that are older than a day; started as a
// task of its own each time a session starts streaming.
void cleanupTransfers();

}  // namespace orlo
