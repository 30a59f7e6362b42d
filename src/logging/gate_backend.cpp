// Winsock 2 must come before anything that brings in windows.h.
#include <winsock2.h>

#include "logging/gate_backend.h"

#include <algorithm>
#include <cstring>

#include "file_report.h"
#include "gate_datagram.h"
#include "logging/manager.h"
#include "logging/name_tables.h"
#include "logging/self_diagnostics.h"

namespace {

using Logging::Detail::FileReportScope;

// The first four bytes tell the kinds of datagram apart: an announcement and a record go out, the
// other two come in. A configuration with kMoreMagic is followed by another one, kLastMagic ends
// the list.
constexpr char kAnnouncementMagic[4] = {'G', 'p', 'S', 'g'};
constexpr char kRecordMagic[4] = {'N', 'p', 'S', 'g'};
constexpr char kMoreMagic[4] = {'C', 'p', 'S', 'g'};
constexpr char kLastMagic[4] = {'L', 'p', 'S', 'g'};
// The flag bit of a list entry that makes it the one for the default channel; see
// FindDefaultConfig.
constexpr uint32_t kDefaultEntry = 0x1;
// Datagrams of others read past per look at the socket, so that a flood
// cannot keep a writer in the loop.
constexpr int kMaxSkippedDatagrams = 64;
// The room for the body and the channel name with their two NULs.
constexpr uint32_t kPayloadRoom = Logging::kGateDatagramSize - Logging::kGateRecordHeaderSize - 2;

// The socket is kept as a plain integer and has to be turned back before it is compared with
// INVALID_SOCKET or given to Winsock.
SOCKET AsSocket(uintptr_t value)
{
    return static_cast<SOCKET>(value);
}

// Lowest byte first, whatever the machine's own order or the alignment of `at`: 0x1234 becomes 34
// 12 00 00.
void PutGateDword(char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The reverse of PutGateDword. The cast to uint8_t keeps bytes from 0x80 up from being
// sign-extended into the higher ones. Four bytes must be readable at `at`.
uint32_t GetDword(const char* at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(at[i]);
    return value;
}

// A new default configuration of a type a server may send; null otherwise.
std::unique_ptr<Logging::ChannelConfig> MakeConfig(uint32_t type)
{
    switch (type) {
    case Logging::LOG_BACKEND_NULL:
        return std::make_unique<Logging::NullConfig>();
    case Logging::LOG_BACKEND_DEBUGGER:
        return std::make_unique<Logging::DebuggerConfig>();
    case Logging::LOG_BACKEND_CONSOLE:
        return std::make_unique<Logging::ConsoleConfig>();
    case Logging::LOG_BACKEND_FILE:
        return std::make_unique<Logging::FileConfig>();
    case Logging::LOG_BACKEND_CUSTOM:
        return std::make_unique<Logging::CustomConfig>();
    case Logging::LOG_BACKEND_LOGSCOPE:
        return std::make_unique<Logging::LogScopeConfig>();
    case Logging::LOG_BACKEND_GATE:
        return std::make_unique<Logging::GateConfig>();
    case Logging::LOG_BACKEND_FILEFOLDER:
        return std::make_unique<Logging::FileFolderConfig>();
    case Logging::LOG_BACKEND_SHAREDFILE:
        return std::make_unique<Logging::SharedFileConfig>();
    default:
        return nullptr;
    }
}

sockaddr_in ServerAddress(const Logging::GateConfig& config)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(config.port & 0xFFFF));
    // inet_addr reads dotted addresses only and looks up no names, so building the address does
    // not wait for a name server.
    address.sin_addr.s_addr = inet_addr(config.server.c_str());
    return address;
}

}  // namespace

