// Figures through the built DLL. The client polls without a pause, so that they show the driver
// and not a client's polling interval.

#include <stdexcept>
#include <utility>

#include "bench/measure.h"
#include "driver/win32/process.h"
#include "standins/client/remote_engine.h"
#include "standins/client/site.h"

namespace {

using standin::Bytes;
using standin::ByteView;
using standin::Host;
using test::Join;
using test::Words;

// One stream request brings back 40 messages of 65,536 bytes, 2.5 MiB in all. `BarePipe` sizes its
// read buffer by the same constant, so that one read takes a whole message.
constexpr std::uint32_t kStreamMessages = 40;
constexpr std::uint32_t kStreamMessageSize = 64 * 1024;

const Bytes kEcho(256, 0xaa);
// Three words: the operation, the number of messages and the size of each. The driver and the bare
// pipe are sent the same bytes, so both sides of the comparison ask the engine for the same work.
const Bytes kStreamRequest = Words({static_cast<std::uint32_t>(standin::engine::Op::kStream),
                                    kStreamMessages, kStreamMessageSize});

void Require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

/// The same engine program on an overlapped pipe of the same kind, with nothing in between.
class BarePipe {
public:
    // The pipe exists before the engine starts, because the engine learns its name from standard
    // input and connects to it. The name is written with its null character, 22 bytes in all, so
    // it fits the anonymous pipe's buffer and the write returns before anyone reads.
    BarePipe() {
        const std::string name = R"(\\.\pipe\lumora_bench)";
        pipe_.reset(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 2048, 0,
                                     nullptr));
        // Only an inheritable handle can serve the child process as its standard input.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        Handle input;
        Handle configuration;
        DWORD written = 0;
        CreatePipe(input.put(), configuration.put(), &inheritable, 0);
        WriteFile(configuration.get(), name.c_str(), name.size() + 1, &written, nullptr);

        STARTUPINFOW startup = win32::default_startup();
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input.get();
        Require(bool(win32::start_process(win32::sibling_path(L"MavRtcEngine.exe"), startup)),
                "engine");
        io_.hEvent = event_.get();
        // An engine that has already connected gives `ERROR_PIPE_CONNECTED` instead of
        // `ERROR_IO_PENDING`. No operation is under way then, and nothing would set the event, so
        // the wait is for the pending case alone.
        if (!ConnectNamedPipe(pipe_.get(), &io_) && GetLastError() == ERROR_IO_PENDING)
            event_.Wait();
        Read();  // The greeting.
    }

    void Exchange(const Bytes& request, std::uint32_t answers) {
        // One `OVERLAPPED` serves every operation here, so each must finish before the next
        // starts.
        Finish(WriteFile(pipe_.get(), request.data(), request.size(), nullptr, &io_));
        for (std::uint32_t i = 0; i < answers; ++i) Read();
    }

private:
    void Read() { Finish(ReadFile(pipe_.get(), buffer_.data(), buffer_.size(), nullptr, &io_)); }

    // `done` is nonzero when the call completed at once. Otherwise the last argument, `TRUE`,
    // makes `GetOverlappedResult` wait for the end of the operation.
    void Finish(BOOL done) {
        DWORD size = 0;
        Require(done || GetOverlappedResult(pipe_.get(), &io_, &size, TRUE), "bare pipe");
    }

    Handle pipe_;
    // Manual reset, because `GetOverlappedResult` waits on this event too, and an automatic one
    // could lose its signal to an earlier wait. Each new read or write resets it.
    const SimpleEvent event_ = win32::make_event(/*auto_reset=*/false);
    OVERLAPPED io_{};
    Bytes buffer_ = Bytes(kStreamMessageSize);
};

/// Sends one request to an engine, and counts the messages that come back without keeping them.
class Exchange {
public:
    // The request goes behind a word with its length, and is cut into chunks once, outside the
    // timed call. Only the first chunk is kept, so the request has to fit in one; those used here
    // have 256 and 12 bytes.
    Exchange(standin::Client& client, std::uint32_t context, const Bytes& request,
             std::uint32_t answers)
        : client_(client),
          chunk_(Host::Chunks(context, Host::kData, Join(Words({request.size()}), request)).at(0)),
          messages_(answers + 1) {}  // The driver's response counts too.

    void operator()() const {
        std::uint32_t arrived = 0;
        // Counts the chunks whose third byte is zero, which has to be one for each message. An
        // echo ends at 2 and the stream at 41, the driver's response included.
        auto host = std::exchange(client_.on_packet, [&](ByteView chunk) { arrived += !chunk[2]; });
        client_.Deliver(chunk_);
        while (arrived < messages_) client_.Poll();
        // The counting handler refers to the local `arrived`, so it must not stay behind. The host
        // needs its own handler back for its later requests.
        client_.on_packet = std::move(host);
    }

private:
    standin::Client& client_;
    Bytes chunk_;
    std::uint32_t messages_;
};

