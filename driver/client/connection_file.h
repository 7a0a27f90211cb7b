#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

/// The settings of the connection at hand, read through the client. A missing one is 0 or empty.

std::int32_t read_server_config_integer(const char* key);

/// A value of the section "QelClient", cut to fit `field` with its terminator.
void read_client_config_field(const char* key, std::span<char> field);
std::string read_client_config_string(const char* key, std::uint32_t size);

/// Joins the token's pieces into a zero-filled buffer, which a token too long for it leaves alone.
void read_event_hub_token(char* buffer, std::uint32_t size);

/// Names the machine at the other end of the connection, when the client can tell.
std::optional<std::wstring> read_host_agent_identifier();
