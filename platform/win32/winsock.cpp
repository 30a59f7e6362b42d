// Winsock over the host's sockets. The host descriptors are always
// non-blocking; blocking calls wait for readiness here, and overlapped
// operations are finished by one I/O thread that polls every socket with
// pending work.
#include <windows.h>
#include <winsock2.h>

#include <cstdlib>

#include "winsim/startup_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/socket_host.h"
#include "win32/thread_state.h"

namespace {

namespace host = winsim::host;

// Count of WSAStartup calls not yet matched by WSACleanup. The library counts as started while
// this is above 0, so two startups need two cleanups. It is atomic because it is read and changed
// without a lock.
std::atomic<int> g_startups{0};

// Owns one host descriptor and closes it in the destructor. It is shared by the socket table, by
// calls in progress and by pending operations, so the descriptor number stays taken until the last
// of them lets go. Copying is deleted because two owners would close the same descriptor twice.
struct SocketState {
    explicit SocketState(int fd) : fd(fd) {}
    ~SocketState() { host::CloseSocket(fd); }
    SocketState(const SocketState&) = delete;
    SocketState& operator=(const SocketState&) = delete;

    const int fd;
    // The mode the program chose with ioctlsocket, not the mode of the descriptor. The retry loops
    // read it again after each would-block result, so a change also reaches a call that is already
    // looping.
    std::atomic<bool> nonBlocking{false};
    // A non-blocking connect whose end select has not seen yet.
    std::atomic<bool> connecting{false};
    // Its failure, kept for SO_ERROR (the host gives it out only once).
    std::atomic<int> connectError{0};
    // Directions closed by shutdown: their calls fail with WSAESHUTDOWN.
    std::atomic<bool> sendShut{false};
    std::atomic<bool> receiveShut{false};
};

// Socket values look like handles but live in a table of their own, far from
// the kernel-object handle values.
constexpr SOCKET kFirstSocket = 0x40000000;
constexpr SOCKET kSocketStep = 4;

// Maps socket values to their state. Both `sockets` and `next` are guarded by `lock`. Values are
// 0x40000000, 0x40000004 and so on; `next` only moves forward, so closing a socket does not hand
// its value to the next one created.
struct SocketTable {
    std::mutex lock;
    std::map<SOCKET, std::shared_ptr<SocketState>> sockets;
    SOCKET next = kFirstSocket;
};

SocketTable& Sockets()
{
    static SocketTable* table = new SocketTable;  // outlives static destructors of callers
    return *table;
}

int Fail(int error)
{
    ::WSASetLastError(error);
    return SOCKET_ERROR;
}

bool Started()
{
    return g_startups.load() > 0;
}

// The socket behind a value, with the last error set when there is none.
std::shared_ptr<SocketState> Find(SOCKET s)
{
    if (!Started()) {
        ::WSASetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    auto& table = Sockets();
    // Declared before the lock guard, so it is destroyed after the mutex has been released. Keep
    // this order wherever the pair appears.
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    auto found = table.sockets.find(s);
    if (found == table.sockets.end()) {
        ::WSASetLastError(WSAENOTSOCK);
        return nullptr;
    }
    // The copy is made under the lock and keeps the descriptor open for the caller, even if
    // another thread runs closesocket straight afterwards.
    return found->second;
}

// Takes over the state and makes it visible to other threads. Callers finish setting up the state
// first, since it can be found as soon as the lock is released.
SOCKET Insert(std::shared_ptr<SocketState> state)
{
    auto& table = Sockets();
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    const SOCKET value = table.next;
    table.next += kSocketStep;
    table.sockets.emplace(value, std::move(state));
    return value;
}

// Waits without limit until the host socket is ready for `events`.
int WaitReady(int fd, unsigned events)
{
    host::PollItem item{fd, events, 0};
    int error = 0;
    // With a timeout of -1 a return of 0 means neither readiness nor failure, so the wait is
    // simply repeated.
    while (host::Poll(&item, 1, -1, error) == 0) {
    }
    return error;
}

// Copies the descriptors (pointer and length), not the bytes. The caller may therefore discard its
// WSABUF array, but the memory it points to must stay valid until the transfer ends.
std::vector<host::Buffer> Buffers(const WSABUF* buffers, DWORD count)
{
    std::vector<host::Buffer> result;
    result.reserve(count);
    for (DWORD i = 0; i < count; ++i)
        result.push_back(host::Buffer{buffers[i].buf, buffers[i].len});
    return result;
}

// Drops `count` bytes from the front of the buffer list.
void Advance(std::vector<host::Buffer>& buffers, size_t count)
{
    size_t first = 0;
    // Using >= also drops buffers that are exactly used up or have length 0. With lengths 10 and
    // 20 and a count of 15, the first is dropped, 5 remain, and the second is left with its data
    // moved on by 5 and a length of 15.
    while (first < buffers.size() && count >= buffers[first].length) {
        count -= buffers[first].length;
        ++first;
    }
    buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(first));
    if (!buffers.empty() && count > 0) {
        buffers.front().data += count;
        buffers.front().length -= static_cast<uint32_t>(count);
    }
}

// --- overlapped operations ---

struct Operation {
    std::shared_ptr<SocketState> socket;
    SOCKET value;
    LPWSAOVERLAPPED overlapped;
    bool send;
    int flags;
    std::vector<host::Buffer> remaining;
    // Bytes moved so far; for a send this adds up over several steps.
    size_t done = 0;
    // The thread that started the operation, so that CancelIo can end that thread's operations
    // alone.
    DWORD thread;
    // Set by Complete. The I/O thread may still hold the operation in its own snapshot after
    // another thread has ended it, and must then leave it alone.
    bool ended = false;
};

// State of the overlapped machinery. `lock` guards the pending list, the progress of its
// operations and the result fields of their OVERLAPPED records. `pending` is in starting order,
// which Queued relies on. A single condition variable serves every waiter, so each must check its
// own record on waking.
struct Engine {
    std::mutex lock;
    std::condition_variable completed;
    std::list<std::shared_ptr<Operation>> pending;
    bool threadStarted = false;
    int wakeRead = -1;
    int wakeWrite = -1;
};

Engine& TheEngine()
{
    static Engine* engine = new Engine;  // its thread runs until the process ends
    return *engine;
}

// Under the engine lock.
void Complete(Engine& engine, Operation& op, int error)
{
    op.ended = true;
    // `Internal` doubles as the state: STATUS_PENDING while running, then 0 or the error code. The
    // result is stored before the event is set, so a thread woken by the event finds it in place.
    op.overlapped->Internal = static_cast<ULONG_PTR>(error);
    op.overlapped->InternalHigh = op.done;
    for (auto it = engine.pending.begin(); it != engine.pending.end(); ++it) {
        if (it->get() == &op) {
            engine.pending.erase(it);
            break;
        }
    }
    if (op.overlapped->hEvent != nullptr)
        ::SetEvent(op.overlapped->hEvent);
    engine.completed.notify_all();
}

// One non-blocking step of an operation; true when it has ended. Under the
// engine lock.
bool Progress(Engine& engine, Operation& op)
{
    size_t moved = 0;
    if (op.send) {
        const int error = host::SendSome(op.socket->fd, op.remaining.data(), op.remaining.size(), moved);
        if (error == WSAEWOULDBLOCK)
            return false;
        if (error != 0) {
            Complete(engine, op, error);
            return true;
        }
        // A send of 3000 bytes whose first step moves 1000 has `done` at 1000 and 2000 bytes in
        // `remaining`; it stays pending and goes on from there at the next writable report. A send
        // of no bytes ends here at once, because Advance drops empty buffers.
        op.done += moved;
        Advance(op.remaining, moved);
        if (!op.remaining.empty())
            return false;
        Complete(engine, op, 0);
        return true;
    }
    const int error = host::ReceiveSome(op.socket->fd, op.remaining.data(), op.remaining.size(), op.flags, moved);
    if (error == WSAEWOULDBLOCK)
        return false;
    op.done = moved;
    Complete(engine, op, error);
    return true;
}

// Whether an earlier operation of the same socket and direction still runs:
// those go first so that the bytes keep their order.
bool Queued(const Engine& engine, const Operation& op)
{
    for (const auto& other : engine.pending) {
        // Reaching the operation itself ends the search, so only entries ahead of it count. The
        // operation must already be in the list for this to work.
        if (other.get() == &op)
            return false;
        if (other->socket == op.socket && other->send == op.send)
            return true;
    }
    return false;
}

// Each round takes a snapshot of the pending operations under the lock, polls without it, and
// takes the lock again to move the ready ones forward. Polling under the lock would block every
// thread that wants to start, cancel or query an operation.
void EngineThread(Engine& engine)
{
    for (;;) {
        std::vector<std::shared_ptr<Operation>> watched;
        std::vector<host::PollItem> items;
        {
            std::lock_guard lock(engine.lock);
            // The wake descriptor always has slot 0, so `watched[i]` belongs to `items[i + 1]`.
            // Without it a poll with no time limit would not notice operations added after the
            // snapshot.
            items.push_back(host::PollItem{engine.wakeRead, host::kReadable, 0});
            for (const auto& op : engine.pending) {
                // Only the oldest operation per socket and direction is polled. A send and a
                // receive on the same socket do not hold each other up.
                if (Queued(engine, *op))
                    continue;
                // The shared_ptr keeps the operation and its socket alive during the poll, so the
                // descriptor number cannot be closed and given to another socket meanwhile.
                watched.push_back(op);
                items.push_back(host::PollItem{op->socket->fd, op->send ? host::kWritable : host::kReadable, 0});
            }
        }
        int error = 0;
        if (host::Poll(items.data(), items.size(), -1, error) < 0)
            continue;
        // Draining comes before the next snapshot. New operations are listed before their wake is
        // sent, so one whose wake is drained here is found by that snapshot, and a later wake ends
        // the next poll.
        if (items[0].ready != 0)
            host::Drain(engine.wakeRead);
        std::lock_guard lock(engine.lock);
        for (size_t i = 0; i < watched.size(); ++i) {
            // The operation may have been aborted while the lock was free, and its OVERLAPPED
            // record may then already be gone. `ended` keeps it from being touched.
            if (items[i + 1].ready != 0 && !watched[i]->ended)
                Progress(engine, *watched[i]);
        }
    }
}

// Under the engine lock.
bool StartEngine(Engine& engine)
{
    if (engine.threadStarted)
        return true;
    if (!host::CreateWaker(engine.wakeRead, engine.wakeWrite))
        return false;
    std::thread(EngineThread, std::ref(engine)).detach();
    engine.threadStarted = true;
    return true;
}

// Tries the transfer on the calling thread first and leaves it to the I/O thread only if it cannot
// finish now. Returns 0 when done, otherwise SOCKET_ERROR with the last error set, which is
// WSA_IO_PENDING when the operation goes on in the background.
int StartOverlapped(SOCKET s, const std::shared_ptr<SocketState>& socket, LPWSABUF buffers, DWORD count,
                    LPDWORD transferred, int flags, LPWSAOVERLAPPED overlapped, bool send)
{
    auto op = std::make_shared<Operation>();
    op->socket = socket;
    op->value = s;
    op->overlapped = overlapped;
    op->send = send;
    op->flags = flags;
    op->remaining = Buffers(buffers, count);
    op->thread = ::GetCurrentThreadId();

    auto& engine = TheEngine();
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(engine.lock);
    // The record and its event are reset before the first attempt, since Progress may complete the
    // operation immediately. Resetting later would wipe out that result.
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent != nullptr)
        ::ResetEvent(overlapped->hEvent);
    // Listed before the attempt, because Queued looks for earlier entries up to this one and
    // Complete removes it again. If an older operation in the same direction is pending, no
    // attempt is made, which would let these bytes overtake.
    engine.pending.push_back(op);
    if (!Queued(engine, *op) && Progress(engine, *op)) {
        const int error = static_cast<int>(overlapped->Internal);
        if (error != 0)
            return Fail(error);
        // The count is handed out here only on immediate success. For a pending operation the
        // caller gets it from WSAGetOverlappedResult.
        if (transferred != nullptr)
            *transferred = static_cast<DWORD>(op->done);
        return 0;
    }
    if (!StartEngine(engine)) {
        Complete(engine, *op, WSAENOBUFS);
        return Fail(WSAENOBUFS);
    }
    // Makes the I/O thread leave its current poll and take a new snapshot that includes this
    // operation.
    host::Wake(engine.wakeWrite);
    return Fail(WSA_IO_PENDING);
}

