#include <gtest/gtest.h>

#include "driver/logging/contain.h"
#include "plugin_deployment/configuration.h"
#include "plugin_deployment/endpoint.h"
#include "tests/plugin_deployment/host_bytes.h"
#include "tests/rpc/connection.h"
#include "tests/support/failing_allocator.h"

namespace {

namespace pd = plugin_deployment;
using namespace test;

/// Runs `exchange(n)`, which says whether its n-th allocation was reached, until it was not.
void ExpectNoLeakWhicheverAllocationFails(const std::function<bool(std::size_t)>& exchange) {
    ASSERT_FALSE(exchange(1'000'000));  // Builds what lives as long as the process.
    const std::size_t blocks = FailingAllocator::LiveBlocks();
    std::size_t n = 0;
    for (bool fired = true; fired && !testing::Test::HasFailure(); ++n) {
        fired = exchange(n);
        EXPECT_EQ(FailingAllocator::LiveBlocks(), blocks) << "allocation " << n;
    }
    EXPECT_GT(n, 100u);
}

/// An endpoint of the API. Its callbacks allocate nothing but to report on an install.
class Service {
public:
    Service() { last_sent.reserve(1024); }
    ~Service() { pd::close_endpoint(handle_); }

    void Open() {
        handle_ = pd::create_endpoint(
            [this](auto message) { last_sent.assign(message.begin(), message.end()); },
            [this](std::uint64_t id, const pd::package&) {
                pd::update_permission(handle_, id, pd::install_permission::not_prompted);
                pd::update_status(handle_, id, pd::install_status::finished);
            });
    }

    bool Deliver(const Bytes& message) { return pd::deliver_endpoint_data(handle_, message); }

    Bytes last_sent;

private:
    pd::endpoint_handle handle_ = nullptr;
};

const Bytes kConversation[] = {
    kOpening[0],
    kOpening[1],
    kOpening[2],
    kOpening[3],
    Message("0000 0240" + kEngine + kOneValue +
            "01000000 03000000 19000000 'ms_diduv_plugin_detection' 01"
            "03000000 14000000 'a text on the heap..'"),
    Message("0000 0200" + kEngine + kOneValue + kEmptyList),
    Message("0000 0700" + kEngine + kEmptyList),
    Message("0000 0700" + kEngine),
    Message("0000 0700" + kPrototype + kEmptyList),
    kPromptAndInstall,
    Message("0100 01E0" + kInstaller + "00 04000000 07000000 01000000 02000000 'no'"),
    kDestroyInstaller,
    kOpening[1],
};

void ExpectServes(Service& service) {
    ASSERT_TRUE(service.Deliver(kOpening[0]));
    const Bytes reference = Join(Hex("00"), std::span(service.last_sent).last(8));
    ASSERT_TRUE(service.Deliver(
        Join(Hex("01000000 00000000 0000 0100"), reference, Hex(kOneValue + kZeroVersion))));
    EXPECT_EQ(service.last_sent, Join(Hex("01000000 31000000 0000 0180"), reference,
                                      Hex(kSuccess + kOneValue + kOwnVersion)));
}

TEST(Memory, TheServiceGoesOnWhicheverAllocationFails) {
    ExpectNoLeakWhicheverAllocationFails([](std::size_t n) {
        Service service;
        std::optional<FailingAllocator> allocator(n);
        try {
            service.Open();
        } catch (const std::bad_alloc&) {
            service.Open();
        }
        for (const Bytes& message : kConversation) service.Deliver(message);
        const bool fired = allocator->Fired();
        allocator.reset();
        ExpectServes(service);
        return fired;
    });
}

TEST(Memory, CloseFreesEverythingWhicheverAllocationFails) {
    const auto close_with_failure = [](std::size_t n) {
        std::optional<Service> service(std::in_place);
        service->Open();
        for (const Bytes& message : kConversation) service->Deliver(message);
        const FailingAllocator allocator(n);
        service.reset();
        return allocator.Fired();
    };
    close_with_failure(1'000'000);
    const std::size_t blocks = FailingAllocator::LiveBlocks();
    for (std::size_t n = 0; close_with_failure(n); ++n) {
        ASSERT_EQ(FailingAllocator::LiveBlocks(), blocks) << "allocation " << n;
    }
}

TEST(Memory, BothSidesGoOnWithSnapshotsWhicheverAllocationFails) {
    using Link = Connection<pd::rpc::configuration>;
    const auto converse = [](Link& link) {
        const auto engine = link.Construct<pd::engine_control>();
        const auto installer = link.Construct<pd::rpc::installer>();
        rpc::ignore_promise_result(engine->set<"version">(pd::no_version));
        rpc::ignore_promise_result(installer->set<"OnStatus">([](auto) {}));
        installer->prompt_and_install(pd::package{});
        installer->release();
        std::optional<std::size_t> gpus;
        engine->call<"hardware_info">()
            .then([&](const auto& hardware) { gpus = hardware.value.gpu_info.gpus.size(); })
            .on_error([](const auto&) {})
            .execute();
        return gpus;
    };
    ExpectNoLeakWhicheverAllocationFails([&](std::size_t n) {
        pd::endpoint owner(
            true, nullptr,
            [&](std::uint64_t id, const pd::package&) {
                owner.find_installer(id)->notify_status(pd::install_status::failed);
            },
            [next = std::uint64_t{0}]() mutable { return next++; });
        Link link(owner, 2);
        link.asks_for_snapshots = true;
        std::optional<FailingAllocator> allocator(n);
        Contain([&] { converse(link); });
        const bool fired = allocator->Fired();
        allocator.reset();
        EXPECT_EQ(converse(link), 2u);
        return fired;
    });
}

TEST(Memory, EndpointsClosedInAnyOrderLeaveNothing) {
    const auto cycle = [](std::size_t count) {
        std::vector<std::optional<Service>> services(count);
        for (auto& service : services) {
            service.emplace().Open();
            for (const Bytes& message : kConversation) ASSERT_TRUE(service->Deliver(message));
        }
        for (std::size_t i = 0; i < count; ++i) services[i * 7 % count].reset();
    };
    cycle(1);
    const std::size_t blocks = FailingAllocator::LiveBlocks();
    cycle(50);
    EXPECT_EQ(FailingAllocator::LiveBlocks(), blocks);
}

TEST(Memory, AnOpenEndpointKeepsNothingOfDestroyedObjects) {
    Service service;
    service.Open();
    std::size_t blocks = 0;
    for (std::uint8_t id = 1; id < 20; ++id) {
        // The host never answers the callbacks, and has a new prototype for each installer.
        for (Bytes message : {kOpening[1], kOpening[3], kPromptAndInstall, kDestroyInstaller}) {
            message[13] = id;
            ASSERT_TRUE(service.Deliver(message));
        }
        if (id == 1) blocks = FailingAllocator::LiveBlocks();
    }
    EXPECT_EQ(FailingAllocator::LiveBlocks(), blocks);
}

}  // namespace
