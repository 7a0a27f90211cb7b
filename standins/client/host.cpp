/*
 * Plays the far end of the channel: it cuts outgoing messages into chunks for the client to
 * deliver, and joins the chunks that come back through `on_packet` into whole messages. Finished
 * bodies wait in `bodies_` under their context and command until a call takes them, so answers for
 * different contexts may arrive in any order. The waiting calls turn `Pump` over until the body
 * they want is there. `Pump` is also where a malformed chunk surfaces as an exception.
 */
#include "standins/client/host.h"

#include <algorithm>
#include <stdexcept>

namespace standin {
namespace {

using test::Join;
using test::WordAt;
using test::Words;

constexpr std::size_t kChunkSize = 4096;
constexpr std::size_t kChunkHeaderSize = 4;
constexpr std::size_t kMessageHeaderSize = 8;
// Shares a chunk's leading word with the length, which is at most 4096 and so never reaches this
// bit.
constexpr std::uint32_t kMoreFollow = 0x10000;

Bytes DataOf(const Bytes& body) {
    if (WordAt(body, 0) != body.size() - 4) throw std::runtime_error("wrong data length");
    return test::From(body, 4);
}

}  // namespace

void DispatchWindowMessages() {
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
}

Host::Host(Client& client) : client_(client) {
    client_.on_packet = [this](ByteView chunk) { OnPacket(chunk); };
}

// The length in each chunk counts its own four bytes. A body of 5000 bytes makes a message of
// 5008: the first chunk carries 4092 of them under the word 0x11000, the second the other 916
// under 920.
std::vector<Bytes> Host::Chunks(std::uint32_t context, std::uint8_t command, ByteView body,
                                std::uint16_t record_count) {
    const Bytes message = Join(Words({context, command | std::uint32_t{record_count} << 16}), body);
    std::vector<Bytes> chunks;
    for (ByteView rest = message; !rest.empty();) {
        const ByteView payload = rest.first(std::min(rest.size(), kChunkSize - kChunkHeaderSize));
        rest = rest.subspan(payload.size());
        const std::uint32_t length = payload.size() + kChunkHeaderSize;
        chunks.push_back(Join(Words({length | (rest.empty() ? 0 : kMoreFollow)}), payload));
    }
    return chunks;
}

// The driver is the caller, so a violation is kept for `Pump` to throw.
void Host::OnPacket(ByteView chunk) {
    // A last chunk's word is its bare size, so the flag alone makes the two differ. Every chunk
    // before the last must be full.
    const bool last = WordAt(chunk, 0) == chunk.size();
    if (!last && (WordAt(chunk, 0) != (kChunkSize | kMoreFollow) || chunk.size() != kChunkSize)) {
        violation_ = "malformed chunk";
    }
    partial_.insert(partial_.end(), chunk.begin() + kChunkHeaderSize, chunk.end());
    if (!last) return;
    // The key is the context and the command byte; the record count in the header is dropped.
    // Equal keys keep their order of arrival, which `Take` relies on to give the oldest first.
    bodies_.emplace(std::pair(WordAt(partial_, 0), partial_[4]),
                    test::From(partial_, kMessageHeaderSize));
    partial_.clear();
}

void Host::Pump() {
    DispatchWindowMessages();
    client_.Poll();
    if (!violation_.empty()) throw std::runtime_error(violation_);
}

// Pumps once before the first test, so what the driver already holds counts even if the caller
// never polled.
void Host::WaitUntil(const std::function<bool()>& done, const char* what) {
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    for (Pump(); !done(); Pump()) {
        if (GetTickCount64() > deadline) throw std::runtime_error(std::string("no ") + what);
        Sleep(1);
    }
}

std::optional<Bytes> Host::Take(std::uint32_t context, std::uint8_t command) {
    const auto [oldest, end] = bodies_.equal_range({context, command});
    if (oldest == end) return std::nullopt;
    return std::move(bodies_.extract(oldest).mapped());
}

Bytes Host::Await(std::uint32_t context, std::uint8_t command) {
    const std::string what =
        "command " + std::to_string(command) + " for context " + std::to_string(context);
    WaitUntil([&] { return bodies_.contains({context, command}); }, what.c_str());
    return *Take(context, command);
}

// Takes the oldest response under this context and command, so one left untaken from an earlier
// delivery would pass for the answer.
std::uint32_t Host::Request(std::uint32_t context, Command command, ByteView body,
                            std::uint16_t record_count) {
    for (const Bytes& chunk : Chunks(context, command, body, record_count)) client_.Deliver(chunk);
    return WordAt(Await(context, command | kResponse), 0);
}

std::vector<std::uint32_t> Host::Greet() {
    client_.Deliver(Chunks(0, kHello, {}).front());
    const Bytes records = test::From(Await(0, kHello | kResponse), 4);
    std::vector<std::uint32_t> types;
    // Records are 12 bytes with the type in their last word: 24 bytes give the types at 8 and 20.
    // The confirm returns the records unchanged.
    for (std::size_t at = 8; at < records.size(); at += 12) types.push_back(WordAt(records, at));
    if (Request(0, kConfirm, records, static_cast<std::uint16_t>(types.size())) != 0) {
        throw std::runtime_error("the driver refused the confirm");
    }
    return types;
}

std::uint32_t Host::Create(std::uint32_t context, ContextType type) {
    return Request(context, kCreate, Bytes{static_cast<std::uint8_t>(type), 0});
}

std::uint32_t Host::Send(std::uint32_t context, ByteView data) {
    return Request(context, kData, Join(Words({data.size()}), data));
}

Bytes Host::Receive(std::uint32_t context) {
    return DataOf(Await(context, kData));
}

// Does not pump, unlike `TryResponse`: it sees only what has already arrived.
std::optional<Bytes> Host::TryReceive(std::uint32_t context) {
    const auto body = Take(context, kData);
    return body ? std::optional(DataOf(*body)) : std::nullopt;
}

std::uint32_t Host::AwaitStatus(std::uint32_t context) {
    return WordAt(Await(context, kStatus), 0);
}

std::size_t Host::Unread() {
    Pump();
    return bodies_.size();
}

std::optional<std::uint32_t> Host::TryResponse(std::uint32_t context, Command command) {
    Pump();
    const auto body = Take(context, command | kResponse);
    return body ? std::optional(WordAt(*body, 0)) : std::nullopt;
}

}  // namespace standin
