// Stand-in only, for tests: a test CA with code-signing leaves, MSI packages
// made with wixl, a tiny executable made with the mingw-w64 cross compiler,
// all signed with osslsigncode. Module code never includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winsim::test {

// The certificates are made once per test program, in a folder of their own.
struct Signer {
    std::string certificate;  // PEM file of the leaf
    std::string key;          // its key
};

class SigningKit {
public:
    // The one kit of this test program, made on first use with leaves whose
    // common and organization name is `makerName` (later calls get the same
    // kit whatever they pass). Throws std::runtime_error when a tool fails.
    static const SigningKit& Get(const std::string& makerName);

    const std::string& Folder() const { return folder_; }
    // PEM of the CA that the machine's "ROOT" store should hold.
    const std::string& TrustedRootPem() const { return trustedRootPem_; }
    // Leaves of the trusted CA: the maker's name and another publisher's.
    const Signer& Maker() const { return maker_; }
    const Signer& OtherPublisher() const { return other_; }
    // A leaf named like the maker under a CA that no store holds; its
    // certificate file carries that CA too, so signatures include it.
    const Signer& UntrustedMaker() const { return untrusted_; }
    // A leaf of the trusted CA whose simple display name is empty.
    const Signer& Nameless() const { return nameless_; }
    // A leaf of the trusted CA whose validity has ended.
    const Signer& Expired() const { return expired_; }
    // A leaf of the trusted CA for server authentication only.
    const Signer& ServerOnly() const { return serverOnly_; }

    // A new MSI package (one small file) at `path`.
    void BuildMsi(const std::string& path) const;
    // A new tiny Windows executable at `path`; false when no cross compiler
    // is installed.
    bool BuildExecutable(const std::string& path) const;
    // osslsigncode sign with SHA-256.
    void Sign(const Signer& signer, const std::string& in, const std::string& out) const;

private:
    explicit SigningKit(const std::string& makerName);
    std::string folder_;
    std::string trustedRootPem_;
    Signer maker_, other_, untrusted_, nameless_, expired_, serverOnly_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs a shell command; throws std::runtime_error with its output when it fails.
// In the Windows build the command runs as a Linux program beside Wine: the
// paths in it are ToolPath's.
void Run(const std::string& command);
// The path of a file as the commands of Run name it.
std::string ToolPath(const std::string& path);

}  // namespace winsim::test
