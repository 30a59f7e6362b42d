// What the Linux and the Windows halves of the HTTP peer fixture share.
#pragma once

#include <cstdlib>
#include <string>

namespace testpeers::detail {

// How long a peer or its certificate tool may take to be ready: only a peer
// that never comes waits this long, and test programs run side by side on a
// busy machine (under Wine each Linux program starts through Wine) can take
// many seconds to start one.
constexpr int kStartTimeoutMs = 60000;

// Test certificates: EC keys, as they are made in a few milliseconds. The
// peer's own CA signs both server certificates; "other" is an unrelated CA.
inline constexpr const char* kCertificateScript = R"(set -e
cd "$1"
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $curve -days 3 -keyout ca.key -out ca.pem -subj "/CN=Peer Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -x509 $curve -days 3 -keyout other_ca.key -out other_ca.pem -subj "/CN=Unrelated Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' > server.ext
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:wrong.invalid\n' > other.ext
openssl req $curve -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 -sha256 -extfile server.ext -out server.pem 2>/dev/null
openssl req $curve -keyout other.key -out other.csr -subj "/CN=wrong.invalid" 2>/dev/null
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 -sha256 -extfile other.ext -out other.pem 2>/dev/null
openssl x509 -in server.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | openssl base64 -A
)";

// Runs kCertificateScript in `folder` (the test program's path of it; the
// Windows build runs the tool on Linux beside Wine). Answers the script's
// output, the server key's pin, without its line end; false with `failure`
// set when the tool fails. Each platform's peer file defines it.
bool MakeTestCertificates(const std::string& folder, std::string& pin, std::string& failure);

// The number after "<name>=" in the peer's READY line; 0 when absent.
inline int PortField(const std::string& line, const char* name)
{
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    while ((at = line.find(key, at)) != std::string::npos) {
        if (at == 0 || line[at - 1] == ' ')
            return std::atoi(line.c_str() + at + key.size());
        at += key.size();
    }
    return 0;
}

}  // namespace testpeers::detail
