// In-memory input and output files for the fuzz targets.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_object.h"
#include "xml/xml_document.h"

namespace Fuzz {

// Delivers the bytes at most `chunk` per read, so refill boundaries fall
// everywhere across the runs.
class BytesInput : public i_file {
public:
    BytesInput(const uint8_t* data, std::size_t size, std::size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
    using i_file::Read;
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        const std::size_t n = std::min<std::size_t>({size, chunk_, size_ - position_});
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        *got = static_cast<uint32_t>(n);
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

class BytesOutput : public o_file {
public:
    using o_file::Write;
    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        bytes.append(static_cast<const char*>(buffer), size);
        *written = size;
    }
    std::string bytes;
};

// A canonical picture of a tree, to compare trees.
inline void Picture(const xml_tag* tag, std::wstring& out)
{
    out += std::wstring(tag->Name.begin(), tag->Name.end());
    for (const auto& [name, value] : tag->Attributes) {
        out += L'\x01';
        out += std::wstring(name.begin(), name.end());
        out += L'\x02';
        out += value;
    }
    out += L'\x03';
    for (std::size_t i = 0; i < tag->Text.size(); ++i) {
        out += tag->Text[i];
        out += L'\x04';
        if (i < tag->Children.size())
            Picture(tag->Children[i].get(), out);
    }
    out += L'\x05';
}

inline std::wstring Picture(const xml_document& document)
{
    std::wstring out;
    if (document.Root)
        Picture(document.Root.get(), out);
    return out;
}

inline bool Load(xml_document& document, const std::string& bytes)
{
    BytesInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size() + 1);
    int line = 0;
    int column = 0;
    return document.Load(&input, line, column);
}

inline std::string Write(const xml_document& document, uint32_t flags)
{
    BytesOutput output;
    document.Write(&output, flags);
    return output.bytes;
}

// A broken property: stop with a crash that the fuzzer records.
inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

inline bool HasSpaceAttribute(const xml_tag* tag)
{
    if (tag->Attributes.count("xml:space") != 0)
        return true;
    for (const auto& child : tag->Children) {
        if (HasSpaceAttribute(child.get()))
            return true;
    }
    return false;
}

inline std::size_t MostAttributes(const xml_tag* tag)
{
    std::size_t most = tag->Attributes.size();
    for (const auto& child : tag->Children)
        most = std::max(most, MostAttributes(child.get()));
    return most;
}

// Properties of any tree that a load produced. `normalised`: the tree came
// from the text form without preserved white space, which the compact writer
// promises to give back unchanged.
inline void CheckLoadedTree(const xml_document& document, bool normalised)
{
    const xml_tag* root = document.Root.get();
    Check(root != nullptr);
    const std::wstring picture = Picture(document);

    // The binary form gives the same tree back, and writes it the same way;
    // a node it cannot count the attributes of leaves it empty.
    const std::string binary = Write(document, xml_document::kBinary);
    if (MostAttributes(root) > 255) {
        Check(binary.empty());
    } else {
        xml_document fromBinary;
        Check(Load(fromBinary, binary));
        Check(Picture(fromBinary) == picture);
        Check(Write(fromBinary, xml_document::kBinary) == binary);
    }

    // The text forms always read back; the compact form of a normalised tree
    // reads back to the same tree.
    for (const uint32_t flags : {0u, xml_document::kIndent | xml_document::kByteOrderMark}) {
        const std::string text = Write(document, flags);
        xml_document fromText;
        Check(Load(fromText, text));
        if (flags == 0 && normalised && !HasSpaceAttribute(root)) {
            Check(Picture(fromText) == picture);
            Check(Write(fromText, flags) == text);
        }
    }

    (void)root->DecodeBase64Text();
}

}  // namespace Fuzz