// Ends every pending operation of the socket (of one thread when `thread` is
// not 0) as aborted.
void AbortOperations(const std::shared_ptr<SocketState>& socket, DWORD thread)
{
    auto& engine = TheEngine();
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(engine.lock);
    // Collected first, because Complete erases from `pending` and would invalidate the iterator of
    // a loop over it. The copies also keep each operation alive through Complete.
    std::vector<std::shared_ptr<Operation>> aborted;
    for (const auto& op : engine.pending)
        if (op->socket == socket && (thread == 0 || op->thread == thread))
            aborted.push_back(op);
    for (const auto& op : aborted)
        Complete(engine, *op, WSA_OPERATION_ABORTED);
    // The I/O thread may be polling the socket with references of its own. Waking it makes it drop
    // them, so that a closed socket's descriptor is not held until some other event arrives.
    if (!aborted.empty() && engine.threadStarted)
        host::Wake(engine.wakeWrite);
}

// --- blocking transfers ---

int BlockingSend(SocketState& socket, std::vector<host::Buffer> buffers, DWORD& sent)
{
    for (;;) {
        size_t moved = 0;
        const int error = host::SendSome(socket.fd, buffers.data(), buffers.size(), moved);
        if (error == 0) {
            sent = static_cast<DWORD>(moved);
            return 0;
        }
        if (error != WSAEWOULDBLOCK || socket.nonBlocking)
            return error;
        if (const int waitError = WaitReady(socket.fd, host::kWritable))
            return waitError;
    }
}

