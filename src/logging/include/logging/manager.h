// The process-wide logging manager: a table of named channels, each written
// through one back end (logging/backend.h), with links, redirections, levels
// and a default channel.
//
// Channel arguments follow one convention everywhere: null or "" is the
// default channel; kNoChannel (logging/log_record.h) is rejected except where
// noted; "re:<ECMAScript regex>" addresses every existing channel whose whole
// name matches, but only where an operation says it takes a pattern; a record
// channel may carry '#' and a sub-channel name, and the part before the first
// '#' selects the channel. "null", "debugger" and "panic" are predefined: the
// first operation that needs one creates it.
//
// Results are logging return codes (LOGGING_RC_*, logging/name_tables.h);
// nothing throws. The manager reports on itself on the channel
// "logging-trace".
//
// Threads: every operation may be called from any thread. Writers of records
// share the channel-table lock and are delivered in parallel; a back end whose
// effective flags carry kOwnFlagSerialised is written under its own lock,
// always taken inside the table lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/thread.h"
#include "logging/backend.h"
#include "logging/channel_config.h"
#include "logging/log_record.h"
#include "logging/tracer.h"

namespace Logging {

namespace Detail {
struct VisitedList;
}

// The channel of the library's own messages.
inline constexpr const char* kTraceChannel = "logging-trace";

class PredefinedChannels {
public:
    virtual ~PredefinedChannels() = default;
    virtual bool ChannelExists(const char* name, bool exact) = 0;

protected:
    std::string defaultChannel_ = "debugger";
};

// Serves the writers that must not re-enter the channel table: their records
// go straight to one back end, when one is installed.
class TraceRedirector {
public:
    TraceRedirector() = default;
    TraceRedirector(const TraceRedirector&) = delete;
    TraceRedirector& operator=(const TraceRedirector&) = delete;

    // The back end with one more user, or null when none is installed. Every
    // non-null answer is paired with one ReleaseRedirectorBackend.
    Backend* AcquireRedirectorBackend();
    // One user less; the last user leaving destroys the back end.
    void ReleaseRedirectorBackend();
    // Installs a back end that stays until RemoveRedirectorBackend (the
    // installer counts as one user). False, and the back end is destroyed,
    // when one is installed already or the back end is null.
    bool InstallRedirectorBackend(std::unique_ptr<Backend> backend);
    // Drops the installer's use; the back end goes when its last user leaves.
    void RemoveRedirectorBackend();

protected:
    // The redirector must be empty and unused by now.
    ~TraceRedirector();

private:
    Common::Mutex redirectorLock_;
    std::unique_ptr<Backend> redirectorBackend_;
    int32_t TraceRedirectorUsage = 0;
};

class LoggingManager : public PredefinedChannels, public TraceRedirector {
public:
    LoggingManager();
    ~LoggingManager() override;
    LoggingManager(const LoggingManager&) = delete;
    LoggingManager& operator=(const LoggingManager&) = delete;

    // True when the argument addresses an existing channel (patterns are
    // rejected). exact = false also rejects null.
    bool ChannelExists(const char* name, bool exact) override;
    // True when the channel is enabled and the level is 0 or not below the
    // channel's level; creates a predefined channel on first use.
    bool CheckLevel(const char* name, int32_t level);
    // Creates the channel, reconfigures it (same type: links, redirection,
    // properties and usage count stay) or replaces its back end (other type).
    int32_t TuneChannel(const char* name, const ChannelConfig& config);
    // 12 when the structure gives no configuration.
    int32_t TuneChannelFromStruct(const char* name, const _log_channel_config* config);
    // Pattern: removes every channel addressed; other channels' links and
    // redirections to them go too.
    int32_t RemoveChannel(const char* name);
    void RemoveAllChannels();
    // After LinkChannel(source, target) every record delivered to target is
    // also delivered to source. Source may be a pattern. 4 when the link would
    // make a channel reachable twice (the link is taken back).
    int32_t LinkChannel(const char* source, const char* target);
    int32_t UnlinkChannel(const char* source, const char* target);
    // Records of source go only to target; target kNoChannel removes the
    // redirection. Source may be a pattern. 4 when it would make a loop.
    int32_t RedirectChannel(const char* source, const char* target);
    int32_t SetDefaultChannel(const char* name);
    // Pattern allowed.
    int32_t SetLevel(const char* name, int32_t level);
    // Pattern allowed; a null value clears a free-form property.
    int32_t SetProperty(const char* name, const char* property, const char* value);
    int32_t GetProperty(const char* name, const char* property, std::string& text);
    int32_t GetDWordProperty(const char* name, const char* property, uint32_t& value);
    // freeForm false: registered properties; true: the generic ones.
    std::vector<std::string> GetPropertyName(const char* name, bool freeForm);
    std::vector<std::string> GetLinks(const char* name);
    // Empty when the channel is not redirected.
    std::string GetRedirect(const char* name);
    bool GetUsageCount(const char* name, uint64_t& count);
    // A new copy of the channel's configuration, owned by the caller.
    int32_t GetChannelConfig(const char* name, std::unique_ptr<ChannelConfig>& config);
    // A structure from log_malloc that the caller frees with free(); its
    // texts point into the live configuration.
    int32_t GetChannelConfigStruct(const char* name, _log_channel_config*& config);
    std::vector<std::string> ListChannels();
    std::string GetDefaultChannel();
    // Deliveries per addressed name, with every used channel not yet named.
    std::map<std::string, uint32_t> GetUsageStatistics();

    // Delivers a record to the channel (the record's channel cut at '#'; a
    // pattern addresses every matching channel), following redirections and
    // links; each channel gets a record at most once.
    void WriteRecord(const char* channelName, LogRecord& record);
    // The record goes to the trace redirector's back end only (dropped when
    // none is installed or the manager is closing).
    void WriteToRedirector(LogRecord& record);

