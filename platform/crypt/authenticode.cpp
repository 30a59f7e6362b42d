/*
 * Reads a file's embedded signature and digest, then judges them against the machine's certificate
 * stores. ReadSignature picks a layout by the file's first bytes; the layout extracts the PKCS#7
 * bytes, and once these are decoded it hashes the file with the algorithm the signature names. The
 * results travel in SignatureFacts to JudgeSignature, which compares digests, checks the signer's
 * signature and usage, and builds the chain. A layout must be parsed before its signature is read,
 * and the signature read before the digest is taken, because these steps share offsets. Judging
 * needs facts from a read that returned S_OK.
 */
#include "crypt/authenticode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <wintrust.h>

#include "crypt/compound_file.h"

namespace winsim::crypt {

namespace {

// Compared as dotted text with the content type of the signed data; another type makes
// ParseIndirectData fail, and the file then counts as unsigned.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr uint16_t kCertificateTypePkcs7 = 0x0002;
// The literal is split after \x05 because a hex escape takes as many hex digits as follow: joined
// up, the D of "Digital" would become part of the character.
constexpr char16_t kDigitalSignature[] = u"\x05" u"DigitalSignature";
constexpr char16_t kDigitalSignatureEx[] = u"\x05" u"MsiDigitalSignatureEx";

// Owns the descriptor for one ReadSignature call. The layouts hold plain copies of the number and
// don't close it, so this object must outlive them.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Little-endian whatever the host's byte order: the bytes 0B 02 give 0x020B.
uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Fills the whole buffer or fails. pread may return fewer bytes than asked, so the loop goes on
// from where it stopped; end of file (0) and errors both give false. The descriptor's own file
// position is neither used nor moved.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Feeds the half-open range [from, to) to the digest in pieces of at most 64 KiB: 150000 bytes go
// in as 65536, 65536 and 18928. An empty or reversed range succeeds without hashing anything, so
// callers have to check the order of their bounds themselves.
bool HashRange(int fd, uint64_t from, uint64_t to, EVP_MD_CTX* ctx)
{
    std::vector<uint8_t> buffer(1 << 16);
    while (from < to) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
        if (!ReadAt(fd, from, buffer.data(), take) || EVP_DigestUpdate(ctx, buffer.data(), take) != 1)
            return false;
        from += take;
    }
    return true;
}

// How to find the signature of one kind of file and hash what it covers.
class Layout {
public:
    // ReadSignature destroys the concrete layouts through a pointer to this base, which needs the
    // virtual destructor.
    virtual ~Layout() = default;
    // S_OK with the signature's DER, TRUST_E_NOSIGNATURE without one.
    virtual HRESULT Signature(std::vector<uint8_t>& der) = 0;
    // Adds the covered bytes to a context the caller has initialised and will finalise; false
    // means a read or the hashing failed. Call it after Signature has returned S_OK, since the
    // bounds checked there are relied on here.
    virtual bool Digest(EVP_MD_CTX* ctx) = 0;
};

// PE images: everything up to the certificate table but the checksum and
// the certificate table's directory entry.
class PeLayout : public Layout {
public:
    PeLayout(int fd, uint64_t size) : fd_(fd), size_(size) {}

