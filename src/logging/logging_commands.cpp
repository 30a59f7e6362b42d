/*
 * Runs text commands against the logging manager and sends back a text reply. RunLoggingCommand
 * splits a line at blanks, looks the first word up in the table of names and hands the rest to a
 * short-lived Command, whose handlers write their answer into the caller's reply string. The
 * "tune" command builds a new channel configuration from "key=value" pieces, while "enable",
 * "flags" and "level" read the present one, change a field and hand it back. SendReply frames the
 * answer for a sink, such as the socket sink here. Commands from the environment take the same
 * path without a sink.
 */
#include "logging/logging_commands.h"

#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/text_case.h"
#include "logging/channel_config.h"
#include "logging/manager.h"
#include "logging/name_tables.h"

namespace {

using Logging::LoggingManager;
using Tokens = std::vector<std::string>;

// Accepted in place of a channel name wherever Channel() reads the token; Redirect gives it a
// meaning of its own.
constexpr const char* kDefaultToken = "<default>";
// Special only as the target of "redirect"; elsewhere it is taken as an ordinary name.
constexpr const char* kSelfToken = "<self>";

// Must be kept in step with Command::Run. A name handled there but missing here is refused as
// unsupported, and one listed only here would run nothing and leave the reply as it was.
const char* const kCommandNames[] = {"config", "default", "delete",   "disable", "enable",
                                     "flags",  "level",   "link",     "list",    "prop",
                                     "redirect", "stat",  "trace",    "tune",    "unlink"};

// Empty pieces are dropped, so repeated, leading or trailing separators do no harm: "a;;b" gives
// "a" and "b", and a text of separators alone gives an empty list.
Tokens Split(const std::string& text, char separator)
{
    Tokens pieces;
    size_t start = 0;
    // A text ending in a separator leaves start equal to the size; find then returns npos and the
    // loop ends without adding a piece.
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start)
            pieces.push_back(text.substr(start, stop - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

std::string Pair(const std::string& name, const std::string& value)
{
    return name + "=" + value;
}

std::string Join(const Tokens& items, const char* separator)
{
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            joined += separator;
        joined += items[i];
    }
    return joined;
}

std::string RcName(int32_t rc)
{
    return Logging::GetReturnCodeName(rc);
}

// Holds references to the caller's strings and tokens, so it must not outlive the call that
// creates it.
class Command {
public:
    Command(LoggingManager& manager, std::string& reply, const Tokens& tokens, const std::string& text)
        : manager_(manager), reply_(reply), tokens_(tokens), text_(text)
    {
    }

    // Expects the name in lower case, as RunLoggingCommand passes it. Paired commands share one
    // handler, which gets the direction as a flag.
    void Run(const std::string& name)
    {
        if (name == "config")
            Config();
        else if (name == "default")
            Default();
        else if (name == "delete")
            Delete();
        else if (name == "disable" || name == "enable")
            Enable(name == "enable");
        else if (name == "flags")
            Flags();
        else if (name == "level")
            Level();
        else if (name == "link" || name == "unlink")
            Link(name == "link");
        else if (name == "list")
            List();
        else if (name == "prop")
            Prop();
        else if (name == "redirect")
            Redirect();
        else if (name == "stat")
            Stat();
        else if (name == "trace")
            Trace();
        else if (name == "tune")
            Tune();
    }

private:
    // The count includes the command word itself, so Need(2) asks for one parameter. Surplus
    // tokens are accepted.
    bool Need(size_t count)
    {
        if (tokens_.size() >= count)
            return true;
        reply_ = "Error: invalid parameters";
        return false;
    }
    // A channel token with "<default>" read as the default channel's name.
    std::string Channel(size_t index) const
    {
        // There is no range check here; the caller must have made sure that the token exists,
        // usually through Need.
        const std::string& token = tokens_[index];
        return token == kDefaultToken ? manager_.GetDefaultChannel() : token;
    }
    // The reply of a command that changes something: "ok", or the failure
    // with the code's name.
    void Outcome(int32_t rc, const char* failure)
    {
        reply_ = rc == Logging::LOGGING_RC_NOERROR ? std::string("ok") : "Error: " + std::string(failure) + ": " + RcName(rc);
    }
    // Replies listing several items: one "name=value,..." record an item,
    // separated by ';'.
    void AppendRecord(const Tokens& pairs)
    {
        // The separator goes in front of a record if the reply already holds text, so a listing
        // must start from an empty reply to begin without a ';'.
        if (!reply_.empty())
            reply_ += ";";
        reply_ += Join(pairs, ",");
    }
    // The configuration of the channel named by the first parameter, for the
    // commands that read or change it.
    bool Fetch(std::string& channel, std::unique_ptr<Logging::ChannelConfig>& config)
    {
        if (!Need(2))
            return false;
        channel = Channel(1);
        const int32_t rc = manager_.GetChannelConfig(channel.c_str(), config);
        // Success without a configuration counts as a failure too, so callers may dereference
        // config whenever this returns true.
        if (rc == Logging::LOGGING_RC_NOERROR && config != nullptr)
            return true;
        reply_ = "Error: unable to retrieve channel config: " + RcName(rc);
        return false;
    }
    // Callers pass the configuration they got from Fetch with one field changed; the other
    // settings go back as they were read.
    void Retune(const std::string& channel, const Logging::ChannelConfig& config)
    {
        Outcome(manager_.TuneChannel(channel.c_str(), config), "unable to reconfigure channel");
    }
    // "name=value" of every property of the channel that answers, the
    // registered ones or the free-form ones.
    Tokens PropertyPairs(const std::string& channel, bool freeForm)
    {
        Tokens pairs;
        for (const std::string& property : manager_.GetPropertyName(channel.c_str(), freeForm)) {
            std::string value;
            // A property that can't be read is left out and does not fail the whole listing.
            if (manager_.GetProperty(channel.c_str(), property.c_str(), value) == Logging::LOGGING_RC_NOERROR)
                pairs.push_back(Pair(property, value));
        }
        return pairs;
    }

    void Config()
    {
        std::string channel;
        std::unique_ptr<Logging::ChannelConfig> config;
        if (!Fetch(channel, config))
            return;
        const std::string redirect = manager_.GetRedirect(channel.c_str());
        const Tokens links = manager_.GetLinks(channel.c_str());
        // The name is echoed as typed: "config <default>" answers name=<default>, while the other
        // values come from the channel it stands for.
        Tokens pairs = {
            Pair("name", tokens_[1]),
            Pair("type", Logging::GetBackendTypeName(config->GetType())),
            Pair("enabled", config->enabled ? "yes" : "no"),
            Pair("level", Logging::GetLevelName(config->level)),
            Pair("flags", Logging::GetOutputFlagNames(config->flags)),
            Pair("msgprefix", config->msgprefix),
            Pair("redirect", redirect.empty() ? "<not redirected>" : redirect),
            Pair("links", links.empty() ? "<no links>" : Join(links, " ")),
        };
        const Tokens registered = PropertyPairs(channel, false);
        pairs.insert(pairs.end(), registered.begin(), registered.end());
        const Tokens generic = PropertyPairs(channel, true);
        // "props=1" marks where the registered properties end and the free-form ones begin; it is
        // left out when there are none.
        if (!generic.empty()) {
            pairs.push_back(Pair("props", "1"));
            pairs.insert(pairs.end(), generic.begin(), generic.end());
        }
        // The single record is closed by ';', unlike the lists built with AppendRecord, where ';'
        // stands only between records.
        reply_ = Join(pairs, ",") + ";";
    }

    void Default()
    {
        // Without a parameter the command reports the default channel, with one it sets it, and
        // more are refused.
        if (tokens_.size() > 2) {
            reply_ = "Error: invalid parameters";
            return;
        }
        if (tokens_.size() == 1) {
            reply_ = Pair("name", manager_.GetDefaultChannel());
            return;
        }
        // The token is taken literally here: "<default>" names a channel.
        Outcome(manager_.SetDefaultChannel(tokens_[1].c_str()), "unable to set default channel");
    }

    void Delete()
    {
        if (!Need(2))
            return;
        Outcome(manager_.RemoveChannel(Channel(1).c_str()), "unable to delete channel");
    }

    void Enable(bool enabled)
    {
        std::string channel;
        std::unique_ptr<Logging::ChannelConfig> config;
        if (!Fetch(channel, config))
            return;
        // Only the copy changes here; the channel follows when Retune hands the copy to the
        // manager.
        config->enabled = enabled;
        Retune(channel, *config);
    }

    void Flags()
    {
        std::string channel;
        std::unique_ptr<Logging::ChannelConfig> config;
        if (!Fetch(channel, config))
            return;
        if (tokens_.size() == 2) {
            reply_ = Pair("flags", Logging::GetOutputFlagNames(config->flags));
            return;
        }
        // Starts from zero, so the flags given replace the old set and are not added to it.
        uint32_t flags = 0;
        for (size_t i = 2; i < tokens_.size(); ++i) {
            // Each call adds to the same variable. A bad flag returns before Retune, so the
            // channel keeps its old flags even if earlier ones were valid.
            if (!Logging::ParseOutputFlag(tokens_[i], flags)) {
                reply_ = "Error: invalid flag: " + tokens_[i];
                return;
            }
        }
        config->flags = flags;
        Retune(channel, *config);
    }

    void Level()
    {
        std::string channel;
        std::unique_ptr<Logging::ChannelConfig> config;
        if (!Fetch(channel, config))
            return;
        if (tokens_.size() == 2) {
            // The bare level name, without the "level=" that Config puts in front of it.
            reply_ = Logging::GetLevelName(config->level);
            return;
        }
        int32_t level = 0;
        if (!Logging::ParseLevel(tokens_[2], level)) {
            reply_ = "Error: invalid level identifier";
            return;
        }
        config->level = level;
        Retune(channel, *config);
    }

    // Both ends may be given as "<default>"; each is resolved to a name before the manager sees
    // it.
    void Link(bool link)
    {
        if (!Need(3))
            return;
        const std::string source = Channel(1);
        const std::string target = Channel(2);
        if (link)
            Outcome(manager_.LinkChannel(source.c_str(), target.c_str()), "unable to link channels");
        else
            Outcome(manager_.UnlinkChannel(source.c_str(), target.c_str()), "unable to unlink channels");
    }

    void List()
    {
        const std::string defaultChannel = manager_.GetDefaultChannel();
        for (const std::string& channel : manager_.ListChannels()) {
            std::unique_ptr<Logging::ChannelConfig> config;
            // A channel may disappear between the listing and this read, so one without a readable
            // configuration is skipped.
            if (manager_.GetChannelConfig(channel.c_str(), config) != Logging::LOGGING_RC_NOERROR || config == nullptr)
                continue;
            // "enabled" is 1 or 0 here, while Config answers yes or no; whoever parses replies has
            // to know both forms.
            AppendRecord({Pair("name", channel), Pair("type", Logging::GetBackendTypeName(config->GetType())),
                          Pair("enabled", config->enabled ? "1" : "0"), Pair("level", Logging::GetLevelName(config->level)),
                          Pair("default", channel == defaultChannel ? "1" : "0")});
        }
    }

    void Prop()
    {
        if (!Need(3))
            return;
        const std::string channel = Channel(1);
        const std::string& token = tokens_[2];
        // An '=' in the third token makes this a write, otherwise it is a read. "name=" therefore
        // sets an empty value.
        const size_t equals = token.find('=');
        if (equals != std::string::npos) {
            // The value runs to the end of the whole command, blanks included.
            const std::string name = token.substr(0, equals);
            // The token stops at the first blank, so the value is cut from the full command: "prop
            // app title=a b" has the token "title=a" but sets "a b".
            const std::string value = text_.substr(text_.find('=') + 1);
            Outcome(manager_.SetProperty(channel.c_str(), name.c_str(), value.c_str()), "unable to set property");
            return;
        }
        std::string value;
        const int32_t rc = manager_.GetProperty(channel.c_str(), token.c_str(), value);
        if (rc != Logging::LOGGING_RC_NOERROR) {
            reply_ = "Error: unable to get property: " + RcName(rc);
            return;
        }
        // A free-form property is answered with "props=1" in front, the same marker Config uses,
        // so the caller can tell the two kinds apart.
        bool registered = false;
        for (const std::string& property : manager_.GetPropertyName(channel.c_str(), false))
            registered = registered || property == token;
        reply_ = registered ? Pair(token, value) : Pair("props", "1") + "," + Pair(token, value);
    }

    void Redirect()
    {
        if (!Need(3))
            return;
        const std::string source = Channel(1);
        const std::string& target = tokens_[2];
        // Channel() is not used for the target: "<default>" goes to the manager as an empty name,
        // not as the name of the present default channel, and "<self>" becomes kNoChannel.
        const char* to = target == kSelfToken ? Logging::kNoChannel : target == kDefaultToken ? "" : target.c_str();
        Outcome(manager_.RedirectChannel(source.c_str(), to), "unable to set redirection");
    }

    void Stat()
    {
        for (const auto& [name, count] : manager_.GetUsageStatistics()) {
            uint64_t usage = 0;
            // The statistics can name a channel for which the manager has no usage count; it is
            // still listed, with exists=0 and usageCount=0.
            const bool exists = manager_.GetUsageCount(name.c_str(), usage);
            AppendRecord({Pair("name", name), Pair("count", std::to_string(count)), Pair("exists", exists ? "1" : "0"),
                          Pair("usageCount", std::to_string(exists ? usage : 0))});
        }
    }

    void Trace()
    {
        if (tokens_.size() > 3) {
            reply_ = "Error: invalid parameters";
            return;
        }
        const char* kNotRegistered = "Error: tracepoint with specified id is not registered";
        // Two parameters switch one tracepoint; with one or none the command lists instead.
        if (tokens_.size() == 3) {
            const auto id = static_cast<uint32_t>(std::atoi(tokens_[1].c_str()));
            // The switch is read as a number: "trace 7 1" enables, while "trace 7 on" disables,
            // because atoi gives 0 for "on".
            const bool enabled = std::atoi(tokens_[2].c_str()) != 0;
            reply_ = manager_.EnableTracepoint(id, enabled) ? "ok" : kNotRegistered;
            return;
        }
        // The emptiness test after the loop must see only what this command adds, so older text
        // has to go first.
        reply_.clear();
        const bool all = tokens_.size() == 1;
        const auto id = all ? 0u : static_cast<uint32_t>(std::atoi(tokens_[1].c_str()));
        for (const auto& tracepoint : manager_.GetTracepoints()) {
            // The loop goes on after a match, so several tracepoints with the same id are all
            // listed.
            if (!all && tracepoint.id != id)
                continue;
            AppendRecord({Pair("name", std::to_string(tracepoint.id)), Pair("count", std::to_string(tracepoint.hitCount)),
                          Pair("enabled", tracepoint.enabled ? "1" : "0"), Pair("function", tracepoint.function),
                          Pair("file", tracepoint.file), Pair("line", std::to_string(tracepoint.line))});
        }
        // A plain "trace" also ends here when no tracepoint is registered at all.
        if (reply_.empty())
            reply_ = kNotRegistered;
    }

    void Tune()
    {
        if (!Need(3))
            return;
        // Set in advance because BuildTuneConfig writes to the reply only when it fails.
        reply_ = "ok";
        // The parameters are a single token, so a blank ends them: of "file=a b,maxSize=5" only
        // "file=a" arrives.
        const std::unique_ptr<Logging::ChannelConfig> config =
            Logging::BuildTuneConfig(tokens_[2], tokens_.size() > 3 ? tokens_[3] : std::string(), reply_);
        if (config == nullptr)
            return;
        const int32_t rc = manager_.TuneChannel(Channel(1).c_str(), *config);
        if (rc != Logging::LOGGING_RC_NOERROR)
            Outcome(rc, "unable to tune channel");
    }

    LoggingManager& manager_;
    std::string& reply_;
    const Tokens& tokens_;
    // The command as received, before splitting; Prop needs it to recover blanks inside a value.
    const std::string& text_;
};

// The parameters of "tune": "key=value" pieces separated by ','; the first
// value of a key counts.
class TuneParameters {
public:
    explicit TuneParameters(const std::string& text) : pieces_(Split(text, ',')) {}

    bool Find(const std::string& key, std::string& value) const
    {
        for (const std::string& piece : pieces_) {
            const size_t equals = piece.find('=');
            // The position of '=' must equal the key's length, so a longer or shorter key can't
            // match by its beginning. A piece without '=' yields npos and is passed over. Keys are
            // case-sensitive.
            if (equals == key.size() && piece.compare(0, equals, key) == 0) {
                value = piece.substr(equals + 1);
                return true;
            }
        }
        return false;
    }
    // A missing key and an empty value look the same here; callers that must tell them apart ask
    // Has.
    std::string Text(const std::string& key) const
    {
        std::string value;
        return Find(key, value) ? value : std::string();
    }
    // Read as the C library's atoi reads: text that is no number gives 0.
    int32_t Number(const std::string& key, int32_t fallback) const
    {
        std::string value;
        // The fallback serves only a missing key: "maxSize=" gives 0, not the default.
        return Find(key, value) ? std::atoi(value.c_str()) : fallback;
    }
    bool Has(const std::string& key) const
    {
        std::string value;
        return Find(key, value);
    }

private:
    Tokens pieces_;
};

}  // namespace

// Returns the configuration for the type, or null with an error in reply; on success reply is left
// untouched. The type name is matched without regard to case.
std::unique_ptr<Logging::ChannelConfig> Logging::BuildTuneConfig(const std::string& typeName,
                                                                 const std::string& parameters, std::string& reply)
{
    const TuneParameters with(parameters);
    const std::string type = Common::LowerAscii(typeName);
    if (type == "null")
        return std::make_unique<NullConfig>();
    if (type == "debugger")
        return std::make_unique<DebuggerConfig>();
    if (type == "console")
        return std::make_unique<ConsoleConfig>();
    if (type == "file") {
        const std::string file = with.Text("file");
        if (file.empty()) {
            reply = "Error: invalid file name";
            return nullptr;
        }
        // Has separates a missing "append", which means true, from one given with a value, which
        // ParseBool decides.
        const bool append = with.Has("append") ? ParseBool(with.Text("append")) : true;
        return std::make_unique<FileConfig>(file, append, static_cast<uint32_t>(with.Number("maxSize", 1048576)), false);
    }
    if (type == "sharedfile") {
        auto config = std::make_unique<SharedFileConfig>();
        config->file = with.Text("file");
        if (config->file.empty()) {
            reply = "Error: invalid file name";
            return nullptr;
        }
        // 33554432 bytes is 32 MiB, against 1 MiB for a plain file.
        config->maxSize = static_cast<uint32_t>(with.Number("maxSize", 33554432));
        config->timeout = static_cast<uint32_t>(with.Number("timeout", 3000));
        config->oneday = false;
        return config;
    }
    if (type == "filefolder") {
        auto config = std::make_unique<FileFolderConfig>();
        config->folder = with.Text("folder");
        if (config->folder.empty()) {
            reply = "Error: invalid file name";
            return nullptr;
        }
        config->prefix = with.Text("prefix");
        config->extension = with.Text("extension");
        // The fallback of -1 turns into 4294967295, the largest uint32_t; the same happens with
        // maxSize below.
        config->maxFiles = static_cast<uint32_t>(with.Number("maxFiles", -1));
        config->maxAge = static_cast<uint32_t>(with.Number("maxAge", 168));
        config->maxSize = static_cast<uint32_t>(with.Number("maxSize", -1));
        config->scanPeriod = 1800000;
        config->file.clear();
        return config;
    }
    if (type == "logscope") {
        auto config = std::make_unique<LogScopeConfig>();
        // An empty prefix is accepted here. Folder and extension are fixed further down and can't
        // be set by a parameter.
        config->prefix = with.Text("prefix");
        config->maxSize = with.Number("maxSize", 1048576);
        config->maxFiles = with.Number("maxFiles", 10);
        config->compress = with.Has("compress") ? ParseCompressMode(with.Text("compress")) : 1;
        config->oneday = false;
        config->folder.clear();
        config->extension = "log";
        return config;
    }
    // Gate and custom channels need more than a command can give.
    reply = "Error: unable to tune channel: " + GetReturnCodeName(LOGGING_RC_INVALID_PARAM);
    return nullptr;
}

// Sends all bytes or returns false. The timeout covers the whole call, not each round, and a false
// return may come after part of the data has gone out.
bool Logging::SocketReplySink::Write(const void* bytes, uint32_t count, uint32_t timeoutMs)
{
    const auto socket = static_cast<SOCKET>(socket_);
    const char* at = static_cast<const char*>(bytes);
    const DWORD start = ::GetTickCount();
    while (count > 0) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32.
        const DWORD spent = ::GetTickCount() - start;
        if (spent >= timeoutMs)
            return false;
        const DWORD left = timeoutMs - spent;
        // select overwrites the set with its result, so it is filled anew in every round.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket, &writable);
        timeval wait{};
        // The remaining milliseconds are split into seconds and microseconds: 2500 becomes 2 and
        // 500000.
        wait.tv_sec = static_cast<decltype(wait.tv_sec)>(left / 1000);
        wait.tv_usec = static_cast<decltype(wait.tv_usec)>((left % 1000) * 1000);
        // Winsock ignores the first argument. A result of 0 means the time ran out, a negative one
        // an error; both end the call.
        const int ready = ::select(0, nullptr, &writable, nullptr, &wait);
        if (ready <= 0)
            return false;
        // send may accept fewer bytes than offered, so the position and the count move on by what
        // it reports.
        const int sent = ::send(socket, at, static_cast<int>(count < 65536 ? count : 65536), 0);
        if (sent <= 0)
            return false;
        at += sent;
        count -= static_cast<uint32_t>(sent);
    }
    return true;
}

