// What a test program run by testpeers/samba_launcher.sh learns about the
// directory peer (Samba's AD DC serving EXAMPLE.TEST on 10.77.0.1 inside the
// program's own network namespace): its address, its domain, the CA that
// issued its certificate, the Administrator's password, and the SDDL that
// Samba itself writes for a few objects' descriptors.
//
// Outside the launcher Available() is false and Missing() says why, so a
// test can skip with that reason.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testpeers {

class DirectoryPeer {
public:
    DirectoryPeer()
    {
        const char* host = std::getenv("DIRECTORY_PEER_HOST");
        const char* domain = std::getenv("DIRECTORY_PEER_DOMAIN");
        const char* ca = std::getenv("DIRECTORY_PEER_CA");
        const char* password = std::getenv("DIRECTORY_PEER_PASSWORD_FILE");
        if (host == nullptr || domain == nullptr || ca == nullptr || password == nullptr) {
            missing_ = "not run by testpeers/samba_launcher.sh (no directory peer)";
            return;
        }
        host_ = host;
        domain_ = domain;
        caPem_ = ReadFile(ca);
        adminPassword_ = ReadFile(password);
        if (const char* descriptors = std::getenv("DIRECTORY_PEER_DESCRIPTORS"))
            descriptors_ = ReadFile(descriptors);
        if (caPem_.empty() || adminPassword_.empty())
            missing_ = "the directory peer's CA or password file is unreadable";
    }

    bool Available() const { return missing_.empty(); }
    const std::string& Missing() const { return missing_; }

    const std::string& Host() const { return host_; }                  // "10.77.0.1"
    const std::string& Domain() const { return domain_; }              // "example.test"
    std::string ControllerName() const { return "dc1." + domain_; }    // the certificate's name
    std::wstring DomainDn() const { return L"DC=example,DC=test"; }
    std::wstring TestsDn() const { return L"OU=Tests,DC=example,DC=test"; }
    const std::string& CaPem() const { return caPem_; }
    const std::string& AdminPassword() const { return adminPassword_; }
    std::wstring AdminUser() const { return L"Administrator@" + std::wstring(domain_.begin(), domain_.end()); }

    // (DN, SDDL) of the objects whose descriptors Samba wrote at provisioning
    // (ASCII texts).
    std::vector<std::pair<std::wstring, std::wstring>> SambaDescriptors() const
    {
        std::vector<std::pair<std::wstring, std::wstring>> result;
        std::istringstream lines(descriptors_);
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            result.emplace_back(std::wstring(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(tab)),
                                std::wstring(line.begin() + static_cast<std::ptrdiff_t>(tab) + 1, line.end()));
        }
        return result;
    }

private:
    static std::string ReadFile(const char* path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string missing_;
    std::string host_;
    std::string domain_;
    std::string caPem_;
    std::string adminPassword_;
    std::string descriptors_;
};

}  // namespace testpeers
