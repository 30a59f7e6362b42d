// Directory change notification: the change sink and the process-wide
// registry of change handles behind the Windows directories.
//
// A directory that is watched registers the change handle of its directory
// (from FindFirstChangeNotificationW) with win32_notify_set. Background
// threads wait on every registered handle; when one fires, the registration
// stops waiting (until win32_notify_rearm) and its sink's OnChange is called,
// on that background thread, with a new directory object for the changed
// directory.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

class i_dir;

// The change sink, shared by reference counting. A new sink holds one
// reference, its creator's; the registry adds its own for as long as it keeps
// the sink. The last Release deletes it through the virtual destructor.
class dir_notify {
public:
    dir_notify() noexcept = default;
    dir_notify(const dir_notify&) = delete;
    dir_notify& operator=(const dir_notify&) = delete;

    // Called on a background thread with a new object for the directory that
    // changed; the object lives for the call only and must not be kept. The
    // sink may re-arm or end the registration through that object
    // (RearmNotification, EnableNotification).
    virtual void OnChange(i_dir* changed) = 0;
    virtual ~dir_notify() = default;

    void AddRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    uint32_t RefCount() const noexcept { return refs_.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> refs_{1};
};

// What the registry needs of a registering directory besides i_dir: the
// registration id it holds (0: none). The registry opens a new object for a
// changed directory with OpenDir(".") and hands it the registration's id, so
// that deleting that object can end the registration if it holds the last
// reference. Directories that register implement it (the Win32 directories).
class notify_id_holder {
public:
    virtual int32_t GetNotificationId() const noexcept = 0;
    virtual void SetNotificationId(int32_t id) noexcept = 0;

protected:
    ~notify_id_holder() = default;
};

// The registry's one entry, under its process-wide lock:
// - id 0 with a handle, a directory and a sink: registers them and answers
//   the new nonzero id; the registry then owns the handle. The directory is
//   borrowed and must outlive its registration; it must be a
//   notify_id_holder for the registry to hand the id to changed-directory
//   objects.
// - a nonzero id, no handle, a directory and a sink: the registration now
//   reports to that directory and sink; answers the id, or 0 when the id is
//   not in use.
// - a nonzero id otherwise: ends this holder's share of the registration
//   (the handle is closed; the entry is freed when no other holder is left)
//   and answers 0.
// Every other call answers 0. A handle passed in is closed on every outcome
// but a new registration.
int32_t win32_notify_set(int32_t id, HANDLE change_handle, i_dir* dir, dir_notify* notify);

// Lets a registration that fired be waited on again; 0 or an unknown id does
// nothing.
void win32_notify_rearm(int32_t id);
