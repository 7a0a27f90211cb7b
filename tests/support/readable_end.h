#pragma once

#include <windows.h>

#include <cstddef>
#include <stdexcept>

namespace test {

/// A block of memory right before a page that cannot be touched, so that whoever reads or writes
/// past its end faults at once.
class ReadableEnd {
public:
    explicit ReadableEnd(std::size_t size) {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        const std::size_t page = system.dwPageSize;
        pages_ = static_cast<std::byte*>(
            VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD protection = 0;
        if (!pages_ || size > page ||
            !VirtualProtect(pages_ + page, page, PAGE_NOACCESS, &protection)) {
            if (pages_) VirtualFree(pages_, 0, MEM_RELEASE);
            throw std::runtime_error("no memory before an untouchable page");
        }
        data_ = pages_ + page - size;
    }
    ~ReadableEnd() {
        if (pages_) VirtualFree(pages_, 0, MEM_RELEASE);
    }
    ReadableEnd(const ReadableEnd&) = delete;
    ReadableEnd& operator=(const ReadableEnd&) = delete;

    std::byte* data() const { return data_; }

private:
    std::byte* pages_ = nullptr;
    std::byte* data_ = nullptr;
};

}  // namespace test
