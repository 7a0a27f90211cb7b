#pragma once

#include <windows.h>

#include <objbase.h>

#include "driver/win32/unique_resource.h"

namespace NorvanUtility {

/// Starts COM on the calling thread, and takes back exactly what it did: the thread is the
/// client's, and may be in an apartment already. Declare it before the objects that need it.
class ComScope {
public:
    explicit ComScope(DWORD mode) noexcept : result_(CoInitializeEx(nullptr, mode)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    /// RPC_E_CHANGED_MODE means that COM runs, in another kind of apartment.
    HRESULT result() const noexcept { return result_; }

private:
    const HRESULT result_;
};

struct ComReleaser {
    void operator()(IUnknown* object) const noexcept { object->Release(); }
};

/// Owns one reference to a COM object.
template <class Interface>
class ComPtr : public win32::unique_resource<Interface*, ComReleaser> {
public:
    Interface* operator->() const noexcept { return this->get(); }

    /// `put` for the functions that take an interface identifier and an untyped address.
    void** put_void() noexcept { return reinterpret_cast<void**>(this->put()); }
};

}  // namespace NorvanUtility