// The receiving counterpart of BlockingSend. It returns after the first successful step with
// whatever that step delivered, without waiting for the buffers to fill.
int BlockingReceive(SocketState& socket, std::vector<host::Buffer> buffers, int flags, DWORD& received)
{
    for (;;) {
        size_t moved = 0;
        const int error = host::ReceiveSome(socket.fd, buffers.data(), buffers.size(), flags, moved);
        if (error == 0) {
            received = static_cast<DWORD>(moved);
            return 0;
        }
        if (error != WSAEWOULDBLOCK || socket.nonBlocking)
            return error;
        if (const int waitError = WaitReady(socket.fd, host::kReadable))
            return waitError;
    }
}

// Adds in 64 bits, because lengths of 32 bits could wrap around: two buffers of 0x80000000 bytes
// would come to 0 and pass the callers' size limit.
uint64_t TotalLength(const WSABUF* buffers, DWORD count)
{
    uint64_t total = 0;
    for (DWORD i = 0; i < count; ++i)
        total += buffers[i].len;
    return total;
}

// --- select ---

struct Watched {
    std::shared_ptr<SocketState> socket;
    SOCKET value;
    bool read = false;
    bool write = false;
    bool except = false;
};

bool Contains(const fd_set* set, SOCKET s)
{
    if (set == nullptr)
        return false;
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s)
            return true;
    return false;
}

