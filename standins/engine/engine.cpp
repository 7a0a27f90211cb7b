// The media engine: reads its configuration, connects, and does as script.h says until its pipe
// closes.

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <span>

#include "driver/win32/unique_resource.h"
#include "standins/engine/ring_reader.h"
#include "standins/engine/script.h"
#include "standins/program_path.h"
#include "standins/unsigned_mark.h"

namespace standin::engine {
namespace {

using Message = std::span<const std::uint8_t>;

constexpr std::size_t kHeaderSize = 4;

std::string ReadConfiguration() {
    char text[1024] = {};
    DWORD size = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), text, sizeof text, &size, nullptr);
    if (size == 0 || size != std::strlen(text) + 1) ExitProcess(1);
    return text;
}

/// The client's end of the pipe, once an instance of it is free.
Handle OpenPipe(const std::string& name) {
    for (;;) {
        Handle pipe(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
        if (pipe || GetLastError() != ERROR_PIPE_BUSY) return pipe;
        WaitNamedPipeA(name.c_str(), 100);
    }
}

Handle Connect(const std::string& name) {
    Handle pipe = OpenPipe(name);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe && SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return pipe;
    return {};
}

/// Another server's instance of the pipe, or none when the pipe takes no more instances.
Handle Squat(const std::string& name) {
    return Handle(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
}

/// The handles that it holds marked inheritable when it starts. Only inherited handles are so
/// marked before its own code runs; the standard ones are left out.
std::vector<std::uint8_t> InheritedHandles() {
    std::vector<std::byte> buffer(1 << 20);
    if (NtQuerySystemInformation(SystemHandleInformation, buffer.data(), buffer.size(), nullptr)) {
        ExitProcess(1);
    }
    const HANDLE standard[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)};
    const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    std::vector<std::uint8_t> values;
    for (const SYSTEM_HANDLE_ENTRY& entry : std::span(&table->Handle[0], table->Count)) {
        const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(entry.HandleValue));
        DWORD flags = 0;
        if (entry.OwnerPid != GetCurrentProcessId() || std::ranges::count(standard, handle) ||
            !GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) {
            continue;
        }
        const std::uint32_t value = entry.HandleValue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        values.insert(values.end(), bytes, bytes + sizeof value);
    }
    return values;
}

/// The intruder's exit code when it finds no pipe to try.
constexpr int kUnreached = 2;
/// The exit code when it was not started by its own path, with nothing or a pipe's name after it.
constexpr int kMisstarted = 4;

/// The intruder's exit code: 0 when it was turned away empty-handed. The driver may turn it away
/// as soon as it has connected.
int Intrude(const std::string& pipe_name) {
    const Handle pipe = OpenPipe(pipe_name);
    if (!pipe) return kUnreached;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
    char byte = 0;
    DWORD size = 0;
    WriteFile(pipe.get(), "intruder", 8, &size, nullptr);
    return ReadFile(pipe.get(), &byte, 1, &size, nullptr) || GetLastError() == ERROR_MORE_DATA;
}

/// What became of the intruder: its exit code.
DWORD Intrusion(const std::string& pipe_name) {
    const std::wstring program = standin::ProgramPath();
    std::wstring command_line =
        L'"' + program + L"\" " + std::wstring(pipe_name.begin(), pipe_name.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)) {
        ExitProcess(1);
    }
    const Handle process(started.hProcess);
    const Handle thread(started.hThread);
    DWORD exit_code = 1;
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &exit_code);
    return exit_code;
}

/// The access list of each object, as SDDL, each ended by a 0; empty for one that has none.
std::vector<std::uint8_t> AccessLists(std::initializer_list<HANDLE> objects) {
    std::vector<std::uint8_t> lists;
    for (HANDLE object : objects) {
        win32::local_ptr<void> descriptor;
        win32::local_ptr<char> text;
        if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, descriptor.put()) == ERROR_SUCCESS &&
            ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.get(), SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION,
                                                                 text.put(), nullptr)) {
            lists.insert(lists.end(), text.get(), text.get() + std::strlen(text.get()));
        }
        lists.push_back(0);
    }
    return lists;
}

class Engine {
public:
    Engine(Handle pipe, std::vector<std::uint8_t> inherited)
        : pipe_(std::move(pipe)), inherited_(std::move(inherited)) {}

