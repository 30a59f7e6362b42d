// Certificate stores of the local machine over folders of PEM files, with
// the enhanced key usage read from the certificate's extension (OpenSSL) or
// from a property file beside it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "text.h"
#include "win32/cert_context.h"
#include "winsim/cert_store_control.h"
#include "winsim/machine.h"
#include "win32/text_case.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStoreMagic = 0x53545245;    // "STRE"
constexpr uint32_t kContextMagic = 0x43455254;  // "CERT"

std::string UpperCase(std::string text)
{
    return winsim::Upper(std::string_view(text));
}

// The name is raised to upper case, so "Root" and "ROOT" open the same folder.
std::string StoreFolder(const std::string& storeName)
{
    return winsim::MachinePath("certificates/LocalMachine/" + UpperCase(storeName));
}

// The marker lies beside the store's folder, not in it: "my" gives MY.open-fails next to MY. Its
// presence alone counts, and the store's folder need not exist.
std::string OpenFailsMarker(const std::string& storeName)
{
    return StoreFolder(storeName) + ".open-fails";
}

// One certificate as the store holds it.
struct StoredCertificate {
    // Contexts point straight into these bytes, so they must not change or move while a context is
    // alive.
    std::vector<BYTE> der;
    // The property's identifiers; no value when the certificate has no
    // usage property; `propertyCorrupt` when the property cannot be decoded.
    std::optional<std::vector<std::string>> property;
    bool propertyCorrupt = false;
};

// Shared by the open store and the contexts made from it; the last holder to go frees it. It is
// filled before the first context exists and not changed afterwards.
struct StoreData {
    std::vector<StoredCertificate> certificates;
};

struct Store {
    uint32_t magic = kStoreMagic;
    std::shared_ptr<StoreData> data;
};

// The public record comes first so that a PCCERT_CONTEXT is the address of
// the whole object.
struct Context {
    CERT_CONTEXT record{};
    uint32_t magic = kContextMagic;
    std::shared_ptr<StoreData> data;
    // Position in data->certificates, from which an enumeration goes on.
    size_t index = 0;
};

Context* AsContext(PCCERT_CONTEXT context)
{
    if (context == nullptr)
        return nullptr;
    // The cast back to the whole object holds only while record stays the first member of Context.
    auto* held = reinterpret_cast<Context*>(const_cast<CERT_CONTEXT*>(context));
    return held->magic == kContextMagic ? held : nullptr;
}

Store* AsStore(HCERTSTORE store)
{
    auto* held = static_cast<Store*>(store);
    return held != nullptr && held->magic == kStoreMagic ? held : nullptr;
}

// Returns the DER form of the certificates in file order; one file may hold several. A file that
// cannot be read gives an empty list.
std::vector<std::vector<BYTE>> ReadPemCertificates(const fs::path& file)
{
    std::vector<std::vector<BYTE>> result;
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    // The caller's OpenSSL error queue is not ours to change.
    ERR_set_mark();
    // The BIO reads from text without copying it, so text has to outlive the BIO.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) {
        ERR_pop_to_mark();
        return result;
    }
    // A block that does not decode ends the loop as well; the certificates read before it are
    // kept.
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // With a null output the call only reports the length. The second call writes the bytes
        // and moves its pointer past them, which is why it gets the separate variable out.
        const int length = i2d_X509(certificate, nullptr);
        if (length > 0) {
            std::vector<BYTE> der(static_cast<size_t>(length));
            unsigned char* out = der.data();
            i2d_X509(certificate, &out);
            result.push_back(std::move(der));
        }
        X509_free(certificate);
    }
    BIO_free(bio);
    // The loop ends on the "no more PEM" condition, which is not an error.
    ERR_pop_to_mark();
    return result;
}

// Accepts digits and dots with no dot at either end and no two in a row: "1.3.6.1.5.5.7.3.3"
// passes, "1..3" and "1.3." do not.
bool IsObjectIdentifier(const std::string& text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    for (char c : text) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.'))
            return false;
    }
    return text.find("..") == std::string::npos;
}

void ReadProperty(const fs::path& file, StoredCertificate& certificate)
{
    std::ifstream in(file, std::ios::binary);
    // LoadStore calls this only when the property file exists, so a failure to open it counts as a
    // corrupt property, not an absent one.
    if (!in) {
        certificate.propertyCorrupt = true;
        return;
    }
    std::vector<std::string> usages;
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened as binary, so the carriage return of a CRLF line ending is still
        // there and would fail the identifier check.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (!IsObjectIdentifier(line)) {
            certificate.propertyCorrupt = true;
            return;
        }
        usages.push_back(line);
    }
    // Set only after the whole file has passed. A file without identifiers gives an empty list,
    // which is not the same as having no property.
    certificate.property = std::move(usages);
}

