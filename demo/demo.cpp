// A host and a client play through lumora.dll. Every value that is printed came out of the driver,
// and a step that goes wrong ends the demo with a failure.

#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "driver/logging/format.h"
#include "standins/analytics/analytics_recorder.h"
#include "standins/client/remote_engine.h"
#include "standins/client/remote_service.h"
#include "standins/client/site.h"
#include "standins/dialog/dialog.h"

namespace {

using standin::Bytes;
using standin::Host;
using standin::RemoteEngine;
using standin::RemoteService;
using standin::engine::Op;
using test::Words;

void Chapter(const char* title) {
    std::printf("\n%s\n", title);
}

LUMORA_PRINTF(2, 3) void Say(const char* who, const char* format, ...) {
    std::printf("  %-9s ", who);
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::puts("");
    // Flushed line by line, so that each step shows as it happens even when the output goes to a
    // pipe.
    std::fflush(stdout);
}

void Check(bool condition, const char* expectation) {
    if (!condition) throw std::runtime_error(std::string("expected ") + expectation);
}

/// Takes a message apart from its front.
class Reader {
public:
    // `start` lets a caller begin behind words that it has already looked at, such as the
    // operation's number.
    Reader(Bytes bytes, std::size_t start) : bytes_(std::move(bytes)), position_(start) {}

    std::uint32_t Word() { return test::WordAt(bytes_, std::exchange(position_, position_ + 4)); }

    // The low word comes first, and has its own statement so that the two reads keep their order.
    // The words 0 and 0x3ff80000 give 1.5.
    double Real() {
        const std::uint64_t low = Word();
        return std::bit_cast<double>(std::uint64_t{Word()} << 32 | low);
    }

    /// Without the null character that some texts end with.
    std::string Text() {
        // The position moves by the full length, even when the text is cut at a null character. A
        // length of 3 with the bytes "ab" and a null gives "ab", and the next read starts 7 bytes
        // further on.
        const std::size_t size = Word();
        const Bytes rest = test::From(bytes_, std::exchange(position_, position_ + size));
        const std::string text = std::string(rest.begin(), rest.end()).substr(0, size);
        return text.substr(0, text.find('\0'));
    }

