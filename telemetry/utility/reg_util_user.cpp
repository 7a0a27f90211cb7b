// The operations of RegUtil that work in a user's hive.

#include "driver/win32/registry_key.h"
#include "telemetry/utility/impersonation.h"
#include "telemetry/utility/reg_util.h"

namespace NorvanUtility {

/// The root of a user's hive. The thread acts as that user while this lives.
class RegUtil::UserHive {
public:
    UserHive(RegUtil& owner, HANDLE user_token, REGSAM access)
        : impersonation_(user_token ? user_token : owner.ShellToken()) {
        // An ordinary user's own hive is the right one. For anyone else it would be the wrong one.
        if (!impersonation_ && (user_token || owner.make_checker_()->IsProcessLocalSystem())) {
            status_ = ERROR_CANNOT_IMPERSONATE;
        } else {
            status_ = RegOpenCurrentUser(access, root_.put());
        }
    }

    explicit operator bool() const noexcept { return status_ == ERROR_SUCCESS; }
    LSTATUS status() const noexcept { return status_; }
    HKEY root() const noexcept { return root_.get(); }

    /// Gives the status of `work(key)`, or of the failure to open the key.
    template <class Work>
    LSTATUS WithKey(const wchar_t* sub_key, REGSAM access, Work work) const {
        if (!*this) return E_FAIL;
        win32::registry_key key;
        const LSTATUS status = RegOpenKeyExW(root(), sub_key, 0, access, key.put());
        return status == ERROR_SUCCESS ? work(key.get()) : status;
    }

    /// Whether `remove(key)` succeeded, or there is no such key to remove anything from.
    template <class Remove>
    bool RemoveFrom(const wchar_t* sub_key, Remove remove) const {
        bool removed = false;
        const LSTATUS opened = WithKey(sub_key, KEY_READ | KEY_WRITE, [&](HKEY key) {
            removed = remove(key) == ERROR_SUCCESS;
            return ERROR_SUCCESS;
        });
        return removed || opened == ERROR_FILE_NOT_FOUND;
    }

private:
    Impersonation impersonation_;
    win32::registry_key root_;
    LSTATUS status_;
};

HANDLE RegUtil::ShellToken() {
    if (!user_token_) user_token_ = make_checker_()->GetExplorerToken();
    return user_token_.get();
}

LSTATUS RegUtil::ReadUserBoolText(const std::wstring& sub_key, const std::wstring& name,
                                  bool* value, bool default_value, HANDLE user_token) {
    *value = default_value;
    const UserHive hive(*this, user_token, KEY_READ);
    return hive ? ReadBoolText(hive.root(), sub_key, name, value, default_value) : hive.status();
}

LSTATUS RegUtil::QueryUserValue(const wchar_t* sub_key, DWORD* type, const wchar_t* name,
                                void* data, DWORD* size, HANDLE user_token) {
    const UserHive hive(*this, user_token, KEY_QUERY_VALUE);
    return hive.WithKey(sub_key, KEY_READ, [&](HKEY key) {
        return RegQueryValueExW(key, name, nullptr, type, static_cast<BYTE*>(data), size);
    });
}

LSTATUS RegUtil::SetUserValue(const wchar_t* sub_key, const wchar_t* name, DWORD type,
                              const void* data, DWORD size, HANDLE user_token) {
    const UserHive hive(*this, user_token, KEY_SET_VALUE);
    return hive.WithKey(sub_key, KEY_READ | KEY_WRITE, [&](HKEY key) {
        return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    });
}

LSTATUS RegUtil::CreateUserKey(const wchar_t* sub_key, bool* created, HANDLE user_token) {
    const UserHive hive(*this, user_token, KEY_CREATE_SUB_KEY);
    if (!hive) return E_FAIL;

    win32::registry_key key;
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(hive.root(), sub_key, 0, nullptr, 0, KEY_WRITE, nullptr,
                                           key.put(), &disposition);
    *created = status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return status;
}

bool RegUtil::DeleteUserKey(const wchar_t* sub_key, const wchar_t* child, HANDLE user_token) {
    const UserHive hive(*this, user_token, KEY_CREATE_SUB_KEY);
    return hive.RemoveFrom(sub_key,
                           [&](HKEY key) { return RegDeleteKeyExW(key, child, KEY_WRITE, 0); });
}

bool RegUtil::DeleteUserValue(const wchar_t* sub_key, const wchar_t* name, HANDLE user_token) {
    const UserHive hive(*this, user_token, KEY_CREATE_SUB_KEY);
    return hive.RemoveFrom(sub_key, [&](HKEY key) { return RegDeleteValueW(key, name); });
}

std::vector<std::wstring> RegUtil::EnumerateValueNames(HKEY root, const std::wstring& sub_key,
                                                       bool as_user, REGSAM access,
                                                       HANDLE user_token) {
    if (!as_user || root == HKEY_LOCAL_MACHINE) return ListValueNames(root, sub_key, access);

    const UserHive hive(*this, user_token, access);
    if (!hive) return {};
    return ListValueNames(hive.root(), sub_key, access);
}

}  // namespace NorvanUtility
