// A certificate authority made up at test time, for TLS tests on loopback.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orlo::test {

struct CertifiedKey {
    std::string certPem;
    std::string keyPem;
};

class TestCa {
public:
    // A new self-signed CA with an EC P-256 key.
    explicit TestCa(const std::string& commonName = "Orlo Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& certPem() const { return certPem_; }

    // A server certificate for `names`; names that are IP addresses become IP
    // subject alternative names, the others DNS names. The first is the CN.
    CertifiedKey issue(const std::vector<std::string>& names) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certPem_;
};

// A file in the temporary folder holding `content`; removed on destruction.
class TempFile {
public:
    explicit TempFile(const std::string& content, const std::string& suffix = ".pem");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orlo::test
