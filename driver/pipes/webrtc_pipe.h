#pragma once

#include <memory>

#include "driver/pipes/pipe_connection.h"

class IAbstractPipe {
public:
    virtual ~IAbstractPipe() = default;

    /// Both fail when there is a pipe already.
    virtual bool CreateClientPipe(const std::string& name, std::uint32_t timeout_ms) = 0;
    virtual bool CreateServerPipe(const std::string& name, PSECURITY_DESCRIPTOR security,
                                  bool first_instance, std::uint32_t max_instances) = 0;

    virtual std::shared_ptr<PipeConnection> GetConnection() const = 0;
    virtual bool Write(std::span<const std::uint8_t> message) = 0;

protected:
    virtual bool OnPipeMessageRead(std::span<const std::uint8_t> message) = 0;
};

/// Owns one connection and turns its callback into virtual calls, which run on the pipe thread.
class WebrtcPipe : public IAbstractPipe {
public:
    WebrtcPipe();
    WebrtcPipe(const WebrtcPipe&) = delete;
    WebrtcPipe& operator=(const WebrtcPipe&) = delete;
    ~WebrtcPipe() override;

    bool CreateClientPipe(const std::string& name, std::uint32_t timeout_ms) override;
    bool CreateServerPipe(const std::string& name, PSECURITY_DESCRIPTOR security,
                          bool first_instance, std::uint32_t max_instances) override;
    std::shared_ptr<PipeConnection> GetConnection() const override { return connection_; }
    bool Write(std::span<const std::uint8_t> message) override;

protected:
    /// Waits for a running event and stops further ones. A subclass that overrides an event calls
    /// this before it destroys anything.
    void DetachCallback();

    bool OnPipeMessageRead(std::span<const std::uint8_t> message) override;
    virtual void OnPipeConnected();
    virtual void OnPipeDisconnected();
    virtual void OnPipeReadError();

private:
    static void OnPipeEvent(PipeEvent event, PipeConnection* connection,
                            std::span<const std::uint8_t> message, void* context);

    std::shared_ptr<PipeConnection> connection_;
};
