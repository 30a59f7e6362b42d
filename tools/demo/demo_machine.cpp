// Prepares the demonstration's machine: a simulated Windows Server 2019 with
// the Hyper-V role, an administrator and the local user "backup-svc", the
// server's CA and the root of the build's code-signing certificate trusted,
// and the installer's debug value pointing its downloads at the loopback
// server. Nothing of the program or the release is touched: the build signed
// the packages and wrote the digest list.
//
//   vexa_demo_machine <server CA pem> <download URL> <password of backup-svc>
//                     <code-signing root pem>
//
// The machine root is WINSIM_ROOT; it must exist and be empty.
#include "demo_machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <server CA pem> <download URL> <password> <code-signing root pem>\n", argv[0]);
        return 2;
    }
    try {
        demo::MakeMachine(ReadFile(argv[1]), argv[2], argv[3], ReadFile(argv[4]));
        std::printf("machine root: %s\n", std::getenv("WINSIM_ROOT") ? std::getenv("WINSIM_ROOT") : "(none)");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vexa_demo_machine: %s\n", error.what());
        return 1;
    }
}
