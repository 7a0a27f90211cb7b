#include "driver/client/client_error.h"

#include <cstdio>
#include <new>

#include "driver/logging/trace.h"

ClientError::ClientError(ClientStatus code) noexcept : code_(code) {
    std::snprintf(message_, sizeof message_, "Client Error: 0x%08X", static_cast<unsigned>(code));
}

ClientStatus StatusOfCaughtException(const char* entry_point) noexcept {
    const auto report = [&](const char* text, ClientStatus status) {
        LUMORA_TRACE_ERROR("%s: %s", entry_point, text);
        return status;
    };
    try {
        throw;
    } catch (const ClientError& error) {
        return report(error.what(), error.Code());
    } catch (const std::bad_alloc& error) {
        return report(error.what(), ClientStatus::kOutOfMemory);
    } catch (const std::exception& error) {
        return report(error.what(), ClientStatus::kFailure);
    } catch (...) {
        return report("unknown exception", ClientStatus::kFailure);
    }
}
