#include "standins/analytics/staged_key.h"

#include <system_error>

namespace standin {
namespace {

void Check(LSTATUS status) {
    if (status != ERROR_SUCCESS) throw std::system_error(status, std::system_category());
}

}  // namespace

StagedKey::StagedKey(HKEY root, const std::wstring& path) : root_(root) {
    for (std::size_t end = 0; end != std::wstring::npos;) {
        end = path.find(L'\\', end + 1);
        const std::wstring level = path.substr(0, end);
        DWORD disposition = 0;
        Check(RegCreateKeyExW(root, level.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key_.put(), &disposition));
        if (disposition == REG_CREATED_NEW_KEY && topmost_created_.empty())
            topmost_created_ = level;
    }
}

StagedKey::~StagedKey() {
    for (const auto& [name, old] : replaced_) {
        if (old) {
            RegSetValueExW(key_.get(), name.c_str(), 0, old->type, old->data.data(),
                           old->data.size());
        } else {
            RegDeleteValueW(key_.get(), name.c_str());
        }
    }
    key_.reset();
    if (!topmost_created_.empty()) RegDeleteTreeW(root_, topmost_created_.c_str());
}

std::optional<StagedKey::Value> StagedKey::Read(const std::wstring& name) const {
    Value value;
    DWORD size = 0;
    if (RegQueryValueExW(key_.get(), name.c_str(), nullptr, nullptr, nullptr, &size)) return {};
    value.data.resize(size);
    Check(
        RegQueryValueExW(key_.get(), name.c_str(), nullptr, &value.type, value.data.data(), &size));
    return value;
}

void StagedKey::SetBytes(const std::wstring& name, DWORD type, std::span<const std::byte> data) {
    replaced_.try_emplace(name, Read(name));
    Check(RegSetValueExW(key_.get(), name.c_str(), 0, type,
                         reinterpret_cast<const BYTE*>(data.data()), data.size()));
}

void StagedKey::SetText(const std::wstring& name, const std::wstring& text, DWORD type) {
    SetBytes(name, type, std::as_bytes(std::span(text.c_str(), text.size() + 1)));
}

void StagedKey::SetDword(const std::wstring& name, DWORD number) {
    SetBytes(name, REG_DWORD, std::as_bytes(std::span(&number, 1)));
}

}  // namespace standin