    // Finds the checksum, the certificate table's directory entry and the table itself. False
    // means the headers are not those of a PE image with at least five data directories, which
    // ReadSignature reports as an unknown form.
    bool Parse()
    {
        uint8_t dos[64];
        if (size_ < sizeof dos || !ReadAt(fd_, 0, dos, sizeof dos))
            return false;
        // The DOS header holds the offset of the PE header at 0x3C.
        const uint32_t pe = Get32(dos + 0x3C);
        // 4 bytes of "PE\0\0", 20 of file header and the first 2 of the optional header, which
        // tell PE32 from PE32+.
        uint8_t headers[24 + 2];
        if (static_cast<uint64_t>(pe) + sizeof headers > size_ || !ReadAt(fd_, pe, headers, sizeof headers) ||
            Get32(headers) != 0x00004550)
            return false;
        const uint16_t magic = Get16(headers + 24);
        const uint64_t optional = static_cast<uint64_t>(pe) + 24;
        uint64_t rvaCountOffset = 0;
        // PE32 (0x10B) has its directories at 96 in the optional header, PE32+ (0x20B) at 112. The
        // certificate table is the entry with index 4, 8 bytes each, hence 96 + 32 = 128 and 112 +
        // 32 = 144; the directory count sits 4 bytes before the first entry. With the PE header at
        // 0x80, a PE32+ image has its optional header at 0x98 and this entry at 0x128.
        if (magic == 0x10B) {
            rvaCountOffset = optional + 92;
            securityDirectory_ = optional + 128;
        } else if (magic == 0x20B) {
            rvaCountOffset = optional + 108;
            securityDirectory_ = optional + 144;
        } else {
            return false;
        }
        // The checksum has the same place in both formats, as the fields that differ in size
        // before it add up to the same length.
        checksum_ = optional + 64;
        uint8_t count[4];
        uint8_t directory[8];
        // The count lies before the entry, so the one size check covers both reads. A count below
        // 5 means the image has no certificate table entry at all.
        if (securityDirectory_ + 8 > size_ || !ReadAt(fd_, rvaCountOffset, count, 4) || Get32(count) < 5 ||
            !ReadAt(fd_, securityDirectory_, directory, 8))
            return false;
        // Unlike the other directories, this one holds a file offset and not a virtual address, so
        // it is used for reading without any section mapping.
        tableOffset_ = Get32(directory);
        tableSize_ = Get32(directory + 4);
        return true;
    }

    HRESULT Signature(std::vector<uint8_t>& der) override
    {
        // The sum is taken in 64 bits and cannot wrap. A table that began before the end of its
        // own directory entry would give Digest a reversed last range, which HashRange accepts
        // silently.
        if (tableOffset_ == 0 || tableSize_ < 8 || tableOffset_ + tableSize_ > size_ || tableOffset_ < securityDirectory_ + 8)
            return TRUST_E_NOSIGNATURE;
        uint8_t header[8];
        if (!ReadAt(fd_, tableOffset_, header, sizeof header))
            return TRUST_E_NOSIGNATURE;
        // The entry's length counts its own 8-byte header: a length of 0x1508 leaves 0x1500 bytes
        // of PKCS#7. Only the first entry of the table is read.
        const uint32_t length = Get32(header);
        if (length <= 8 || length > tableSize_ || Get16(header + 6) != kCertificateTypePkcs7)
            return TRUST_E_NOSIGNATURE;
        der.resize(length - 8);
        return ReadAt(fd_, tableOffset_ + 8, der.data(), der.size()) ? S_OK : TRUST_E_NOSIGNATURE;
    }

    bool Digest(EVP_MD_CTX* ctx) override
    {
        // With the checksum at 0xD8, the directory entry at 0x128 and the table at 0x5000, the
        // ranges are [0, 0xD8), [0xDC, 0x128) and [0x130, 0x5000). The two gaps are values that
        // change when a signature is attached.
        const uint64_t end = tableOffset_ != 0 ? tableOffset_ : size_;
        return HashRange(fd_, 0, checksum_, ctx) && HashRange(fd_, checksum_ + 4, securityDirectory_, ctx) &&
               HashRange(fd_, securityDirectory_ + 8, end, ctx);
    }

private:
    int fd_;
    uint64_t size_;
    // Absolute file offsets set by Parse, kept in 64 bits so that sums of 32-bit fields do not
    // overflow.
    uint64_t checksum_ = 0;
    uint64_t securityDirectory_ = 0;
    uint64_t tableOffset_ = 0;
    uint64_t tableSize_ = 0;
};

// Compound files: the streams of every storage in the order of their names'
// UTF-16LE bytes, each storage followed by its class id; the signature
// streams themselves are left out.
class CompoundLayout : public Layout {
public:
    explicit CompoundLayout(int fd) : fd_(fd) {}

