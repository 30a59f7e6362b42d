// Fuzzes the stand-in's Authenticode reader (PE images, compound files,
// cabinets): a file gives its signature facts or one of the documented
// results, and the facts' judgement is one of the documented results too.
// Facts that are given hold a signature, a signer and the file's digest. A
// PE image's digest does not cover its checksum nor anything after its
// certificate table: changing the one and adding to the other gives the same
// facts.
#include <windows.h>

#include <wintrust.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "crypt/authenticode.h"

namespace {

std::string g_path;

void WriteFile(const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    std::fclose(file);
}

HRESULT Read(const std::vector<uint8_t>& bytes, winsim::crypt::SignatureFacts& facts)
{
    WriteFile(bytes);
    bool missing = true;
    const HRESULT result = winsim::crypt::ReadSignature(g_path, facts, &missing);
    FUZZ_CHECK(!missing);
    return result;
}

uint32_t Get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char root[] = "/tmp/authenticode_fuzz.XXXXXX";
    FUZZ_CHECK(::mkdtemp(root) != nullptr);
    ::setenv("WINSIM_ROOT", root, 1);
    g_path = std::string(root) + "/subject";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    winsim::crypt::SignatureFacts facts;
    const HRESULT read = Read(bytes, facts);
    if (read != S_OK) {
        FUZZ_CHECK(read == CRYPT_E_FILE_ERROR || read == TRUST_E_SUBJECT_FORM_UNKNOWN || read == TRUST_E_NOSIGNATURE ||
              read == E_NOTIMPL);
        return 0;
    }
    FUZZ_CHECK(facts.pkcs7 != nullptr && facts.signer != nullptr && !facts.fileDigest.empty());

    const HRESULT judged = winsim::crypt::JudgeSignature(facts);
    FUZZ_CHECK(judged == S_OK || judged == TRUST_E_BAD_DIGEST || judged == CERT_E_WRONG_USAGE ||
          judged == CERT_E_EXPIRED || judged == CERT_E_UNTRUSTEDROOT || judged == TRUST_E_CERT_SIGNATURE ||
          judged == CERT_E_CHAINING);

    if (size >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
        const uint64_t checksum = uint64_t{Get32(data + 0x3C)} + 24 + 64;
        std::vector<uint8_t> changed = bytes;
        for (uint64_t i = checksum; i < checksum + 4 && i < changed.size(); ++i)
            changed[i] ^= 0x5A;
        changed.insert(changed.end(), {0, 0, 0, 0, 0, 0, 0, 0});
        winsim::crypt::SignatureFacts again;
        FUZZ_CHECK(Read(changed, again) == S_OK);
        FUZZ_CHECK(again.fileDigest == facts.fileDigest && again.signedDigest == facts.signedDigest &&
              again.indirectData == facts.indirectData);
    }
    return 0;
}
