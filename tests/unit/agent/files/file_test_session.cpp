#include "file_test_session.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/path_utf8.hpp"

namespace orlo::test {

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
constexpr const char* TempVariable = "TMP";
#else
constexpr const char* TempVariable = "TMPDIR";
#endif

}  // namespace

void FileSessionTest::SetUp() {
    tempEnv = std::make_unique<ScopedEnv>(TempVariable, utf8Path(root));
    base = root / "OrloRemote";

    files.attach(fileChannel);
}

void FileSessionTest::TearDown() {
    closeSession();
    tempEnv.reset();
}

void FileSessionTest::closeSession() {
    port.Close("Testende");
    port.waitTasks();
    files.closeIncoming();
}

void FileSessionTest::text(const std::string& json) {
    files.handleMessage(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), true);
}

void FileSessionTest::begin(std::uint32_t id, const std::string& name, std::int64_t size, const std::string& batch) {
    fileMsg msg;
    msg.T = "begin";
    msg.ID = id;
    msg.Name = name;
    msg.Size = size;
    msg.Batch = batch;
    text(encodeFileMsg(msg));
}

void FileSessionTest::data(std::uint32_t id, const std::string& content) {
    std::string bytes{static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                      static_cast<char>(id)};
    raw(bytes + content);
}

void FileSessionTest::raw(const std::string& bytes) {
    files.handleMessage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), false);
}

std::vector<std::string> FileSessionTest::statuses() const {
    std::vector<std::string> out;
    for (const std::string& t : controlChannel->texts()) {
        auto doc = nlohmann::json::parse(t, nullptr, false);
        if (doc.is_object() && doc.value("t", "") == "status") out.push_back(doc.value("msg", ""));
    }
    return out;
}

std::vector<std::string> FileSessionTest::entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(utf8Path(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string FileSessionTest::readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void FileSessionTest::writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::size_t FileSessionTest::openFiles() {
    return files.openFiles();
}

}  // namespace orlo::test