std::shared_ptr<StoreData> LoadStore(const std::string& storeName)
{
    auto data = std::make_shared<StoreData>();
    const fs::path folder = StoreFolder(storeName);
    std::error_code error;
    // A store without a folder loads as an empty store, so opening it still succeeds.
    if (!fs::is_directory(folder, error))
        return data;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".pem")
            files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting by path keeps the enumeration order the same from
    // run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        fs::path propertyFile = file;
        // The property file shares the base name: a.pem goes with a.eku. If a.pem holds several
        // certificates, each of them gets that same property.
        propertyFile.replace_extension(".eku");
        const bool hasProperty = fs::exists(propertyFile, error);
        for (auto& der : ReadPemCertificates(file)) {
            StoredCertificate certificate;
            certificate.der = std::move(der);
            if (hasProperty)
                ReadProperty(propertyFile, certificate);
            data->certificates.push_back(std::move(certificate));
        }
    }
    return data;
}

Context* MakeContext(HCERTSTORE store, const std::shared_ptr<StoreData>& data, size_t index)
{
    auto* context = new Context;
    // This share keeps the DER bytes behind pbCertEncoded alive even after the store is closed.
    context->data = data;
    context->index = index;
    StoredCertificate& certificate = data->certificates[index];
    context->record.dwCertEncodingType = X509_ASN_ENCODING;
    context->record.pbCertEncoded = certificate.der.data();
    context->record.cbCertEncoded = static_cast<DWORD>(certificate.der.size());
    // A plain copy of the handle, which does not keep the store open. pCertInfo is not filled in
    // and stays null.
    context->record.hCertStore = store;
    return context;
}

// The identifiers of the certificate's extension; no value when it has none,
// false result when the certificate or the extension cannot be decoded.
bool ReadExtensionUsages(const std::vector<BYTE>& der, std::optional<std::vector<std::string>>& usages)
{
    const unsigned char* in = der.data();
    ERR_set_mark();
    X509* certificate = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    if (certificate == nullptr) {
        ERR_pop_to_mark();
        return false;
    }
    int critical = 0;
    // With a null result, critical tells why: -1 when the extension is absent, -2 when it occurs
    // more than once, 0 or 1 when it was found but did not decode.
    auto* list = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr));
    bool ok = true;
    if (list != nullptr) {
        std::vector<std::string> identifiers;
        for (int i = 0; i < sk_ASN1_OBJECT_num(list); ++i) {
            char text[128];
            // The last argument asks for the dotted number, so a known usage comes out as
            // "1.3.6.1.5.5.7.3.3" and not as its name.
            const int length = OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(list, i), 1);
            // The result is the length the full text needs, even when it was cut. A length of 128
            // or more therefore means that text does not hold all of it.
            if (length <= 0 || length >= static_cast<int>(sizeof text)) {
                ok = false;
                break;
            }
            identifiers.emplace_back(text, static_cast<size_t>(length));
        }
        // Handed over only when complete, so a failure part way leaves usages without a value.
        if (ok)
            usages = std::move(identifiers);
        EXTENDED_KEY_USAGE_free(list);
    } else if (critical != -1) {
        // The extension is there (once or more) but does not decode.
        ok = false;
    }
    X509_free(certificate);
    ERR_pop_to_mark();
    return ok;
}

bool WriteFile(const fs::path& path, const std::string& content)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closed before the state is tested, so that an error in writing out the last buffered bytes
    // is reported too.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