// Merges one fd_set into the list. `member` chooses the flag to raise, so the same code serves all
// three sets. A null set adds nothing.
void Collect(std::vector<Watched>& watched, fd_set* set, bool Watched::*member)
{
    if (set == nullptr)
        return;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
        const SOCKET s = set->fd_array[i];
        Watched* entry = nullptr;
        for (auto& w : watched)
            if (w.value == s)
                entry = &w;
        if (entry == nullptr) {
            watched.push_back(Watched{nullptr, s});
            // The pointer is taken after push_back, which may move the vector's elements.
            entry = &watched.back();
        }
        entry->*member = true;
    }
}

// Reduces a caller's set to the sockets found ready, in their original order. It builds a new set
// and assigns it at the end, because the old one is read throughout. An empty `ready` list leaves
// an empty set.
void Keep(fd_set* set, const std::vector<SOCKET>& ready)
{
    if (set == nullptr)
        return;
    fd_set kept{};
    for (u_int i = 0; i < set->fd_count; ++i)
        for (SOCKET s : ready)
            if (set->fd_array[i] == s)
                kept.fd_array[kept.fd_count++] = s;
    *set = kept;
}

// Records the end of a non-blocking connect seen by poll.
void SettleConnect(SocketState& socket)
{
    // The exchange lets just one of several concurrent select calls take the pending error. A
    // second one would read 0 from the host and overwrite the failure with success.
    if (socket.connecting.exchange(false))
        socket.connectError = host::TakePendingError(socket.fd);
}

}  // namespace

// Swaps the two bytes: 0x1F90 becomes 0x901F. The cast cuts off the high bits that the shift
// leaves in the promoted int.
u_short WINAPI htons(u_short value)
{
    return static_cast<u_short>((value >> 8) | (value << 8));
}

// Swapping twice gives back the value, so both directions share the code.
u_short WINAPI ntohs(u_short value)
{
    return htons(value);
}

u_long WINAPI htonl(u_long value)
{
    return __builtin_bswap32(value);
}

u_long WINAPI ntohl(u_long value)
{
    return htonl(value);
}

// Returns its error directly instead of through the last error, as callers cannot use
// WSAGetLastError before a successful startup. A failed call does not raise the count, so it needs
// no WSACleanup.
int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data)
{
    if (data == nullptr)
        return WSAEFAULT;
    // The major version is in the low byte and the minor in the high byte, so 0x0202 is 2.2 and
    // 0x0101 is 1.1.
    const BYTE major = LOBYTE(versionRequested);
    const BYTE minor = HIBYTE(versionRequested);
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    // Requests above 2.2 are granted 2.2; others get the version they asked for. For example, 3.0
    // yields 2.2 and 1.1 stays 1.1.
    data->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : versionRequested;
    std::string granted;
    // A startup fault setting can replace the granted version. Its text is a decimal number
    // holding the whole word: "514" is 0x0202, or 2.2.
    if (winsim::GetStartupFault(winsim::StartupFault::WinsockGrantedVersion, granted))
        data->wVersion = static_cast<WORD>(std::strtoul(granted.c_str(), nullptr, 10));
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    ++g_startups;
    return 0;
}

