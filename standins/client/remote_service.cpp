#include "standins/client/remote_service.h"

#include <stdexcept>
#include <utility>

namespace standin {
namespace {

using test::From;
using test::Join;
using test::WordAt;
using test::Words;

constexpr std::uint16_t kReply = 0x8000;
constexpr std::uint16_t kWrite = 0x4000;
constexpr std::uint16_t kCallback = 0x2000;

constexpr std::uint16_t kOnPermission = 1;
constexpr std::uint16_t kOnStatus = 2;
constexpr std::uint16_t kPromptAndInstall = 3;

/// The header and the object reference.
constexpr std::size_t kHeadSize = 21;

/// The function reference that the host gives for a callback property.
Bytes FunctionFor(std::uint16_t member) {
    return Join(Bytes{0}, Words({40U + member}));
}

Bytes PromptAndInstallParams(const std::string& process) {
    constexpr auto Text = RemoteService::Text;
    const Bytes package =
        Join(Words({6}), Text("Plug-in"), Text("Vendor"), Text("https://x.invalid"),
             Words({4, 2, 0, 0, 0}), Text("uuid"), Text(process));
    return Join(Words({2}), package, Text(""));
}

void Require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

}  // namespace

RemoteService::RemoteService(Host& host, std::uint32_t context) : host_(host), context_(context) {
    Require(host.Create(context, Host::kPluginDeployment) == 0, "the service was not created");
}

Bytes RemoteService::Message(Object object, std::uint16_t member_word, ByteView rest) {
    return Join(Words({1, kHeadSize + rest.size(), object.of | std::uint32_t{member_word} << 16}),
                Bytes{0}, Words({object.id, 0}), rest);
}

Bytes RemoteService::Text(const std::string& text) {
    return Join(Words({text.size()}), text);
}

Bytes RemoteService::Request(Object object, std::uint16_t member_word, ByteView params) {
    Require(host_.Send(context_, Message(object, member_word, params)) == 0, "data was refused");
    for (;;) {
        const Bytes message = host_.Receive(context_);
        if (NoteCallback(message)) continue;
        Bytes rest = From(message, kHeadSize);
        Require(message == Message(object, member_word | kReply, rest), "unexpected reply");
        return rest;
    }
}

RemoteService::Object RemoteService::Construct(Class of) {
    const Bytes reply = Request({of, 99}, 0, Words({0}));
    const std::uint32_t id = WordAt(reply, 8);
    Require(reply == Words({0, 1, id, 0}), "nothing was constructed");
    return {of, id};
}

RemoteService::Object RemoteService::ConstructInstaller() {
    const Object installer = Construct(kInstaller);
    for (const std::uint16_t member : {kOnPermission, kOnStatus}) {
        const Bytes reply =
            Request(installer, member | kWrite, Join(Words({1}), FunctionFor(member)));
        Require(WordAt(reply, 0) == 0, "a callback was refused");
    }
    return installer;
}

void RemoteService::PromptAndInstall(Object installer, const std::string& process) {
    const Bytes reply = Request(installer, kPromptAndInstall, PromptAndInstallParams(process));
    Require(reply == Words({0, 0}), "PromptAndInstall failed");
}

Bytes RemoteService::PromptAndInstallRequest(Object installer, const std::string& process) {
    return Message(installer, kPromptAndInstall, PromptAndInstallParams(process));
}

bool RemoteService::NoteCallback(const Bytes& message) {
    const auto member_word = static_cast<std::uint16_t>(WordAt(message, 8) >> 16);
    if ((member_word & kCallback) == 0) return false;

    const Object installer{kInstaller, WordAt(message, 13)};
    const std::uint16_t member = (member_word & kOnStatus) ? kOnStatus : kOnPermission;
    const std::uint32_t value = WordAt(message, message.size() - 4);
    Require(message == Message(installer, member | kWrite | kCallback,
                               Join(FunctionFor(member), Words({1, value}))),
            "malformed callback");
    callbacks_.push_back(std::to_string(installer.id) +
                         (member == kOnStatus ? ": status " : ": permission ") +
                         std::to_string(value));
    return true;
}

std::vector<std::string> RemoteService::TakeCallbacks(std::size_t count) {
    host_.WaitUntil(
        [&] {
            while (const auto message = host_.TryReceive(context_)) {
                Require(NoteCallback(*message), "a reply that nobody asked for");
            }
            return callbacks_.size() >= count;
        },
        "callback");
    return std::exchange(callbacks_, {});
}

}  // namespace standin
