#include "telemetry/device/wmi.h"

#include <windows.h>

#include <oleauto.h>
#include <wbemcli.h>

#include <new>
#include <optional>

#include "driver/logging/logger.h"
#include "driver/win32/text.h"
#include "telemetry/utility/com.h"

namespace wmi {
namespace {

using logger::global_logger;
using NorvanUtility::ComPtr;

struct bstr_freer {
    void operator()(BSTR text) const noexcept { SysFreeString(text); }
};
using bstr = win32::unique_resource<BSTR, bstr_freer>;

bstr make_bstr(const std::string& text) {
    bstr copy(SysAllocString(win32::widen(text).c_str()));
    if (!copy) throw std::bad_alloc();
    return copy;
}

struct variant : VARIANT {
    variant() noexcept { VariantInit(this); }
    ~variant() { VariantClear(this); }
    variant(const variant&) = delete;
    variant& operator=(const variant&) = delete;

    std::optional<std::string> text() const {
        if (vt == VT_BSTR) return win32::narrow({bstrVal, SysStringLen(bstrVal)});
        if (vt == VT_I4) return std::to_string(lVal);
        return std::nullopt;
    }
};

bool check(HRESULT code, const char* failure) {
    if (SUCCEEDED(code)) return true;
    global_logger.error(log_tag, "%s. %s = 0x%x", "open_wmi", failure, static_cast<unsigned>(code));
    return false;
}

/// Whether the enumeration goes on after this instance.
bool read_instance(IWbemClassObject& object, int instance, const std::string& class_name,
                   const std::vector<std::string>& properties, const property_callback& callback) {
    result outcome = result::taken;
    for (const std::string& property : properties) {
        variant value;
        const HRESULT code =
            object.Get(win32::widen(property).c_str(), 0, &value, nullptr, nullptr);
        if (SUCCEEDED(code)) {
            if (const auto text = value.text(); !text) {
                global_logger.error(log_tag, "%s. %s.%s. unexpected type type=%d", "enum_class",
                                    class_name.c_str(), property.c_str(), value.vt);
                outcome = result::unexpected_type;
            } else if (outcome == result::taken) {
                outcome = callback(property, *text, instance);
            }
        }
        if (FAILED(code) || outcome > result::stop) {
            global_logger.error(log_tag, "%s. %s.%s. failed hres=0x%x ret=%d", "enum_class",
                                class_name.c_str(), property.c_str(), static_cast<unsigned>(code),
                                static_cast<int>(outcome));
            return false;
        }
    }
    return outcome == result::taken;
}

class connection final : public source {
public:
    ~connection() override { close_wmi(); }

    bool open() {
        if (!check(com_.result(), "Failed to initialize COM library. Error code") ||
            !check(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWbemLocator, locator_.put_void()),
                   "Failed to create IWbemLocator object. Err code") ||
            !check(locator_->ConnectServer(make_bstr("ROOT\\CIMV2").get(), nullptr, nullptr,
                                           nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr,
                                           nullptr, services_.put()),
                   "Could not connect. Error code")) {
            return false;
        }
        if (!services_) {
            global_logger.error(log_tag, "%s. failed to open wmi", "query");
            return false;
        }
        return check(CoSetProxyBlanket(services_.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE,
                                       nullptr, RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE,
                                       nullptr, EOAC_NONE),
                     "Could not set proxy blanket. Error code");
    }

    void enum_class(const std::string& class_name, const std::vector<std::string>& properties,
                    const property_callback& callback) override {
        ComPtr<IEnumWbemClassObject> instances;
        const HRESULT code = services_->ExecQuery(
            make_bstr("WQL").get(), make_bstr("SELECT * FROM " + class_name).get(),
            WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, instances.put());
        if (FAILED(code)) {
            global_logger.error(log_tag,
                                "%s. Query for operating system name failed Error code = 0x%x",
                                "enum_class", static_cast<unsigned>(code));
            return;
        }
        constexpr auto no_timeout = static_cast<LONG>(WBEM_INFINITE);
        for (int index = 0; instances; ++index) {
            ComPtr<IWbemClassObject> object;
            ULONG count = 0;
            if (FAILED(instances->Next(no_timeout, 1, object.put(), &count)) || count == 0 ||
                !read_instance(*object.get(), index, class_name, properties, callback)) {
                return;
            }
        }
    }

private:
    void close_wmi() noexcept {
        services_.reset();
        locator_.reset();
    }

    NorvanUtility::ComScope com_{COINIT_APARTMENTTHREADED};
    ComPtr<IWbemLocator> locator_;
    ComPtr<IWbemServices> services_;
};

}  // namespace

std::unique_ptr<source> open_wmi() {
    auto opened = std::make_unique<connection>();
    if (!opened->open()) return nullptr;
    return opened;
}

}  // namespace wmi
