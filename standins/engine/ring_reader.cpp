#include "standins/engine/ring_reader.h"

#include <cstdlib>
#include <cstring>

#include "standins/engine/script.h"

namespace standin::engine {

RingReader::RingReader(const std::string& attach_text) {
    const auto field = [&](const char* key) {
        return attach_text.c_str() + attach_text.find(key) + std::strlen(key);
    };
    const Handle driver(
        OpenProcess(PROCESS_DUP_HANDLE, FALSE, std::strtoul(field("pid="), nullptr, 10)));
    Handle mapping;
    DuplicateHandle(driver.get(),
                    reinterpret_cast<HANDLE>(std::strtoul(field(";handle="), nullptr, 10)),
                    GetCurrentProcess(), mapping.put(), 0, FALSE, DUPLICATE_SAME_ACCESS);
    ring_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 38403));

    const std::string name = field(";name=");
    mutex_.reset(OpenMutexA(SYNCHRONIZE, FALSE, (name + "_mtx").c_str()));
    data_available_.reset(OpenEventA(SYNCHRONIZE, FALSE, (name + "_data_available_event").c_str()));
    terminate_.reset(OpenEventA(SYNCHRONIZE, FALSE, (name + "_terminate_event").c_str()));
    if (!ring_ || !mutex_ || !data_available_ || !terminate_) ExitProcess(1);
}

std::vector<std::uint8_t> RingReader::Read() {
    constexpr std::size_t kHeaderSize = 20;
    auto* words = reinterpret_cast<std::uint32_t*>(ring_);
    std::uint32_t& read_index = words[2];
    std::uint32_t& frame_count = words[3];

    data_available_.Wait();
    WaitForSingleObject(mutex_.get(), INFINITE);
    const std::size_t frame_size = (words[1] & 0xffff) * (words[1] >> 16);
    std::vector<std::uint8_t> result(ring_, ring_ + kHeaderSize);
    for (; frame_count > 0; --frame_count, read_index = (read_index + 1) % words[4]) {
        const std::uint8_t* frame = ring_ + kHeaderSize + read_index * frame_size;
        result.insert(result.end(), frame, frame + frame_size);
    }
    ReleaseMutex(mutex_.get());
    return result;
}

std::uint32_t RingReader::AwaitData(DWORD timeout_ms) const {
    if (data_available_.Wait(0)) return kSetBefore;
    return data_available_.Wait(timeout_ms) ? kSetWhileWaiting : kNotSet;
}

}  // namespace standin::engine
