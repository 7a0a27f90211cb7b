#pragma once

#include <memory>

#include "telemetry/device/device_configuration.h"
#include "telemetry/utility/file_util.h"
#include "telemetry/utility/reg_util.h"

namespace NorvanUtility {

class ClientIdProvider : public RegUtil {
public:
    /// Makes a file utility of its own when it is given none.
    explicit ClientIdProvider(std::shared_ptr<FileUtil> file_util = nullptr);

    /// Writes the client identifier and its terminator, 37 characters. A buffer of fewer than that
    /// takes the empty text.
    void GetClientId(wchar_t* buffer, int size);

private:
    std::shared_ptr<FileUtil> file_util_;
    std::unique_ptr<INrvDeviceConfiguration> device_configuration_;
};

}  // namespace NorvanUtility