    bool Parse() { return file_.Open(fd_); }

    // ReadSignature asks this before using the layout: Digest leaves out the metadata such a
    // signature also covers, so its result could not be compared.
    bool HasExtendedSignature() const { return FindRootStream(kDigitalSignatureEx) != nullptr; }

    HRESULT Signature(std::vector<uint8_t>& der) override
    {
        const CompoundEntry* stream = FindRootStream(kDigitalSignature);
        if (stream == nullptr || stream->size == 0)
            return TRUST_E_NOSIGNATURE;
        return file_.ReadStream(*stream, der) ? S_OK : TRUST_E_NOSIGNATURE;
    }

    bool Digest(EVP_MD_CTX* ctx) override { return HashStorage(file_.Root(), ctx, true); }

private:
    // Looks at the root's direct children only and skips storages, so a stream of the same name
    // deeper down does not count. The result points into file_ and is not the caller's to free.
    const CompoundEntry* FindRootStream(const char16_t* name) const
    {
        for (size_t index : file_.Root().children) {
            const CompoundEntry& entry = file_.Entries()[index];
            if (!entry.storage && entry.name == name)
                return &entry;
        }
        return nullptr;
    }

    // Puts the low byte first, and std::string compares bytes as unsigned, so the order is not
    // that of the code units: U+0100 (00 01) sorts before "A" (41 00). A name that is a prefix of
    // another comes first.
    static std::string NameBytes(const std::u16string& name)
    {
        std::string bytes;
        for (char16_t c : name) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }

    // Hashes stream contents and class ids, not names; names only decide the order. For a root
    // with streams B and A and a storage C, that is A, B, the contents of C, C's class id, then
    // the root's class id.
    bool HashStorage(const CompoundEntry& storage, EVP_MD_CTX* ctx, bool root)
    {
        std::vector<const CompoundEntry*> children;
        for (size_t index : storage.children) {
            const CompoundEntry& entry = file_.Entries()[index];
            // Signature streams are left out at the root only; a stream with such a name inside
            // another storage is hashed like the rest.
            if (root && !entry.storage && (entry.name == kDigitalSignature || entry.name == kDigitalSignatureEx))
                continue;
            children.push_back(&entry);
        }
        std::sort(children.begin(), children.end(), [](const CompoundEntry* a, const CompoundEntry* b) {
            return NameBytes(a->name) < NameBytes(b->name);
        });
        for (const CompoundEntry* child : children) {
            if (child->storage) {
                if (!HashStorage(*child, ctx, false))
                    return false;
            } else {
                // The reading callback returns nothing, so a failed digest update is noted in ok
                // and checked after the read. Once it is false, later pieces are no longer hashed.
                bool ok = true;
                if (!file_.ReadStream(*child, [ctx, &ok](const uint8_t* bytes, size_t size) {
                        ok = ok && EVP_DigestUpdate(ctx, bytes, size) == 1;
                    }) ||
                    !ok)
                    return false;
            }
        }
        return EVP_DigestUpdate(ctx, storage.clsid, sizeof storage.clsid) == 1;
    }

    int fd_;
    CompoundFile file_;
};

// Cabinets: the header's reserved area names the signature appended after
// the cabinet's data.
class CabinetLayout : public Layout {
public:
    CabinetLayout(int fd, uint64_t size) : fd_(fd), size_(size) {}

