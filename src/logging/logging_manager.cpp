/*
 * Keeps the table of named log channels and carries records to the back ends that write them.
 * Calls resolve a name (null or empty means the default channel, a "re:" prefix a regular
 * expression), take the table lock shared or exclusive, and act on the Backend found. A record
 * follows a channel's redirection instead of being written there; otherwise it is offered to the
 * back end and passed on to the linked channels. Delivery counts and tracepoints have mutexes of
 * their own. A pending configuration request is carried out by the next ordinary record, before it
 * is delivered.
 */
#include "logging/manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <regex>

#include "foundation/safe_assert.h"
#include "logging/config_files.h"
#include "logging/custom_backend.h"
#include "logging/file_backend.h"
#include "logging/file_folder_backend.h"
#include "logging/gate_backend.h"
#include "logging/logging_commands.h"
#include "logging/log_scope_backend.h"
#include "logging/name_tables.h"

namespace {

// What follows the prefix is an ECMAScript expression that must match the whole channel name:
// "re:lo" does not match log, "re:lo.*" does.
constexpr std::string_view kPatternPrefix = "re:";

bool IsNoChannel(const char* name)
{
    return name == Logging::kNoChannel;
}

bool IsPattern(std::string_view name)
{
    // substr cuts at the end of the text, so a name shorter than the prefix, such as "re", simply
    // compares unequal.
    return name.substr(0, kPatternPrefix.size()) == kPatternPrefix;
}

bool IsPattern(const char* name)
{
    // Null and kNoChannel are ruled out before the name is read as text, since building a
    // string_view from a pointer reads up to the terminating zero.
    return name != nullptr && !IsNoChannel(name) && IsPattern(std::string_view(name));
}

// A text for "%s": traces never pass a null pointer to the formatter.
const char* Show(const char* text)
{
    return text != nullptr ? text : "";
}

// Releases the lock of a gate whose served configuration was read.
class HeldLock {
public:
    // Takes over a mutex that FindGateServedConfig has already locked; it never locks one itself.
    // Null means there is nothing to release, as when the name has a back end here.
    explicit HeldLock(Common::Mutex* held) : held_(held) {}
    ~HeldLock()
    {
        if (held_ != nullptr)
            held_->Unlock();
    }
    // A copy would unlock the same mutex a second time.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    Common::Mutex* held_;
};

// Names delivered to during one record. Almost every record reaches a
// handful of channels, so the first block lives on the stack.
class VisitedNames {
public:
    // Compares by text, because one channel can be reached through different strings: a table key,
    // a link or the caller's own name.
    bool Contains(const char* name) const
    {
        for (size_t i = 0; i < count_; ++i) {
            if (std::strcmp(At(i), name) == 0)
                return true;
        }
        return false;
    }
    // Keeps the pointer, not a copy, so the name must stay valid until the record is done. Names
    // taken from the table, the links or the default name do, as the shared lock is held
    // throughout.
    void Add(const char* name)
    {
        if (count_ < kInline)
            inline_[count_] = name;
        else
            overflow_.push_back(name);
        ++count_;
    }

private:
    static constexpr size_t kInline = 64;
    // Positions 0 to 63 are inline; the 65th name has position 64 and is found at overflow_[0].
    const char* At(size_t i) const { return i < kInline ? inline_[i] : overflow_[i - kInline]; }

    // Left uninitialised to keep the start of every record cheap; only entries below count_ are
    // read.
    const char* inline_[kInline];
    std::vector<const char*> overflow_;
    size_t count_ = 0;
};

}  // namespace

// The delivery list is private to this file; the header knows it by name.
namespace Logging::Detail {
struct VisitedList : VisitedNames {};
}  // namespace Logging::Detail

Logging::LoggingManager::LoggingManager() = default;

Logging::LoggingManager::~LoggingManager()
{
    // Raised before the channels are closed, so whoever reads the flag can tell that the end has
    // begun.
    closing_.store(true, std::memory_order_release);
    RemoveAllChannels();
    ReleasePanicTracer();
}

Logging::LoggingManager& Logging::GetLoggingManager()
{
    // A function-local static is built on the first call, even when several threads arrive at
    // once, and destroyed at program exit. Other instances can exist beside it, as in the tests.
    static LoggingManager manager;
    return manager;
}

// These names can be used without having been tuned: the EnsurePredefined functions create them
// when they are asked for.
bool Logging::LoggingManager::IsPredefinedChannel(std::string_view name)
{
    return name == "null" || name == "debugger" || name == "panic";
}

// Reads defaultChannel_, so the caller must hold the table lock. It does not check that the
// channel exists, and kNoChannel has to be ruled out beforehand.
std::string Logging::LoggingManager::ResolveChannelName(const char* name) const
{
    if (name == nullptr || name[0] == '\0')
        return defaultChannel_;
    return name;
}

// Called after channels were removed. If b was the default and is deleted, the default becomes
// debugger; a removed predefined default such as null keeps its place, because it is created again
// when needed.
void Logging::LoggingManager::ValidateDefaultChannel()
{
    if (channels_.find(defaultChannel_) == channels_.end() && !IsPredefinedChannel(defaultChannel_))
        defaultChannel_ = "debugger";
}

// Enters a name with count 0, so that names merely asked about appear in the statistics too. The
// search runs first so that a known name costs no string copy.
void Logging::LoggingManager::NoteChannelName(std::string_view name)
{
    std::lock_guard guard(statisticsLock_);
    if (statistics_.find(name) == statistics_.end())
        statistics_.try_emplace(std::string(name), 0u);
}

