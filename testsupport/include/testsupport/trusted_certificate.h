// A certificate in one of the local machine's stores ("ROOT", "CA") for the
// length of a test: the stand-in's machine store, or on Windows the real one
// (Wine's prefix in our runs), from which it is taken out again at the end.
#pragma once

#include <string>

namespace testsupport {

class ScopedStoreCertificate {
public:
    // `pem` holds one certificate; `name` names its file in the stand-in's
    // store (Windows finds it by its content).
    ScopedStoreCertificate(const char* store, const std::string& name, const std::string& pem);
    ~ScopedStoreCertificate();
    ScopedStoreCertificate(const ScopedStoreCertificate&) = delete;
    ScopedStoreCertificate& operator=(const ScopedStoreCertificate&) = delete;

    // False when the store could not take the certificate.
    bool Added() const { return added_; }

private:
    std::string store_;
    std::string der_;
    bool added_ = false;
};

// The whole content of a file of the build machine ("" when unreadable).
std::string ReadFileText(const std::string& path);

}  // namespace testsupport
