#include "telemetry/device/client_id_provider.h"

#include <algorithm>
#include <utility>

#include "telemetry/device/device_id_generator.h"

namespace NorvanUtility {

ClientIdProvider::ClientIdProvider(std::shared_ptr<FileUtil> file_util)
    : file_util_(file_util ? std::move(file_util) : std::make_shared<FileUtil>()),
      device_configuration_(std::make_unique<NrvDeviceConfiguration>()) {}

void ClientIdProvider::GetClientId(wchar_t* buffer, int size) {
    if (!buffer || size < 1) return;
    std::string id = DeviceIdGenerator::createClientID();
    if (std::ssize(id) >= size) id.clear();
    *std::ranges::copy(id, buffer).out = L'\0';
}

}  // namespace NorvanUtility