int WINAPI WSACleanup()
{
    int count = g_startups.load();
    // A failed exchange reloads `count`, so the loop tests the current value again. This keeps the
    // counter from falling below 0 when several threads clean up at once; a plain decrement after
    // a check could do that.
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

// Shares the thread's ordinary last-error slot, so other Windows calls in between can overwrite a
// socket error.
int WINAPI WSAGetLastError()
{
    return static_cast<int>(::GetLastError());
}

void WINAPI WSASetLastError(int error)
{
    ::SetLastError(static_cast<DWORD>(error));
}

// The last parameter, the flags, is ignored, so overlapped calls work on any socket created here.
// Protocol records and socket groups are refused with WSAEINVAL.
SOCKET WINAPI WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW protocolInfo, GROUP group, DWORD)
{
    if (!Started()) {
        Fail(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (protocolInfo != nullptr || group != 0) {
        Fail(WSAEINVAL);
        return INVALID_SOCKET;
    }
    int fd = -1;
    if (const int error = host::CreateSocket(af, type, protocol, fd)) {
        Fail(error);
        return INVALID_SOCKET;
    }
    return Insert(std::make_shared<SocketState>(fd));
}

SOCKET WINAPI socket(int af, int type, int protocol)
{
    return WSASocketW(af, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
}

// Removes the value from the table first, so new calls get WSAENOTSOCK, then aborts pending
// operations of all threads. The table lock is released before the engine lock is taken, so the
// two are not held together.
int WINAPI closesocket(SOCKET s)
{
    if (!Started())
        return Fail(WSANOTINITIALISED);
    std::shared_ptr<SocketState> state;
    {
        auto& table = Sockets();
        winsim::NoSuspendScope noSuspend;
        std::lock_guard lock(table.lock);
        auto found = table.sockets.find(s);
        if (found == table.sockets.end())
            return Fail(WSAENOTSOCK);
        state = std::move(found->second);
        table.sockets.erase(found);
    }
    AbortOperations(state, 0);
    // Breaks off blocking calls of other threads; the descriptor itself closes
    // when the last of them lets go of the socket.
    host::Shutdown(state->fd, SD_BOTH);
    return 0;
}

int WINAPI bind(SOCKET s, const struct sockaddr* name, int nameLength)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    const int error = host::Bind(state->fd, name, nameLength);
    return error != 0 ? Fail(error) : 0;
}

int WINAPI listen(SOCKET s, int backlog)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    const int error = host::Listen(state->fd, backlog);
    return error != 0 ? Fail(error) : 0;
}

// Loops because a connection reported by the wait may be taken by another thread before the next
// attempt.
SOCKET WINAPI accept(SOCKET s, struct sockaddr* address, int* addressLength)
{
    auto state = Find(s);
    if (!state)
        return INVALID_SOCKET;
    for (;;) {
        int accepted = -1;
        const int error = host::Accept(state->fd, address, addressLength, accepted);
        if (error == 0) {
            auto result = std::make_shared<SocketState>(accepted);
            // The new socket inherits the listener's mode, set before Insert makes it visible.
            result->nonBlocking = state->nonBlocking.load();
            return Insert(std::move(result));
        }
        // The host can report an error and still have produced a descriptor; without this it would
        // leak, as no SocketState owns it yet.
        if (accepted >= 0)
            host::CloseSocket(accepted);
        if (error != WSAEWOULDBLOCK || state->nonBlocking) {
            Fail(error);
            return INVALID_SOCKET;
        }
        if (const int waitError = WaitReady(state->fd, host::kReadable)) {
            Fail(waitError);
            return INVALID_SOCKET;
        }
    }
}

// In blocking mode this waits until the socket is writable, which marks the end of the attempt but
// not its success; the pending error tells which. In non-blocking mode it returns WSAEWOULDBLOCK
// and leaves the outcome to select.
int WINAPI connect(SOCKET s, const struct sockaddr* name, int nameLength)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    const int error = host::Connect(state->fd, name, nameLength);
    if (error == 0)
        return 0;
    if (error != WSAEWOULDBLOCK)
        return Fail(error);
    if (state->nonBlocking) {
        // The old error is cleared before `connecting` is raised. In the other order, a select in
        // another thread could settle the connect in between and have its result erased.
        state->connectError = 0;
        state->connecting = true;
        return Fail(WSAEWOULDBLOCK);
    }
    if (const int waitError = WaitReady(state->fd, host::kWritable))
        return Fail(waitError);
    const int result = host::TakePendingError(state->fd);
    return result != 0 ? Fail(result) : 0;
}

int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLength)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    const int error = host::GetSockName(state->fd, name, nameLength);
    return error != 0 ? Fail(error) : 0;
}

// The flags are raised only after the host accepted the shutdown, so a failed call leaves both
// directions usable.
int WINAPI shutdown(SOCKET s, int how)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    const int error = host::Shutdown(state->fd, how);
    if (error != 0)
        return Fail(error);
    if (how == SD_SEND || how == SD_BOTH)
        state->sendShut = true;
    if (how == SD_RECEIVE || how == SD_BOTH)
        state->receiveShut = true;
    return 0;
}

int WINAPI setsockopt(SOCKET s, int level, int optionName, const char* value, int length)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    const int error = host::SetOption(state->fd, level, optionName, value, length);
    return error != 0 ? Fail(error) : 0;
}

// Supports FIONBIO alone. It changes only the flag that the calls here consult and leaves the host
// descriptor as it is.
int WINAPI ioctlsocket(SOCKET s, long command, u_long* argument)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    if (command != FIONBIO)
        return Fail(WSAEINVAL);
    if (argument == nullptr)
        return Fail(WSAEFAULT);
    state->nonBlocking = *argument != 0;
    return 0;
}

// A one-buffer WSASend. Since that refuses any flags, a nonzero `flags` fails here with
// WSAEOPNOTSUPP.
int WINAPI send(SOCKET s, const char* buffer, int length, int flags)
{
    if (length < 0)
        return Fail(WSAEINVAL);
    WSABUF one{static_cast<ULONG>(length), const_cast<char*>(buffer)};
    DWORD sent = 0;
    if (::WSASend(s, &one, 1, &sent, static_cast<DWORD>(flags), nullptr, nullptr) != 0)
        return SOCKET_ERROR;
    return static_cast<int>(sent);
}

// A one-buffer WSARecv without an OVERLAPPED record. The flags go through a local copy, because
// WSARecv clears the value it is given.
int WINAPI recv(SOCKET s, char* buffer, int length, int flags)
{
    if (length < 0)
        return Fail(WSAEINVAL);
    WSABUF one{static_cast<ULONG>(length), buffer};
    DWORD received = 0;
    DWORD inFlags = static_cast<DWORD>(flags);
    if (::WSARecv(s, &one, 1, &received, &inFlags, nullptr, nullptr) != 0)
        return SOCKET_ERROR;
    return static_cast<int>(received);
}

