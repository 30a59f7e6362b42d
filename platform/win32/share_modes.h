// Windows share modes between every open of the machine, kept as
// open-file-description locks on single bytes far past any data: every open
// holds a shared lock on the marks of what it does (open, read, write,
// delete) and of what it denies (read, write, delete). Another open tests the
// marks with F_OFD_GETLK, which sees the locks of every other open file
// description, in this process or another, and never its own. The test and
// the setting of the marks run under a ShareGuard: an exclusive lock on a
// byte of the machine's guard file chosen by the file's identity, with a
// mutex in front of it because the locks of one description do not exclude
// its own threads. The marks go with the last descriptor of the open, also
// when a process dies. Used by the C run time's opens and by CreateFileW.
#pragma once

#include <sys/types.h>

#include <mutex>

namespace winsim {

// Byte-range locks of callers must stay below this offset.
constexpr off_t kShareMarkBase = 0x7FFF000000000000;

enum ShareMark : off_t {
    kOpenMark = 0,
    kReadMark = 1,
    kWriteMark = 2,
    kDenyReadMark = 3,
    kDenyWriteMark = 4,
    kDeleteMark = 5,
    kDenyDeleteMark = 6,
};

// An OFD lock of one byte (F_RDLCK, F_WRLCK or F_UNLCK); false with errno.
bool LockByte(int fd, short type, off_t offset, bool wait);

// True when another open of the file holds the mark. A failed test counts as
// held, so an unknown state never lets a conflicting open through.
bool OtherHolds(int fd, ShareMark mark);

// Takes the mark for `fd` (a shared lock); false when it cannot.
bool HoldMark(int fd, ShareMark mark);

// Serialises the sharing decisions on one file across threads and processes
// of the machine.
class ShareGuard {
public:
    ShareGuard(dev_t device, ino_t inode);
    ~ShareGuard();
    ShareGuard(const ShareGuard&) = delete;
    ShareGuard& operator=(const ShareGuard&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    off_t offset_ = 0;
    bool locked_ = false;
};

}  // namespace winsim
