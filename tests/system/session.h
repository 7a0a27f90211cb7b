#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include "standins/client/remote_engine.h"
#include "standins/client/site.h"

namespace standin {

/// The processes that this one started from a program of this name, and that still run.
inline std::vector<DWORD> RunningChildren(std::string_view program) {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::vector<DWORD> children;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            std::string_view(entry.szExeFile).ends_with(program)) {
            children.push_back(entry.th32ProcessID);
        }
    }
    return children;
}

/// The engines that this process started and that still run, but for those known.
inline std::vector<DWORD> RunningEnginesBut(const std::vector<DWORD>& known) {
    std::vector<DWORD> engines = RunningChildren("MavRtcEngine.exe");
    std::erase_if(engines, [&](DWORD engine) { return std::ranges::count(known, engine) != 0; });
    return engines;
}

/// Far longer than an engine takes to end once the driver has let go of it.
inline constexpr DWORD kEngineEnd = 10'000;

/// Whether each of these processes ends within a minute, or the time given.
inline bool AllEnd(const std::vector<DWORD>& processes, DWORD timeout_ms = 60'000) {
    for (const DWORD process_id : processes) {
        const Handle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
        if (process && WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

}  // namespace standin

/// An installation, and a client that has loaded the DLL but not opened it yet.
class Session : public testing::Test {
protected:
    using Bytes = test::Bytes;
    using Client = standin::Client;
    using Host = standin::Host;
    using RemoteEngine = standin::RemoteEngine;
    using Flaw = standin::Site::Flaw;

    void Connect() {
        if (client_.Open() != 0) throw std::runtime_error("the driver did not open");
        host_.Greet();
    }

    RemoteEngine StartEngine(std::uint32_t context = 1) {
        return RemoteEngine(host_, context).AwaitStart();
    }

    bool Echoes(std::uint32_t context) {
        const Bytes message = test::Hex("'still there?'");
        return host_.Send(context, message) == 0 && host_.Receive(context) == message;
    }

    standin::Site site_;
    Client client_;
    Host host_{client_};
};
