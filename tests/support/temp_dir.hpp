// A fresh folder under the system's temporary folder, removed with its
// content when the object goes. Its name is random, since ctest runs the
// cases of one program as parallel processes.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace orlo::test {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("orlo-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace orlo::test
