/*
 * Makes throwaway CAs, signing certificates and signed files for tests by running openssl, wixl,
 * osslsigncode and a MinGW compiler as shell commands. Tool turns paths into the form the tools
 * accept and quotes them, and Run throws with a command's output when it fails. Get builds the one
 * kit of the process: its constructor fills a temporary folder with keys and certificates, which
 * Sign then applies to packages from BuildMsi and programs from BuildExecutable.
 */
#include "winsim/signing_kit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
// The Windows build (under Wine): the tools are Linux programs started beside
// Wine, and the files are reached through both kinds of path.
#include "unix_process.h"
#endif

namespace winsim::test {

namespace {

std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

#ifdef _WIN32

std::string MakeFolder()
{
    const std::wstring folder = testpeers::MakeTemporaryFolder(L"packages-signing-");
    if (folder.empty())
        throw std::runtime_error("cannot create the signing folder");
    return testpeers::Narrow(folder);
}

void RemoveFolder(const std::string& folder)
{
    testpeers::RemoveFolder(testpeers::Widen(folder));
}

#else

std::string MakeFolder()
{
    // mkdtemp replaces the six X in place, so the returned string names the folder it created.
    std::string pattern = (std::filesystem::temp_directory_path() / "packages-signing-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create the signing folder");
    return pattern;
}

void RemoveFolder(const std::string& folder)
{
    std::error_code error;
    // The error_code form does not throw on a filesystem error; this runs from an atexit handler,
    // where an escaping exception would end in std::terminate.
    std::filesystem::remove_all(folder, error);
}

#endif

// A path of the tools, quoted for the shell.
std::string Tool(const std::string& path)
{
    return Quote(ToolPath(path));
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeCa(const std::string& folder, const std::string& name, const std::string& subject)
{
    Run("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 30 -keyout " + Tool(folder + "/" + name + ".key") +
        " -out " + Tool(folder + "/" + name + ".pem") + " -subj " + Quote(subject) +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

// Makes a key and request, writes the extensions to a file, then has the CA sign the request, so
// MakeCa must have run for that CA name first. With days 0 the certificate ends when it starts.
Signer MakeLeaf(const std::string& folder, const std::string& ca, const std::string& name, const std::string& subject,
                const std::string& usage = "codeSigning", int days = 30)
{
    const std::string base = folder + "/" + name;
    Run("openssl req -newkey rsa:2048 -nodes -keyout " + Tool(base + ".key") + " -out " + Tool(base + ".csr") +
        " -subj " + Quote(subject));
    WriteText(base + ".ext",
              "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=" + usage + "\n");
    Run("openssl x509 -req -in " + Tool(base + ".csr") + " -CA " + Tool(folder + "/" + ca + ".pem") + " -CAkey " +
        Tool(folder + "/" + ca + ".key") + " -CAcreateserial -days " + std::to_string(days) + " -sha256 -extfile " +
        Tool(base + ".ext") + " -out " + Tool(base + ".pem"));
    return Signer{base + ".pem", base + ".key"};
}

}  // namespace

#ifdef _WIN32

std::string ToolPath(const std::string& path)
{
    const std::string unixPath = testpeers::LinuxPath(testpeers::Widen(path));
    if (unixPath.empty())
        throw std::runtime_error("no Linux path for " + path);
    return unixPath;
}

void Run(const std::string& command)
{
    const std::wstring folder = testpeers::MakeTemporaryFolder(L"signing-tool-");
    if (folder.empty())
        throw std::runtime_error("cannot make a folder to run: " + command);
    // Stays -1 when the tool cannot be started, so the check at the end throws with the reason in
    // output.
    int status = -1;
    std::string output;
    {
        // The inner block destroys the process object before its folder is removed.
        testpeers::LinuxProcess tool(folder, {"/bin/sh", "-c", command});
        if (!tool.Started()) {
            output = tool.Failure();
        } else {
            status = tool.WaitExit(300000);
            output = tool.Output() + tool.ErrorOutput();
        }
    }
    testpeers::RemoveFolder(folder);
    if (status != 0)
        throw std::runtime_error("failed: " + command + "\n" + output);
}

#else

std::string ToolPath(const std::string& path)
{
    return path;
}

void Run(const std::string& command)
{
    // The subshell makes the redirection cover a compound command such as cd followed by wixl. The
    // log goes into the pipe only on failure, and the saved status is returned after the cleanup,
    // so pclose reports the tool's result and not that of rm.
    const std::string full = "( " + command + " ) >/tmp/.packages-tool-$$.log 2>&1; s=$?; "
                             "if [ $s -ne 0 ]; then cat /tmp/.packages-tool-$$.log; fi; rm -f /tmp/.packages-tool-$$.log; exit $s";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run: " + command);
    std::string output;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (status != 0)
        throw std::runtime_error("failed: " + command + "\n" + output);
}

#endif

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string text = ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// The name counts only in the call that builds the kit; later calls get the same kit whatever they
// pass. If the constructor throws, call_once leaves the flag unset and the next call tries again.
const SigningKit& SigningKit::Get(const std::string& makerName)
{
    static std::once_flag once;
    static SigningKit* kit = nullptr;
    std::call_once(once, [&makerName] {
        kit = new SigningKit(makerName);
        // The keys and files go with the test program.
        std::atexit([] { RemoveFolder(kit->folder_); });
    });
    return *kit;
}

SigningKit::SigningKit(const std::string& makerName) : folder_(MakeFolder())
{
    MakeCa(folder_, "root", "/CN=Test Root CA");
    // Valid for no time at all: expired a second after it was made.
    expired_ = MakeLeaf(folder_, "root", "expired", "/CN=" + makerName, "codeSigning", 0);
    const auto expiredAt = std::chrono::steady_clock::now();
    MakeCa(folder_, "rogue", "/CN=Rogue Root CA");
    trustedRootPem_ = ReadText(folder_ + "/root.pem");
    maker_ = MakeLeaf(folder_, "root", "maker", "/O=" + makerName + "/CN=" + makerName);
    other_ = MakeLeaf(folder_, "root", "other", "/CN=Other Publisher");
    untrusted_ = MakeLeaf(folder_, "rogue", "untrusted", "/CN=" + makerName);
    // The leaf is followed by its own root, so the signature can carry the whole chain. A verifier
    // then reaches a root it does not trust, instead of stopping at an issuer it cannot find.
    WriteText(folder_ + "/untrusted-chain.pem", ReadText(untrusted_.certificate) + ReadText(folder_ + "/rogue.pem"));
    untrusted_.certificate = folder_ + "/untrusted-chain.pem";
    nameless_ = MakeLeaf(folder_, "root", "nameless", "/C=DE");
    serverOnly_ = MakeLeaf(folder_, "root", "server", "/CN=" + makerName, "serverAuth");
    // The clock was read after the expired certificate was made, so the tool runs in between count
    // towards the two seconds and only the rest is slept.
    std::this_thread::sleep_until(expiredAt + std::chrono::seconds(2));
}

// The sources are written beside the target, and wixl runs from there because the package names
// payload.txt by a relative path. The path should be absolute, since a relative one would be
// resolved after the cd.
void SigningKit::BuildMsi(const std::string& path) const
{
    const std::filesystem::path target(path);
    const std::string work = target.parent_path().string();
    WriteText(work + "/payload.txt", "agent payload\n");
    WriteText(work + "/package.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Test Agent" Language="1033" Version="1.0.0" Manufacturer="Test"
           UpgradeCode="6E1B2C3D-1111-4222-8333-944455556666">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="TestAgent">
          <Component Id="Payload" Guid="7A1B2C3D-2222-4333-8444-A55566667777">
            <File Id="PayloadFile" Source="payload.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Payload"/></Feature>
  </Product>
</Wix>
)");
    Run("cd " + Tool(work) + " && wixl -o " + Tool(path) + " package.wxs");
}

bool SigningKit::BuildExecutable(const std::string& path) const
{
    try {
        // A missing compiler makes Run throw and is answered with false; a failed compilation
        // below still reaches the caller as an exception.
        Run("command -v x86_64-w64-mingw32-gcc");
    } catch (const std::runtime_error&) {
        return false;
    }
    const std::string source = path + ".c";
    WriteText(source, "int main(void) { return 7; }\n");
    Run("x86_64-w64-mingw32-gcc -Os -s -o " + Tool(path) + " " + Tool(source));
    return true;
}

// The old output is deleted before signing, so in and out must be different files.
void SigningKit::Sign(const Signer& signer, const std::string& in, const std::string& out) const
{
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    Run("osslsigncode sign -certs " + Tool(signer.certificate) + " -key " + Tool(signer.key) +
        " -n Agent -h sha256 -in " + Tool(in) + " -out " + Tool(out));
}

}  // namespace winsim::test
