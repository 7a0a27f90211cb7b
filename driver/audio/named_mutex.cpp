#include "driver/audio/named_mutex.h"

namespace ipc {

NamedMutex::NamedMutex(const std::string& name)
    : mutex_(checked(Handle(CreateMutexA(nullptr, FALSE, name.c_str())), "CreateMutex failed")) {}

bool NamedMutex::wait(DWORD milliseconds) {
    const DWORD result = WaitForSingleObject(mutex_.get(), milliseconds);
    checked(result != WAIT_FAILED, "WaitForSingleObject failed");
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

}  // namespace ipc