Logging::GateBackend::GateBackend(uint32_t lowestPort, uint32_t highestPort)
    : lowestPort_(lowestPort), highestPort_(highestPort), socket_(static_cast<uintptr_t>(INVALID_SOCKET))
{
    // Write changes serial_, datagram_ and filterList_ without locking by itself. The manager's
    // look-up below tests this flag to decide whether to take the gate's lock.
    SetOwnFlags(GetOwnFlags() | kOwnFlagSerialised);
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

Logging::GateBackend::~GateBackend()
{
    // Before WSACleanup, while the socket can still be closed through Winsock.
    CloseSocket();
    if (started_)
        ::WSACleanup();
}

void Logging::GateBackend::CloseSocket()
{
    if (AsSocket(socket_) != INVALID_SOCKET)
        ::closesocket(AsSocket(socket_));
    socket_ = static_cast<uintptr_t>(INVALID_SOCKET);
    localPort_ = 0;
}

// The properties are handed over as addresses of members, and `true` makes them read-only:
// SetProperty answers LOGGING_RC_READ_ONLY.
void Logging::GateBackend::RegisterProperties()
{
    ClearProperties();
    RegisterProperty("server", true, kPropertyString, &config_.server, nullptr);
    RegisterProperty("port", true, kPropertyNumber, &config_.port, nullptr);
    RegisterProperty("serial", true, kPropertyNumber, &serial_, nullptr);
    RegisterProperty("minPort", true, kPropertyNumber, &lowestPort_, nullptr);
    RegisterProperty("maxPort", true, kPropertyNumber, &highestPort_, nullptr);
    RegisterProperty("filter", true, kPropertyBoolean, &config_.filter, nullptr);
}

// Starts from nothing each time: the old socket and the server's old list go first, so even a
// refused configuration leaves neither behind. serial_ is not reset here.
int Logging::GateBackend::Open(const char*)
{
    CloseSocket();
    awaiting_ = false;
    filterList_.clear();
    if (config_.server.empty() || config_.port == 0)
        return LOGGING_RC_INVALID_PARAM;
    // Of the caller's output flags only OF_DUMPERROR survives, and OF_NOLF is forced, so the body
    // is sent without a line end.
    config_.flags = (config_.flags & OF_DUMPERROR) | OF_NOLF;
    // A disabled gate opens successfully without a socket; IsFiltered then drops its records.
    if (!config_.enabled)
        return LOGGING_RC_NOERROR;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return LOGGING_RC_INTERNAL;
    socket_ = static_cast<uintptr_t>(s);
    // RefreshFilterList reads this socket while writers wait for the gate; in blocking mode a
    // silent server would hold them all up.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    bool bound = false;
    // Takes the first port that can be bound. The upper limit is excluded: 24100 and 24300 try
    // 24100 to 24299, and equal limits try none and fail.
    for (uint32_t port = lowestPort_; port < highestPort_ && port <= 0xFFFF && !bound; ++port) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<u_short>(port));
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
            bound = true;
            localPort_ = static_cast<uint16_t>(port);
        }
    }
    if (!bound)
        return LOGGING_RC_INTERNAL;  // the socket stays open, unbound
    if (config_.filter) {
        char announcement[8];
        std::memcpy(announcement, kAnnouncementMagic, 4);
        PutGateDword(announcement + 4, sizeof announcement);
        // The waiting state and its start time are set before the send, so the window is already
        // running when an answer arrives. A failed send is not an error here: the window runs out
        // and the list stays empty.
        awaiting_ = true;
        openedAt_ = ::GetTickCount();
        SendTo(announcement, sizeof announcement);
    }
    return LOGGING_RC_NOERROR;
}

bool Logging::GateBackend::IsFiltered(LogRecord& record)
{
    if (!config_.enabled)
        return true;
    // With the filter option the server's list decides, in Write; the gate's own level is not
    // consulted.
    if (config_.filter)
        return false;
    return Backend::IsFiltered(record);
}

bool Logging::GateBackend::SendTo(const char* bytes, int length)
{
    if (AsSocket(socket_) == INVALID_SOCKET)
        return false;
    const sockaddr_in server = ServerAddress(config_);
    // Only a datagram sent in full counts as sent.
    return ::sendto(AsSocket(socket_), bytes, length, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server) ==
           length;
}

