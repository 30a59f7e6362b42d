/*
 * Supplies the behaviour that logging back ends share: level filtering, named properties, links to
 * other channels, event callbacks and the message prefix. Properties come in two kinds. Registered
 * ones have a type and live in a member or behind an accessor function, while generic ones are
 * number texts kept by name; a lookup tries the registered ones first. Operations a back end need
 * not offer have defaults here that report success or "not offered". The null back end at the end
 * accepts records and discards them.
 */
#include "logging/backend.h"

#include <algorithm>
#include <cstdio>

#include "logging/name_tables.h"

namespace {

// The template bits that leave a prefix varying from record to record.
constexpr uint32_t kPerRecordTemplates = Logging::kTemplateDate | Logging::kTemplateTarget;

}  // namespace

Logging::Backend::Backend(uint32_t ownFlags) : ownFlags_(ownFlags) {}

Logging::Backend::~Backend() = default;

void Logging::Backend::Close() {}

void Logging::Backend::Flush() {}

int32_t Logging::Backend::GetLevel()
{
    // The load is atomic, so a level changed at the same time is never seen half written. Relaxed
    // order is enough for a lone number but orders no other memory access.
    return std::atomic_ref<int32_t>(GetConfig().level).load(std::memory_order_relaxed);
}

// True means the record is dropped. A record at exactly the channel's level passes: level 2 on a
// level 2 channel is written, level 1 is not.
bool Logging::Backend::IsFiltered(LogRecord& record)
{
    if (!GetConfig().enabled)
        return true;
    return record.GetLevel() < GetLevel();
}

int Logging::Backend::ReadLog(uint32_t, std::string&, uint32_t)
{
    return kRcNotOffered;
}

std::vector<std::string> Logging::Backend::GetPropertyNames(bool freeForm)
{
    std::vector<std::string> names;
    if (freeForm) {
        for (const auto& [name, value] : genericProperties_)
            names.push_back(name);
    } else {
        for (const PropertyRecord& property : properties_)
            names.emplace_back(property.name);
    }
    return names;
}

// The match is exact and case-sensitive. The name must not be null, which both callers check
// first, and the pointer returned should not be kept across a change to the registered properties.
const Logging::PropertyRecord* Logging::Backend::FindProperty(const char* name) const
{
    const std::string_view wanted(name);
    for (const PropertyRecord& property : properties_) {
        if (wanted == property.name)
            return &property;
    }
    return nullptr;
}

int Logging::Backend::GetProperty(const char* name, std::string& text)
{
    if (name == nullptr)
        return LOGGING_RC_INVALID_PARAM;
    if (const PropertyRecord* property = FindProperty(name)) {
        switch (property->type) {
        case kPropertyString:
            // The accessor's last argument is 1 for reading and 0 for writing. Here it fills the
            // caller's string directly, so what a failed read leaves in it is up to the accessor.
            if (property->accessor != nullptr)
                return property->accessor(this, name, &text, 1);
            text = *static_cast<const std::string*>(property->storage);
            return LOGGING_RC_NOERROR;
        case kPropertyNumber: {
            // Read into a local first, so the caller's text stays as it was when the accessor
            // refuses.
            int32_t value = 0;
            int rc = LOGGING_RC_NOERROR;
            if (property->accessor != nullptr)
                rc = property->accessor(this, name, &value, 1);
            else
                value = *static_cast<const int32_t*>(property->storage);
            if (rc == LOGGING_RC_NOERROR)
                text = std::to_string(value);
            return rc;
        }
        case kPropertyBoolean: {
            bool value = false;
            int rc = LOGGING_RC_NOERROR;
            if (property->accessor != nullptr)
                rc = property->accessor(this, name, &value, 1);
            else
                value = *static_cast<const bool*>(property->storage);
            if (rc == LOGGING_RC_NOERROR)
                text.assign(1, value ? '1' : '0');
            return rc;
        }
        default:
            return LOGGING_RC_INTERNAL;
        }
    }
    const auto found = genericProperties_.find(name);
    if (found == genericProperties_.end())
        return LOGGING_RC_NO_SUCH_PROPERTY;
    text = found->second;
    return LOGGING_RC_NOERROR;
}

// Goes through the text form, so it works for registered and generic properties alike. The number
// is parsed as signed and then reinterpreted: "-1" gives 0xFFFFFFFF. On failure the output is
// untouched.
int Logging::Backend::GetDWordProperty(const char* name, uint32_t& value)
{
    std::string text;
    const int rc = GetProperty(name, text);
    if (rc != LOGGING_RC_NOERROR)
        return rc;
    int32_t number = 0;
    if (!ParseNumber(text, number))
        return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
    value = static_cast<uint32_t>(number);
    return LOGGING_RC_NOERROR;
}

int Logging::Backend::GetSubChannelName(const char*, const char*, std::string&)
{
    return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
}

int Logging::Backend::Open(const char*)
{
    return LOGGING_RC_NOERROR;
}

