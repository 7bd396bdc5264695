// The console's records and binary pieces on a session's "file" channel, as
// a sequence of messages: each is one byte (odd: text), a 16-bit length and
// that many bytes. Received files land below TMPDIR and are removed after
// each input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/files/file_io.hpp"
#include "agent/files/file_transfer.hpp"
#include "support/fake_session_port.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orlo::test::FakeSessionPort session;
    {
        orlo::fileTransfer files(session);
        std::span<const std::uint8_t> rest(data, size);
        while (rest.size() >= 3) {
            const bool isText = (rest[0] & 1) != 0;
            const std::size_t n = std::min<std::size_t>(rest.size() - 3, rest[1] | (rest[2] << 8));
            files.handleMessage(rest.subspan(3, n), isText);
            rest = rest.subspan(3 + n);
        }
        session.Close("fuzz");
        session.waitTasks();
        files.closeIncoming();
    }
    orlo::removeTree(orlo::transferBaseDir());
    return 0;
}