    bool Parse()
    {
        if (size_ < 36 || !ReadAt(fd_, 0, header_, 36))
            return false;
        flags_ = Get16(header_ + 30);
        // Bit 0x0004 says that a reserved area follows the 36-byte header. Without it, or with an
        // area of another size than 20, the signature fields stay 0 and Signature answers
        // TRUST_E_NOSIGNATURE.
        if ((flags_ & 0x0004) != 0) {
            // 4 bytes of sizes, then the area. The signature's offset and size are therefore read
            // from file offsets 44 and 48.
            uint8_t reserve[4 + 20];
            if (size_ < 36 + sizeof reserve || !ReadAt(fd_, 36, reserve, sizeof reserve))
                return false;
            reserveSize_ = Get16(reserve);
            if (reserveSize_ == 20) {
                signatureOffset_ = Get32(reserve + 4 + 4);
                signatureSize_ = Get32(reserve + 4 + 8);
            }
        }
        return true;
    }

    HRESULT Signature(std::vector<uint8_t>& der) override
    {
        // One operand is widened so that two large 32-bit values cannot wrap around to a sum below
        // the file size.
        if (signatureOffset_ == 0 || signatureSize_ == 0 ||
            static_cast<uint64_t>(signatureOffset_) + signatureSize_ > size_)
            return TRUST_E_NOSIGNATURE;
        der.resize(signatureSize_);
        return ReadAt(fd_, signatureOffset_, der.data(), der.size()) ? S_OK : TRUST_E_NOSIGNATURE;
    }

    // The header without its first reserved word, the size of its reserved
    // area and the area itself (which names the signature), then the
    // cabinet's folders, files and data up to the signature.
    bool Digest(EVP_MD_CTX* ctx) override
    {
        // Once Signature has succeeded the area has 20 bytes, so body is 60 and the ranges are [0,
        // 4), [8, 36), [38, 40) and [60, end). The test of body against end is needed because
        // HashRange takes a reversed range for an empty one.
        const uint64_t end = signatureOffset_ != 0 ? signatureOffset_ : size_;
        const uint64_t body = 40 + static_cast<uint64_t>(reserveSize_);
        return body <= end && HashRange(fd_, 0, 4, ctx) && HashRange(fd_, 8, 36, ctx) &&
               HashRange(fd_, 38, 40, ctx) && HashRange(fd_, body, end, ctx);
    }

private:
    int fd_;
    uint64_t size_;
    uint8_t header_[36] = {};
    uint16_t flags_ = 0;
    uint16_t reserveSize_ = 0;
    uint32_t signatureOffset_ = 0;
    uint32_t signatureSize_ = 0;
};

// The content octets (without tag and length) of one DER element.
bool ContentOf(const unsigned char*& p, long& remaining, int expectedTag, const unsigned char*& content, long& length)
{
    // ASN1_get_object moves p past the tag and length, and sets 0x80 in its result on an error.
    // For 30 03 02 01 05 with 5 bytes remaining, p moves by 2, the length 3 fits the 3 bytes left,
    // and remaining ends at 0. On success p stands at the next sibling, so repeated calls walk a
    // sequence; after a failure its position is of no use.
    const unsigned char* start = p;
    int tag = 0;
    int xclass = 0;
    const int result = ASN1_get_object(&p, &length, &tag, &xclass, remaining);
    if ((result & 0x80) != 0 || tag != expectedTag || xclass != V_ASN1_UNIVERSAL || length > remaining - (p - start))
        return false;
    content = p;
    p += length;
    remaining -= static_cast<long>(p - start);
    return true;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//   messageDigest DigestInfo }; DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }
bool ParseIndirectData(PKCS7* pkcs7, std::vector<uint8_t>& contentOctets, const EVP_MD*& md, std::vector<uint8_t>& digest)
{
    if (!PKCS7_type_is_signed(pkcs7) || pkcs7->d.sign == nullptr || pkcs7->d.sign->contents == nullptr)
        return false;
    PKCS7* contents = pkcs7->d.sign->contents;
    char oid[64];
    if (contents->type == nullptr || OBJ_obj2txt(oid, sizeof oid, contents->type, 1) <= 0 ||
        std::strcmp(oid, kIndirectDataOid) != 0)
        return false;
    // OpenSSL has no structure of its own for this content type and keeps it as a generic value,
    // whose bytes still include the outer tag and length.
    ASN1_TYPE* other = contents->d.other;
    if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr)
        return false;
    const unsigned char* p = other->value.sequence->data;
    long remaining = other->value.sequence->length;
    const unsigned char* body = nullptr;
    long bodyLength = 0;
    if (!ContentOf(p, remaining, V_ASN1_SEQUENCE, body, bodyLength))
        return false;
    // Kept without tag and length because PKCS#7 digests only the content octets; VerifySignerInfo
    // would reject a valid signature if the header were included.
    contentOctets.assign(body, body + bodyLength);

    const unsigned char* q = body;
    long left = bodyLength;
    const unsigned char* skipped = nullptr;
    long skippedLength = 0;
    const unsigned char* digestInfo = nullptr;
    long digestInfoLength = 0;
    // The first element describes the kind of subject and is stepped over without being examined;
    // the second is the DigestInfo.
    if (!ContentOf(q, left, V_ASN1_SEQUENCE, skipped, skippedLength) ||
        !ContentOf(q, left, V_ASN1_SEQUENCE, digestInfo, digestInfoLength))
        return false;
    const unsigned char* r = digestInfo;
    long rest = digestInfoLength;
    const unsigned char* algorithm = nullptr;
    long algorithmLength = 0;
    const unsigned char* value = nullptr;
    long valueLength = 0;
    if (!ContentOf(r, rest, V_ASN1_SEQUENCE, algorithm, algorithmLength) ||
        !ContentOf(r, rest, V_ASN1_OCTET_STRING, value, valueLength))
        return false;
    // The algorithm's first element is its identifier; parameters after it are ignored.
    const unsigned char* a = algorithm;
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &a, algorithmLength);
    if (object == nullptr)
        return false;
    // The result points to OpenSSL's own data and is not freed, unlike the decoded object. An
    // algorithm OpenSSL does not know makes the parse fail.
    md = EVP_get_digestbyobj(object);
    ASN1_OBJECT_free(object);
    if (md == nullptr)
        return false;
    // The length is not compared with the algorithm's: a claimed digest of the wrong length simply
    // differs from the file's in JudgeSignature.
    digest.assign(value, value + valueLength);
    return true;
}

