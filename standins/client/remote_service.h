#pragma once

#include "standins/client/host.h"

namespace standin {

/// The plugin-deployment service as the host sees it, through a context of type 2. Its messages
/// are put together by hand: nothing of the driver's RPC framework is used.
class RemoteService {
public:
    enum Class : std::uint16_t { kEngineControl, kInstaller };

    struct Object {
        Class of;
        std::uint32_t id;
    };

    /// Creates the context.
    RemoteService(Host& host, std::uint32_t context);

    Object Construct(Class of);

    /// An installer with both callbacks set.
    Object ConstructInstaller();

    /// Sends a request, and gives its reply from the status on.
    Bytes Request(Object object, std::uint16_t member_word, ByteView params);

    void PromptAndInstall(Object installer, const std::string& process);

    /// The message that `PromptAndInstall` sends.
    static Bytes PromptAndInstallRequest(Object installer, const std::string& process);

    /// The callbacks that have arrived since this was last asked, as "2: permission 3". It waits
    /// for `count` of them.
    std::vector<std::string> TakeCallbacks(std::size_t count = 0);

    static Bytes Message(Object object, std::uint16_t member_word, ByteView rest);

    /// A string as it travels.
    static Bytes Text(const std::string& text);

private:
    bool NoteCallback(const Bytes& message);

    Host& host_;
    std::uint32_t context_;
    std::vector<std::string> callbacks_;
};

}  // namespace standin
