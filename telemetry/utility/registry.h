#pragma once

#include <windows.h>

#include <string>

/// Plain registry access. A read that answers false leaves the default in `value`. No read looks
/// at the type of what is stored.
class IRegistry {
public:
    /// The text up to its first null character, without white space around it.
    virtual bool ReadString(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                            std::wstring& value, const std::wstring& default_value) = 0;
    virtual bool ReadDword(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                           DWORD& value, const DWORD& default_value) = 0;
    virtual bool ReadBool(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                          bool& value, const bool& default_value) = 0;
    /// Creates the key if need be.
    virtual bool WriteString(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                             const std::wstring& value) = 0;

protected:
    ~IRegistry() = default;
};

class Registry final : public IRegistry {
public:
    bool ReadString(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                    std::wstring& value, const std::wstring& default_value) override;
    bool ReadDword(HKEY root, const std::wstring& sub_key, const std::wstring& name, DWORD& value,
                   const DWORD& default_value) override;
    bool ReadBool(HKEY root, const std::wstring& sub_key, const std::wstring& name, bool& value,
                  const bool& default_value) override;
    bool WriteString(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                     const std::wstring& value) override;
};