// The certificates of a local machine store, decoded.
STACK_OF(X509)* StoreCertificates(const wchar_t* name)
{
    // The caller owns the stack and the certificates in it. A store that cannot be opened gives an
    // empty stack, so the chain is then built without it.
    STACK_OF(X509)* result = sk_X509_new_null();
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, name);
    if (store == nullptr)
        return result;
    PCCERT_CONTEXT context = nullptr;
    // The enumeration frees the context passed in and ends with null, so none is left to free
    // here. Certificates that do not decode are passed over.
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        const unsigned char* der = context->pbCertEncoded;
        if (X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded)))
            sk_X509_push(result, certificate);
    }
    CertCloseStore(store, 0);
    return result;
}

// Translates OpenSSL's verification error. Whatever has no closer match, such as an issuer that
// was not found, becomes CERT_E_CHAINING.
HRESULT ChainResult(int error)
{
    switch (error) {
    case X509_V_OK:
        return S_OK;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return TRUST_E_CERT_SIGNATURE;
    default:
        return CERT_E_CHAINING;
    }
}

// Checks that the signer's key signed the indirect data, either directly or through signed
// attributes that carry its digest. Exactly one signer is accepted, which makes it the same one
// whose certificate ReadSignature took.
bool VerifySignerInfo(const SignatureFacts& facts)
{
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(facts.pkcs7.get());
    if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1)
        return false;
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    const EVP_MD* md = EVP_get_digestbyobj(info->digest_alg->algorithm);
    EVP_PKEY* key = X509_get0_pubkey(facts.signer);
    if (md == nullptr || key == nullptr || info->enc_digest == nullptr)
        return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx)
        return false;
    STACK_OF(X509_ATTRIBUTE)* attributes = info->auth_attr;
    // Without signed attributes the signature covers the content octets themselves.
    if (attributes == nullptr || sk_X509_ATTRIBUTE_num(attributes) == 0) {
        return EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
               EVP_DigestVerify(ctx.get(), info->enc_digest->data, static_cast<size_t>(info->enc_digest->length),
                                facts.indirectData.data(), facts.indirectData.size()) == 1;
    }
    // The signed attributes carry the digest of the signed content.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(facts.indirectData.data(), facts.indirectData.size(), digest, &digestLength, md, nullptr) != 1)
        return false;
    // This link ties the attributes to the content: the signature below covers only the
    // attributes, so without the comparison the indirect data could be anything. The value belongs
    // to the attributes and is not freed.
    ASN1_OCTET_STRING* claimed = PKCS7_digest_from_attributes(attributes);
    if (claimed == nullptr || static_cast<unsigned int>(claimed->length) != digestLength ||
        std::memcmp(claimed->data, digest, digestLength) != 0)
        return false;
    // In the message the attributes carry a context tag, but the signature covers them encoded as
    // a SET. PKCS7_ATTR_VERIFY gives that encoding and keeps the received order, since sorting
    // could change the signed bytes.
    unsigned char* encoded = nullptr;
    const int encodedLength =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &encoded, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (encodedLength <= 0)
        return false;
    const bool ok = EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx.get(), info->enc_digest->data, static_cast<size_t>(info->enc_digest->length),
                                     encoded, static_cast<size_t>(encodedLength)) == 1;
    OPENSSL_free(encoded);
    return ok;
}

}  // namespace

