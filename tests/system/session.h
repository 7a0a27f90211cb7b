#pragma once

#include <stdexcept>

#include <gmock/gmock.h>

#include "standins/client/remote_engine.h"
#include "standins/client/site.h"

/// An installation, and a client that has loaded the DLL but not opened it yet.
class Session : public testing::Test {
protected:
    using Bytes = test::Bytes;
    using Client = standin::Client;
    using Host = standin::Host;
    using RemoteEngine = standin::RemoteEngine;
    using Flaw = standin::Site::Flaw;

    void Connect() {
        if (client_.Open() != 0) throw std::runtime_error("the driver did not open");
        host_.Greet();
    }

    RemoteEngine StartEngine(std::uint32_t context = 1) {
        return RemoteEngine(host_, context).AwaitStart();
    }

    bool Echoes(std::uint32_t context) {
        const Bytes message = test::Hex("'still there?'");
        return host_.Send(context, message) == 0 && host_.Receive(context) == message;
    }

    standin::Site site_;
    Client client_;
    Host host_{client_};
};
