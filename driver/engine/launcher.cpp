#include "driver/engine/launcher.h"

#include "driver/win32/process.h"

bool CreateWebrtcInstanceDefaultLevel::CreateInstance(const std::wstring& executable,
                                                      STARTUPINFOW* startup) {
    const Handle process = win32::start_process(executable, *startup);
    if (process) process_id_ = ::GetProcessId(process.get());
    return static_cast<bool>(process);
}

bool CreateWebrtcInstanceDefaultLevel::CreateInstance(const std::wstring& executable) {
    STARTUPINFOW startup = win32::default_startup();
    return CreateInstance(executable, &startup);
}
