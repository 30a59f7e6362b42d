// The demonstration's machine for the tests and benchmarks that run the
// program or its wizard against the build's release: the loopback download
// server handing out exactly what the build laid out for it, and the
// machine that downloads from it. Linux only (the stand-in's controls).
#pragma once

#include <filesystem>
#include <string>

#include "demo_machine.h"
#include "testpeers/http_peer.h"
#include "testsupport/trusted_certificate.h"

namespace demo_test {

// The server hands out exactly what the build laid out for it in `release`.
inline void ServeRelease(const testpeers::HttpPeer& peer, const std::string& release)
{
    namespace fs = std::filesystem;
    fs::remove_all(peer.FilesFolder());
    fs::create_directories(peer.FilesFolder());
    for (const auto& entry : fs::directory_iterator(release))
        fs::copy_file(entry.path(), peer.FilesFolder() + "/" + entry.path().filename().string());
}

// The demonstration's machine in the current machine root, downloading from
// the peer; `signingRoot` is the file of the build's code-signing root.
inline void MakeDemoMachine(const testpeers::HttpPeer& peer, const std::string& password,
                            const std::string& signingRoot)
{
    demo::MakeMachine(testsupport::ReadFileText(peer.CaFile()), peer.HttpsUrl("127.0.0.1") + "/serve/-", password,
                      testsupport::ReadFileText(signingRoot));
}

// The product of the release installed on the machine at `machineRoot` (the
// Windows Installer stand-in's list of products).
inline bool AgentInstalled(const std::string& machineRoot)
{
    const std::string products = testsupport::ReadFileText(machineRoot + "/msi/products.txt");
    return products.rfind("product", 0) == 0 || products.find("\nproduct") != std::string::npos;
}

}  // namespace demo_test