HRESULT ReadSignature(const std::string& hostPath, SignatureFacts& facts, bool* missing)
{
    if (missing != nullptr)
        *missing = false;
    // Declared before the layout, so it is destroyed after it and the descriptor stays open as
    // long as the layout uses it.
    Fd file;
    file.fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // errno is still that of open, since a negative descriptor ends the condition before
        // fstat. A directory or other non-regular file is a file error but not a missing file.
        if (missing != nullptr)
            *missing = file.fd < 0 && (errno == ENOENT || errno == ENOTDIR);
        return CRYPT_E_FILE_ERROR;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // For a file shorter than 8 bytes this stays zero, so neither "MZ" nor "MSCF" matches.
    uint8_t magic[8] = {};
    if (size >= sizeof magic && !ReadAt(file.fd, 0, magic, sizeof magic))
        return CRYPT_E_FILE_ERROR;

    std::unique_ptr<Layout> layout;
    if (size >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
        auto pe = std::make_unique<PeLayout>(file.fd, size);
        if (!pe->Parse())
            return TRUST_E_SUBJECT_FORM_UNKNOWN;
        layout = std::move(pe);
    } else if (CompoundFile::HasMagic(magic, size >= 8 ? 8 : 0)) {
        auto compound = std::make_unique<CompoundLayout>(file.fd);
        if (!compound->Parse())
            return TRUST_E_SUBJECT_FORM_UNKNOWN;
        if (compound->HasExtendedSignature())
            return E_NOTIMPL;
        layout = std::move(compound);
    } else if (size >= 4 && std::memcmp(magic, "MSCF", 4) == 0) {
        auto cabinet = std::make_unique<CabinetLayout>(file.fd, size);
        if (!cabinet->Parse())
            return TRUST_E_SUBJECT_FORM_UNKNOWN;
        layout = std::move(cabinet);
    } else {
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    }

    std::vector<uint8_t> der;
    if (layout->Signature(der) != S_OK)
        return TRUST_E_NOSIGNATURE;
    // The caller's OpenSSL error queue is not ours to change.
    ERR_set_mark();
    const unsigned char* p = der.data();
    // facts.signer points into this structure, so replacing it invalidates an earlier signer. The
    // facts are usable only when S_OK is returned; on other results they may be partly filled.
    facts.pkcs7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    const EVP_MD* md = nullptr;
    bool ok = facts.pkcs7 && ParseIndirectData(facts.pkcs7.get(), facts.indirectData, md, facts.signedDigest);
    if (ok) {
        STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(facts.pkcs7.get());
        // Looks up the signer's certificate among those the signature carries. If it is not there
        // the result is null, and the file is reported as having no signature.
        facts.signer = infos != nullptr && sk_PKCS7_SIGNER_INFO_num(infos) > 0
                           ? PKCS7_cert_from_signer_info(facts.pkcs7.get(), sk_PKCS7_SIGNER_INFO_value(infos, 0))
                           : nullptr;
        ok = facts.signer != nullptr;
    }
    if (ok) {
        MdCtx ctx(EVP_MD_CTX_new());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // The file is hashed with the algorithm named in the signature, so that the two digests
        // can be compared. A failure here is a file error, as the signature itself did decode, and
        // that return needs its own pop of the error mark.
        ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 && layout->Digest(ctx.get()) &&
             EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1;
        if (ok)
            facts.fileDigest.assign(digest, digest + length);
        else {
            ERR_pop_to_mark();
            return CRYPT_E_FILE_ERROR;
        }
    }
    ERR_pop_to_mark();
    return ok ? S_OK : TRUST_E_NOSIGNATURE;
}

