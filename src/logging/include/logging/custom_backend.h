// The custom back end: hands every record of its channel to a tracer
// interface that the code configuring the channel supplies
// (CustomConfig::TracerIf), so a caller can plug its own sink into the
// channel table.
//
// Error records, wide-text records and wide-text records with extra values
// reach the tracer as they are; formatted and ready-text records are rendered
// (without a line end) and converted to UTF-16 first.
//
// Threads: Write runs without the back end's lock and may be entered by
// several threads at once, so the tracer must accept concurrent calls. The
// back end holds the interface only through its configuration copy (one
// counted reference). Nothing here throws.
#pragma once

#include <string>

#include "logging/backend.h"
#include "logging/channel_config.h"

namespace Logging {

class CustomBackend : public BaseBackend<CustomConfig, 0> {
public:
    // The tracer call's result is not a logging return code: the tracer's
    // operations answer nothing, so Write answers 0 once the call is made.
    int Write(LogRecord& record) override;
    void RegisterProperties() override;
    // LOGGING_RC_INVALID_PARAM without a tracer interface: such a channel
    // cannot be created.
    int Open(const char* channelName) override;
};

// Rendered record text to UTF-16: well-formed UTF-8 is decoded; any other
// text is widened byte for byte (each byte becomes the character of the
// same value), so text in a single-byte code page still arrives readable.
std::wstring WidenRecordText(const char* text, uint32_t length);

}  // namespace Logging