HCERTSTORE WINAPI CertOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para)
{
    // The provider constants are small integers cast to pointers. They are compared as pointers
    // and must not be read as text.
    if ((provider != CERT_STORE_PROV_SYSTEM_A && provider != CERT_STORE_PROV_SYSTEM_W) || para == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the local machine's stores exist in the stand-in; the location is
    // the high word of the flags.
    if ((flags & 0xFFFF0000u) != CERT_SYSTEM_STORE_LOCAL_MACHINE) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const std::string name = provider == CERT_STORE_PROV_SYSTEM_A
                                 ? std::string(static_cast<const char*>(para))
                                 : winsim::WideToUtf8(static_cast<const wchar_t*>(para));
    // The name becomes one path component, so a separator or a dot name would lead out of the
    // store's own folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::error_code error;
    if (fs::exists(OpenFailsMarker(name), error)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto* store = new Store;
    // The files are read once, here. Certificates added later show up only in a store opened after
    // that. The handle belongs to the caller until CertCloseStore.
    store->data = LoadStore(name);
    return store;
}

// Start with null and pass each result back in to get the next. The context passed in is freed by
// the call, so a caller frees one itself only when it leaves the loop early.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous)
{
    Store* held = AsStore(store);
    if (held == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    size_t next = 0;
    if (previous != nullptr) {
        Context* context = AsContext(previous);
        if (context == nullptr) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        // The index has to be read before the context holding it is freed on the next line.
        next = context->index + 1;
        CertFreeCertificateContext(previous);
    }
    if (next >= held->data->certificates.size()) {
        // This code marks the ordinary end of the enumeration, and that of an empty store at the
        // first call.
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return nullptr;
    }
    // The address of record is also that of the Context, which is what CertFreeCertificateContext
    // turns it back into.
    return &MakeContext(store, held->data, next)->record;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    // Freeing null is allowed and succeeds.
    if (context == nullptr)
        return TRUE;
    // A record without the context mark is left alone, and the call still reports success.
    Context* held = AsContext(context);
    if (held == nullptr)
        return TRUE;
    held->magic = 0;
    delete held;
    return TRUE;
}

BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD)
{
    if (store == nullptr)
        return TRUE;
    // Contexts taken from the store stay usable after the close, because they hold their own share
    // of the data.
    Store* held = AsStore(store);
    if (held == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    held->magic = 0;
    delete held;
    return TRUE;
}

// Meant to be called twice: first with a null usage to learn the size, then with a block of that
// size. Exactly one of the two flags must be given; zero or both together are refused.
BOOL WINAPI CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, PCERT_ENHKEY_USAGE usage, DWORD* size)
{
    Context* held = AsContext(context);
    if (held == nullptr || size == nullptr ||
        (flags != CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG && flags != CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const StoredCertificate& certificate = held->data->certificates[held->index];
    std::optional<std::vector<std::string>> identifiers;
    if (flags == CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) {
        // Checked before the property itself, which has no value when it is corrupt and would
        // otherwise pass for an absent one.
        if (certificate.propertyCorrupt) {
            SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
            return FALSE;
        }
        identifiers = certificate.property;
    } else if (!ReadExtensionUsages(certificate.der, identifiers)) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return FALSE;
    }
    // No usage at all ends here, while a property that lists nothing goes on and succeeds with a
    // count of zero.
    if (!identifiers) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return FALSE;
    }

    // The record, then the pointer array, then the texts, in one block.
    size_t needed = sizeof(CERT_ENHKEY_USAGE) + identifiers->size() * sizeof(LPSTR);
    // One more byte each for the terminator. With 8-byte pointers, the single identifier
    // "1.3.6.1.5.5.7.3.3" needs 16 for the record, 8 for the pointer and 18 for the text, 42 in
    // all.
    for (const std::string& identifier : *identifiers)
        needed += identifier.size() + 1;
    if (usage == nullptr) {
        *size = static_cast<DWORD>(needed);
        return TRUE;
    }
    // A short block gets nothing written to it; the caller learns the needed size and can try
    // again.
    if (*size < needed) {
        *size = static_cast<DWORD>(needed);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // The pointers lead into the caller's own block, so freeing that block frees everything, and a
    // copy moved elsewhere would still point into the old one.
    auto* pointers = reinterpret_cast<LPSTR*>(reinterpret_cast<BYTE*>(usage) + sizeof(CERT_ENHKEY_USAGE));
    char* text = reinterpret_cast<char*>(pointers + identifiers->size());
    usage->cUsageIdentifier = static_cast<DWORD>(identifiers->size());
    usage->rgpszUsageIdentifier = identifiers->empty() ? nullptr : pointers;
    for (size_t i = 0; i < identifiers->size(); ++i) {
        const std::string& identifier = (*identifiers)[i];
        // Copies the terminator as well, which the size computed above has counted.
        std::memcpy(text, identifier.c_str(), identifier.size() + 1);
        pointers[i] = text;
        text += identifier.size() + 1;
    }
    *size = static_cast<DWORD>(needed);
    return TRUE;
}

// The text is not checked here; what does not decode is left out when the store is loaded. An
// existing file of that name is replaced.
bool winsim::AddStoreCertificate(const std::string& storeName, const std::string& fileName, const std::string& pem)
{
    return WriteFile(fs::path(StoreFolder(storeName)) / (fileName + ".pem"), pem);
}

// Use the fileName given to AddStoreCertificate, since the two files are paired by it. An empty
// list still writes a file, giving a property with no usages, and a text that is no identifier
// makes the property read as corrupt.
bool winsim::SetStoreCertificateUsageProperty(const std::string& storeName, const std::string& fileName,
                                              const std::vector<std::string>& usages)
{
    std::string content;
    for (const std::string& usage : usages)
        content += usage + "\n";
    return WriteFile(fs::path(StoreFolder(storeName)) / (fileName + ".eku"), content);
}

bool winsim::SetStoreOpenFails(const std::string& storeName, bool fails)
{
    std::error_code error;
    if (!fails) {
        // Removing a marker that is not there is no error, so clearing it twice succeeds.
        fs::remove(OpenFailsMarker(storeName), error);
        return !error;
    }
    return WriteFile(OpenFailsMarker(storeName), "");
}

// The context is the sole holder of its data, so freeing it frees the certificate too. Its store
// handle is null and it has no usage property. Null or empty input gives null.
PCCERT_CONTEXT winsim::NewCertificateContext(const BYTE* der, DWORD size)
{
    if (der == nullptr || size == 0)
        return nullptr;
    auto data = std::make_shared<StoreData>();
    StoredCertificate certificate;
    certificate.der.assign(der, der + size);
    data->certificates.push_back(std::move(certificate));
    return &MakeContext(nullptr, data, 0)->record;
}
