#pragma once

#include <map>
#include <optional>

#include "standins/client/client.h"

namespace standin {

/// Empties the calling thread's message queue.
void DispatchWindowMessages();

/// The remote end of the channel: speaks gvcp through a `Client`, with a codec of its own.
/// Whatever waits also polls the driver and dispatches window messages, as a client's loop would,
/// and throws when nothing has come after a minute.
class Host {
public:
    enum Command : std::uint8_t { kHello, kConfirm, kCreate, kDestroy, kData, kStatus };
    enum ContextType : std::uint16_t { kEngine = 0, kPluginDeployment = 2 };
    static constexpr std::uint8_t kResponse = 0x80;

    explicit Host(Client& client);
    ~Host() { client_.on_packet = nullptr; }

    /// Opens the endpoint with hello and confirm; gives the context types that the driver offers.
    std::vector<std::uint32_t> Greet();

    // Each gives the status of the driver's response.
    std::uint32_t Request(std::uint32_t context, Command command, ByteView body = {},
                          std::uint16_t record_count = 0);
    std::uint32_t Create(std::uint32_t context, ContextType type);
    std::uint32_t Destroy(std::uint32_t context) { return Request(context, kDestroy); }
    std::uint32_t Send(std::uint32_t context, ByteView data);

    /// The next data, or the next status, that the driver sends for a context.
    Bytes Receive(std::uint32_t context);
    std::optional<Bytes> TryReceive(std::uint32_t context);
    std::uint32_t AwaitStatus(std::uint32_t context);

    /// The messages that have arrived, or are waiting in the driver, and that nobody has taken.
    std::size_t Unread();
    /// The status of the oldest response to a command for a context that nobody has taken.
    std::optional<std::uint32_t> TryResponse(std::uint32_t context, Command command);

    void WaitUntil(const std::function<bool()>& done, const char* what);

    /// A message as the chunks that carry it.
    static std::vector<Bytes> Chunks(std::uint32_t context, std::uint8_t command, ByteView body,
                                     std::uint16_t record_count = 0);

private:
    void OnPacket(ByteView chunk);
    void Pump();
    std::optional<Bytes> Take(std::uint32_t context, std::uint8_t command);
    Bytes Await(std::uint32_t context, std::uint8_t command);

    Client& client_;
    Bytes partial_;
    std::string violation_;
    std::multimap<std::pair<std::uint32_t, std::uint8_t>, Bytes> bodies_;
};

}  // namespace standin