    void Run(const std::string& configuration) {
        const DWORD process_id = GetCurrentProcessId();
        std::vector<std::uint8_t> started(sizeof process_id);
        std::memcpy(started.data(), &process_id, sizeof process_id);
        for (const char character : configuration) started.push_back(character);
        Write(Op::kStarted, started);

        std::vector<std::uint8_t> buffer(2 << 20);
        DWORD size = 0;
        while (ReadFile(pipe_.get(), buffer.data(), buffer.size(), &size, nullptr)) {
            OnMessage({buffer.data(), size});
        }
    }

private:
    void OnMessage(Message message) {
        if (message.size() < kHeaderSize) return Write(message);
        const int id = message[0] | message[1] << 8;
        if (id >= 0x0f && id <= 0x15) return Write(Op::kHeard, message);

        const auto op = static_cast<Op>(id);
        const Message payload = message.subspan(kHeaderSize);
        switch (op) {
        case Op::kSay:
            return Write(payload);
        case Op::kStream:
            return Stream(payload);
        case Op::kAttachRing:
            ring_.emplace(std::string(payload.begin(), payload.end()));
            return Write(op, {});
        case Op::kReadRing:
            return Write(op, ring_->Read());
        case Op::kStallRing:
            ring_->Stall();
            return Write(op, {});
        case Op::kAwaitRingEnd:
            ring_->AwaitEnd();
            return Write(op, {});
        case Op::kStopReading:
            Write(op, {});
            return AwaitPipeEnd();
        case Op::kFreeRing:
            ring_->Free();
            return Write(op, {});
        case Op::kInherited:
            return Write(op, inherited_);
        case Op::kAccessLists:
            return Write(op, AccessLists({pipe_.get(), GetStdHandle(STD_INPUT_HANDLE)}));
        case Op::kAwaitData: {
            std::uint32_t timeout_ms = 0;
            std::memcpy(&timeout_ms, payload.data(), std::min(payload.size(), sizeof timeout_ms));
            const std::uint32_t wake = ring_->AwaitData(timeout_ms);
            return Write(op, {reinterpret_cast<const std::uint8_t*>(&wake), sizeof wake});
        }
        default:
            return Write(message);
        }
    }

    void Stream(Message request) {
        std::uint32_t words[2];
        std::memcpy(words, request.data(), sizeof words);
        const auto message = Wrap(Op::kStream, std::vector<std::uint8_t>(words[1] - kHeaderSize));
        for (std::uint32_t i = 0; i < words[0]; ++i) Write(message);
    }

    // A look at the pipe reads nothing, and fails once the driver has closed its end.
    void AwaitPipeEnd() const {
        while (PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, nullptr, nullptr)) Sleep(50);
        ExitProcess(0);
    }

    static std::vector<std::uint8_t> Wrap(Op op, Message payload) {
        std::vector<std::uint8_t> message(kHeaderSize + payload.size());
        std::memcpy(message.data(), &op, sizeof op);
        std::copy(payload.begin(), payload.end(), message.begin() + kHeaderSize);
        return message;
    }

    void Write(Op op, Message payload) { Write(Wrap(op, payload)); }

    void Write(Message message) {
        DWORD written = 0;
        if (!WriteFile(pipe_.get(), message.data(), message.size(), &written, nullptr)) {
            ExitProcess(0);
        }
    }

    Handle pipe_;
    const std::vector<std::uint8_t> inherited_;
    std::optional<RingReader> ring_;
};

}  // namespace
}  // namespace standin::engine

int wmain(int argc, wchar_t** argv) {
    using namespace standin::engine;
    std::vector<std::uint8_t> inherited = InheritedHandles();
    standin::MarkIfUnsigned();
    if (!standin::IsProgramPath(argv[0]) || argc > 2) return kMisstarted;
    if (argc == 2) return Intrude(std::string(argv[1], argv[1] + std::wcslen(argv[1])));  // ASCII

    std::string configuration = ReadConfiguration();
    if (std::getenv(kEndAtStart)) return 3;
    const std::string pipe_name = configuration.substr(0, configuration.find(';'));
    if (const DWORD intrusion = std::getenv(kIntruder) ? Intrusion(pipe_name) : 0) {
        configuration = intrusion == kUnreached ? "unreached" : "overheard";
    }

    const Handle squatted = std::getenv(kSquatter) ? Squat(pipe_name) : Handle();
    if (squatted) configuration = "squatted";

    Handle pipe = Connect(pipe_name);
    ULONG server = 0;
    // Reaching its own pipe, it tries again, so that the test hears of the squat at once.
    if (squatted && pipe && GetNamedPipeServerProcessId(pipe.get(), &server) &&
        server == GetCurrentProcessId()) {
        pipe = Connect(pipe_name);
    }
    if (!pipe) return 1;
    Engine(std::move(pipe), std::move(inherited)).Run(configuration);
    return 0;
}