int Logging::GateBackend::Write(LogRecord& record)
{
    // Returns 0 for a record the server does not want, the datagram's size when sent and -1 on
    // failure. Redirected records skip the server's list and keep their channel name even if it is
    // the default one. Accepts must run before the datagram is built, because it may receive into
    // the same datagram_ buffer.
    if (!record.IsRedirected() && config_.filter && !Accepts(record))
        return 0;
    const char* channel = record.GetChannelName();
    std::string name = channel != nullptr ? channel : "";
    if (!record.IsRedirected() && !name.empty() && name == GetLoggingManager().GetDefaultChannel())
        name.clear();
    // A name that leaves no room for the body is cut; the datagram never
    // grows past its limit.
    if (name.size() > kPayloadRoom)
        name.resize(kPayloadRoom);
    const uint32_t nameLength = static_cast<uint32_t>(name.size());

    const uint32_t flags = GetEffectiveFlags();
    uint32_t bodyLength = 0;
    const char* body = record.FormatBody(flags, GetPrefix(), bodyLength);
    if (body == nullptr)
        bodyLength = 0;
    // The name was cut above, so the subtraction cannot go below zero. With a 16384-byte limit and
    // a 68-byte header the room is 16314; the name "gate" leaves 16310 for the body.
    bodyLength = std::min(bodyLength, kPayloadRoom - nameLength);
    const uint32_t total = kGateRecordHeaderSize + bodyLength + 1 + nameLength + 1;

    // Filling with zeros supplies the NULs after body and name and the padding of the timestamp,
    // none of which is written below.
    datagram_.assign(total, '\0');
    char* header = datagram_.data();
    std::memcpy(header, kRecordMagic, 4);
    PutGateDword(header + 4, total);
    // Counted before the send, so a record that could not be sent leaves a gap in the numbers.
    PutGateDword(header + 8, ++serial_);
    PutGateDword(header + 12, static_cast<uint32_t>(record.GetLevel()));
    PutGateDword(header + 16, record.GetFacility());
    PutGateDword(header + 20, record.GetCode());
    PutGateDword(header + 24, ::GetCurrentThreadId());
    PutGateDword(header + 28, 0);
    // Offsets from the start of the datagram: the NUL that ends the body, then the first byte of
    // the name. A 9-byte body gives 77 and 78.
    PutGateDword(header + 32, kGateRecordHeaderSize + bodyLength);
    PutGateDword(header + 36, kGateRecordHeaderSize + bodyLength + 1);
    if (const char* stamp = record.GetTimestamp(flags)) {
        const size_t room = kGateRecordHeaderSize - kGateTimestampOffset - 1;
        std::memcpy(header + kGateTimestampOffset, stamp, std::min(std::strlen(stamp), room));
    }
    if (bodyLength > 0)
        std::memcpy(header + kGateRecordHeaderSize, body, bodyLength);
    if (nameLength > 0)
        std::memcpy(header + kGateRecordHeaderSize + bodyLength + 1, name.data(), nameLength);

    if (SendTo(datagram_.data(), static_cast<int>(total)))
        return static_cast<int>(total);
    // A report that fails the same way on this thread must not report again.
    if (FileReportScope scope; scope.Active())
        TraceLog(LOG_LEVEL_DEBUG_TRACE, "GateBackend: unable to send packet to %s:%i error\n", config_.server.c_str(),
                 static_cast<int>(config_.port));
    return -1;
}

// An empty list lets everything pass. Otherwise a record needs an enabled entry whose level it
// reaches, and a channel without an entry is refused. The default channel is judged by the flagged
// entry only, even if the list also has one under its name.
bool Logging::GateBackend::Accepts(LogRecord& record)
{
    RefreshFilterList();
    if (filterList_.empty())
        return true;
    const char* channel = record.GetChannelName();
    const ChannelConfig* config = nullptr;
    if (channel == nullptr || channel[0] == '\0' || GetLoggingManager().GetDefaultChannel() == channel)
        config = FindDefaultConfig();
    else
        config = FindConfig(channel);
    return config != nullptr && config->enabled && record.GetLevel() >= config->level;
}

// The result belongs to filterList_ and lives until Open clears the list, so other threads'
// callers need the gate's lock while they use it. Of several entries with one name the first
// counts.
const Logging::ChannelConfig* Logging::GateBackend::FindConfig(const std::string& channelName)
{
    RefreshFilterList();
    for (const FilterEntry& entry : filterList_) {
        if (entry.name == channelName)
            return entry.config.get();
    }
    return nullptr;
}

const Logging::ChannelConfig* Logging::GateBackend::FindDefaultConfig()
{
    RefreshFilterList();
    for (const FilterEntry& entry : filterList_) {
        if ((entry.flags & kDefaultEntry) != 0)
            return entry.config.get();
    }
    return nullptr;
}

