/*
 * Times two parts of the RPC layer in this process, without a driver or a pipe. The first
 * comparison sets the general codec beside one written by hand for a single record, after checking
 * that both give the same bytes. The second reads a property from a service with many objects and
 * from one with few, which shows how the cost of a request grows with the population. A failed
 * requirement ends the program at once, while a missed ratio is only printed.
 */
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>

#include "bench/measure.h"
#include "plugin_deployment/api.h"
#include "plugin_deployment/records.h"
#include "rpc/messages/message_head.h"
#include "rpc/messages/parameter_list.h"

namespace {

namespace pd = plugin_deployment;
using Bytes = std::vector<std::uint8_t>;

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "rpc_bench: %s\n", what);
    std::exit(1);
}

/// The floor: `hardware_info` as one would encode it by hand, into a buffer of the exact size.
Bytes EncodeByHand(const pd::hardware_info& info) {
    // The fixed part is 36 bytes: four words for the processor's part, two ahead of the list and
    // one before the 8 bytes of memory size. Each GPU adds a field count and two lengths, 12
    // bytes, besides its texts. With a model of 10 characters and one GPU with texts of 8 and 4,
    // that makes 36 + 10 + 12 + 8 + 4 = 70.
    std::size_t size = 36 + info.cpu_info.cpumodel.size();
    for (const auto& gpu : info.gpu_info.gpus) size += 12 + gpu.name.size() + gpu.driver.size();
    Bytes bytes(size);
    std::uint8_t* at = bytes.data();
    // Nothing checks the end of the buffer here, so the size above must change together with what
    // is written below.
    const auto put = [&](const void* data, std::size_t count) {
        std::memcpy(at, data, count);
        at += count;
    };
    // Copies the low four bytes of a `size_t`, which relies on a little-endian machine and on
    // values below 2^32.
    const auto word = [&](std::size_t value) { put(&value, 4); };
    const auto text = [&](const std::string& value) {
        word(value.size());
        put(value.data(), value.size());
    };
    // The literal words are the field counts that precede each record: 3 for the whole, 2 for the
    // processor, 1 for the list of GPUs, 2 for each GPU and 1 for the memory.
    word(3), word(2), text(info.cpu_info.cpumodel), word(info.cpu_info.numberofprocessors);
    word(1), word(info.gpu_info.gpus.size());
    for (const auto& gpu : info.gpu_info.gpus) word(2), text(gpu.name), text(gpu.driver);
    word(1), put(&info.memory_info.totalmemory, 8);
    return bytes;
}

// Takes each value off the front of `bytes`, and stops with false at the first that does not fit.
// `info` may then be partly filled.
bool DecodeByHand(std::span<const std::uint8_t> bytes, pd::hardware_info& info) {
    const auto get = [&](auto& value) {
        if (bytes.size() < sizeof value) return false;
        std::memcpy(&value, bytes.data(), sizeof value);
        bytes = bytes.subspan(sizeof value);
        return true;
    };
    std::uint32_t count = 0;
    const auto text = [&](std::string& value) {
        if (!get(count) || count > bytes.size()) return false;
        value.assign(reinterpret_cast<const char*>(bytes.data()), count);
        bytes = bytes.subspan(count);
        return true;
    };
    std::uint32_t fields = 0;
    const auto record = [&] { return get(fields); };
    if (!record()) return false;
    if (!record() || !text(info.cpu_info.cpumodel) || !get(info.cpu_info.numberofprocessors)) {
        return false;
    }
    // A GPU takes at least 12 bytes, so the count is held against what is left before anything is
    // allocated: 30 bytes allow 2 at most.
    if (!record() || !get(count) || count > bytes.size() / 12) return false;
    info.gpu_info.gpus.resize(count);
    // The loop goes by the vector and not by `count`, which `text` overwrites with each length.
    for (auto& gpu : info.gpu_info.gpus) {
        if (!record() || !text(gpu.name) || !text(gpu.driver)) return false;
    }
    return record() && get(info.memory_info.totalmemory);
}

void CompareCodecs() {
    const auto hardware = pd::hardware_info::make_default();
    const auto encode = [&] {
        rpc::packet packet;
        rpc::write_value({packet, rpc::initial_mode_word}, hardware);
        return packet;
    };
    // The ratio means something only while both sides produce the same bytes behind the packet's
    // header.
    Require(std::ranges::equal(encode().bytes().subspan(rpc::packet::header_size),
                               EncodeByHand(hardware)),
            "the two encoders differ");

    bench::Compare(
        "hardware_info written and read back", 2, 20'000,
        [&] {
            rpc::packet packet = encode();
            bench::Use(packet);
            pd::hardware_info copy;
            Require(rpc::read_value({packet, rpc::initial_mode_word}, copy), "unreadable");
            bench::Use(copy);
        },
        [&] {
            const Bytes bytes = EncodeByHand(hardware);
            bench::Use(bytes);
            pd::hardware_info copy;
            Require(DecodeByHand(bytes, copy), "unreadable by hand");
            bench::Use(copy);
        });
}

/// A service with some engine controls, ten of which, evenly spread, are read in turn.
class Population {
public:
    explicit Population(std::uint64_t size) {
        for (std::uint64_t i = 0; i < size; ++i) Deliver(Request(0, i));
        // Spreads the ten reads over the ids: 1, 2, up to 10 for a population of 10, and 1,
        // 10,001, up to 90,001 for one of 100,000.
        for (std::size_t i = 0; i < reads_.size(); ++i) {
            reads_[i] = Request(1, 1 + i * size / reads_.size(), pd::version_record{});
        }
    }
    ~Population() { pd::close_endpoint(handle_); }

    void ReadVersion() { Deliver(reads_[next_++ % reads_.size()]); }

private:
    template <class... Parameters>
    static rpc::packet Request(std::size_t member, std::uint64_t oid,
                               const Parameters&... parameters) {
        rpc::packet packet;
        packet.set_header_block({0, rpc::member_ids::from_pair(0, member)});
        const rpc::archive out{packet, rpc::initial_mode_word};
        rpc::write_value(out, rpc::generic_objref{false, oid, {}});
        rpc::write_parameter_list(out, parameters...);
        return packet;
    }

    void Deliver(const rpc::packet& request) {
        // Cleared first, so that an earlier success cannot stand in for a missing reply. The reply
        // has to arrive before `deliver_endpoint_data` returns.
        succeeded_ = false;
        Require(pd::deliver_endpoint_data(handle_, request.bytes()) && succeeded_, "not served");
    }

    static constexpr std::size_t kStatusOffset = 21;

    bool succeeded_ = false;
    // The callback holds `this`, so a `Population` has to stay where it was built until its
    // destructor closes the endpoint.
    pd::endpoint_handle handle_ = pd::create_endpoint(
        [this](std::span<const std::uint8_t> reply) { succeeded_ = reply[kStatusOffset] == 0; },
        nullptr);
    std::array<rpc::packet, 10> reads_;
    std::size_t next_ = 0;
};

void ComparePopulations() {
    Population many(100'000);
    Population few(10);
    bench::Compare(
        "property read with 100,000 live objects", 2, 20'000, [&] { many.ReadVersion(); },
        [&] { few.ReadVersion(); });
}

}  // namespace

int main() {
    CompareCodecs();
    ComparePopulations();
}