bool Logging::SendReply(ReplySink* sink, const std::string& text)
{
    if (sink == nullptr)
        return false;
    // Counts the terminating zero, which is sent as well: "ok" has length 3.
    const auto length = static_cast<uint32_t>(text.size() + 1);
    // The length goes out lowest byte first whatever the machine's byte order; 300 becomes 2C 01
    // 00 00.
    const uint8_t size[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    // Magic, length, text: the receiver needs this order to know how much to read. The first
    // failed write stops the rest, and each write has its own timeout, so the three can add up.
    return sink->Write(kReplyMagic, 8, kReplyWriteTimeoutMs) && sink->Write(size, 4, kReplyWriteTimeoutMs) &&
           sink->Write(text.c_str(), length, kReplyWriteTimeoutMs);
}

int Logging::RunLoggingCommand(LoggingManager& manager, ReplySink* sink, std::string& reply, const std::string& command)
{
    const Tokens tokens = Split(command, ' ');
    // A blank command sends no reply and leaves the string as it was.
    if (tokens.empty())
        return 0;
    // Only the command word is folded to lower case; channel names and values stay as typed.
    const std::string name = Common::LowerAscii(tokens[0]);
    bool known = false;
    for (const char* candidate : kCommandNames)
        known = known || name == candidate;
    if (!known)
        reply = "Error: unsupported command";
    else
        Command(manager, reply, tokens, command).Run(name);
    // 1 means that the reply was delivered, not that the command succeeded; error texts are sent
    // too. Without a sink the command has still run, but the result is 0.
    return SendReply(sink, reply) ? 1 : 0;
}

void Logging::RunEnvironmentCommands(LoggingManager& manager, bool postInit)
{
    const char* value = std::getenv(postInit ? "LOGGING_POST_INIT_CMD" : "LOGGING_INIT_CMD");
    if (value == nullptr)
        return;
    std::string reply;
    // Commands are cut at ';', so a value given here can't contain one. Replies go nowhere, and a
    // failing command does not keep the next from running.
    for (const std::string& command : Split(value, ';'))
        RunLoggingCommand(manager, nullptr, reply, command);
}
