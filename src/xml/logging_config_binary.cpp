/*
 * Turns a logging configuration in the binary XML form into element, attribute and text events for
 * a logging sink. UseBinaryLoggingConfig installs the decoding function, which has to happen
 * before such a configuration is loaded. That function checks the head, picks a reader by the
 * version byte and runs it over the remaining bytes, while an adapter converts wide values and
 * texts to UTF-8. On failure it returns false with a reason; events the sink already received are
 * not taken back.
 */
#include "xml/logging_config_binary.h"

#include <cstring>
#include <memory>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "xml/bxml.h"
#include "xml/xml_document.h"

namespace {

constexpr std::size_t kHeadSize = 6;  // "BXML", the version, one ignored byte

std::string Utf8(const std::wstring& text)
{
    std::string out;
    Common::WideToUtf8(out, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return out;
}

// The decoders' events, handed on as UTF-8. Raw data has no place in a
// configuration and is dropped, as the document's own builder drops it.
class SinkEvents : public xml_reader_interface {
public:
    explicit SinkEvents(Logging::ConfigXmlSink& sink) : sink_(sink) {}
    void OpenTag(const std::string& name) override { sink_.OpenTag(name); }
    void CloseTag() override { sink_.CloseTag(); }
    void AddAttribute(const std::string& name, const std::wstring& value) override
    {
        sink_.AddAttribute(name, Utf8(value));
    }
    void AddText(const std::wstring& text) override { sink_.AddText(Utf8(text)); }

private:
    Logging::ConfigXmlSink& sink_;
};

std::string Describe(const Common::Error& error)
{
    std::string text = Utf8(error.GetDescription());
    if (const uint64_t offset = error.GetNumberField("offset"); offset != 0)
        text += " (at byte " + std::to_string(offset) + ")";
    return text;
}

}  // namespace

bool Common::DecodeBinaryLoggingConfig(const std::string& bytes, Logging::ConfigXmlSink& sink, std::string& reason)
{
    // The length is tested first because byte 4 is read below. The input "BXML" alone gives "(at
    // byte 4)", where it ends; six or more bytes with another signature give byte 0.
    if (bytes.size() < kHeadSize || bytes.compare(0, 4, "BXML") != 0) {
        reason = Utf8(Common::GetMessageText(Msg::kXmlBinaryMalformed)) + " (at byte " +
                 std::to_string(bytes.size() < kHeadSize ? bytes.size() : 0) + ")";
        return false;
    }
    const std::size_t size = bytes.size() - kHeadSize;
    auto block = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    std::memcpy(block.get(), bytes.data() + kHeadSize, size);
    MemoryFile input(std::move(block), size);
    SinkEvents events(sink);
    std::unique_ptr<xml_reader_core> decoder;
    // Unsigned, so that a byte such as 0xFF is reported as version 255 and not as a negative
    // number where char is signed.
    const auto version = static_cast<uint8_t>(bytes[4]);
    if (version == 1)
        decoder = std::make_unique<xml_reader_binary_old>(&input, &events);
    else if (version == 2)
        decoder = std::make_unique<xml_reader_binary_new>(&input, &events);
    if (!decoder) {
        reason = Utf8(Common::GetMessageText(Msg::kXmlBinaryVersion)) + " (version " + std::to_string(version) + ")";
        return false;
    }
    // The reader's input begins behind the head, so offsets in its errors need these 6 bytes to
    // count from the signature on.
    decoder->SetStartOffset(kHeadSize);
    if (decoder->ReadDocument())
        return true;
    reason = Describe(decoder->GetError());
    return false;
}

void Common::UseBinaryLoggingConfig()
{
    Logging::SetBinaryConfigDecoder(&DecodeBinaryLoggingConfig);
}