    // The library's own message on "logging-trace" at `level`.
    void TraceV(int32_t level, const char* format, va_list args);
    void Trace(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A failure that puts log data at risk: to the panic channel's back end,
    // or to the debugger output while there is no panic channel.
    void ReportPanicV(const char* format, va_list args);

    // Replaces the panic tracer by one over this back end; the old one lives
    // on until its last reference goes.
    void RebuildPanicTracer(std::shared_ptr<Backend> backend);
    // The current panic tracer with one reference for the caller (who calls
    // its Release), or null.
    log_tracer_if* AcquirePanicTracer();

    bool IsClosing() const { return closing_.load(std::memory_order_acquire); }

    // --- configuration requests and tracepoints ---

    // Places a configuration-load request (mode kConfigMode*, folder, file;
    // logging/config_files.h), replacing one still pending. The next record
    // written to a channel other than "logging-trace" clears it, loads the
    // files and runs LOGGING_POST_INIT_CMD, under the table lock held
    // exclusively. Mode 0 withdraws a pending request.
    void SetConfigRequest(int32_t mode, const std::string& folder, const std::string& file);
    bool IsConfigRequestPending() const { return configMode_.load(std::memory_order_acquire) != 0; }

    struct Tracepoint {
        uint32_t id = 0;
        std::string function;
        std::string file;
        int32_t line = 0;
        int32_t hitCount = 0;
        bool enabled = false;
    };
    void RegisterTracepoint(const Tracepoint& tracepoint);
    // In registration order.
    std::vector<Tracepoint> GetTracepoints();
    // Sets the flag of the first tracepoint with the id; false when none has it.
    bool EnableTracepoint(uint32_t id, bool enabled);

private:
    void PerformConfigRequest();

    std::atomic<int32_t> configMode_{0};
    std::string configFolder_;
    std::string configFile_;
    std::mutex tracepointLock_;
    std::vector<Tracepoint> tracepoints_;

private:
    // Deliveries counted for one addressed name. Entries are never erased, so
    // a channel may keep a pointer to its own while the table lock is held.
    using DeliveryCount = std::atomic<uint32_t>;
    using Statistics = std::map<std::string, DeliveryCount, std::less<>>;

    struct Channel {
        explicit Channel(std::shared_ptr<Backend> made) : backend(std::move(made)) {}

        std::shared_ptr<Backend> backend;
        // The channel name's statistics entry, found on its first delivery
        // so that writers then count without the statistics lock.
        std::atomic<DeliveryCount*> deliveries{nullptr};
    };
    using ChannelTable = std::map<std::string, Channel, std::less<>>;

    static bool IsPredefinedChannel(std::string_view name);
    std::string ResolveChannelName(const char* name) const;
    void ValidateDefaultChannel();
    void NoteChannelName(std::string_view name);
    DeliveryCount* CountDelivery(std::string_view name);
    void CountDelivery(std::string_view name, Channel& channel);
    std::vector<std::string> ExpandChannelNames(const std::string& name);
    // A configuration served by a gate (no channel of that name) is answered
    // with the gate's lock held in `held`; the caller unlocks it once it has
    // read the configuration.
    ChannelConfig* FindChannelConfig(const std::string& name, Common::Mutex*& held);
    // Gate back ends: the first gate, in name order, whose server's list
    // serves the name; its lock stays held (see FindChannelConfig).
    const ChannelConfig* FindGateServedConfig(const std::string& name, Common::Mutex*& held);
    Backend* FindBackend(std::string_view name);
    // The readers of one channel's back end: a name that is no single
    // channel answers `invalid` (traced as `call`); under the table's shared
    // lock the name is resolved and noted, a predefined channel made when
    // `predefined`; no back end answers `missing`, otherwise `read(backend)`
    // runs, under the back end's own lock when `locked`.
    template <class Result, class Read>
    Result ReadBackend(const char* call, const char* name, bool predefined, bool locked, Result invalid, Result missing,
                       Read&& read);
    // A channel's configuration (made for a predefined channel, or served
    // by a gate) handed to `read` under the table's exclusive lock; a name that is no
    // single channel or no configuration answers as GetChannelConfig does,
    // otherwise what `read` answers.
    template <class Read>
    int32_t ReadChannelConfig(const char* name, Read&& read);
    bool EnsurePredefinedExclusive(const std::string& name);
    bool EnsurePredefinedShared(const std::string& name);
    bool IsLoopFree(const std::string& name);
    bool IsLoopFreeWalk(const std::string& name, std::vector<std::string>& visited);
    int32_t CreateChannel(const std::string& name, const ChannelConfig& config);
    void DeliverByName(const char* name, LogRecord& record, Detail::VisitedList& visited);
    void DeliverToChannel(const char* name, ChannelTable::iterator channel, LogRecord& record,
                          Detail::VisitedList& visited);
    void DeliverToBackend(LogRecord& record, Backend& backend, Detail::VisitedList& visited);
    void WriteToBackend(LogRecord& record, Backend& backend);
    void ReleasePanicTracer();

    ChannelTable channels_;
    Common::RWMutex lock_;
    std::mutex panicLock_;
    log_tracer_if* panicTracer_ = nullptr;
    std::string homeFolder_;
    // The local ports of new gate back ends: from the first up to, not
    // including, the second.
    uint16_t gatePortMin_ = 24100;
    uint16_t gatePortMax_ = 24300;
    std::mutex statisticsLock_;
    Statistics statistics_;
    std::atomic<bool> closing_{false};
};

// The one manager of the process, built on first use and destroyed at exit.
LoggingManager& GetLoggingManager();

}  // namespace Logging
