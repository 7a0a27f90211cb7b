#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "driver/audio/named_mutex.h"

namespace ipc {

enum class access_mode : std::uint32_t { read_only = 1, read_write = 2 };

/// `Size` aligned bytes of a file mapping.
template <std::size_t Size, std::size_t Alignment>
class SharedMemory {
public:
    static constexpr std::size_t usable_size = Size;
    static constexpr std::size_t mapping_size = Size + Alignment - 1;

    SharedMemory(Handle mapping, access_mode access)
        : access_(access),
          mapping_(std::move(mapping)),
          view_(checked(view(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 0)),
                        "MapViewOfFile failed")) {}

    HANDLE mapping() const noexcept { return mapping_.get(); }

protected:
    std::uint8_t* start() const noexcept {
        const std::size_t excess = reinterpret_cast<std::uintptr_t>(view_.get()) % Alignment;
        return static_cast<std::uint8_t*>(view_.get()) + (Alignment - excess) % Alignment;
    }

    void write(std::size_t offset, const void* data, std::size_t size) {
        if (access_ != access_mode::read_write) {
            throw std::runtime_error("SharedMemory::write() called on a read-only object");
        }
        if (!data) throw std::runtime_error("SharedMemory::write() buffer is null or empty");
        if (offset > Size || size > Size - offset) {
            throw std::runtime_error("SharedMemory::write() try to write beyond shared memory");
        }
        std::memcpy(start() + offset, data, size);
    }

private:
    struct unmapper {
        void operator()(void* address) const noexcept { UnmapViewOfFile(address); }
    };
    using view = win32::unique_resource<void*, unmapper>;

    access_mode access_;
    Handle mapping_;
    view view_;
};

}  // namespace ipc
