// Reading of XML data packets: objects sent between the suite's components
// as an XML document (text or binary "BXML" form) whose elements carry one
// value each, nested the way the objects are nested.
//
// An object reader asks the deserializer, element by element, for typed
// values by tag. The deserializer keeps a cursor over the children of every
// open element and the version of every open object: an element's "version"
// attribute (a decimal number other than 0) sets the version of the object it
// holds, otherwise it inherits its parent's.
//
// Errors are thrown as Common::Error:
//   kSerializerNoData (0x9C0004) text "SERIALIZER_ERROR_NO_DATA": the packet
//     could not be read as XML (the load error is the cause), or a base64
//     value is invalid;
//   kSerializerNoMetaInfo (0x9C0003): there is no open element to look in or
//     to leave;
//   kSerializerInconsistentMeta (0x9C0002): the element named by a tag is not
//     where it must be, the open element is not the one being left, or an
//     element's "version" is negative or beyond 64 bits;
//   kSerializerNoData with a catalogue text and the field "tag" when a value
//     cannot be taken as the type asked for: a number out of the type's
//     range, a narrow string with characters above U+00FF, a GUID that is
//     not in the 36-character form (these three also carry the text as the
//     field "value"), a serialized error that is not whole.
// A number text that holds no digits reads as 0; digits end at the first
// character that is not one.
//
// Threads: a deserializer is used by one thread at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "xml/packet_tag.h"

class xml_document;
class xml_tag;

namespace Common {

// Asks an object for one of its interfaces by name.
class DynamicCaster {
public:
    virtual ~DynamicCaster() = default;
    // The interface named `name`, or null.
    virtual void* Cast(const char* name) = 0;
};

// Answers from a map of interface names; a null or unknown name gives null.
class DynamicCasterImpl : public DynamicCaster {
public:
    void* Cast(const char* name) override;

protected:
    std::map<std::string, void*> interfaces_;
};

}  // namespace Common

namespace Serialization {

inline constexpr uint32_t kSerializerInconsistentMeta = 0x9C0002;
inline constexpr uint32_t kSerializerNoMetaInfo = 0x9C0003;
inline constexpr uint32_t kSerializerNoData = 0x9C0004;

// Reads typed values out of a packet. Every Read takes the tag of the element
// first and the destination second; a tag with an empty name reads the open
// element itself. A failed Read leaves the destination unchanged.
class Deserializer : public virtual Common::DynamicCasterImpl {
public:
    // The base64 text of the element decoded into a new block; an empty
    // decode gives a null block and size 0.
    virtual void Read(const Tag& tag, std::shared_ptr<uint8_t[]>& data, std::size_t& size) = 0;
    virtual void Read(const Tag& tag, std::vector<uint8_t>& value) = 0;
    virtual void Read(const Tag& tag, uint16_t& value) = 0;
    virtual void Read(const Tag& tag, int16_t& value) = 0;
    virtual void Read(const Tag& tag, std::string& value) = 0;
    virtual void Read(const Tag& tag, int64_t& value) = 0;
    virtual void Read(const Tag& tag, int32_t& value) = 0;
    virtual void Read(const Tag& tag, uint64_t& value) = 0;
    virtual void Read(const Tag& tag, double& value) = 0;
    virtual void Read(const Tag& tag, uint32_t& value) = 0;
    virtual void Read(const Tag& tag, std::wstring& value) = 0;
    virtual void Read(const Tag& tag, Common::Error& value) = 0;
    virtual void Read(const Tag& tag, GUID& value) = 0;
    virtual void Read(const Tag& tag, uint8_t& value) = 0;
    virtual void Read(const Tag& tag, bool& value) = 0;