int WINAPI sendto(SOCKET s, const char* buffer, int length, int flags, const struct sockaddr* to, int toLength)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    if (length < 0 || (buffer == nullptr && length > 0))
        return Fail(WSAEFAULT);
    if (state->sendShut)
        return Fail(WSAESHUTDOWN);
    for (;;) {
        size_t sent = 0;
        const int error = host::SendTo(state->fd, buffer, static_cast<size_t>(length), flags, to, toLength, sent);
        if (error == 0)
            return static_cast<int>(sent);
        if (error != WSAEWOULDBLOCK || state->nonBlocking)
            return Fail(error);
        if (const int waitError = WaitReady(state->fd, host::kWritable))
            return Fail(waitError);
    }
}

int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* from, int* fromLength)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    if (length < 0 || (buffer == nullptr && length > 0) || (from != nullptr && fromLength == nullptr))
        return Fail(WSAEFAULT);
    if (state->receiveShut)
        return Fail(WSAESHUTDOWN);
    for (;;) {
        size_t received = 0;
        const int error =
            host::ReceiveFrom(state->fd, buffer, static_cast<size_t>(length), flags, from, fromLength, received);
        if (error == 0)
            return static_cast<int>(received);
        if (error != WSAEWOULDBLOCK || state->nonBlocking)
            return Fail(error);
        if (const int waitError = WaitReady(state->fd, host::kReadable))
            return Fail(waitError);
    }
}

ULONG WINAPI inet_addr(const char* text)
{
    uint32_t address = 0;
    return host::ParseIPv4(text, address) ? address : INADDR_NONE;
}

int WINAPI __WSAFDIsSet(SOCKET s, fd_set* set)
{
    return Contains(set, s) ? 1 : 0;
}

// Polls the sockets of all three sets together, repeating until something is ready or the time is
// up. The sets are rewritten only then; on an error return they keep their contents. The first
// parameter is ignored.
int WINAPI select(int, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const struct timeval* timeout)
{
    if (!Started())
        return Fail(WSANOTINITIALISED);
    std::vector<Watched> watched;
    Collect(watched, readSet, &Watched::read);
    Collect(watched, writeSet, &Watched::write);
    Collect(watched, exceptSet, &Watched::except);
    if (watched.empty())
        return Fail(WSAEINVAL);
    for (auto& w : watched) {
        // Holds a reference for the whole call, so closing a socket in another thread does not
        // free a descriptor being polled. One unknown value fails the call.
        w.socket = Find(w.value);
        if (!w.socket)
            return SOCKET_ERROR;
    }
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0))
        return Fail(WSAEINVAL);
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout != nullptr;
    // A fixed end time, so that repeated rounds do not extend the wait. With no timeout it is
    // computed but not used.
    const auto deadline = Clock::now() + std::chrono::seconds(limited ? timeout->tv_sec : 0) +
                          std::chrono::microseconds(limited ? timeout->tv_usec : 0);
    for (;;) {
        // A failed connect is not writable: it shows only in the exception set.
        std::vector<host::PollItem> items;
        std::vector<Watched*> polled;
        for (auto& w : watched) {
            unsigned wanted = 0;
            if (w.read)
                wanted |= host::kReadable;
            const bool failedConnect = !w.socket->connecting && w.socket->connectError != 0;
            // A connect in progress ends by becoming writable, so the exception set polls for that
            // as well. For other sockets an exception interest alone adds nothing to the poll.
            if ((w.write && !failedConnect) || (w.except && w.socket->connecting))
                wanted |= host::kWritable;
            if (w.except && failedConnect) {
                // A descriptor of -1 marks a failure already known, which is reported without
                // polling.
                items.push_back(host::PollItem{-1, 0, 0});
                polled.push_back(&w);
                continue;
            }
            if (wanted == 0)
                continue;
            items.push_back(host::PollItem{w.socket->fd, wanted, 0});
            polled.push_back(&w);
        }
        int milliseconds = -1;
        if (limited) {
            // Rounded up, since rounding 0.4 ms down to 0 would make the loop spin until the
            // deadline. A timeout of 0 gives one poll without waiting.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            milliseconds = static_cast<int>(std::max<long long>(0, left));
        }
        bool anyFailedConnect = false;
        for (size_t i = 0; i < items.size(); ++i)
            anyFailedConnect = anyFailedConnect || items[i].fd < 0;
        int error = 0;
        // With a known failure the result is already certain, so waiting would only delay it. The
        // other sockets keep `ready` at 0 and are not reported in this round.
        if (!anyFailedConnect && host::Poll(items.data(), items.size(), milliseconds, error) < 0)
            return Fail(error);
        std::vector<SOCKET> readable;
        std::vector<SOCKET> writable;
        std::vector<SOCKET> failed;
        for (size_t i = 0; i < items.size(); ++i) {
            Watched& w = *polled[i];
            if (items[i].fd < 0) {
                failed.push_back(w.value);
                continue;
            }
            // Settled before the checks below, which need to know whether the connect succeeded.
            if ((items[i].ready & host::kWritable) != 0)
                SettleConnect(*w.socket);
            const bool connectFailed = w.socket->connectError != 0;
            if (w.read && (items[i].ready & host::kReadable) != 0)
                readable.push_back(w.value);
            if (w.write && !connectFailed && !w.socket->connecting && (items[i].ready & host::kWritable) != 0)
                writable.push_back(w.value);
            if (w.except && connectFailed)
                failed.push_back(w.value);
        }
        const size_t total = readable.size() + writable.size() + failed.size();
        const bool timedOut = limited && Clock::now() >= deadline;
        // A round can end with nothing to report, for instance when a connect succeeded but was
        // watched only for exceptions. The loop then goes on with updated interests.
        if (total > 0 || timedOut) {
            Keep(readSet, readable);
            Keep(writeSet, writable);
            Keep(exceptSet, failed);
            return static_cast<int>(total);
        }
    }
}