int Logging::Backend::SetProperty(const char* name, const char* value)
{
    if (name == nullptr || name[0] == '\0')
        return LOGGING_RC_INVALID_PARAM;
    const std::string text = value != nullptr ? value : "";
    if (const PropertyRecord* property = FindProperty(name)) {
        // Tested before the value is parsed, so a read-only property reports this code even for
        // text that isn't a number.
        if (property->readOnly)
            return LOGGING_RC_READ_ONLY;
        if (property->type == kPropertyString) {
            std::string copy = text;
            if (property->accessor != nullptr)
                return property->accessor(this, name, &copy, 0);
            *static_cast<std::string*>(property->storage) = copy;
            return LOGGING_RC_NOERROR;
        }
        // Numbers and booleans share this parse. A boolean therefore takes "5" as true but refuses
        // "yes" as a type mismatch.
        int32_t number = 0;
        if (!ParseNumber(text, number))
            return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
        if (property->type == kPropertyNumber) {
            if (property->accessor != nullptr)
                return property->accessor(this, name, &number, 0);
            *static_cast<int32_t*>(property->storage) = number;
            return LOGGING_RC_NOERROR;
        }
        if (property->type == kPropertyBoolean) {
            bool flag = number != 0;
            if (property->accessor != nullptr)
                return property->accessor(this, name, &flag, 0);
            *static_cast<bool*>(property->storage) = flag;
            return LOGGING_RC_NOERROR;
        }
        return LOGGING_RC_INTERNAL;
    }
    // For a generic property an empty or null value means removal.
    if (text.empty())
        return genericProperties_.erase(name) != 0 ? LOGGING_RC_NOERROR : LOGGING_RC_NO_SUCH_PROPERTY;
    // Parsed only as a check; the text is stored as given, so "0x1F" reads back as "0x1F" and not
    // as "31".
    int32_t number = 0;
    if (!ParseNumber(text, number))
        return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
    genericProperties_[name] = text;
    return LOGGING_RC_NOERROR;
}

int Logging::Backend::AddLink(const std::string& name)
{
    if (std::find(links_.begin(), links_.end(), name) != links_.end())
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    links_.push_back(name);
    return LOGGING_RC_NOERROR;
}

int Logging::Backend::RemoveLink(const std::string& name)
{
    const auto found = std::find(links_.begin(), links_.end(), name);
    if (found == links_.end())
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    // Erasing one entry is enough because AddLink refuses duplicates. The other links keep their
    // order.
    links_.erase(found);
    return LOGGING_RC_NOERROR;
}

uint32_t Logging::Backend::GetEffectiveFlags()
{
    // The mask comes first, so a configuration can't set bits that belong to the back end itself.
    return (GetConfig().flags & kConfigurableFlagsMask) | GetOwnFlags();
}

int Logging::Backend::Notify(int first, int second, int third)
{
    if (eventCallback_ == nullptr)
        return 0;
    return eventCallback_(eventUserData_, first, second, third);
}

// The user data is neither copied nor owned; it must outlive its use by Notify. A null callback
// turns notification off.
void Logging::Backend::SetEventCallback(BackendEventCallback callback, void* userData)
{
    eventCallback_ = callback;
    eventUserData_ = userData;
}

// Needs either storage or an accessor. Storage is read and written through a cast chosen by the
// type, so the two must match. Names are not checked for duplicates, so registering again without
// clearing would list a property twice.
void Logging::Backend::RegisterProperty(const char* name, bool readOnly, int type, void* storage,
                                        PropertyAccessor accessor)
{
    properties_.push_back(PropertyRecord{name, readOnly, type, storage, accessor, 0});
}

void Logging::Backend::PreparePrefix(std::string& prefix)
{
    uint32_t unresolved = 0;
    // Process id and name can't change between records, so they are filled in once here, and the
    // templates still open are reported in unresolved.
    if (!prefix.empty())
        prefix = ExpandNameTemplates(prefix, kTemplatePid | kTemplatePname, nullptr, unresolved);
    uint32_t flags = GetOwnFlags();
    // The bit is set or cleared explicitly because own flags survive a reconfiguration. "{date} "
    // leaves a per-record template open and clears it; "setup: " sets it.
    if (prefix.empty() || (unresolved & kPerRecordTemplates) == 0)
        flags |= kOwnFlagConstantPrefix;
    else
        flags &= ~kOwnFlagConstantPrefix;
    SetOwnFlags(flags);
}

Logging::MessagePrefix Logging::Backend::GetPrefix()
{
    const std::string& prefix = GetConfig().msgprefix;
    // The pointer refers to the configuration's own string and holds only until that prefix
    // changes.
    return MessagePrefix{prefix.empty() ? nullptr : prefix.c_str(), (GetOwnFlags() & kOwnFlagConstantPrefix) != 0};
}

int Logging::NullBackend::Write(LogRecord&)
{
    return 0;
}

void Logging::NullBackend::RegisterProperties()
{
    ClearProperties();
}

int Logging::NullBackend::Open(const char*)
{
    // Overrides whatever output flags the configuration brought.
    config_.flags = 0;
    return LOGGING_RC_NOERROR;
}
