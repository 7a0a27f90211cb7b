#pragma once

#include <memory>

#include "driver/pipes/pipe_connection.h"

class PipeServer final : public PipeConnection {
public:
    using PipeConnection::PipeConnection;

    /// Empty on failure. The pipe begins to listen when it is first polled.
    static std::shared_ptr<PipeConnection> Create(const std::string& name,
                                                  PSECURITY_DESCRIPTOR security,
                                                  PipeReadCallback callback, void* context,
                                                  bool first_instance, std::uint32_t max_instances);

    bool IsServer() const override { return true; }

private:
    bool Initialize(const std::string& name, PSECURITY_DESCRIPTOR security, bool first_instance,
                    std::uint32_t max_instances);
};

class PipeClient final : public PipeConnection {
public:
    using PipeConnection::PipeConnection;

    /// Empty on failure. Otherwise the callback has heard of the connect, on the calling thread.
    static std::shared_ptr<PipeConnection> Create(const std::string& name,
                                                  PipeReadCallback callback, void* context,
                                                  std::uint32_t timeout_ms);

    bool IsServer() const override { return false; }

private:
    bool Initialize(const std::string& name, std::uint32_t timeout_ms);
};