// Takes what has already arrived and returns without waiting; later calls continue where this one
// stopped. With two datagrams queued, the first marked as having more, one call reads both and
// ends the waiting state.
void Logging::GateBackend::RefreshFilterList()
{
    while (awaiting_) {
        const int length = ReceiveDatagram(datagram_);
        if (length < 0) {
            const DWORD now = ::GetTickCount();
            // The window also ends when the tick counter has wrapped.
            if (now < openedAt_ || now - openedAt_ >= kGateConfigurationWindowMs)
                awaiting_ = false;
            return;
        }
        awaiting_ = Detail::ReadGateConfigurationDatagram(datagram_.data(), static_cast<size_t>(length), filterList_);
    }
}

int Logging::GateBackend::ReceiveDatagram(std::vector<char>& buffer)
{
    if (AsSocket(socket_) == INVALID_SOCKET)
        return -1;
    // Write leaves this buffer at the size of its last record, so it is brought back to full size
    // before receiving.
    buffer.resize(kGateDatagramSize);
    const sockaddr_in server = ServerAddress(config_);
    for (int skipped = 0; skipped < kMaxSkippedDatagrams; ++skipped) {
        sockaddr_in from{};
        // Set anew in each round, as recvfrom overwrites it with the length of the sender's
        // address.
        int fromLength = sizeof from;
        const int got = ::recvfrom(AsSocket(socket_), buffer.data(), static_cast<int>(buffer.size()), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            // Windows reports an earlier datagram that found no listener
            // (WSAECONNRESET) and cuts datagrams beyond the buffer
            // (WSAEMSGSIZE, not a configuration): neither ends the look.
            if (error == WSAECONNRESET || error == WSAEMSGSIZE)
                continue;
            return -1;
        }
        // Configurations are taken from the server this back end sends to and
        // from nobody else.
        if (fromLength < static_cast<int>(sizeof from) || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port || got < 1)
            continue;
        return got;
    }
    return -1;
}

// Reads the count at offset 8 and the entries from offset 12 on, and appends them to the list. The
// result tells whether another datagram is to be awaited; it depends on the magic alone, even when
// the entries end early.
bool Logging::Detail::ReadGateConfigurationDatagram(const char* bytes, size_t length,
                                                    std::vector<GateFilterEntry>& entries)
{
    if (length <= 11)
        return false;
    const bool more = std::memcmp(bytes, kMoreMagic, 4) == 0;
    if (!more && std::memcmp(bytes, kLastMagic, 4) != 0)
        return false;
    const uint32_t count = GetDword(bytes + 8);
    const std::vector<uint8_t> data(reinterpret_cast<const uint8_t*>(bytes) + 12,
                                    reinterpret_cast<const uint8_t*>(bytes) + length);
    ConfigReader reader(data);
    // The count comes from the datagram and may exceed what it holds; the first failed read ends
    // the loop and keeps the entries completed so far.
    for (uint32_t i = 0; i < count; ++i) {
        GateFilterEntry entry;
        uint32_t type = 0;
        if (!reader.ReadString(entry.name) || !reader.ReadDword(entry.flags) || !reader.ReadDword(type))
            break;
        entry.config = MakeConfig(type);
        // An unknown type also ends the loop: how many bytes its settings take is unknown, so the
        // next entry could not be found.
        if (entry.config == nullptr)
            break;
        entry.config->Deserialize(reader);
        if (reader.Failed())
            break;
        entries.push_back(std::move(entry));
    }
    return more;
}

// The manager's look-up of channels that only a gate's server configures.
const Logging::ChannelConfig* Logging::LoggingManager::FindGateServedConfig(const std::string& name,
                                                                           Common::Mutex*& held)
{
    // On a hit the caller may receive a locked mutex in `held` and must unlock it after using the
    // configuration; null means there is nothing to unlock.
    held = nullptr;
    for (auto& [channel, entry] : channels_) {
        auto* gate = dynamic_cast<GateBackend*>(entry.backend.get());
        if (gate == nullptr)
            continue;
        Common::Mutex& lock = gate->GetLock();
        const bool serialised = (gate->GetEffectiveFlags() & kOwnFlagSerialised) != 0;
        if (serialised)
            lock.Lock();
        if (const ChannelConfig* config = gate->FindConfig(name)) {
            // Stays locked because the pointer leads into the gate's own list, which another
            // thread could otherwise clear by reopening the gate.
            if (serialised)
                held = &lock;
            return config;
        }
        if (serialised)
            lock.Unlock();
    }
    return nullptr;
}