    // The tag (in any order) of the next child of the open element, without
    // moving on; the empty tag at the end of the children.
    virtual Tag NextTag() = 0;
    // Enters the element named by `tag` (nothing for the empty tag); the
    // cursor of the open element moves on by one child whether or not the
    // element is found.
    virtual void StartReadMetaInfo(const Tag& tag) = 0;
    // Leaves the open element, which must be the one named by `tag` (nothing
    // for the empty tag).
    virtual void FinishReadMetaInfo(const Tag& tag) = 0;
    // The version of the object whose element is open.
    virtual uint64_t GetSubjectVersion() = 0;
};

// Leaves an entered element when it goes out of scope: calls
// FinishReadMetaInfo with its copy of the tag unless the skip flag is set.
// An error thrown there is logged at level 4 on the default channel and not
// passed on. Arm it only once the element has been entered: build it after
// StartReadMetaInfo returned, or keep the skip flag set until then; leaving
// an element that was never entered would leave its parent instead.
class ChildScope {
public:
    ChildScope(Deserializer& deserializer, const Tag& tag);
    ~ChildScope();
    ChildScope(const ChildScope&) = delete;
    ChildScope& operator=(const ChildScope&) = delete;

    void SetSkip(bool skip) noexcept { skip_ = skip; }

private:
    Deserializer& deserializer_;
    Tag tag_;
    bool skip_ = false;
};

// The deserializer over a packet in memory. The document keeps its own copy
// of everything, so the buffer needs to live only during construction.
class XMLPacketDeserializer : public Deserializer {
public:
    // A packet that cannot be read does not fail the construction: it is
    // reported as a failed assertion, and every Read then throws
    // kSerializerNoData with the load error as its cause.
    XMLPacketDeserializer(const void* data, std::size_t size, uint64_t initialVersion);
    ~XMLPacketDeserializer() override;

    void Read(const Tag& tag, std::shared_ptr<uint8_t[]>& data, std::size_t& size) override;
    void Read(const Tag& tag, std::vector<uint8_t>& value) override;
    void Read(const Tag& tag, uint16_t& value) override;
    void Read(const Tag& tag, int16_t& value) override;
    void Read(const Tag& tag, std::string& value) override;
    void Read(const Tag& tag, int64_t& value) override;
    void Read(const Tag& tag, int32_t& value) override;
    void Read(const Tag& tag, uint64_t& value) override;
    void Read(const Tag& tag, double& value) override;
    void Read(const Tag& tag, uint32_t& value) override;
    void Read(const Tag& tag, std::wstring& value) override;
    void Read(const Tag& tag, Common::Error& value) override;
    void Read(const Tag& tag, GUID& value) override;
    void Read(const Tag& tag, uint8_t& value) override;
    void Read(const Tag& tag, bool& value) override;

    Tag NextTag() override;
    void StartReadMetaInfo(const Tag& tag) override;
    void FinishReadMetaInfo(const Tag& tag) override;
    uint64_t GetSubjectVersion() override;

private:
    // A cursor over the children of one open element.
    struct ChildCursor {
        const xml_tag* node;
        std::size_t next;
    };

    // Enters `tag`, hands the element's first text fragment to `convert` and
    // leaves the element again.
    template <class Convert>
    void ReadText(const Tag& tag, const Common::ErrorLocation& location, Convert&& convert);
    // The base64 decoding of the open element's first text fragment.
    std::vector<uint8_t> DecodeBase64(const Tag& tag, const Common::ErrorLocation& invalid) const;

    const xml_tag* Child(const Tag& tag);
    void UpdateMetainfoVersion();
    void ReleaseMetainfoVersion();

    std::unique_ptr<xml_document> document_;
    const xml_tag* root_ = nullptr;
    const xml_tag* current_ = nullptr;
    std::vector<ChildCursor> tagStack_;
    std::deque<uint64_t> versionStack_;
    Common::Error loadError_;
};

// A new deserializer over `size` bytes at `data`, with initial version 0.
std::unique_ptr<Deserializer> CreateXmlPacketDeserializer(const void* data, std::size_t size);

}  // namespace Serialization
