// The XML tree of the whole system: `xml_tag` nodes owned by one
// `xml_document`, its text reader and writer, and a read-only memory file for
// base64 payloads held in a node's text.
//
// Element and attribute names are narrow byte strings (the reader admits ASCII
// names only); attribute values and texts are wide strings of UTF-16 code
// units. Users read and change the tree through the node's members.
//
// Threads: a document and its nodes are used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/file_object.h"
#include "foundation/error.h"

class xml_tag;

// Codes of the errors of loading and writing XML documents. Text-form load
// errors carry the number fields "line" and "column" (from 1), binary-form
// ones the number field "offset" (bytes from the signature on).
inline constexpr uint32_t kXmlErrorNotWellFormed = 0xE60101;     // unexpected byte or token
inline constexpr uint32_t kXmlErrorBadReference = 0xE60102;      // unknown entity, bad character reference
inline constexpr uint32_t kXmlErrorBadEncoding = 0xE60103;       // text that is not UTF-8
inline constexpr uint32_t kXmlErrorDuplicateAttribute = 0xE60104;
inline constexpr uint32_t kXmlErrorEndTagMismatch = 0xE60105;
inline constexpr uint32_t kXmlErrorContentAfterRoot = 0xE60106;
inline constexpr uint32_t kXmlErrorTruncated = 0xE60107;         // input ends inside or before the root
inline constexpr uint32_t kXmlErrorDtdSubset = 0xE60108;         // "<!DOCTYPE x [ ... ]>"
inline constexpr uint32_t kXmlErrorTooDeep = 0xE60109;           // nesting beyond xml_document::kMaxDepth
inline constexpr uint32_t kXmlErrorReadFailed = 0xE6010A;        // the input's error is the cause
inline constexpr uint32_t kXmlErrorBinaryVersion = 0xE6010B;     // number field "version"
inline constexpr uint32_t kXmlErrorBinaryMalformed = 0xE6010C;
inline constexpr uint32_t kXmlErrorTooManyAttributes = 0xE6010D;  // writing; narrow field "element"

// A read-only file over a memory block that it owns. Reads copy from the
// position and advance it; the seeks move the position without bounds test
// (a position past the end just reads nothing); the locks are not supported.
class MemoryFile : public ri_file {
public:
    // Takes over `block` of `size` bytes.
    MemoryFile(std::unique_ptr<uint8_t[]> block, uint64_t size) noexcept;

    using i_file::Read;
    void Read(void* buffer, uint32_t size, uint32_t* got) override;
    uint64_t Seek(int64_t position) override;
    uint64_t SeekRel(int64_t distance) override;
    uint64_t SeekEnd(int64_t distance) override;
    void Rewind() override;
    uint64_t Size() override;

    // The bytes of the block (null for an empty one).
    const uint8_t* GetData() const noexcept { return block_.get(); }

private:
    std::unique_ptr<uint8_t[]> block_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// One node of the tree. A node named "!--" is a comment: its first text fragment
// is the comment text; its attributes and children are not written. The
// reader never creates comments.
//
// Invariant: Text.size() == Children.size() + 1. Text[i] is the text before
// child i; the last fragment is the text after the last child.
class xml_tag {
public:
    explicit xml_tag(std::string name);
    xml_tag(const xml_tag&) = delete;
    xml_tag& operator=(const xml_tag&) = delete;
    // Destroys the whole subtree (iteratively, so a deep tree cannot exhaust
    // the stack).
    ~xml_tag();

    std::string Name;
    // Unique names in byte-wise ascending order.
    std::map<std::string, std::wstring> Attributes;
    std::vector<std::unique_ptr<xml_tag>> Children;
    std::vector<std::wstring> Text;
    xml_tag* Parent = nullptr;  // not owning; null for the root

    // Inserts `child` before text fragment `position` (0 .. Text.size()): the
    // child becomes child position-1 (0 for the first fragment) and a new empty
    // fragment follows at `position`. InsertChild(Text.size(), child) appends.
    // Returns the child, now owned by this node.
    xml_tag* InsertChild(std::size_t position, std::unique_ptr<xml_tag> child);

    // The first child named exactly `name`, or null.
    xml_tag* FindChild(const std::string& name) const;

    // The value narrowed to the low byte of each code unit; `fallback` when
    // the attribute is missing.
    std::string GetAttribute(const std::string& name, const std::string& fallback) const;

    // The narrowed value as a signed decimal (leading white space and a sign
    // accepted, stops at the first non-digit, no digits give 0); `fallback`
    // when the attribute is missing.
    long GetAttributeNumber(const std::string& name, long fallback) const;

    // A new memory file over the base64 decoding of the first text fragment
    // (white space skipped, padding required), or null when that text is not
    // valid base64. The caller owns the file.
    file_ptr<MemoryFile> DecodeBase64Text() const;
};

class xml_document {
public:
    // Flags of Write.
    static constexpr uint32_t kIndent = 1;
    static constexpr uint32_t kByteOrderMark = 2;
    static constexpr uint32_t kNoDeclaration = 4;
    static constexpr uint32_t kBinary = 8;

    // Elements nested deeper than this are refused by the readers, which
    // recurse once per level.
    static constexpr int kMaxDepth = 256;

    xml_document() = default;
    xml_document(const xml_document&) = delete;
    xml_document& operator=(const xml_document&) = delete;

    // Null when the document is empty.
    std::unique_ptr<xml_tag> Root;

    // Reads text XML (UTF-8, optional byte-order mark) or the binary form
    // from the input's current position, replacing the earlier tree. `line`
    // and `column` (both from 1) tell where reading stopped, on failure the
    // start of the offending token (for invalid UTF-8 the offending byte).
    // Returns false on any syntax error, an internal DTD subset, nesting
    // beyond kMaxDepth, malformed binary input or an error stored in the
    // input; the document is then empty and GetLoadError tells why (the
    // input's own error, when there is one, is its cause and stays stored in
    // the input).
    bool Load(i_file* input, int& line, int& column);

    // Why the last Load failed; the empty error after a successful one.
    const Common::Error& GetLoadError() const noexcept { return loadError_; }

    // Writes the tree (nothing for an empty document) and flushes the
    // output. Text form: optional byte-order mark, the declaration line
    // unless kNoDeclaration, the root compact or indented with tabs, CR LF
    // line ends. kBinary writes the binary form and ignores the other flags.
    // Failures stay stored in the output, including a node with more
    // attributes than the binary form can count.
    void Write(o_file* output, uint32_t flags) const;

private:
    // The binary form after its signature; `line` and `column` stay as given.
    bool ReadBinary(i_file* input);
    void WriteBinary(o_file* output) const;

    Common::Error loadError_;
};
