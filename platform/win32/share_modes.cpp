/*
 * Sets, tests and clears the one-byte locks that stand for share modes. A ShareGuard takes the
 * process mutex and then a byte lock in the guard file; while it lives, its owner can test marks
 * with OtherHolds and set them with HoldMark. The guard descriptor is shared by the whole process
 * and used under that mutex.
 */
#include "win32/share_modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "winsim/machine.h"

namespace {

struct GuardState {
    int fd = -1;
    std::string path;
    pid_t pid = 0;
};

std::mutex& GuardMutex()
{
    static std::mutex mutex;
    return mutex;
}

GuardState& State()
{
    static GuardState state;
    return state;
}

}  // namespace

bool winsim::LockByte(int fd, short type, off_t offset, bool wait)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        // A signal can interrupt the waiting form, so EINTR means another try; other errors end
        // the loop.
        if (errno != EINTR)
            return false;
    }
}

bool winsim::OtherHolds(int fd, ShareMark mark)
{
    struct flock lock = {};
    // Probing with a write lock makes shared holders conflict too; a read probe would miss them.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareMarkBase + mark;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return true;
    return lock.l_type != F_UNLCK;
}

bool winsim::HoldMark(int fd, ShareMark mark)
{
    return LockByte(fd, F_RDLCK, kShareMarkBase + mark, false);
}

winsim::ShareGuard::ShareGuard(dev_t device, ino_t inode) : lock_(GuardMutex())
{
    const std::string& path = MachinePath(".crt-share-guard");
    GuardState& state = State();
    // A forked child shares the parent's guard description, whose locks
    // would not keep the two apart: it takes its own.
    if (state.fd < 0 || state.path != path || state.pid != ::getpid()) {
        if (state.fd >= 0)
            ::close(state.fd);
        state.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        state.path = path;
        state.pid = ::getpid();
    }
    // The offset falls between 0 and 65520; two files that share one merely wait for each other.
    offset_ = static_cast<off_t>((static_cast<uint64_t>(device) * 0x9E3779B97F4A7C15ull ^
                                  static_cast<uint64_t>(inode)) % 65521);
    locked_ = state.fd >= 0 && LockByte(state.fd, F_WRLCK, offset_, true);
}

winsim::ShareGuard::~ShareGuard()
{
    // This body runs before lock_ is destroyed, so the byte is freed while the mutex still guards
    // the descriptor.
    if (locked_)
        LockByte(State().fd, F_UNLCK, offset_, false);
}
