/*
 * Keeps blocks of heap memory in one locked table keyed by handle and offers an IStream that reads
 * and writes such a block. GlobalAlloc enters a block, GlobalLock looks up its address, and
 * GlobalFree removes it. A stream holds just the handle and its own position; it asks the table
 * for size and address when it needs them, so growth made by Resize is seen at once. The table's
 * mutex is not recursive, so code holding it must not call back into the Global functions.
 */
#include "winsim/stream.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// For a fixed block the handle is the data address itself, so data must stay where it is; a
// moveable block has a separate token as handle, so data may change under it.
struct Block {
    BYTE* data = nullptr;  // malloc'ed
    SIZE_T size = 0;
    bool moveable = false;
    UINT locks = 0;
};

struct Blocks {
    std::mutex lock;
    std::unordered_map<HGLOBAL, Block> byHandle;
};

// Never destroyed: blocks may be freed by other static destructors.
Blocks& Table()
{
    static Blocks* blocks = new Blocks;
    return *blocks;
}

// Handles of moveable blocks: distinct from every address malloc gives, as
// they are the addresses of these tokens.
HGLOBAL NewMoveableHandle()
{
    return static_cast<HGLOBAL>(new char);
}

// Grows (never shrinks below `size`) a moveable block; false when the block
// is not moveable or memory is short.
bool Resize(HGLOBAL memory, SIZE_T size)
{
    Blocks& blocks = Table();
    std::lock_guard guard(blocks.lock);
    auto found = blocks.byHandle.find(memory);
    if (found == blocks.byHandle.end() || !found->second.moveable)
        return false;
    Block& block = found->second;
    // A smaller size shrinks the block too. At least one byte is asked for, as realloc with 0 may
    // free the data and return null. The data may move, so an address got from GlobalLock earlier
    // must not be used afterwards.
    BYTE* grown = static_cast<BYTE*>(std::realloc(block.data, std::max<SIZE_T>(size, 1)));
    // realloc keeps the old data on failure, so the record is still right as it stands.
    if (grown == nullptr)
        return false;
    // New bytes must read as zero: writing 2 bytes at position 10 of a 4-byte stream resizes it to
    // 12, and bytes 4 to 9 stay as this clears them.
    if (size > block.size)
        std::memset(grown + block.size, 0, size - block.size);
    block.data = grown;
    block.size = size;
    return true;
}

