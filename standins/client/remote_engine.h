#pragma once

#include <memory>

#include "driver/win32/handle.h"
#include "standins/client/host.h"
#include "standins/engine/script.h"
#include "standins/libraries/audio_listener.h"

namespace standin {

/// A stand-in engine as the host sees it, through a context of type 0.
class RemoteEngine {
public:
    /// Creates the context. Several engines can start side by side before `AwaitStart`.
    RemoteEngine(Host& host, std::uint32_t context);

    /// Waits for the engine's greeting, and collects the ops that it hears up to its settings.
    RemoteEngine& AwaitStart();

    /// Sends a scripted op, and with `Ask` waits for the payload of the answer.
    void Tell(engine::Op op, ByteView payload = {}) const;
    Bytes Ask(engine::Op op, ByteView payload = {}) const;

    /// Has the engine write a message to the driver.
    void Say(ByteView message) const { Tell(engine::Op::kSay, message); }

    /// The next op that the driver itself wrote to the engine.
    Bytes Heard() const { return Expect(engine::Op::kHeard); }

    /// All such ops up to now.
    std::vector<Bytes> HeardSoFar() const;

    /// A message to the system-audio service, and its answer.
    std::string AskAudioService(const std::string& text) const;

    /// Connects to the audio service and maps the ring; gives the attach text.
    std::string AttachRing() const;

    void ReportScreenRecording() const;

    /// Returns once the process has ended.
    void Kill() const;
    bool AwaitExit() const;

    std::uint32_t context;
    std::uint32_t process_id = 0;
    std::vector<std::string> configuration;  ///< The fields of its configuration text.
    std::vector<Bytes> initial_ops;

private:
    Bytes Expect(engine::Op op) const;

    Host* host_;
    std::shared_ptr<Handle> process_;
};

/// Has the listener library, which the driver must have loaded, play 16-bit stereo frames.
void PlayAudio(ByteView frames);

/// Has it play without a pause until the driver stops listening.
void StartHum();

/// Has a thread of its own announce a second source, and keeps that thread in the driver's
/// callback, inside the source's AddSink. False when nobody listens, or the source was given no
/// sink.
bool HoldAListenerThread();

/// Waits for the driver to stop listening; false if it does not.
bool AwaitListenerRemoval();

/// Lets that thread go, and waits for it to end. Gives the sinks that its source still has.
std::uint32_t LetGoOfTheListenerThread();

/// Has a thread of the listener library deliver a frame to the sink of the first source, and keeps
/// that thread inside the sink's data callback, where the driver reads the frame. False when the
/// source has no sink, or the driver does not read the frame.
bool HoldADelivery();

/// Waits for the driver to begin to take that sink off its source; false if it does not.
bool AwaitSinkRemoval();

/// Lets the delivery go, and waits for its thread to end. Gives the number of its sinks that the
/// driver destroyed before then. From the delivery on, the library must stay loaded, for it follows
/// the sinks to their end.
std::uint32_t LetGoOfTheDelivery();

/// The number of the delivery's sinks that the driver has destroyed.
std::uint32_t DestroyedSinks();

/// Tells the driver that the first source is gone. False when nobody listens.
bool WithdrawTheSource();

/// Has a thread of the listener library take the sinks of the first source when the driver next
/// stops listening, before it takes them off, and call each of them once while the library is
/// unloaded. What it finds is written to `record`, which must outlive the library.
bool CallTheSinksLate(LateSinkCalls& record);

/// The screen-recording notice's window, or null.
HWND FindNotice();

}  // namespace standin
