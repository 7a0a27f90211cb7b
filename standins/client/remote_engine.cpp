/*
 * Drives one engine through a `Host` context, and reaches the audio listener DLL in this process
 * through its exports. Each message to or from the engine is channel data that starts with an op
 * word, and replies are read strictly in order, so an unexpected one throws. `AwaitStart` must
 * come before `Kill` or `AwaitExit`, since it opens the process handle that both use.
 */
#include "standins/client/remote_engine.h"

#include <sstream>
#include <stdexcept>

namespace standin {
namespace {

using engine::Op;
using test::From;
using test::Join;
using test::WordAt;
using test::Words;

constexpr std::uint32_t kAuxiliaryData = 0x14;
constexpr std::uint32_t kClientSettings = 3;
constexpr std::uint32_t kSystemAudio = 4;
constexpr std::uint32_t kNotification = 6;

// Only finds a DLL that is already loaded, and looks the export up anew on each call, so no
// pointer outlives an unload. Nothing checks `Function` against the export: a signature changed
// there must be changed here too.
template <class Function>
Function ListenerExport(const char* name) {
    const FARPROC address = GetProcAddress(GetModuleHandleA("NrvAudioListener.dll"), name);
    if (!address) throw std::runtime_error("the audio listener is not loaded");
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace

RemoteEngine::RemoteEngine(Host& host, std::uint32_t context_id)
    : context(context_id), host_(&host) {
    if (host.Create(context, Host::kEngine) != 0) throw std::runtime_error("no engine was started");
}

RemoteEngine& RemoteEngine::AwaitStart() {
    const Bytes greeting = Expect(Op::kStarted);
    process_id = WordAt(greeting, 0);
    // `Kill` needs the right to terminate, and `AwaitExit` the right to synchronize.
    process_ =
        std::make_shared<Handle>(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
    std::istringstream text(std::string(greeting.begin() + 4, greeting.end()));
    // Splits at semicolons: "a;;b" gives three fields, the middle one empty, while a semicolon at
    // the very end adds none.
    for (std::string field; std::getline(text, field, ';');) configuration.push_back(field);

    // Collects ops up to and including the first client-settings data. The op word is tested
    // first, so the class at offset 8 is read only from auxiliary data.
    do {
        initial_ops.push_back(Heard());
    } while (WordAt(initial_ops.back(), 0) != kAuxiliaryData ||
             WordAt(initial_ops.back(), 8) != kClientSettings);
    return *this;
}

void RemoteEngine::Tell(Op op, ByteView payload) const {
    if (host_->Send(context, Join(Words({static_cast<std::uint32_t>(op)}), payload)) != 0) {
        throw std::runtime_error("the driver refused data for an engine");
    }
}

Bytes RemoteEngine::Ask(Op op, ByteView payload) const {
    Tell(op, payload);
    return Expect(op);
}

// The message is taken before its op is checked, so one that does not match is gone once this
// throws.
Bytes RemoteEngine::Expect(Op op) const {
    const Bytes message = host_->Receive(context);
    if (WordAt(message, 0) != static_cast<std::uint32_t>(op)) {
        throw std::runtime_error("unexpected op " + std::to_string(WordAt(message, 0)));
    }
    return From(message, 4);
}

// After the first echo the driver has handled all that the engine said before, and after the
// second the engine has reported the driver's answers.
std::vector<Bytes> RemoteEngine::HeardSoFar() const {
    // Sent as it stands, not through `Tell`, and expected back byte for byte. If A, the marker, B
    // and the marker arrive, the result is A and B.
    const Bytes marker = test::Hex("'mark'");
    std::vector<Bytes> heard;
    for (int echo = 0; echo < 2; ++echo) {
        host_->Send(context, marker);
        for (Bytes message; (message = host_->Receive(context)) != marker;) {
            if (WordAt(message, 0) != static_cast<std::uint32_t>(Op::kHeard)) {
                throw std::runtime_error("unexpected op " + std::to_string(WordAt(message, 0)));
            }
            heard.push_back(From(message, 4));
        }
    }
    return heard;
}

// Auxiliary data is three words, the op, the data's length and its class, and then the data:
// "connect" goes out behind 0x14, 7 and 4.
std::string RemoteEngine::AskAudioService(const std::string& text) const {
    Say(Join(Words({kAuxiliaryData, text.size(), kSystemAudio}), text));
    const Bytes answer = Heard();
    const Bytes data = From(answer, 12);
    // Rebuilding the whole answer from its data checks the op, the length and the class in one
    // comparison.
    if (answer != Join(Words({kAuxiliaryData, data.size(), kSystemAudio}), data)) {
        throw std::runtime_error("not system-audio data");
    }
    return {data.begin(), data.end()};
}

// The text that the audio service answers with goes to the engine unchanged. `Ask` returns only
// once the engine has replied with the same op.
std::string RemoteEngine::AttachRing() const {
    std::string attach_text = AskAudioService("connect");
    Ask(Op::kAttachRing, Join(attach_text));
    return attach_text;
}

void RemoteEngine::ReportScreenRecording() const {
    Say(Words({kAuxiliaryData, 4, kNotification, 0}));
}

// `TerminateProcess` only starts the end of the process, so the wait is what makes it certain on
// return. A process that has already exited cannot be terminated again, and this throws.
void RemoteEngine::Kill() const {
    if (!TerminateProcess(process_->get(), 1) || !AwaitExit()) {
        throw std::runtime_error("cannot kill the engine");
    }
}

// Gives false after a minute. Unlike the waits in `Host`, it neither polls the driver nor
// dispatches messages meanwhile.
bool RemoteEngine::AwaitExit() const {
    return WaitForSingleObject(process_->get(), 60'000) == WAIT_OBJECT_0;
}

void PlayAudio(ByteView frames) {
    ListenerExport<void (*)(const std::uint8_t*, std::uint32_t)>("StandinPlay")(frames.data(),
                                                                                frames.size());
}

void StartHum() {
    ListenerExport<void (*)()>("StandinHum")();
}

bool HoldAListenerThread() {
    return ListenerExport<bool (*)()>("StandinHold")();
}

bool AwaitListenerRemoval() {
    return ListenerExport<bool (*)()>("StandinAwaitRemoval")();
}

std::uint32_t LetGoOfTheListenerThread() {
    return ListenerExport<std::uint32_t (*)()>("StandinLetGo")();
}

bool HoldADelivery() {
    return ListenerExport<bool (*)()>("StandinHoldDelivery")();
}

bool AwaitSinkRemoval() {
    return ListenerExport<bool (*)()>("StandinAwaitSinkRemoval")();
}

std::uint32_t LetGoOfTheDelivery() {
    return ListenerExport<std::uint32_t (*)()>("StandinLetGoOfDelivery")();
}

std::uint32_t DestroyedSinks() {
    return ListenerExport<std::uint32_t (*)()>("StandinDestroyedSinks")();
}

bool WithdrawTheSource() {
    return ListenerExport<bool (*)()>("StandinWithdrawSource")();
}

// The listener gets the address of the caller's record, so both modules must agree on its layout.
bool CallTheSinksLate(LateSinkCalls& record) {
    return ListenerExport<bool (*)(LateSinkCalls*)>("StandinCallLate")(&record);
}

// Looks at the first top-level window of the class, whatever its title. A hidden one gives null,
// just as none does.
HWND FindNotice() {
    HWND window = FindWindowA("pelorin_Notification", nullptr);
    return IsWindowVisible(window) ? window : nullptr;
}

}  // namespace standin