class GlobalStream final : public IStream {
public:
    GlobalStream(HGLOBAL memory, bool deleteOnRelease) : memory_(memory), deleteOnRelease_(deleteOnRelease) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISequentialStream) ||
            IsEqualGUID(iid, IID_IStream)) {
            AddRef();
            *object = static_cast<IStream*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because the members are gone after delete this.
        const ULONG left = --references_;
        if (left == 0) {
            if (deleteOnRelease_)
                ::GlobalFree(memory_);
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (buffer == nullptr && size != 0)
            return STG_E_INVALIDPOINTER;
        const SIZE_T total = ::GlobalSize(memory_);
        ULONG count = 0;
        // Seek and SetSize can leave the position past the end. The test keeps the unsigned
        // subtraction below from wrapping, and such a read returns S_OK with 0 bytes; with 10
        // bytes and position 8, a read of 5 gives 2.
        if (position_ < total) {
            count = static_cast<ULONG>(std::min<ULONGLONG>(size, total - position_));
            const BYTE* data = static_cast<const BYTE*>(::GlobalLock(memory_));
            if (data == nullptr)
                return E_FAIL;
            std::memcpy(buffer, data + position_, count);
            ::GlobalUnlock(memory_);
        }
        position_ += count;
        if (read != nullptr)
            *read = count;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (buffer == nullptr && size != 0)
            return STG_E_INVALIDPOINTER;
        if (written != nullptr)
            *written = 0;
        if (size == 0)
            return S_OK;
        const ULONGLONG end = position_ + size;
        // Fails for a fixed block as well as for lack of memory, so a stream over one can write
        // only within its present size.
        if (end > ::GlobalSize(memory_) && !Resize(memory_, static_cast<SIZE_T>(end)))
            return STG_E_MEDIUMFULL;
        // Locked after Resize, since that may have moved the data.
        BYTE* data = static_cast<BYTE*>(::GlobalLock(memory_));
        if (data == nullptr)
            return E_FAIL;
        std::memcpy(data + position_, buffer, size);
        ::GlobalUnlock(memory_);
        position_ = end;
        if (written != nullptr)
            *written = size;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(::GlobalSize(memory_));
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // A target past the end is accepted and changes no size; a later Write grows the block. A
        // refused one leaves the position alone.
        const LONGLONG target = base + move.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(target);
        if (position != nullptr)
            position->QuadPart = position_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        return Resize(memory_, static_cast<SIZE_T>(size.QuadPart)) ? S_OK : STG_E_MEDIUMFULL;
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override
    {
        if (target == nullptr)
            return STG_E_INVALIDPOINTER;
        const SIZE_T total = ::GlobalSize(memory_);
        const ULONGLONG available = position_ < total ? total - position_ : 0;
        // Capped because Write takes a 32-bit count; a longer copy needs further calls, each going
        // on from the new position.
        const ULONG count = static_cast<ULONG>(std::min<ULONGLONG>({size.QuadPart, available, 0xFFFFFFFFull}));
        const BYTE* data = static_cast<const BYTE*>(::GlobalLock(memory_));
        ULONG done = 0;
        const HRESULT result = count == 0 ? S_OK : target->Write(data + position_, count, &done);
        ::GlobalUnlock(memory_);
        position_ += count;
        if (read != nullptr)
            read->QuadPart = count;
        if (written != nullptr)
            written->QuadPart = done;
        return result;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* facts, DWORD flags) override
    {
        if (facts == nullptr)
            return STG_E_INVALIDPOINTER;
        if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME)
            return STG_E_INVALIDFLAG;
        std::memset(static_cast<void*>(facts), 0, sizeof *facts);
        facts->type = STGTY_STREAM;
        facts->cbSize.QuadPart = ::GlobalSize(memory_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override
    {
        if (copy == nullptr)
            return STG_E_INVALIDPOINTER;
        *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    // Private so that Release is the one way to end a stream; it cannot live on the stack or be
    // deleted from outside.
    ~GlobalStream() = default;

    // Starts at 1: the reference CreateStreamOnHGlobal hands to its caller without an AddRef.
    std::atomic<ULONG> references_{1};
    HGLOBAL memory_;
    bool deleteOnRelease_;
    ULONGLONG position_ = 0;
};

}  // namespace

const IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Block block;
    // malloc(0) may return null, which would look like lack of memory here, so an empty block
    // still gets one byte.
    block.data = static_cast<BYTE*>(std::malloc(std::max<SIZE_T>(bytes, 1)));
    if (block.data == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((flags & GMEM_ZEROINIT) != 0)
        std::memset(block.data, 0, bytes);
    block.size = bytes;
    block.moveable = (flags & GMEM_MOVEABLE) != 0;
    const HGLOBAL handle = block.moveable ? NewMoveableHandle() : static_cast<HGLOBAL>(block.data);
    Blocks& blocks = Table();
    std::lock_guard guard(blocks.lock);
    blocks.byHandle[handle] = block;
    return handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory)
{
    Blocks& blocks = Table();
    std::lock_guard guard(blocks.lock);
    auto found = blocks.byHandle.find(memory);
    if (found == blocks.byHandle.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (found->second.moveable)
        ++found->second.locks;
    return found->second.data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory)
{
    Blocks& blocks = Table();
    std::lock_guard guard(blocks.lock);
    auto found = blocks.byHandle.find(memory);
    if (found == blocks.byHandle.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Block& block = found->second;
    // FALSE with NO_ERROR means the last lock is gone, not a failure. After two locks the first
    // unlock returns TRUE, the second FALSE with NO_ERROR, the third FALSE with ERROR_NOT_LOCKED.
    if (!block.moveable || block.locks == 0) {
        ::SetLastError(block.moveable ? ERROR_NOT_LOCKED : NO_ERROR);
        return FALSE;
    }
    --block.locks;
    if (block.locks == 0) {
        ::SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL memory)
{
    Blocks& blocks = Table();
    std::lock_guard guard(blocks.lock);
    auto found = blocks.byHandle.find(memory);
    if (found == blocks.byHandle.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // An empty block gives 0 as an unknown handle does, but leaves the last error alone.
    return found->second.size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory)
{
    Block block;
    {
        Blocks& blocks = Table();
        std::lock_guard guard(blocks.lock);
        auto found = blocks.byHandle.find(memory);
        if (found == blocks.byHandle.end()) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
        block = found->second;
        // The entry goes before the memory is freed. Otherwise another thread's GlobalAlloc could
        // get the same address back and store its block under a key this call is about to erase.
        blocks.byHandle.erase(found);
    }
    std::free(block.data);
    if (block.moveable)
        delete static_cast<char*>(memory);
    return nullptr;
}

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream)
{
    if (stream == nullptr)
        return E_INVALIDARG;
    *stream = nullptr;
    if (memory == nullptr) {
        // Moveable, because Resize refuses fixed blocks and a stream that starts empty has to
        // grow.
        memory = ::GlobalAlloc(GMEM_MOVEABLE, 0);
        if (memory == nullptr)
            return E_OUTOFMEMORY;
    } else {
        // Locks and unlocks only to find out whether the table knows the handle.
        if (::GlobalLock(memory) == nullptr)
            return E_INVALIDARG;
        ::GlobalUnlock(memory);
    }
    *stream = new GlobalStream(memory, deleteOnRelease != FALSE);
    return S_OK;
}
