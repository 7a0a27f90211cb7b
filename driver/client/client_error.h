#pragma once

#include <cstdint>
#include <exception>

/// What an entry point answers. The client's own procedures answer with further values.
enum class ClientStatus : std::uint32_t {
    kSuccess = 0,
    kIdle = 21,
    kWriteFailed = 30,
    kFailure = 1000,
    kOutOfMemory = 1001,
    kBufferTooSmall = 1004,
    kNoChannelProcedures = 1011,
    kWrongDataSize = 1013,
    kInvalidParameter = 1043,
};

/// Carries a status out to the entry point.
class ClientError : public std::exception {
public:
    explicit ClientError(ClientStatus code) noexcept;

    ClientStatus Code() const noexcept { return code_; }
    const char* what() const noexcept override { return message_; }

private:
    ClientStatus code_;
    char message_[sizeof "Client Error: 0x00000000"];
};

inline void ThrowIfFailed(ClientStatus status) {
    if (status != ClientStatus::kSuccess) throw ClientError(status);
}

template <class... Pointers>
void RequireNonNull(const Pointers*... pointers) {
    if ((!pointers || ...)) throw ClientError(ClientStatus::kInvalidParameter);
}

/// To be called in a catch block: traces the exception and gives the status that stands for it.
ClientStatus StatusOfCaughtException(const char* entry_point) noexcept;
