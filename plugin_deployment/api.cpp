#include "plugin_deployment/api.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "driver/logging/contain.h"
#include "plugin_deployment/endpoint.h"
#include "plugin_deployment/log.h"
#include "rpc/base/registry.h"

#ifdef _WIN32
#include "driver/win32/critical_section.h"
#endif

namespace plugin_deployment {
namespace {

#ifdef _WIN32
using api_mutex = nrvb::CriticalSection;  // MinGW's own allocates, and so can fail to lock.
#else
using api_mutex = std::recursive_mutex;
#endif

// Outlives the module's ordinary globals, which may close an endpoint.
[[gnu::init_priority(1001)]] api_mutex api_lock;

/// A call shares the endpoint while it runs, so one that is closed from its own callback ends only
/// when the outermost call returns.
auto& open_endpoints() {
    return ::rpc::process_wide<std::map<endpoint_handle, std::shared_ptr<endpoint>>>();
}

std::shared_ptr<endpoint> find_endpoint(endpoint_handle handle) {
    const auto found = open_endpoints().find(handle);
    return found == open_endpoints().end() ? nullptr : found->second;
}

template <class Value>
void notify_installer(endpoint_handle handle, std::uint64_t installer_id,
                      void (installer::*notify)(const Value&), Value value) noexcept {
    const auto open = find_endpoint(handle);
    if (const auto stub = open ? open->find_installer(installer_id) : nullptr) {
        Contain([&] { ((*stub).*notify)(value); });
    }
}

std::uint64_t next_installer_id() {
    static std::uint64_t next = 0;
    return next++;
}

}  // namespace

endpoint_handle create_endpoint(send_callback send, install_callback install) {
    const std::scoped_lock lock(api_lock);
    const std::shared_ptr<endpoint> created =
        endpoint::create(true, std::move(send), std::move(install), next_installer_id);
    open_endpoints().emplace(created.get(), created);
    return created.get();
}

void close_endpoint(endpoint_handle handle) noexcept {
    const std::scoped_lock lock(api_lock);
    Contain([&] {
        logger::global_logger.info(log_tag, "%s: hndl=%p", "close_endpoint",
                                   static_cast<void*>(handle));
    });
    if (const auto closed = open_endpoints().extract(handle)) closed.mapped()->disconnect();
}

void disconnect_endpoint(endpoint_handle handle) noexcept {
    const std::scoped_lock lock(api_lock);
    Contain([&] {
        logger::global_logger.info(log_tag, "%s: hndl=%p", "disconnect_endpoint",
                                   static_cast<void*>(handle));
    });
    if (const auto open = find_endpoint(handle)) open->disconnect();
}

bool deliver_endpoint_data(endpoint_handle handle, std::span<const std::uint8_t> message) noexcept {
    const std::scoped_lock lock(api_lock);
    const auto open = find_endpoint(handle);
    return open && Contain([&] { open->deliver(message); });
}

void update_permission(endpoint_handle handle, std::uint64_t installer_id,
                       install_permission value) noexcept {
    const std::scoped_lock lock(api_lock);
    Contain([&] {
        logger::global_logger.info(log_tag, "%s: id=%llu, install_permission=%d",
                                   "update_permission", as_printed(installer_id),
                                   static_cast<int>(value));
    });
    notify_installer(handle, installer_id, &installer::notify_permission, value);
}

void update_status(endpoint_handle handle, std::uint64_t installer_id,
                   install_status value) noexcept {
    const std::scoped_lock lock(api_lock);
    Contain([&] {
        logger::global_logger.info(log_tag, "%s: id=%llu, install_status=%d", "update_status",
                                   as_printed(installer_id), static_cast<int>(value));
    });
    notify_installer(handle, installer_id, &installer::notify_status, value);
}

}  // namespace plugin_deployment
