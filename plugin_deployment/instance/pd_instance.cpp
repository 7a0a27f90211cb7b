#include "plugin_deployment/instance/pd_instance.h"

#include <array>
#include <utility>

#include "driver/logging/contain.h"

namespace {

using WindowClass = win32::window_class<PdInstance::message_window>;

// The worker's wait set: its two events, then the dialogs.
constexpr DWORD kStopIndex = 0;
constexpr DWORD kChangedIndex = 1;
constexpr DWORD kFirstDialogIndex = 2;

WindowClass RegisterWindowClass() {
    WNDCLASSEXA description{};
    description.cbSize = sizeof description;
    description.style = CS_VREDRAW | CS_HREDRAW;
    description.lpfnWndProc = win32::window_procedure;
    description.hCursor = LoadCursor(nullptr, IDC_ARROW);
    description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    description.lpszClassName = "pd_message_window";
    return WindowClass::register_class(description, [](long) {});
}

}  // namespace

std::unique_ptr<PdInstance> PdInstance::Create(IWebrtcInstanceManager& manager,
                                               std::uint16_t context_id) {
    LUMORA_TRACE("context %u", context_id);
    return std::make_unique<PdInstance>(manager, context_id);
}

PdInstance::PdInstance(IWebrtcInstanceManager& manager, std::uint16_t context_id)
    : context_id_(context_id),
      endpoint_(plugin_deployment::create_endpoint(
          [&manager, context_id](std::span<const std::uint8_t> message) {
              manager.SendGvcpDataC2H(context_id, message);
          },
          std::bind_front(&PdInstance::OnPdInstall, this))),
      window_class_(WindowClass::instance(RegisterWindowClass)),
      window_(window_class_->new_instance(nullptr, "pd_messages", SW_HIDE)) {
    // Held while the worker starts, so that a worker that fails at once is heard last.
    const std::scoped_lock lock(mutex_);
    reporting_ = window_ && worker_.Start();
    if (!reporting_) LUMORA_TRACE_ERROR("no dialog will be reported");
}

// The window goes before the endpoint, which a task on the window's thread may still be using.
PdInstance::~PdInstance() {
    LUMORA_TRACE("context %u", context_id_);
    stop_.Set();
    worker_.Stop(/*wait=*/true);
    window_.destroy();
}

// The endpoint stays open, since those that still hold the instance use its handle.
void PdInstance::Stop(const std::shared_ptr<PipeConnectionSet>&) {
    LUMORA_TRACE("context %u", context_id_);
    plugin_deployment::disconnect_endpoint(endpoint_.get());
}

void PdInstance::WLAYMonitorLayoutUpdate(const WLAYMonitorLayout&) {
    LUMORA_TRACE("context %u", context_id_);
}

void PdInstance::VdSeamlessWindowLifecycleUpdate(bool created) {
    LUMORA_TRACE("context %u: %s", context_id_, created ? "created" : "destroyed");
}

void PdInstance::VdSeamlessWindowPositionUpdate() {
    LUMORA_TRACE("context %u", context_id_);
}

// The service's own lock serialises the deliveries, and with them the installs.
bool PdInstance::SendData(std::span<const std::uint8_t> data) {
    return plugin_deployment::deliver_endpoint_data(endpoint_.get(), data);
}

bool PdInstance::CanFollowDialog() {
    const std::scoped_lock lock(mutex_);
    return reporting_ && kFirstDialogIndex + pending_installs_.size() < MAXIMUM_WAIT_OBJECTS;
}

void PdInstance::AddProcessHandle(PendingInstall install) {
    LUMORA_TRACE("context %u, installer %llu: %p", context_id_, install.installer_id,
                 install.dialog.get());
    const std::scoped_lock lock(mutex_);
    pending_installs_.push_back(std::make_shared<PendingInstall>(std::move(install)));
    win32::set_event(changed_);
}

void PdInstance::monitor_processes() {
    for (;;) {
        std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles{stop_.get(), changed_.get()};
        DWORD count = kFirstDialogIndex;
        {
            const std::scoped_lock lock(mutex_);
            for (const auto& install : pending_installs_)
                handles.at(count++) = install->dialog.get();
        }
        const DWORD index = WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE);
        if (index == kStopIndex) return;
        if (index >= count) {
            LUMORA_TRACE_ERROR("cannot wait for the dialogs: %lu", GetLastError());
            const std::scoped_lock lock(mutex_);
            reporting_ = false;
            return;
        }
        if (index != kChangedIndex) Contain([&] { HandleProcess(index - kFirstDialogIndex); });
    }
}

void PdInstance::HandleProcess(std::size_t index) {
    std::unique_lock lock(mutex_);
    LUMORA_TRACE("dialog %zu of %zu", index, pending_installs_.size());
    const auto install = std::move(pending_installs_[index]);
    pending_installs_.erase(pending_installs_.begin() + index);
    lock.unlock();
    window_.post_task([this, install] { CompleteInstall(*install); });
}
