// Kernel objects behind HANDLE values: a process-wide table of typed objects
// and one wait primitive that later object kinds (threads, semaphores,
// processes) plug into by overriding Signaled/Acquire.
#pragma once

#include <memory>
#include <mutex>

#include <windows.h>

namespace winsim {

enum class ObjectType { Event, Thread, Semaphore, Token, File, Process, ChangeNotification };

class KernelObject {
public:
    explicit KernelObject(ObjectType type) : type_(type) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectType Type() const { return type_; }
    // Both are called with ObjectLock() held. Acquire runs once a wait on
    // this object is satisfied (an auto-reset event resets itself there).
    virtual bool Signaled() const = 0;
    virtual void Acquire() {}

private:
    ObjectType type_;
};

// The lock guarding every object's state. Whoever changes a state under it
// calls WakeWaiters() before releasing it.
std::mutex& ObjectLock();
void WakeWaiters();

// A new handle to the object; never null nor INVALID_HANDLE_VALUE.
HANDLE InsertObject(std::shared_ptr<KernelObject> object);
// The object behind the handle, null when the handle is not open (or, with
// a type, names an object of another type).
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);
std::shared_ptr<KernelObject> LookupObject(HANDLE handle, ObjectType type);

// Waits until one (waitAll false) or all of the objects are signaled.
// Returns WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED with the last
// error set (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER).
DWORD WaitForObjects(const HANDLE* handles, DWORD count, bool waitAll, DWORD milliseconds);

}  // namespace winsim
