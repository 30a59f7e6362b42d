// The binary form of the XML documents: input that begins with "BXML".
//
// Layout after the signature: a version byte (1 or 2), one ignored byte, then
// the root element. Numbers are unsigned 32-bit, 7 bits per byte, least
// significant group first, bit 7 set on every byte but the last. Names are
// references into a table: an index not yet in the table is followed by the
// name's byte length and bytes. Version 1 is written and read, version 2 only
// read. xml_document::Load recognises the signature and reads through the
// decoders here; xml_document::Write with kBinary writes version 1.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/file_object.h"
#include "foundation/error.h"

class xml_document;
class xml_tag;

// Events of a binary decoder, in document order. Every event does nothing by
// default.
class xml_reader_interface {
public:
    virtual ~xml_reader_interface() = default;
    virtual void BeginDocument() {}
    virtual void EndDocument() {}
    virtual void OpenTag(const std::string& name) { (void)name; }
    virtual void CloseTag() {}
    virtual void AddAttribute(const std::string& name, const std::wstring& value) { (void)name, (void)value; }
    virtual void AddText(const std::wstring& text) { (void)text; }
    virtual void AddData(const std::string& data) { (void)data; }
};

// Builds the events into the document's tree. A repeated attribute keeps its
// first value; raw data is ignored.
class binary_reader : public xml_reader_interface {
public:
    explicit binary_reader(xml_document& document) : document_(document) {}
    void BeginDocument() override;
    void EndDocument() override;
    void OpenTag(const std::string& name) override;
    void CloseTag() override;
    void AddAttribute(const std::string& name, const std::wstring& value) override;
    void AddText(const std::wstring& text) override;

private:
    xml_document& document_;
    std::vector<xml_tag*> tagStack;  // the open nodes, not owning
};

// Base of the decoders. Reads from the input's current position; malformed
// input or a failed read stops the decoder with an error (GetError) and never
// reads beyond what the input delivers.
class xml_reader_core {
public:
    xml_reader_core(i_file* input, xml_reader_interface* handler) : input_(input), handler_(handler) {}
    virtual ~xml_reader_core() = default;
    xml_reader_core(const xml_reader_core&) = delete;
    xml_reader_core& operator=(const xml_reader_core&) = delete;

    // BeginDocument, one root element, EndDocument. True when the root was
    // read without error; bytes after it are not examined.
    bool ReadDocument();

    // Why the decoder stopped: 0xE6010C (binary malformed) with the number
    // field "offset", or the empty error.
    const Common::Error& GetError() const noexcept { return error_; }

    // `offset` counts the bytes consumed before the decoder started (the
    // signature and version bytes), for the offsets in errors.
    void SetStartOffset(uint64_t offset) noexcept { offset_ = offset; }

protected:
    // Reads one element with its subtree; false when there was none or on
    // failure (then GetError is set).
    virtual bool ReadElement() = 0;

    bool ReadByte(uint8_t& value);
    bool ReadNumber(uint32_t& value);
    bool ReadBytes(uint32_t length, std::string& bytes);
    bool ReadString(std::wstring& text);  // length-prefixed UTF-8
    // The name of table index `index`, reading its definition when the index
    // is new; null on failure. The name stays valid while the decoder lives.
    const std::string* ResolveName(uint32_t index);
    // Stores 0xE6010C with the offset where reading stopped (data that ends
    // too early); MalformedAt names the first byte of the item that is wrong.
    bool Malformed(const Common::ErrorLocation& location);
    bool MalformedAt(const Common::ErrorLocation& location, uint64_t offset);
    // Where the number read last began.
    uint64_t NumberStart() const noexcept { return number_start_; }
    bool failed() const noexcept { return !error_.IsEmpty(); }
    // Counts one more open element; false (and the error) beyond the limit.
    bool Enter();
    void Leave() { --depth_; }

    xml_reader_interface* handler() const noexcept { return handler_; }

private:
    bool Refill();

    i_file* input_;
    xml_reader_interface* handler_;
    std::map<uint32_t, std::string> names_;
    std::vector<uint8_t> buffer_;
    std::size_t position_ = 0;  // next byte in buffer_
    uint64_t offset_ = 0;       // bytes consumed in all
    uint64_t number_start_ = 0;
    int depth_ = 0;
    Common::Error error_;
};

// Version 1: element = name reference, attribute count byte, (name
// reference, length-prefixed UTF-8 value) per attribute, text count
// (children + 1, at least 1), first text, then (child, text) per child.
class xml_reader_binary_old : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;

protected:
    bool ReadElement() override;
};

// Version 2: name reference 0 means "none". Element = name reference (0: no
// element), (name reference, value) pairs up to a 0 reference, a text
// fragment, then (child, text fragment) until a child's reference is 0. A value is
// a number v (even) and v/2 bytes of UTF-8; a text fragment a number v: even,
// v/2 bytes of UTF-8 text; odd, v/2 raw bytes.
class xml_reader_binary_new : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;

protected:
    bool ReadElement() override;

private:
    bool ReadTextFragment();
};
