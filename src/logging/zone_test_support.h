// Test helper: the process in a fixed time zone for a scope.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "logging/log_record.h"
#include "testsupport/environment.h"

namespace Logging::Testing {

// The installer's own channel flags, which the records' tests format with:
// time stamp, zone, full errors, CR LF.
inline constexpr uint32_t kInstallerFlags = 0x100094;

// Puts the process in `zone` ("CET-1": a name of three letters and the
// offset, the form both C run times read) and, at the end of the scope, back
// in its earlier zone or none. The C library and the records' cached zone
// are reloaded at every change.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        Set(zone);
    }
    ~ScopedZone() { Set(saved_ ? saved_->c_str() : nullptr); }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

    static void Set(const char* zone)
    {
        testsupport::SetEnvironment("TZ", zone);
        testsupport::ReloadTimeZone();
        Detail::ResetRecordCaches();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace Logging::Testing
