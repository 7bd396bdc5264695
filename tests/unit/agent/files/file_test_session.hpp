// The file transfer of a session with stand-in "file" and "control"
// channels, a synthetic desktop and a fake clock, whose received files go to
// a fresh temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/desktop/synthetic_desktop.hpp"
#include "agent/files/file_transfer.hpp"
#include "base/fake_clock.hpp"
#include "support/fake_channel.hpp"
#include "support/fake_session_port.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orlo {

// Puts a file of the test's making in place of one being received.
class fileTransferProbe {
public:
    static void plant(fileTransfer& files, std::uint32_t id, std::shared_ptr<LocalFile> file) {
        std::lock_guard lock(files.mu);
        files.incoming.at(id).file = std::move(file);
    }
};

}  // namespace orlo

namespace orlo::test {

namespace fs = std::filesystem;

class FileSessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Ends the session as the session does: its tasks are joined and the
    // files still open are closed.
    void closeSession();

    // One text message of the file channel, as the console sends it.
    void text(const std::string& json);
    void begin(std::uint32_t id, const std::string& name, std::int64_t size, const std::string& batch);
    // One binary message: the id's 4 bytes and `content`.
    void data(std::uint32_t id, const std::string& content);
    void raw(const std::string& bytes);

    // The "msg" of every status sent on the control channel.
    std::vector<std::string> statuses() const;
    // Files received and not yet ended.
    std::size_t openFiles();

public:
    // Entries directly in `dir` (names), sorted; empty when it is missing.
    static std::vector<std::string> entries(const fs::path& dir);
    static std::string readFile(const fs::path& file);
    // Creates the file and its folders.
    static void writeFile(const fs::path& file, const std::string& content);

protected:
    TempDir dir;
    const fs::path& root = dir.path();  // the process's temporary folder for this test
    std::unique_ptr<ScopedEnv> tempEnv;
    fs::path base;  // where received batches land
    std::shared_ptr<SyntheticDesktop> desk = std::make_shared<SyntheticDesktop>();
    FakeSessionPort port{desk};
    FakeClock& clock = port.fakeClock;
    std::shared_ptr<FakeChannel> fileChannel = std::make_shared<FakeChannel>("file");
    std::shared_ptr<FakeChannel> controlChannel = port.control;
    fileTransfer files{port};
};

}  // namespace orlo::test