// Goes from the file's content outwards, and the first failure decides: a changed file gives
// TRUST_E_BAD_DIGEST even if its certificate has expired too. The signer and pkcs7 are used
// without null checks, so only facts from a successful ReadSignature may be passed.
HRESULT JudgeSignature(const SignatureFacts& facts)
{
    if (facts.fileDigest != facts.signedDigest)
        return TRUST_E_BAD_DIGEST;
    ERR_set_mark();
    const bool signatureOk = VerifySignerInfo(facts);
    ERR_pop_to_mark();
    if (!signatureOk)
        return TRUST_E_BAD_DIGEST;

    // Authenticode asks for code signing where the signer names its usages.
    if ((X509_get_extension_flags(facts.signer) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(facts.signer) & XKU_CODE_SIGN) == 0)
        return CERT_E_WRONG_USAGE;

    ERR_set_mark();
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* roots = StoreCertificates(L"ROOT");
    // The store takes its own reference to each certificate, so the stack is still freed in full
    // below. Only these certificates can end a chain as trusted.
    for (int i = 0; i < sk_X509_num(roots); ++i)
        X509_STORE_add_cert(store, sk_X509_value(roots, i));
    // Candidates for the links between signer and root; being listed here gives a certificate no
    // trust.
    STACK_OF(X509)* untrusted = StoreCertificates(L"CA");
    STACK_OF(X509)* carried = facts.pkcs7->d.sign->cert;
    for (int i = 0; i < sk_X509_num(carried); ++i) {
        X509* certificate = sk_X509_value(carried, i);
        // The carried certificates belong to facts.pkcs7, while the untrusted stack is freed
        // together with its elements. Without the extra reference they would be freed twice.
        X509_up_ref(certificate);
        sk_X509_push(untrusted, certificate);
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    HRESULT result = CERT_E_CHAINING;
    if (ctx != nullptr && X509_STORE_CTX_init(ctx, store, facts.signer, untrusted) == 1)
        result = X509_verify_cert(ctx) == 1 ? S_OK : ChainResult(X509_STORE_CTX_get_error(ctx));
    // Freed first, because the context refers to the store and the untrusted stack without owning
    // them.
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(untrusted, X509_free);
    sk_X509_pop_free(roots, X509_free);
    X509_STORE_free(store);
    ERR_pop_to_mark();
    return result;
}

}  // namespace winsim::crypt
