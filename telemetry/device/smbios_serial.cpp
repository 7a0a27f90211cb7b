#include "telemetry/device/smbios_serial.h"

#include <windows.h>

#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <string_view>

#include "telemetry/utility/com.h"

// MinGW has no header for this interface. It must not go into the unnamed namespace: there the
// compiler would conclude that nothing implements it, and drop the call.
struct ISmbiosInformationStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_SerialNumber(HSTRING* value) = 0;
};

namespace {

constexpr std::wstring_view smbios_class =
    L"Windows.System.Profile.SystemManufacturers.SmbiosInformation";
constexpr IID smbios_statics_id = {
    0x080CCA7C, 0x637C, 0x48C4, {0xB7, 0x28, 0xF9, 0x27, 0x38, 0x12, 0xDB, 0x8E}};

struct hstring_deleter {
    void operator()(HSTRING text) const noexcept { WindowsDeleteString(text); }
};
using hstring = win32::unique_resource<HSTRING, hstring_deleter>;

}  // namespace

std::wstring read_smbios_serial() {
    const NorvanUtility::ComScope com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.result()) && com.result() != RPC_E_CHANGED_MODE) return {};

    hstring name;
    NorvanUtility::ComPtr<ISmbiosInformationStatics> smbios;
    hstring serial;
    if (FAILED(WindowsCreateString(smbios_class.data(), smbios_class.size(), name.put())) ||
        FAILED(RoGetActivationFactory(name.get(), smbios_statics_id, smbios.put_void())) ||
        FAILED(smbios->get_SerialNumber(serial.put()))) {
        return {};
    }
    UINT32 length = 0;
    const wchar_t* const text = WindowsGetStringRawBuffer(serial.get(), &length);
    return {text, length};
}