    // Gives the reader back, so that the skip can be chained with the read of the record's first
    // field.
    Reader& SkipFieldCount() {
        Word();
        return *this;
    }

private:
    Bytes bytes_;
    std::size_t position_;
};

void OpenAndGreet(standin::Client& client, Host& host) {
    Chapter("The client loads lumora.dll, and the host greets it");
    Check(client.Open() == 0, "the driver to open");
    Say("driver", "opened channel VURARAD; its mask is 0x%x", client.driver_record[0]);
    const auto types = host.Greet();
    // The context numbers used later, 1 for the engine and 2 for the service, are the host's own
    // choice and not these types.
    Check(types == std::vector<std::uint32_t>{0, 2}, "two context types");
    Say("driver", "offers context types %u (media engine) and %u (plugin deployment)", types[0],
        types[1]);
}

RemoteEngine CallAnEngine(Host& host) {
    Chapter("A call: the host asks for a media engine");
    RemoteEngine engine = RemoteEngine(host, 1).AwaitStart();
    Say("driver", "started MavRtcEngine.exe");
    Say("engine", "is %s and %s; heard %zu initial ops", engine.configuration.at(3).c_str(),
        engine.configuration.at(4).c_str(), engine.initial_ops.size());

    const Bytes offer = test::Pattern(100'000);
    // The whole message is compared, so a lost, repeated or reordered part would end the demo
    // here.
    Check(host.Send(1, offer) == 0 && host.Receive(1) == offer, "the engine's echo");
    Say("host", "sent %zu bytes to the engine, and had the same bytes back", offer.size());
    return engine;
}

void MoveTheWindow(standin::Client& client, const RemoteEngine& engine) {
    Chapter("The user moves the remote desktop and zooms to 150%");
    // The last four numbers are two fractions, 3/2 across and 3/2 down, which is the zoom of 150%.
    client.ChangeWindowLayout(0xc, {120, 80, 1280, 720, 3, 3, 2, 2});
    const auto ops = engine.HeardSoFar();
    // Exactly two operations may have been heard since the last look, the position first and then
    // the scale.
    Check(ops.size() == 2 && ops[0] == Words({0x10, 120, 80, 1280, 720}), "position and scale");
    // Starts behind the operation's word. The horizontal scale is read first; the second `Real` in
    // the check below is then the vertical one.
    Reader scale(ops[1], 4);
    const double horizontal = scale.Real();
    Check(test::WordAt(ops[1], 0) == 0x0f && horizontal == 1.5 && scale.Real() == 1.5,
          "a scale of 1.5");
    Say("engine", "heard position (%u, %u) and scale %.2f", test::WordAt(ops[0], 4),
        test::WordAt(ops[0], 8), horizontal);
}

void ShareAudio(const RemoteEngine& engine) {
    Chapter("The client plays a tone, and the engine reads it from shared memory");
    // The ring has to be there before the tone is played, or the engine would have nothing to read
    // it from.
    engine.AttachRing();
    Bytes tone;
    // 4800 frames are a tenth of a second at 48,000 Hz, or 44 full waves at 440 Hz. They also fit
    // in the ring, which holds 9595 frames of this size, so none is overwritten before the engine
    // reads.
    for (int frame = 0; frame < 4800; ++frame) {
        // The cast keeps the 16-bit pattern of a negative sample: -1 becomes 0xffff.
        const auto sample = static_cast<std::uint16_t>(
            std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * frame / 48'000)));
        // The factor puts the sample in both halves of the word, once for each channel: 0x1234
        // becomes 0x12341234.
        tone = test::Join(tone, Words({sample * 0x10001U}));
    }
    standin::PlayAudio(tone);
    const Bytes ring = engine.Ask(Op::kReadRing);
    // The offsets are those of `ring_header`: the frame count at 12, the sample rate at 0, and the
    // frames from 20 on.
    Check(test::WordAt(ring, 12) == 4800 && test::From(ring, 20) == tone, "the same samples");
    Say("engine", "read %u frames at %u Hz, sample for sample the same", test::WordAt(ring, 12),
        test::WordAt(ring, 0));
}

void RecordTheScreen(Host& host, const RemoteEngine& engine) {
    Chapter("The host starts to record the screen");
    engine.ReportScreenRecording();
    host.WaitUntil([] { return standin::FindNotice(); }, "notice");
    // The clock starts when the notice is first seen, so the time printed below is what an
    // onlooker would measure, rounded to whole seconds.
    const ULONGLONG shown_at = GetTickCount64();
    RECT area{};
    GetWindowRect(standin::FindNotice(), &area);
    // The virtual screen is the rectangle around all monitors, so a notice on the primary one
    // alone would fail on a machine with several.
    Check(area.right - area.left == GetSystemMetrics(SM_CXVIRTUALSCREEN) &&
              area.bottom - area.top == GetSystemMetrics(SM_CYVIRTUALSCREEN),
          "a notice over the whole screen");
    Say("driver", "shows its notice over the whole screen, %ld x %ld", area.right - area.left,
        area.bottom - area.top);
    host.WaitUntil([] { return !standin::FindNotice(); }, "end of the notice");
    Say("driver", "took it away after %.0f seconds",
        static_cast<double>(GetTickCount64() - shown_at) / 1000);
}

void DescribeTheEndpoint(RemoteService& service) {
    Chapter("The host asks about the endpoint, over RPC");
    const auto control = service.Construct(RemoteService::kEngineControl);
    // Sends a request for one member and checks the two words that come before the value. The
    // return type is deduced as `Reader` and not as a reference, so the caller gets a copy that
    // outlives the local `reply`.
    const auto ask = [&](std::uint16_t member, const Bytes& params) {
        Reader reply(service.Request(control, member, params), 0);
        Check(reply.Word() == 0 && reply.Word() == 1, "a value");
        return reply.SkipFieldCount();
    };

    Reader version = ask(1, Words({1, 4, 0, 0, 0, 0}));
    // A braced list is evaluated from left to right, so the reads follow the order of the fields.
    // As arguments of `Say` their order would be unspecified. The same holds for the texts below.
    const std::uint32_t parts[] = {version.Word(), version.Word(), version.Word(), version.Word()};
    Say("driver", "service %u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);

    Reader system = ask(4, Words({1, 5, 0, 0, 0, 0, 0}));
    const std::string os[] = {system.Text(), system.Text(), system.Text(), system.Text(),
                              system.Text()};
    Say("driver", "%s, version %s, %s", os[4].c_str(), os[1].c_str(), os[2].c_str());

    Reader hardware = ask(7, Words({0}));
    // Read ahead of the call to `Say`, because the text comes before the number of processors in
    // the reply.
    const std::string processor = hardware.SkipFieldCount().Text();
    Say("driver", "%u x %s", hardware.Word(), processor.c_str());
    // The loop must take every GPU off the reader, since the memory's record follows directly
    // behind the last.
    for (std::uint32_t gpus = hardware.SkipFieldCount().Word(); gpus > 0; --gpus) {
        const std::string name = hardware.SkipFieldCount().Text();
        Say("driver", "video: %s, driver %s", name.c_str(), hardware.Text().c_str());
    }
    // The size is sent as a floating-point number of bytes; 17,179,869,184 prints as 16.0.
    Say("driver", "%.1f GiB of memory", hardware.SkipFieldCount().Real() / (1 << 30));
}

void InstallAPlugin(RemoteService& service) {
    Chapter("The host asks for a plug-in, and the user agrees in the signed dialog");
    // The recorder, the registry value and the dialog's answer all have to be in place before the
    // request, and stay until this function returns.
    standin::AnalyticsRecorder analytics;
    standin::StagedKey installation(
        HKEY_LOCAL_MACHINE,
        LR"(SOFTWARE\Norvan\ZNP Client\AutoUpdate\PluginInstallStatus\)" LUMORA_PLUGIN_INSTALL_STATUS_ID);
    installation.SetDword(L"ExitCode", 0);
    const standin::ScopedVariable user_agrees(standin::dialog::kChoice, "0");

    service.PromptAndInstall(service.ConstructInstaller(), "ms-diduv.exe");
    const auto callbacks = service.TakeCallbacks(2);
    // The order counts: the user's permission is reported before the result of the installation.
    Check(callbacks == std::vector<std::string>{"2: permission 0", "2: status 0"}, "an install");
    Say("host", "was called back by object %s (granted)", callbacks[0].c_str());
    Say("host", "was called back by object %s (finished)", callbacks[1].c_str());

    // Without a recorded event `at` throws, which ends the demo as a failed check does.
    const standin::AnalyticsCall event = analytics.TakeCalls().at(0);
    std::string line = event.event_name;
    for (const auto& [key, value] : event.properties) line.append(" " + key).append("=" + value);
    Say("analytics", "%s", line.c_str());
}

void Close(standin::Client& client, const RemoteEngine& engine) {
    Chapter("The client closes the driver");
    Check(client.Close() == 0 && !client.HasCallbacks(), "a clean close");
    // The engine is not told to stop by the demo; closing the driver has to be enough.
    Check(engine.AwaitExit(), "the engine to end");
    Say("engine", "ended");
}

}  // namespace

// The locals live inside the `try`, so after a failure the host, the client and the site are
// destroyed, in that order, before the handler prints the message.
int main() try {
    const standin::Site site;
    standin::Client client;
    Host host(client);

    OpenAndGreet(client, host);
    const RemoteEngine engine = CallAnEngine(host);
    // The chapters build on each other: this one counts the operations heard since the engine's
    // start, and the next needs the same engine alive.
    MoveTheWindow(client, engine);
    ShareAudio(engine);
    RecordTheScreen(host, engine);
    RemoteService service(host, 2);
    DescribeTheEndpoint(service);
    InstallAPlugin(service);
    Close(client, engine);
    return 0;
} catch (const std::exception& error) {
    std::printf("\nFAILED: %s\n", error.what());
    return 1;
}