/// What the figures time, seen once through the host: the echo is the bytes sent, and the stream is
/// so many messages of its size.
void CheckTheExchanges(Host& host, std::uint32_t context) {
    Require(host.Send(context, kEcho) == 0 && host.Receive(context) == kEcho, "an echo");
    Require(host.Send(context, kStreamRequest) == 0, "a stream");
    for (std::uint32_t i = 0; i < kStreamMessages; ++i) {
        Require(host.Receive(context).size() == kStreamMessageSize, "the stream's messages");
    }
    // A message left over here would be counted by a later `Exchange` as one of its own, and end
    // the timing too early.
    Require(host.Unread() == 0, "nothing else");
}

template <class Work>
double MedianTime(const Work& work) {
    // Of 31 sorted samples the median is the sixteenth, so a few slow ones do not move it. Each
    // sample is itself the mean of 100 calls.
    std::vector<double> samples(31);
    for (double& sample : samples) sample = bench::Time(100, work);
    return bench::Median(samples);
}

/// The measured engine comes last, where the wait reaches it last.
void CompareWithACrowd(standin::Client& client, Host& host) {
    std::vector<standin::RemoteEngine> engines;
    // All 31 engines are created before the first is waited for, so that their starts can overlap.
    for (std::uint32_t context = 0; context <= 30; ++context) engines.emplace_back(host, context);
    for (auto& engine : engines) engine.AwaitStart();
    CheckTheExchanges(host, 30);

    const Exchange round_trip(client, 30, kEcho, 1);
    const double crowded = MedianTime(round_trip);
    for (std::uint32_t context = 0; context < 30; ++context) {
        host.Destroy(context);
        engines[context].AwaitExit();
    }
    // The second median is taken here, after the other 30 have exited. Both figures thus come from
    // the same engine in context 30.
    bench::Report("that round trip beside 30 engines", crowded, MedianTime(round_trip), 1.5);
}

/// Once a ring's mutex has kept the listener's thread waiting, its engine costs the others little.
/// The two alternate by rounds, since each round waits for a time-out.
void CompareBesideAStalledRing(Host& host) {
    using standin::engine::Op;
    constexpr int kRounds = 5;
    constexpr int kSamplesPerRound = 7;
    const standin::RemoteEngine engines[] = {standin::RemoteEngine(host, 2).AwaitStart(),
                                             standin::RemoteEngine(host, 3).AwaitStart()};
    // 480 frames of 4 bytes, which is 10 ms at 48,000 frames a second.
    const Bytes ten_milliseconds(1920);
    const auto play = [&] { standin::PlayAudio(ten_milliseconds); };
    const auto sample = [&](std::vector<double>& samples) {
        for (int i = 0; i < kSamplesPerRound; ++i) samples.push_back(bench::Time(100, play));
    };

    std::vector<double> beside;
    std::vector<double> alone;
    engines[0].AttachRing();
    for (int round = 0; round < kRounds; ++round) {
        // The ring is attached anew in each round, because the disconnect below ended the last
        // one. The first engine keeps its ring throughout.
        engines[1].AttachRing();
        engines[1].Ask(Op::kStallRing);
        play();  // The one time-out.
        sample(beside);
        Require(engines[1].AskAudioService("disconnect") == "disconnected", "a disconnect");
        sample(alone);
    }
    // 20 bytes of header and 9595 frames of 4 bytes make 38,400, the whole ring. Twenty chunks of
    // 480 frames are enough to fill it, so this shows that the chunks did reach the first engine
    // while they were timed.
    Require(engines[0].Ask(Op::kReadRing).size() == 20 + 9595 * 4, "a full ring");
    for (const auto& engine : engines) {
        host.Destroy(engine.context);
        engine.AwaitExit();
    }
    bench::Report("an audio chunk beside a stalled ring", bench::Median(beside),
                  bench::Median(alone), 2);
}

}  // namespace

int main() {
    const standin::Site site;
    standin::Client client;
    Host host(client);
    Require(client.Open() == 0, "open");
    host.Greet();

    BarePipe bare;
    // The object is dropped at once, but the engine runs on in context 1 until `Destroy` below.
    standin::RemoteEngine(host, 1).AwaitStart();
    CheckTheExchanges(host, 1);
    bench::Compare("256 bytes to an engine and back", 2.5, 100, Exchange(client, 1, kEcho, 1),
                   [&] { bare.Exchange(kEcho, 1); });
    bench::Compare("40 x 64 KiB from an engine", 2, 1,
                   Exchange(client, 1, kStreamRequest, kStreamMessages),
                   [&] { bare.Exchange(kStreamRequest, kStreamMessages); });
    host.Destroy(1);
    CompareBesideAStalledRing(host);
    CompareWithACrowd(client, host);

    // `CompareWithACrowd` leaves context 30 in place, so the polls timed below find an engine but
    // no message. The floor is one uncontended pass through a critical section.
    Require(client.Poll() == 21, "an idle driver");
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    bench::Compare(
        "an idle DriverPoll", 10, 50'000, [&] { client.Poll(); },
        [&] {
            EnterCriticalSection(&section);
            LeaveCriticalSection(&section);
        });
    DeleteCriticalSection(&section);
}
