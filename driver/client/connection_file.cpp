#include "driver/client/connection_file.h"

#include <algorithm>
#include <array>

#include "driver/client/link.h"
#include "driver/client/tables.h"

std::int32_t read_server_config_integer(const char* key) {
    return client::settings::ReadInteger::Call(client::SettingsTable(), 0, "Server", key, 0);
}

void read_client_config_field(const char* key, std::span<char> field) {
    if (field.empty()) return;
    client::settings::ReadString::Call(client::SettingsTable(), 0, "QelClient", key, "",
                                       field.data(), field.size());
    field.back() = '\0';
}

std::string read_client_config_string(const char* key, std::uint32_t size) {
    if (!key) return {};
    std::string value(size, '\0');
    read_client_config_field(key, value);
    value.resize(std::min(value.find('\0'), value.size()));
    return value;
}

void read_event_hub_token(char* buffer, std::uint32_t size) {
    constexpr std::uint32_t kPieceSize = 260;
    if (!buffer) return;

    std::string token;
    for (std::string key = "EventHubToken001"; key.back() <= '9'; ++key.back()) {
        const std::string piece = read_client_config_string(key.c_str(), kPieceSize);
        if (piece.empty()) break;
        token += piece;
    }
    if (token.size() < size) token.copy(buffer, token.size());
}

std::optional<std::wstring> read_host_agent_identifier() {
    constexpr std::int32_t kFailed = -1;
    std::array<wchar_t, 513> buffer{};
    if (client::settings::QueryHostAgent::Call(client::SettingsTable(), kFailed, buffer.data(),
                                               buffer.size()) == kFailed) {
        return std::nullopt;
    }
    buffer.back() = L'\0';
    return buffer.data();
}
