#include "driver/engine/launcher.h"

#include "driver/win32/process.h"

bool CreateWebrtcInstanceDefaultLevel::CreateInstance(const std::wstring& executable,
                                                      STARTUPINFOW* startup) {
    process_ = win32::start_process(executable, *startup);
    if (process_) process_id_ = ::GetProcessId(process_.get());
    return static_cast<bool>(process_);
}

bool CreateWebrtcInstanceDefaultLevel::CreateInstance(const std::wstring& executable) {
    STARTUPINFOW startup = win32::default_startup();
    return CreateInstance(executable, &startup);
}
