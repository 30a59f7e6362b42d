/*
 * Passes log records on to a tracer supplied by the configuration: a table of functions that take
 * the table itself as their first argument. Open refuses a configuration without a tracer, and
 * Write checks again before it calls one. Write chooses the tracer function by the record's kind.
 * Errors and wide texts are handed over as they are; the remaining kinds are formatted to bytes,
 * widened by WidenRecordText and sent as wide text.
 */
#include "logging/custom_backend.h"

#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/log_record.h"

std::wstring Logging::WidenRecordText(const char* text, uint32_t length)
{
    if (text == nullptr || length == 0)
        return std::wstring();
    const std::string bytes(text, length);
    std::wstring wide;
    // Utf8ToWide stops at a NUL: a text with one inside is not taken as UTF-8.
    if (bytes.find('\0') == std::string::npos && Common::Utf8ToWide(wide, bytes.c_str(), -1))
        return wide;
    return Common::WidenBytes(bytes);
}

int Logging::CustomBackend::Open(const char*)
{
    return config_.TracerIf == nullptr ? LOGGING_RC_INVALID_PARAM : LOGGING_RC_NOERROR;
}

void Logging::CustomBackend::RegisterProperties()
{
    ClearProperties();
}

int Logging::CustomBackend::Write(LogRecord& record)
{
    log_tracer_if* tracer = config_.TracerIf;
    if (tracer == nullptr) {
        Common::AssertionFailed("Config.TracerIf", __FILE__, __LINE__);
        return LOGGING_RC_INVALID_PARAM;
    }
    const char* channel = record.GetChannelName();
    const int32_t level = record.GetLevel();
    switch (record.GetKind()) {
    case LogRecord::Kind::Error:
        tracer->TraceError(tracer, channel, level, record.GetError());
        return LOGGING_RC_NOERROR;
    case LogRecord::Kind::WideText:
        // A first extra value of 0 stands for "no extra values": with 0 and 5 the record goes to
        // TraceWide and the 5 is not passed on.
        if (record.GetExtra1() != 0) {
            tracer->TraceWideEx(tracer, channel, level, record.GetFacility(), record.GetCode(), record.GetWideText(),
                                record.GetExtra1(), record.GetExtra2());
            return LOGGING_RC_NOERROR;
        }
        tracer->TraceWide(tracer, channel, level, record.GetFacility(), record.GetCode(), record.GetWideText());
        return LOGGING_RC_NOERROR;
    case LogRecord::Kind::None:
    case LogRecord::Kind::Formatted:
    case LogRecord::Kind::ReadyText:
        break;
    }
    uint32_t length = 0;
    // OF_NOLF is added whatever the configuration says, so the tracer gets the message without a
    // line end.
    const char* body = record.FormatBody(GetEffectiveFlags() | OF_NOLF, GetPrefix(), length);
    const std::wstring text = WidenRecordText(body, length);
    tracer->TraceWide(tracer, channel, level, record.GetFacility(), record.GetCode(), text.c_str());
    return LOGGING_RC_NOERROR;
}
