/*
 * Keeps one clipboard per process, holding text as a narrow and a wide block, and a separate table
 * of registered format names. A thread opens the board, then empties, sets or gets, and those
 * calls fail on a thread that has not opened it. Setting one text format discards the other, and
 * getting the absent one converts it from the block that is there and keeps the result. The
 * board's lock covers a single call, while openBy carries the claim from one call to the next.
 */
#include "winsim/clipboard.h"
#include "winsim/data_object.h"

#include <windows.h>

#include <cstring>
#include <cwctype>
#include <vector>
#include <mutex>
#include <string>

#include "win32/text.h"
#include "winsim/errors.h"
#include "winsim/stream.h"

namespace {

struct Clipboard {
    std::mutex lock;
    DWORD openBy = 0;  // thread; 0 when closed
    HGLOBAL narrow = nullptr;
    HGLOBAL wide = nullptr;
};

Clipboard& Board()
{
    // Allocated once and not deleted, so it stays valid while static objects are destroyed at
    // exit.
    static auto* board = new Clipboard;
    return *board;
}

bool OpenedHere(Clipboard& board)
{
    return board.openBy == ::GetCurrentThreadId();
}

bool IsText(UINT format)
{
    return format == CF_TEXT || format == CF_UNICODETEXT;
}

void Drop(HGLOBAL& block)
{
    if (block != nullptr)
        ::GlobalFree(block);
    block = nullptr;
}

HGLOBAL Copy(const void* bytes, size_t size)
{
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr)
        return nullptr;
    if (void* memory = ::GlobalLock(block); memory != nullptr) {
        std::memcpy(memory, bytes, size);
        ::GlobalUnlock(block);
        return block;
    }
    ::GlobalFree(block);
    return nullptr;
}

// The text of a block up to its first NUL (or its end), in units of T.
template <class T>
std::basic_string<T> TextOf(HGLOBAL block)
{
    std::basic_string<T> text;
    if (const auto* units = static_cast<const T*>(::GlobalLock(block)); units != nullptr) {
        const size_t count = ::GlobalSize(block) / sizeof(T);
        size_t length = 0;
        // The block may be larger than its text, or lack a terminator, so both the size and the
        // NUL bound the scan.
        while (length < count && units[length] != 0)
            ++length;
        text.assign(units, length);
        ::GlobalUnlock(block);
    }
    return text;
}

// Under the lock: the other text format made from the one that is there.
void Synthesize(Clipboard& board, UINT format)
{
    if (format == CF_TEXT && board.narrow == nullptr && board.wide != nullptr) {
        const std::string text = winsim::WideToUtf8(TextOf<wchar_t>(board.wide));
        board.narrow = Copy(text.c_str(), text.size() + 1);
    } else if (format == CF_UNICODETEXT && board.wide == nullptr && board.narrow != nullptr) {
        const std::wstring text = winsim::Utf8ToWide(TextOf<char>(board.narrow));
        // The terminator is copied too: with two-byte characters "ab" takes (2 + 1) * 2 = 6 bytes.
        board.wide = Copy(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
}

}  // namespace

BOOL WINAPI OpenClipboard(HWND)
{
    Clipboard& board = Board();
    std::lock_guard guard(board.lock);
    if (board.openBy != 0 && !OpenedHere(board)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Opening again on the same thread succeeds but is not counted, so one close releases the
    // board.
    board.openBy = ::GetCurrentThreadId();
    return TRUE;
}

BOOL WINAPI CloseClipboard()
{
    Clipboard& board = Board();
    std::lock_guard guard(board.lock);
    if (!OpenedHere(board)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    board.openBy = 0;
    return TRUE;
}

BOOL WINAPI EmptyClipboard()
{
    Clipboard& board = Board();
    std::lock_guard guard(board.lock);
    if (!OpenedHere(board)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Drop(board.narrow);
    Drop(board.wide);
    return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data)
{
    Clipboard& board = Board();
    std::lock_guard guard(board.lock);
    if (!OpenedHere(board) || !IsText(format) || data == nullptr) {
        ::SetLastError(OpenedHere(board) ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HGLOBAL& slot = format == CF_TEXT ? board.narrow : board.wide;
    HGLOBAL& other = format == CF_TEXT ? board.wide : board.narrow;
    // A handle that is already on the board is kept, since freeing it here would leave the slot
    // with a dead block.
    if (slot != data)
        Drop(slot);
    if (other != data)
        Drop(other);
    other = nullptr;
    // The board owns the block from here on and frees it when it is emptied or replaced.
    slot = data;
    return data;
}

HANDLE WINAPI GetClipboardData(UINT format)
{
    Clipboard& board = Board();
    std::lock_guard guard(board.lock);
    if (!OpenedHere(board) || !IsText(format)) {
        ::SetLastError(OpenedHere(board) ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Synthesize(board, format);
    // The handle still belongs to the board, so the caller must not free it. It is null when the
    // board holds no text.
    return format == CF_TEXT ? board.narrow : board.wide;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format)
{
    Clipboard& board = Board();
    std::lock_guard guard(board.lock);
    return IsText(format) && (board.narrow != nullptr || board.wide != nullptr) ? TRUE : FALSE;
}

UINT WINAPI RegisterClipboardFormatW(LPCWSTR name)
{
    if (name == nullptr || *name == L'\0') {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring key(name);
    // Lower-casing the key makes names differing only in case share a format.
    for (wchar_t& c : key)
        c = static_cast<wchar_t>(std::towlower(c));
    static std::mutex lock;
    static auto* names = new std::vector<std::wstring>;
    std::lock_guard guard(lock);
    // Names are not removed, so an index stays a stable number: the first name is 0xC000, the
    // second 0xC001.
    for (size_t i = 0; i < names->size(); ++i)
        if ((*names)[i] == key)
            return static_cast<UINT>(0xC000 + i);
    names->push_back(key);
    return static_cast<UINT>(0xC000 + names->size() - 1);
}