// Chooses the path by `overlapped`: a record leads to StartOverlapped, where `sent` may be null;
// without one the call is synchronous and needs `sent`.
int WINAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD sent, DWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completion)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    if (completion != nullptr || flags != 0)
        return Fail(WSAEOPNOTSUPP);
    // The null check comes first, as TotalLength reads the array. The limit of 0x7fffffff keeps
    // counts within the int that send returns.
    if ((buffers == nullptr && bufferCount > 0) || TotalLength(buffers, bufferCount) > 0x7fffffffu)
        return Fail(WSAEFAULT);
    if (state->sendShut)
        return Fail(WSAESHUTDOWN);
    if (overlapped != nullptr)
        return StartOverlapped(s, state, buffers, bufferCount, sent, 0, overlapped, true);
    if (sent == nullptr)
        return Fail(WSAEFAULT);
    *sent = 0;
    const int error = BlockingSend(*state, Buffers(buffers, bufferCount), *sent);
    return error != 0 ? Fail(error) : 0;
}

int WINAPI WSARecv(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD received, LPDWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completion)
{
    auto state = Find(s);
    if (!state)
        return SOCKET_ERROR;
    if (completion != nullptr)
        return Fail(WSAEOPNOTSUPP);
    if (flags == nullptr || (buffers == nullptr && bufferCount > 0) ||
        TotalLength(buffers, bufferCount) > 0x7fffffffu)
        return Fail(WSAEFAULT);
    // Read before being cleared: the parameter carries the request in and the result out.
    const int inFlags = static_cast<int>(*flags);
    *flags = 0;
    if (state->receiveShut)
        return Fail(WSAESHUTDOWN);
    if (overlapped != nullptr)
        return StartOverlapped(s, state, buffers, bufferCount, received, inFlags, overlapped, false);
    if (received == nullptr)
        return Fail(WSAEFAULT);
    *received = 0;
    const int error = BlockingReceive(*state, Buffers(buffers, bufferCount), inFlags, *received);
    return error != 0 ? Fail(error) : 0;
}

