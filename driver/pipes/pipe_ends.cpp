#include "driver/pipes/pipe_ends.h"

#include "driver/pipes/pipe_trace.h"

std::shared_ptr<PipeConnection> PipeServer::Create(const std::string& name,
                                                   PSECURITY_DESCRIPTOR security,
                                                   PipeReadCallback callback, void* context,
                                                   bool first_instance,
                                                   std::uint32_t max_instances) {
    auto server = std::make_shared<PipeServer>(callback, context);
    return server->Initialize(name, security, first_instance, max_instances) ? server : nullptr;
}

bool PipeServer::Initialize(const std::string& name, PSECURITY_DESCRIPTOR security,
                            bool first_instance, std::uint32_t max_instances) {
    constexpr char kFunction[] = "PipeServer::Initialize";
    PIPE_TRACE(kFunction, "%s(): pSD=0x%p", security);
    if (!PrepareBuffers(name)) return false;

    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    pipe_.reset(CreateNamedPipeA(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
            (first_instance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS | PIPE_WAIT,
        max_instances, 0, kInitialCapacity, 0, security ? &attributes : nullptr));
    if (!pipe_) {
        PIPE_TRACE(kFunction, "%s(): CreateNamedPipeFailed() with last error: %d",
                   static_cast<int>(GetLastError()));
        return false;
    }
    PIPE_TRACE(kFunction, "%s(): Pipe server '%s' initialized.", name.c_str());
    return true;
}

std::shared_ptr<PipeConnection> PipeClient::Create(const std::string& name,
                                                   PipeReadCallback callback, void* context,
                                                   std::uint32_t timeout_ms) {
    auto client = std::make_shared<PipeClient>(callback, context);
    return client->Initialize(name, timeout_ms) ? client : nullptr;
}

bool PipeClient::Initialize(const std::string& name, std::uint32_t timeout_ms) {
    constexpr char kFunction[] = "PipeClient::Initialize";
    PIPE_TRACE(kFunction, "%s(%s, timeout=%u)", name.c_str(), timeout_ms);
    if (!PrepareBuffers(name) || !WaitNamedPipeA(name.c_str(), timeout_ms)) {
        LUMORA_TRACE_ERROR("no pipe within %u ms: %lu", timeout_ms, GetLastError());
        return false;
    }

    pipe_.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!pipe_ || !SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr)) {
        LUMORA_TRACE_ERROR("cannot open the pipe for messages: %lu", GetLastError());
        return false;
    }
    PIPE_TRACE(kFunction, "%s: CreateFile() successfully returned handle to pipe client: %p",
               pipe_.get());
    OnConnected();
    return true;
}
