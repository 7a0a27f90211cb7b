#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/win32/registry_key.h"

namespace standin {

/// A registry key for the length of a test. What had to be created for it is deleted afterwards,
/// with all that is then below it, and values that were replaced come back. Failures throw.
class StagedKey {
public:
    StagedKey(HKEY root, const std::wstring& path);
    ~StagedKey();
    StagedKey(const StagedKey&) = delete;
    StagedKey& operator=(const StagedKey&) = delete;

    void SetBytes(const std::wstring& name, DWORD type, std::span<const std::byte> data);
    void SetText(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ);
    void SetDword(const std::wstring& name, DWORD number);

    const win32::registry_key& key() const noexcept { return key_; }

private:
    struct Value {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    std::optional<Value> Read(const std::wstring& name) const;

    HKEY root_;
    std::wstring topmost_created_;
    win32::registry_key key_;
    std::map<std::wstring, std::optional<Value>> replaced_;
};

}  // namespace standin