// Reads the outcome from the OVERLAPPED record under the engine lock. The record is not used up,
// so the call can be repeated. While the operation runs, it fails with WSA_IO_INCOMPLETE unless
// `wait` is set.
BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED overlapped, LPDWORD transferred, BOOL wait,
                                   LPDWORD flags)
{
    if (overlapped == nullptr || transferred == nullptr || flags == nullptr) {
        ::WSASetLastError(WSAEFAULT);
        return FALSE;
    }
    if (!Started()) {
        ::WSASetLastError(WSANOTINITIALISED);
        return FALSE;
    }
    (void)s;  // the record alone identifies the operation here
    auto& engine = TheEngine();
    winsim::NoSuspendScope noSuspend;
    std::unique_lock lock(engine.lock);
    if (overlapped->Internal == STATUS_PENDING) {
        if (!wait) {
            ::WSASetLastError(WSA_IO_INCOMPLETE);
            return FALSE;
        }
        // Waits on the engine's condition variable, not on the event, so it also works for records
        // without one. The wait releases the engine lock, which the I/O thread needs to finish the
        // operation.
        engine.completed.wait(lock, [&] { return overlapped->Internal != STATUS_PENDING; });
    }
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    *flags = 0;
    const int error = static_cast<int>(overlapped->Internal);
    if (error != 0) {
        ::WSASetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Accepts socket values only; any other handle gives ERROR_INVALID_HANDLE. It aborts the calling
// thread's operations on the socket and leaves those of other threads running. It also succeeds
// when there was nothing to abort.
BOOL WINAPI CancelIo(HANDLE file)
{
    std::shared_ptr<SocketState> state;
    {
        auto& table = Sockets();
        winsim::NoSuspendScope noSuspend;
        std::lock_guard lock(table.lock);
        auto found = table.sockets.find(reinterpret_cast<SOCKET>(file));
        if (found != table.sockets.end())
            state = found->second;
    }
    if (!state) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    AbortOperations(state, ::GetCurrentThreadId());
    return TRUE;
}

WSAEVENT WINAPI WSACreateEvent()
{
    // Manual-reset and initially not signalled, so it stays set after a wait until it is reset
    // explicitly.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        ::WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
    return event;
}

BOOL WINAPI WSACloseEvent(WSAEVENT event)
{
    if (!::CloseHandle(event)) {
        ::WSASetLastError(WSA_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WSASetEvent(WSAEVENT event)
{
    if (!::SetEvent(event)) {
        ::WSASetLastError(WSA_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WSAResetEvent(WSAEVENT event)
{
    if (!::ResetEvent(event)) {
        ::WSASetLastError(WSA_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The last parameter, for alertable waits, is ignored. A timeout is passed through as a normal
// result and leaves the last error alone.
DWORD WINAPI WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeout, BOOL)
{
    if (count == 0 || count > WSA_MAXIMUM_WAIT_EVENTS || events == nullptr) {
        ::WSASetLastError(WSA_INVALID_PARAMETER);
        return WSA_WAIT_FAILED;
    }
    const DWORD result = ::WaitForMultipleObjects(count, events, waitAll, timeout);
    if (result == WAIT_FAILED)
        ::WSASetLastError(WSA_INVALID_HANDLE);
    return result;
}

namespace {

// getaddrinfo's list: each node owns its address; the canonical name is
// owned by the node that carries it.
struct AddressNode {
    // Must stay the first member: freeaddrinfo turns a pointer to it back into a pointer to the
    // node.
    ADDRINFOA info{};
    SOCKADDR_STORAGE address{};
    std::string canonicalName;
};

}  // namespace

// Errors are both returned and stored as the last error. `*result` is set to null before anything
// can fail later, so callers do not see an old pointer after an error.
int WINAPI getaddrinfo(PCSTR nodeName, PCSTR serviceName, const ADDRINFOA* hints, PADDRINFOA* result)
{
    if (result == nullptr) {
        ::WSASetLastError(WSAEINVAL);
        return WSAEINVAL;
    }
    *result = nullptr;
    if (!Started()) {
        ::WSASetLastError(WSANOTINITIALISED);
        return WSANOTINITIALISED;
    }
    std::vector<host::ResolvedAddress> resolved;
    const int error = hints != nullptr
                          ? host::Resolve(nodeName, serviceName, true, hints->ai_flags, hints->ai_family,
                                          hints->ai_socktype, hints->ai_protocol, resolved)
                          : host::Resolve(nodeName, serviceName, false, 0, 0, 0, 0, resolved);
    if (error != 0) {
        ::WSASetLastError(error);
        return error;
    }
    ADDRINFOA* first = nullptr;
    // `tail` points to the link to fill next: first the head, then each node's `ai_next`. This
    // keeps the resolver's order without a special case for the first node.
    ADDRINFOA** tail = &first;
    for (const auto& item : resolved) {
        // An address too large for the node's storage is left out, as the copy below would overrun
        // it.
        if (item.address.size() > sizeof(SOCKADDR_STORAGE))
            continue;
        auto* node = new AddressNode;
        node->info.ai_flags = item.flags;
        node->info.ai_family = item.family;
        node->info.ai_socktype = item.type;
        node->info.ai_protocol = item.protocol;
        node->info.ai_addrlen = item.address.size();
        std::memcpy(&node->address, item.address.data(), item.address.size());
        node->info.ai_addr = reinterpret_cast<sockaddr*>(&node->address);
        if (!item.canonicalName.empty()) {
            node->canonicalName = item.canonicalName;
            // Points into the node's own string, so it is taken after the assignment. The node
            // stays at its heap address, which keeps the pointer valid until freeaddrinfo.
            node->info.ai_canonname = node->canonicalName.data();
        }
        *tail = &node->info;
        tail = &node->info.ai_next;
    }
    *result = first;
    return 0;
}

void WINAPI freeaddrinfo(PADDRINFOA addressInfo)
{
    while (addressInfo != nullptr) {
        // `info` is the first member of its node.
        auto* node = reinterpret_cast<AddressNode*>(addressInfo);
        // The next pointer is read before the node that holds it is deleted. A null list does
        // nothing.
        addressInfo = addressInfo->ai_next;
        delete node;
    }
}

// Either output may be null when not wanted. The `host` parameter does not hide the namespace in
// `host::NameOf`, because lookup before `::` ignores variables.
int WINAPI getnameinfo(const SOCKADDR* address, socklen_t addressLength, PCHAR host, DWORD hostLength,
                       PCHAR service, DWORD serviceLength, int flags)
{
    if (!Started()) {
        ::WSASetLastError(WSANOTINITIALISED);
        return WSANOTINITIALISED;
    }
    if ((host != nullptr && hostLength == 0) || (service != nullptr && serviceLength == 0) || address == nullptr) {
        ::WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    std::string hostText;
    std::string serviceText;
    int error = host::NameOf(address, addressLength, host != nullptr ? &hostText : nullptr,
                             service != nullptr ? &serviceText : nullptr, flags);
    // The test is >= because the terminating zero needs room too: "localhost" has 9 characters and
    // needs a length of 10. Both texts are checked before either is copied, so a failure leaves
    // both buffers untouched.
    if (error == 0 && ((host != nullptr && hostText.size() >= hostLength) ||
                       (service != nullptr && serviceText.size() >= serviceLength)))
        error = WSAEFAULT;
    if (error != 0) {
        ::WSASetLastError(error);
        return error;
    }
    if (host != nullptr)
        std::memcpy(host, hostText.c_str(), hostText.size() + 1);
    if (service != nullptr)
        std::memcpy(service, serviceText.c_str(), serviceText.size() + 1);
    return 0;
}
