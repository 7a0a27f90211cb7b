#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "driver/win32/handle.h"

/// Starts an engine's process.
class ICreateInstance {
public:
    virtual ~ICreateInstance() = default;

    /// `executable` is a full path. The standard handles that `startup` names are inherited, and no
    /// other handle.
    virtual bool CreateInstance(const std::wstring& executable, STARTUPINFOW* startup) = 0;
    virtual bool CreateInstance(const std::wstring& executable) = 0;

    /// 0 until a process has been started.
    virtual std::uint32_t GetProcessId() const = 0;

    /// The started process, for the caller to keep; empty before a start and after a take.
    virtual Handle TakeProcess() = 0;

    /// How the process's integrity level differs from the caller's; 0 when it does not.
    virtual std::uint32_t GetIntegrityLevel() const = 0;
};

/// Starts the process at the caller's own integrity level.
class CreateWebrtcInstanceDefaultLevel final : public ICreateInstance {
public:
    bool CreateInstance(const std::wstring& executable, STARTUPINFOW* startup) override;
    bool CreateInstance(const std::wstring& executable) override;
    std::uint32_t GetProcessId() const override { return process_id_; }
    Handle TakeProcess() override { return std::move(process_); }
    std::uint32_t GetIntegrityLevel() const override { return 0; }

private:
    std::uint32_t process_id_ = 0;
    Handle process_;
};