// The address returned is kept in the channel and used without the lock, so an entry must stay
// where it is; nothing here erases one.
Logging::LoggingManager::DeliveryCount* Logging::LoggingManager::CountDelivery(std::string_view name)
{
    std::lock_guard guard(statisticsLock_);
    auto found = statistics_.find(name);
    if (found == statistics_.end())
        found = statistics_.try_emplace(std::string(name), 0u).first;
    // Atomic although the lock is held, because channels that know their entry add to it without
    // the lock.
    found->second.fetch_add(1, std::memory_order_relaxed);
    return &found->second;
}

// Every record passes here: once a channel knows its statistics entry, the
// count is one atomic add instead of the statistics lock and a name search.
void Logging::LoggingManager::CountDelivery(std::string_view name, Channel& channel)
{
    // Null until the first delivery. A channel that was removed and created again finds its old
    // entry by name, so its count goes on instead of starting at zero.
    DeliveryCount* deliveries = channel.deliveries.load(std::memory_order_acquire);
    if (deliveries != nullptr) {
        deliveries->fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Writers racing here all find the same entry.
    channel.deliveries.store(CountDelivery(name), std::memory_order_release);
}

// The pointer is good only while the caller holds the table lock; dropping the lock allows another
// thread to remove the channel.
Logging::Backend* Logging::LoggingManager::FindBackend(std::string_view name)
{
    const auto found = channels_.find(name);
    return found != channels_.end() ? found->second.backend.get() : nullptr;
}

// Answers the existing channels a name stands for: a plain name gives itself or nothing, and
// "re:a.*" gives a and app out of a, app and b. Predefined channels are not created here, so
// callers that want them must do that first. The names are copies, so the caller may erase
// channels while going through them.
std::vector<std::string> Logging::LoggingManager::ExpandChannelNames(const std::string& name)
{
    std::vector<std::string> names;
    if (!IsPattern(std::string_view(name))) {
        if (channels_.find(name) != channels_.end())
            names.push_back(name);
        return names;
    }
    try {
        const std::regex pattern(name.substr(kPatternPrefix.size()), std::regex::ECMAScript);
        for (const auto& [channel, entry] : channels_) {
            if (std::regex_match(channel, pattern))
                names.push_back(channel);
        }
    } catch (const std::regex_error& error) {
        const char* what = error.what();
        Trace(LOG_LEVEL_INFORMATION, "regex_error caught: %s", what != nullptr && what[0] != '\0' ? what : "?");
        // Matching can throw as well as compiling, so names already collected are dropped: a
        // faulty pattern stands for no channel at all.
        names.clear();
    }
    return names;
}

// Looks for a back end of this process first and then for a configuration served through a gate.
// In the second case held may come back as a locked mutex, which the caller must release once it
// has finished reading; HeldLock does that.
Logging::ChannelConfig* Logging::LoggingManager::FindChannelConfig(const std::string& name, Common::Mutex*& held)
{
    held = nullptr;
    if (Backend* backend = FindBackend(name))
        return &backend->GetConfig();
    return const_cast<ChannelConfig*>(FindGateServedConfig(name, held));
}

// Needs the exclusive table lock. Answers whether the channel is in the table afterwards, so an
// ordinary name gives true only if it already exists.
bool Logging::LoggingManager::EnsurePredefinedExclusive(const std::string& name)
{
    if (channels_.find(name) != channels_.end())
        return true;
    if (!IsPredefinedChannel(name))
        return false;
    std::unique_ptr<ChannelConfig> config;
    if (name == "null")
        config.reset(new (std::nothrow) NullConfig);
    else
        config.reset(new (std::nothrow) DebuggerConfig);
    if (config == nullptr) {
        Common::AssertionFailed("config", __FILE__, __LINE__);
        return false;
    }
    const int32_t code = CreateChannel(name, *config);
    if (code != LOGGING_RC_NOERROR)
        Common::AssertionFailed("code == LOGGING_RC_NOERROR", __FILE__, __LINE__);
    // Asks the table instead of the code, so a failed creation is answered with false.
    return channels_.find(name) != channels_.end();
}

// Enter and leave with the shared lock held. The lock may be given up in between, so back end
// pointers and iterators found before the call must not be used after it; callers look them up
// afterwards.
bool Logging::LoggingManager::EnsurePredefinedShared(const std::string& name)
{
    if (channels_.find(name) != channels_.end())
        return true;
    if (!IsPredefinedChannel(name))
        return false;
    // Another thread may create the channel between these two locks; the
    // exclusive form checks again.
    lock_.UnlockRead();
    lock_.LockWrite();
    EnsurePredefinedExclusive(name);
    lock_.UnlockWrite();
    lock_.LockRead();
    // Looked up again because another thread may have removed the channel between the two locks.
    return channels_.find(name) != channels_.end();
}

// Goes depth first through redirection and links. Names stay in visited when a branch ends, so two
// branches that meet are refused as well: if a links to b and c and both link to d, the second
// arrival at d gives false.
bool Logging::LoggingManager::IsLoopFreeWalk(const std::string& name, std::vector<std::string>& visited)
{
    Backend* backend = FindBackend(name);
    // A name without a back end fails the walk too, so a chain with a dangling end is not
    // accepted.
    if (backend == nullptr)
        return false;
    if (std::find(visited.begin(), visited.end(), name) != visited.end())
        return false;
    visited.push_back(name);
    if (!backend->GetRedirect().empty() && !IsLoopFreeWalk(backend->GetRedirect(), visited))
        return false;
    // Links are walked even where a redirection is set, although delivery ignores them then.
    // Clearing the redirection later therefore does not bring unchecked links into use.
    for (const std::string& link : backend->GetLinks()) {
        if (!IsLoopFreeWalk(link, visited))
            return false;
    }
    return true;
}

// A channel reached twice by any two paths counts as a loop, so a record can
// never be written twice to one channel nor circle for ever.
bool Logging::LoggingManager::IsLoopFree(const std::string& name)
{
    std::vector<std::string> visited;
    return IsLoopFreeWalk(name, visited);
}

// Needs the exclusive lock and a name not yet in the table. The back end is built and configured
// first and entered last, so a failure leaves no half-made channel behind.
int32_t Logging::LoggingManager::CreateChannel(const std::string& name, const ChannelConfig& config)
{
    if (channels_.find(name) != channels_.end()) {
        Common::AssertionFailed("!exists", __FILE__, __LINE__);
        return LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS;
    }
    std::shared_ptr<Backend> backend;
    const char* kind = nullptr;
    try {
        switch (config.GetType()) {
        case LOG_BACKEND_NULL:
            // Set before the allocation, here and in the other cases, so the trace can name the
            // type even if memory runs out.
            kind = "null";
            backend = std::make_shared<NullBackend>();
            break;
        case LOG_BACKEND_DEBUGGER:
            kind = "debugger";
            backend = std::make_shared<DebuggerBackend>();
            break;
        case LOG_BACKEND_CONSOLE:
            kind = "console";
            backend = std::make_shared<ConsoleBackend>();
            break;
        case LOG_BACKEND_FILE:
            kind = "file";
            backend = std::make_shared<FileBackend>(homeFolder_);
            break;
        case LOG_BACKEND_SHAREDFILE:
            kind = "shared file";
            backend = std::make_shared<SharedFileBackend>(homeFolder_);
            break;
        // --- custom ---
        case LOG_BACKEND_CUSTOM:
            kind = "custom";
            backend = std::make_shared<CustomBackend>();
            break;
        // --- gate and file-folder back ends ---
        case LOG_BACKEND_GATE:
            kind = "gate";
            backend = std::make_shared<GateBackend>(gatePortMin_, gatePortMax_);
            break;
        case LOG_BACKEND_FILEFOLDER:
            kind = "filefolder";
            backend = std::make_shared<FileFolderBackend>(homeFolder_);
            break;
        // --- end of gate and file-folder back ends ---
        case LOG_BACKEND_LOGSCOPE:
            kind = "logscope";
            backend = std::make_shared<LogScopeBackend>(homeFolder_);
            break;
        default:
            // A type that no back end here serves.
            Common::AssertionFailed("!\"Unsupported backend type\"", __FILE__, __LINE__);
            return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory goes on as a null back end, which is traced below and answered with
        // LOGGING_RC_INTERNAL instead of an exception.
        backend.reset();
    }
    if (kind != nullptr)
        Trace(LOG_LEVEL_INFORMATION, "CreateChannel: %s (%s)", name.c_str(), kind);
    if (backend == nullptr)
        return LOGGING_RC_INTERNAL;
    const int32_t status = backend->Configure(name.c_str(), config);
    if (status != LOGGING_RC_NOERROR) {
        Trace(LOG_LEVEL_INFORMATION, "CreateChannel: SetConfig for channel %s. status=%Xh", name.c_str(),
              static_cast<unsigned>(status));
        return status;
    }
    channels_.try_emplace(name, backend);
    // The panic tracer is built from this back end, so it has to follow whenever the panic channel
    // is made or tuned.
    if (name == "panic")
        RebuildPanicTracer(backend);
    return LOGGING_RC_NOERROR;
}

// With exact, only channels of this process count and a null name means the default channel.
// Without it a null name is refused, and a channel served through a gate counts too. Asking for a
// predefined name does not create it, so debugger can be reported missing before its first use.
bool Logging::LoggingManager::ChannelExists(const char* name, bool exact)
{
    if (IsNoChannel(name) || IsPattern(name) || (!exact && name == nullptr)) {
        Trace(LOG_LEVEL_INFORMATION, "ChannelExists: invalid param");
        return false;
    }
    Common::ReadLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    NoteChannelName(resolved);
    if (!ExpandChannelNames(resolved).empty())
        return true;
    if (exact)
        return false;
    Common::Mutex* held = nullptr;
    const bool served = FindGateServedConfig(resolved, held) != nullptr;
    // Keeps the gate's mutex until the function returns. The result was worked out before, so the
    // configuration is not touched after its release.
    HeldLock release(held);
    return served;
}

// Tells in advance whether a record of this level would be wanted. With the channel's level at 4,
// a 3 is refused and a 4 accepted; 0 asks only whether the channel is enabled.
bool Logging::LoggingManager::CheckLevel(const char* name, int32_t level)
{
    if (IsNoChannel(name) || IsPattern(name)) {
        Trace(LOG_LEVEL_INFORMATION, "CheckLevel: invalid param");
        return false;
    }
    Common::ReadLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    // Has to come before FindBackend, since it may drop the lock for a moment and create the
    // channel.
    EnsurePredefinedShared(resolved);
    NoteChannelName(resolved);
    Backend* backend = FindBackend(resolved);
    if (backend == nullptr) {
        // A channel this process lacks may be served by a gate's server.
        Common::Mutex* held = nullptr;
        const ChannelConfig* served = FindGateServedConfig(resolved, held);
        HeldLock release(held);
        return served != nullptr && served->enabled && (level == 0 || level >= served->level);
    }
    if (!backend->GetConfig().enabled)
        return false;
    return level == 0 || level >= backend->GetLevel();
}

// Creates the channel or gives an existing one a new configuration. The same type is reconfigured
// in place; another type needs a new back end, and then the links, redirection and use count of
// the old object are not carried over.
int32_t Logging::LoggingManager::TuneChannel(const char* name, const ChannelConfig& config)
{
    if (IsNoChannel(name) || IsPattern(name)) {
        Trace(LOG_LEVEL_INFORMATION, "TuneChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    Common::WriteLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    // Checked after the default name was filled in, so that name has to pass as well. "my log" is
    // refused, "my_log" accepted.
    if (resolved.empty() || resolved.find_first_of(" \t#") != std::string::npos) {
        Trace(LOG_LEVEL_INFORMATION, "TuneChannel: invalid channel name - %s", resolved.c_str());
        return LOGGING_RC_INVALID_PARAM;
    }
    const int32_t type = config.GetType();
    // The panic channel is limited to three types, so a file folder or a gate cannot be put in its
    // place.
    if (resolved == "panic" && type != LOG_BACKEND_DEBUGGER && type != LOG_BACKEND_CONSOLE &&
        type != LOG_BACKEND_FILE) {
        Trace(LOG_LEVEL_INFORMATION, "TuneChannel: not allowed type(%i) for panic channel", type);
        return LOGGING_RC_INVALID_PARAM;
    }
    NoteChannelName(resolved);
    const auto found = channels_.find(resolved);
    if (found == channels_.end())
        return CreateChannel(resolved, config);
    // A shared pointer, not a raw one, so the back end outlives its table entry until this
    // function returns.
    const std::shared_ptr<Backend> backend = found->second.backend;
    if (backend->GetConfig().GetType() == type) {
        int32_t status = LOGGING_RC_NOERROR;
        {
            // Writers outside the channel table (the panic tracer) hold the
            // back end's lock while they write.
            Common::MutexGuard backendGuard(backend->GetLock());
            status = backend->Configure(resolved.c_str(), config);
        }
        if (status != LOGGING_RC_NOERROR) {
            Trace(LOG_LEVEL_INFORMATION, "TuneChannel: SetConfig for channel %s. status=%Xh", resolved.c_str(),
                  static_cast<unsigned>(status));
            return status;
        }
        // Runs after the scope above has released the back end's lock, so the rebuild does not
        // start with that lock held.
        if (resolved == "panic")
            RebuildPanicTracer(backend);
        return LOGGING_RC_NOERROR;
    }
    {
        Common::MutexGuard backendGuard(backend->GetLock());
        // Closed under its own lock so that a writer outside the channel table is not in the
        // middle of a record.
        backend->Close();
    }
    // The erase must come first, because CreateChannel refuses a name that is in the table. If
    // creation then fails, the name is left without a channel. Links in other channels hold the
    // name, not the object, so they reach the new back end.
    channels_.erase(found);
    return CreateChannel(resolved, config);
}

int32_t Logging::LoggingManager::TuneChannelFromStruct(const char* name, const _log_channel_config* config)
{
    const std::unique_ptr<ChannelConfig> made = CreateConfig(config);
    // Null means that no configuration could be made from the struct. Otherwise made owns it for
    // the length of the call, and TuneChannel only borrows it.
    if (made == nullptr)
        return kRcNotOffered;
    return TuneChannel(name, *made);
}

// Removes one channel or all those a pattern matches. A null or empty name removes the default
// channel.
int32_t Logging::LoggingManager::RemoveChannel(const char* name)
{
    if (IsNoChannel(name)) {
        Trace(LOG_LEVEL_INFORMATION, "RemoveChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    Common::WriteLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    NoteChannelName(resolved);
    const std::vector<std::string> names = ExpandChannelNames(resolved);
    if (names.empty()) {
        Trace(LOG_LEVEL_INFORMATION, "RemoveChannel: channel does not exist %s", resolved.c_str());
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    for (const std::string& channel : names) {
        const auto found = channels_.find(channel);
        if (found == channels_.end()) {
            Trace(LOG_LEVEL_INFORMATION, "RemoveChannel: channel does not exist %s", channel.c_str());
            return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        {
            Common::MutexGuard backendGuard(found->second.backend->GetLock());
            // Closed before the erase and under the back end's lock; a writer that uses the back
            // end without the table may still be active.
            found->second.backend->Close();
        }
        channels_.erase(found);
        ValidateDefaultChannel();
        // The other channels must forget the name. A link left behind would make each delivery
        // through it raise an assertion, and a redirection left behind would lead to no channel.
        // After its target is deleted, a redirected channel writes for itself again.
        for (auto& [other, entry] : channels_) {
            entry.backend->RemoveLink(channel);
            if (entry.backend->GetRedirect() == channel)
                entry.backend->SetRedirect(std::string());
        }
        Trace(LOG_LEVEL_INFORMATION, "RemoveChannel: %s", channel.c_str());
    }
    return LOGGING_RC_NOERROR;
}

// Links and redirections need no clean-up here, since the channels holding them go too. The
// default name is checked once the table is empty, so it survives only if it is predefined.
void Logging::LoggingManager::RemoveAllChannels()
{
    Common::WriteLockGuard guard(lock_);
    for (auto& [name, entry] : channels_) {
        Common::MutexGuard backendGuard(entry.backend->GetLock());
        entry.backend->Close();
    }
    channels_.clear();
    ValidateDefaultChannel();
}

// The link is stored in the target: after linking c to a, records written to a also go to c, and a
// lists c among its links. The source may be a pattern, the target may not.
int32_t Logging::LoggingManager::LinkChannel(const char* source, const char* target)
{
    if (IsNoChannel(source) || IsNoChannel(target) || IsPattern(target)) {
        Trace(LOG_LEVEL_INFORMATION, "LinkChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    Common::WriteLockGuard guard(lock_);
    const std::string from = ResolveChannelName(source);
    const std::string to = ResolveChannelName(target);
    NoteChannelName(to);
    // Sources must already be in the table, predefined ones included; the target is created on
    // demand below.
    const std::vector<std::string> sources = ExpandChannelNames(from);
    if (sources.empty()) {
        Trace(LOG_LEVEL_INFORMATION, "LinkChannel: no such channel (from) %s", from.c_str());
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    for (const std::string& name : sources) {
        NoteChannelName(name);
        if (!EnsurePredefinedExclusive(name)) {
            Trace(LOG_LEVEL_INFORMATION, "LinkChannel: no such channel (from) %s", name.c_str());
            return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        if (!EnsurePredefinedExclusive(to)) {
            Trace(LOG_LEVEL_INFORMATION, "LinkChannel: no such channel (to) %s", to.c_str());
            return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        // Looked up after both Ensure calls, when the channel is known to exist.
        Backend* targetBackend = FindBackend(to);
        const int rc = targetBackend->AddLink(name);
        if (rc != LOGGING_RC_NOERROR) {
            Trace(LOG_LEVEL_INFORMATION, "LinkChannel: add link %s->%s error %Xh", name.c_str(), to.c_str(),
                  static_cast<unsigned>(rc));
            return rc;
        }
        // The link is tried out: entered first, then walked from the target, and taken back if a
        // channel is reached twice. With a pattern, links made before the refusal stay. For
        // "re:.*" onto b with channels a and b, a gets linked, then b onto itself is refused.
        if (!IsLoopFree(to)) {
            Trace(LOG_LEVEL_INFORMATION, "LinkChannel: invalid link %s->%s", name.c_str(), to.c_str());
            targetBackend->RemoveLink(name);
            return LOGGING_RC_ENDLESS_LOOP;
        }
        Trace(LOG_LEVEL_INFORMATION, "LinkChannel: %s linked to %s", name.c_str(), to.c_str());
    }
    return LOGGING_RC_NOERROR;
}

// Undoes LinkChannel. The target is only looked up, never created, as a new channel would have no
// links to remove. For a pattern, the first source without a link ends the call, and those before
// it stay unlinked.
int32_t Logging::LoggingManager::UnlinkChannel(const char* source, const char* target)
{
    if (IsNoChannel(source) || IsNoChannel(target) || IsPattern(target))
        return LOGGING_RC_INVALID_PARAM;
    Common::WriteLockGuard guard(lock_);
    const std::string from = ResolveChannelName(source);
    const std::string to = ResolveChannelName(target);
    NoteChannelName(to);
    Backend* targetBackend = FindBackend(to);
    if (targetBackend == nullptr) {
        Trace(LOG_LEVEL_INFORMATION, "UnlinkChannel: channel does not exist");
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    const std::vector<std::string> sources = ExpandChannelNames(from);
    if (sources.empty())
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    for (const std::string& name : sources) {
        NoteChannelName(name);
        const int rc = targetBackend->RemoveLink(name);
        if (rc != LOGGING_RC_NOERROR) {
            Trace(LOG_LEVEL_INFORMATION, "UnlinkChannel: unlink %s from %s. Failed rc=%i", name.c_str(), to.c_str(),
                  rc);
            return rc;
        }
        Trace(LOG_LEVEL_INFORMATION, "UnlinkChannel: unlink %s from %s", name.c_str(), to.c_str());
    }
    return LOGGING_RC_NOERROR;
}

// Sends the records of the source to the target instead. kNoChannel as target clears the
// redirection.
int32_t Logging::LoggingManager::RedirectChannel(const char* source, const char* target)
{
    if (IsNoChannel(source) || IsPattern(target)) {
        Trace(LOG_LEVEL_INFORMATION, "RedirectChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    Common::WriteLockGuard guard(lock_);
    const std::string from = ResolveChannelName(source);
    const bool removing = IsNoChannel(target);
    // Resolved to a name at once, so a redirection to the default channel keeps its target when
    // another default is chosen later.
    const std::string to = removing ? std::string() : ResolveChannelName(target);
    if (!removing)
        NoteChannelName(to);
    const std::vector<std::string> sources = ExpandChannelNames(from);
    if (sources.empty()) {
        Trace(LOG_LEVEL_INFORMATION, "RedirectChannel: no such channel (from) %s", from.c_str());
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    for (const std::string& name : sources) {
        NoteChannelName(name);
        Backend* backend = FindBackend(name);
        if (backend == nullptr) {
            Trace(LOG_LEVEL_INFORMATION, "RedirectChannel: no such channel (from) %s", name.c_str());
            return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        if (removing) {
            Trace(LOG_LEVEL_INFORMATION, "RedirectChannel: Remove redirection of channel %s", name.c_str());
            backend->SetRedirect(std::string());
            return LOGGING_RC_NOERROR;
        }
        if (!EnsurePredefinedExclusive(to)) {
            Trace(LOG_LEVEL_INFORMATION, "RedirectChannel: no such channel (to) %s", to.c_str());
            return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        const std::string previous = backend->GetRedirect();
        backend->SetRedirect(to);
        // The walk starts at the source and follows the new redirection; if a is redirected to b
        // while b links to a, it meets a twice and fails.
        if (!IsLoopFree(name)) {
            Trace(LOG_LEVEL_INFORMATION, "RedirectChannel: invalid redirection %s->%s", name.c_str(), to.c_str());
            // A refused redirection leaves the channel as it was.
            backend->SetRedirect(previous);
            return LOGGING_RC_ENDLESS_LOOP;
        }
        Trace(LOG_LEVEL_INFORMATION, "RedirectChannel: %s->%s", name.c_str(), to.c_str());
    }
    return LOGGING_RC_NOERROR;
}

// Stricter than the other calls: null and empty normally stand for the default channel, so they
// cannot name a new one. Patterns are refused too, which lets the rest of the code take the
// default for a plain name.
int32_t Logging::LoggingManager::SetDefaultChannel(const char* name)
{
    if (name == nullptr || IsNoChannel(name) || name[0] == '\0' || IsPattern(name)) {
        Trace(LOG_LEVEL_INFORMATION, "SetDefaultChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    Common::WriteLockGuard guard(lock_);
    const std::string wanted = name;
    NoteChannelName(wanted);
    // Allows null, debugger or panic to become the default without having been tuned.
    EnsurePredefinedExclusive(wanted);
    if (channels_.find(wanted) == channels_.end()) {
        Trace(LOG_LEVEL_INFORMATION, "SetDefaultChannel: channel does not exist %s", name);
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    Trace(LOG_LEVEL_INFORMATION, "SetDefaultChannel: %s", name);
    defaultChannel_ = wanted;
    return LOGGING_RC_NOERROR;
}

// The shared table lock is enough, since the table itself stays as it is; the back end's own lock
// guards the change. The number is handed on without a check here. A pattern sets the level of
// every match.
int32_t Logging::LoggingManager::SetLevel(const char* name, int32_t level)
{
    if (IsNoChannel(name)) {
        Trace(LOG_LEVEL_INFORMATION, "SetLevel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    Common::ReadLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    NoteChannelName(resolved);
    // Before the expansion, which finds only channels that exist; otherwise the level of an unused
    // debugger channel could not be set.
    EnsurePredefinedShared(resolved);
    const std::vector<std::string> names = ExpandChannelNames(resolved);
    if (names.empty()) {
        Trace(LOG_LEVEL_INFORMATION, "SetLevel: channel does not exist %s", resolved.c_str());
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    for (const std::string& channel : names) {
        Backend* backend = FindBackend(channel);
        if (backend == nullptr) {
            Trace(LOG_LEVEL_INFORMATION, "SetLevel: channel does not exist %s", channel.c_str());
            return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        {
            Common::MutexGuard backendGuard(backend->GetLock());
            backend->SetLevel(level);
        }
        Trace(LOG_LEVEL_INFORMATION, "SetLevel: %s level=%i", channel.c_str(), level);
    }
    return LOGGING_RC_NOERROR;
}

int32_t Logging::LoggingManager::SetProperty(const char* name, const char* property, const char* value)
{
    if (IsNoChannel(name)) {
        Trace(LOG_LEVEL_INFORMATION, "SetProperty: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    Common::ReadLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    NoteChannelName(resolved);
    EnsurePredefinedShared(resolved);
    const std::vector<std::string> names = ExpandChannelNames(resolved);
    if (names.empty()) {
        Trace(LOG_LEVEL_INFORMATION, "SetProp: channel does not exist %s", resolved.c_str());
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    // A null value must not reach the "%s" of the trace, so a text takes its place there; the back
    // end still gets the null.
    const char* shownValue = value != nullptr ? value : "<clear>";
    for (const std::string& channel : names) {
        Backend* backend = FindBackend(channel);
        if (backend == nullptr) {
            Trace(LOG_LEVEL_INFORMATION, "SetProp: channel does not exist %s", channel.c_str());
            return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        int rc = LOGGING_RC_NOERROR;
        {
            // Writers of the same channel run under the shared table lock too.
            Common::MutexGuard backendGuard(backend->GetLock());
            rc = backend->SetProperty(property, value);
        }
        if (rc != LOGGING_RC_NOERROR) {
            Trace(LOG_LEVEL_INFORMATION, "SetProp: channel=%s %s=%s. Failed rc=%i", channel.c_str(), Show(property),
                  shownValue, rc);
            // Ends at the first refusal; channels handled earlier in a pattern keep the new value.
            return rc;
        }
        Trace(LOG_LEVEL_INFORMATION, "SetProp: channel=%s %s=%s", channel.c_str(), Show(property), shownValue);
    }
    return LOGGING_RC_NOERROR;
}

template <class Result, class Read>
Result Logging::LoggingManager::ReadBackend(const char* call, const char* name, bool predefined, bool locked,
                                            Result invalid, Result missing, Read&& read)
{
    // Shared body of the single-channel getters. Refusal and missing channel are answered with
    // values the caller chose. predefined creates the channel if needed, and locked holds the back
    // end's lock during read. Results are returned by value, so nothing refers to the back end
    // once the locks are gone.
    if (IsNoChannel(name) || IsPattern(name)) {
        Trace(LOG_LEVEL_INFORMATION, "%s: invalid param", call);
        return invalid;
    }
    Common::ReadLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    NoteChannelName(resolved);
    if (predefined && FindBackend(resolved) == nullptr)
        EnsurePredefinedShared(resolved);
    // Searched again on purpose: the call above may have released the lock, so an earlier pointer
    // could be stale.
    Backend* backend = FindBackend(resolved);
    if (backend == nullptr)
        return missing;
    // Used for links, redirection and use count. Links and redirections are changed here only
    // under the exclusive table lock, so the shared lock already keeps them still.
    if (!locked)
        return read(*backend);
    Common::MutexGuard backendGuard(backend->GetLock());
    return read(*backend);
}

int32_t Logging::LoggingManager::GetProperty(const char* name, const char* property, std::string& text)
{
    return ReadBackend<int32_t>("GetProperty", name, true, true, LOGGING_RC_INVALID_PARAM,
                                LOGGING_RC_CHANNEL_DOES_NOT_EXIST,
                                [&](Backend& backend) { return backend.GetProperty(property, text); });
}

int32_t Logging::LoggingManager::GetDWordProperty(const char* name, const char* property, uint32_t& value)
{
    return ReadBackend<int32_t>("GetDWordProperty", name, true, true, LOGGING_RC_INVALID_PARAM,
                                LOGGING_RC_CHANNEL_DOES_NOT_EXIST,
                                [&](Backend& backend) { return backend.GetDWordProperty(property, value); });
}

// An unknown or refused name gives an empty list, the same as a channel without properties. A
// predefined channel is not created just to be asked.
std::vector<std::string> Logging::LoggingManager::GetPropertyName(const char* name, bool freeForm)
{
    return ReadBackend<std::vector<std::string>>("GetPropertyName", name, false, true, {}, {}, [&](Backend& backend) {
        return backend.GetPropertyNames(freeForm);
    });
}

std::vector<std::string> Logging::LoggingManager::GetLinks(const char* name)
{
    return ReadBackend<std::vector<std::string>>("GetLinks", name, false, false, {}, {},
                                                 [](Backend& backend) { return backend.GetLinks(); });
}

std::string Logging::LoggingManager::GetRedirect(const char* name)
{
    return ReadBackend<std::string>("GetRedirect", name, false, false, {}, {},
                                    [](Backend& backend) { return backend.GetRedirect(); });
}

// count is written only when the result is true.
bool Logging::LoggingManager::GetUsageCount(const char* name, uint64_t& count)
{
    return ReadBackend<bool>("GetUsageCount", name, false, false, false, false, [&](Backend& backend) {
        count = backend.GetUsageCount();
        return true;
    });
}

template <class Read>
int32_t Logging::LoggingManager::ReadChannelConfig(const char* name, Read&& read)
{
    if (IsNoChannel(name) || IsPattern(name))
        return LOGGING_RC_INVALID_PARAM;
    // Exclusive although it reads, because a predefined channel may have to be created on the way.
    Common::WriteLockGuard guard(lock_);
    const std::string resolved = ResolveChannelName(name);
    EnsurePredefinedExclusive(resolved);
    NoteChannelName(resolved);
    Common::Mutex* held = nullptr;
    const ChannelConfig* found = FindChannelConfig(resolved, held);
    // Destroyed before guard, so the gate's mutex is released first. Until then the configuration
    // cannot change under read, which has to copy what it needs.
    HeldLock release(held);
    if (found == nullptr)
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    return read(*found);
}

int32_t Logging::LoggingManager::GetChannelConfig(const char* name, std::unique_ptr<ChannelConfig>& config)
{
    return ReadChannelConfig(name, [&](const ChannelConfig& found) {
        // CreateInstance gives an object of the same concrete type, which CopyFrom then fills. The
        // caller's pointer is replaced only at the end, so it keeps its old value on failure.
        std::unique_ptr<ChannelConfig> copy = found.CreateInstance();
        if (copy == nullptr)
            return LOGGING_RC_INTERNAL;
        copy->CopyFrom(found);
        config = std::move(copy);
        return LOGGING_RC_NOERROR;
    });
}

int32_t Logging::LoggingManager::GetChannelConfigStruct(const char* name, _log_channel_config*& config)
{
    return ReadChannelConfig(name, [&](const ChannelConfig& found) {
        config = found.ToCStruct();
        return config != nullptr ? LOGGING_RC_NOERROR : LOGGING_RC_INTERNAL;
    });
}

// A snapshot: by the time the caller uses a name, another thread may have removed that channel, so
// later calls must expect it to be missing.
std::vector<std::string> Logging::LoggingManager::ListChannels()
{
    Common::ReadLockGuard guard(lock_);
    std::vector<std::string> names;
    names.reserve(channels_.size());
    for (const auto& [name, entry] : channels_)
        names.push_back(name);
    return names;
}

std::string Logging::LoggingManager::GetDefaultChannel()
{
    Common::ReadLockGuard guard(lock_);
    return defaultChannel_;
}

// The two locks are taken one after the other, not nested. Other calls take the statistics lock
// while holding the table lock; the reverse order here could leave two threads waiting for each
// other.
std::map<std::string, uint32_t> Logging::LoggingManager::GetUsageStatistics()
{
    std::map<std::string, uint32_t> statistics;
    {
        std::lock_guard statisticsGuard(statisticsLock_);
        for (const auto& [name, deliveries] : statistics_)
            statistics.emplace_hint(statistics.end(), name, deliveries.load(std::memory_order_relaxed));
    }
    Common::ReadLockGuard guard(lock_);
    for (const auto& [name, entry] : channels_) {
        if (entry.backend->GetUsageCount() != 0)
            statistics.emplace(name, 0);
    }
    return statistics;
}

// The way in for every record: a waiting configuration request is carried out first, then the name
// is resolved under the shared lock and the record delivered. Records for kNoChannel end at once.
void Logging::LoggingManager::WriteRecord(const char* channelName, LogRecord& record)
{
    if (IsNoChannel(channelName))
        return;
    // Checked before the shared lock is taken: the load needs the exclusive one.
    if (configMode_.load(std::memory_order_acquire) != 0 &&
        (channelName == nullptr || std::strcmp(channelName, kTraceChannel) != 0))
        PerformConfigRequest();
    try {
        Common::ReadLockGuard guard(lock_);
        const char* name = channelName;
        if (name == nullptr || name[0] == '\0') {
            // Only an exclusive holder changes the default name, so it stays
            // put while the shared lock is held.
            EnsurePredefinedShared(defaultChannel_);
            // Points into defaultChannel_ instead of copying it, to spare an allocation per
            // record.
            name = defaultChannel_.c_str();
        } else if (IsPredefinedChannel(name)) {
            EnsurePredefinedShared(name);
        }
        // One list for the whole record: if a pattern matches a and c and a links to c, c is still
        // written once.
        Detail::VisitedList visited;
        if (!IsPattern(std::string_view(name))) {
            DeliverByName(name, record, visited);
            return;
        }
        // Compiled anew for every record sent to a pattern, so such names cost far more than plain
        // ones. A faulty expression drops the record with a trace.
        std::regex pattern;
        try {
            pattern.assign(name + kPatternPrefix.size(), std::regex::ECMAScript);
        } catch (const std::regex_error& error) {
            const char* what = error.what();
            Trace(LOG_LEVEL_INFORMATION, "regex_error caught: %s", what != nullptr && what[0] != '\0' ? what : "?");
            return;
        }
        // Goes through the table directly, without the name copies ExpandChannelNames would make.
        // Delivery does not change the table, so the iterator stays good. Predefined channels take
        // part only if they exist already.
        for (auto channel = channels_.begin(); channel != channels_.end(); ++channel) {
            if (std::regex_match(channel->first, pattern))
                DeliverToChannel(channel->first.c_str(), channel, record, visited);
        }
    } catch (...) {
        // Logging never throws into its caller; a record that cannot be
        // delivered (no memory) is dropped.
    }
}

// Used for the record's own name and for redirections, where a channel may be missing; links and
// patterns arrive with the channel already found.
void Logging::LoggingManager::DeliverByName(const char* name, LogRecord& record, Detail::VisitedList& visited)
{
    const auto found = channels_.find(std::string_view(name));
    if (found != channels_.end()) {
        DeliverToChannel(name, found, record, visited);
        return;
    }
    // A name without a channel is still counted in the statistics.
    if (visited.Contains(name))
        return;
    visited.Add(name);
    CountDelivery(name);
}

// The channel is searched once per name; links and patterns hand it over.
void Logging::LoggingManager::DeliverToChannel(const char* name, ChannelTable::iterator channel, LogRecord& record,
                                               Detail::VisitedList& visited)
{
    if (visited.Contains(name))
        return;
    // Noted before the delivery, not after it, so a path leading back here ends at the check
    // above. This holds even where the loop check saw only one part of the paths, since that walk
    // starts at a single channel.
    visited.Add(name);
    CountDelivery(name, channel->second);
    DeliverToBackend(record, *channel->second.backend, visited);
}

void Logging::LoggingManager::DeliverToBackend(LogRecord& record, Backend& backend, Detail::VisitedList& visited)
{
    const std::string& redirect = backend.GetRedirect();
    if (!redirect.empty()) {
        // A redirected channel steps aside completely: neither its level nor its links are
        // consulted, and the target's own settings decide.
        DeliverByName(redirect.c_str(), record, visited);
        return;
    }
    // The filter stops only this channel's own write. If a links to c, a record too low for a is
    // still offered to c, which applies its own filter.
    if (!backend.IsFiltered(record))
        WriteToBackend(record, backend);
    for (const std::string& link : backend.GetLinks()) {
        const auto found = channels_.find(link);
        if (found == channels_.end()) {
            Common::AssertionFailed("it != Channels.end() || !\"logging: Invalid link\"", __FILE__, __LINE__);
            // One broken link must not keep the record from the remaining ones.
            continue;
        }
        DeliverToChannel(link.c_str(), found, record, visited);
    }
}

// The flag decides whether writers queue at the back end's lock. Without it several threads may be
// inside Write at once, since the table lock is only shared, and the back end must cope with that.
// The use count rises here only, so filtered records do not count as use.
void Logging::LoggingManager::WriteToBackend(LogRecord& record, Backend& backend)
{
    if ((backend.GetEffectiveFlags() & kOwnFlagSerialised) != 0) {
        Common::MutexGuard guard(backend.GetLock());
        backend.CountUse();
        backend.Write(record);
        return;
    }
    backend.CountUse();
    backend.Write(record);
}

// --- configuration requests and tracepoints ---

void Logging::LoggingManager::SetConfigRequest(int32_t mode, const std::string& folder, const std::string& file)
{
    Common::WriteLockGuard guard(lock_);
    configFolder_ = folder;
    configFile_ = file;
    // The mode is stored last, with release order, so a writer that sees it sees a complete
    // request. Mode 0 means no request, and a second request before the load replaces the first.
    configMode_.store(mode, std::memory_order_release);
}

void Logging::LoggingManager::PerformConfigRequest()
{
    try {
        // Held through the load and the commands, so other writers wait and find the finished
        // channels. Both steps call public functions of this manager, which take lock_ again, so
        // the lock has to admit its exclusive holder a second time.
        Common::WriteLockGuard guard(lock_);
        // The exchange hands the request to exactly one thread. It is cleared before the load
        // starts, so records written during the load do not begin another.
        const int32_t mode = configMode_.exchange(0, std::memory_order_acq_rel);
        // Another writer may have carried it out while this one waited.
        if (mode == 0)
            return;
        const std::string folder = std::move(configFolder_);
        const std::string file = std::move(configFile_);
        LoadConfigFiles(*this, folder, file, mode);
        RunEnvironmentCommands(*this, true);
    } catch (...) {
        // Logging never throws into its caller; a load without memory is dropped.
    }
}

void Logging::LoggingManager::RegisterTracepoint(const Tracepoint& tracepoint)
{
    std::lock_guard guard(tracepointLock_);
    // Equal ids are allowed and kept in the order of registration, which listing and enabling rely
    // on.
    tracepoints_.push_back(tracepoint);
}

std::vector<Logging::LoggingManager::Tracepoint> Logging::LoggingManager::GetTracepoints()
{
    std::lock_guard guard(tracepointLock_);
    // A copy, so the caller can format the list without holding the lock; later changes do not
    // show in it.
    return tracepoints_;
}

// Changes the first tracepoint with the id and leaves later ones with the same id alone. False
// means that no such id is registered.
bool Logging::LoggingManager::EnableTracepoint(uint32_t id, bool enabled)
{
    std::lock_guard guard(tracepointLock_);
    for (Tracepoint& tracepoint : tracepoints_) {
        if (tracepoint.id == id) {
            tracepoint.enabled = enabled;
            return true;
        }
    }
    return false;
}
