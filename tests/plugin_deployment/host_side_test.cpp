#include <gmock/gmock.h>

#include "plugin_deployment/configuration.h"
#include "plugin_deployment/endpoint.h"
#include "tests/plugin_deployment/host_bytes.h"
#include "tests/rpc/connection.h"
#include "tests/rpc/log_capture.h"

namespace {

namespace pd = plugin_deployment;
using namespace test;
using testing::ElementsAre;
using InstallerProxy = proxies::plugin_deployment::rpc::installer;

TEST(HostSide, InstallsThroughTheProxy) {
    std::vector<Bytes> requests;
    pd::endpoint_handle service = nullptr;
    const auto host = pd::endpoint::create(
        false,
        [&](std::span<const std::uint8_t> message) {
            requests.emplace_back(message.begin(), message.end());
            EXPECT_TRUE(pd::deliver_endpoint_data(service, message));
        },
        nullptr, nullptr);
    service = pd::create_endpoint([&](auto message) { host->deliver(message); },
                                  [&](std::uint64_t id, const pd::package& request) {
                                      if (request.name.empty()) throw std::runtime_error("no name");
                                      pd::update_status(service, id, pd::install_status::failed);
                                  });
    LogCapture log;

    std::weak_ptr<InstallerProxy> installer;
    rpc::ignore_promise_result(host->proxy_side()->construct<pd::engine_control>());
    host->proxy_side()
        ->construct<pd::rpc::installer>()
        .then([&](auto made) { installer = std::move(made); })
        .execute();
    std::vector<pd::install_status> statuses;
    rpc::ignore_promise_result(
        installer.lock()->set<"OnStatus">([&](auto status) { statuses.push_back(status); }));

    requests.clear();
    installer.lock()->prompt_and_install(pd::package{"abc", {1, 2, 3, 4}, "v", "u", "i", "p"});
    EXPECT_EQ(requests.at(0),
              Message("0100 0300" + kInstaller + "02000000" + kPackage + "00000000"));
    installer.lock()->prompt_and_install({}, "pn");
    installer.lock()->release();
    EXPECT_EQ(requests.back(), kDestroyInstaller);
    EXPECT_TRUE(installer.expired());
    EXPECT_THAT(statuses, ElementsAre(pd::install_status::failed));

    std::erase_if(log.lines,
                  [](const std::string& line) { return !line.starts_with("installer"); });
    const std::string prompting = "installer: prompt_and_install: Prompting to install ";
    const std::string outcome = "installer: operator (): prompt_and_install: Promise ";
    EXPECT_THAT(log.lines, ElementsAre("installer: installer: 2",
                                       prompting + "[pkg={abc, {1.2.3.4}, v, u, i, p}, pname=]",
                                       outcome + "success",
                                       prompting + "[pkg={, {0.0.0.0}, , , , }, pname=pn]",
                                       outcome + "failed: no name", "installer: release: oid=2"));
    pd::close_endpoint(service);
}

class Snapshots : public testing::Test {
protected:
    using Link = Connection<pd::rpc::configuration>;

    /// The reply to a call, which the proxy side must be able to read.
    template <class T>
    static Bytes ReplyTo(Link& link, rpc::promise<T>& call) {
        bool settled = false;
        call.then([&](const auto&...) { settled = true; }).execute();
        EXPECT_TRUE(settled);
        return link.from_server.back();
    }

    static Bytes VersionReply(const std::string& flags, const std::string& snapshot) {
        return Message("0000 01" + flags + kSuccess + kEngine + snapshot + kOneValue + kVersion, 2);
    }

    static inline const std::string kVersion = " 01000000 35000000 00000000 0A000000 ";
    static inline const std::string kZero = " 00000000 00000000 00000000 00000000 ";
    static inline const std::string kUnchanged = " 00000000 09000000 'unchanged' ";
    static inline const std::string kOfEngine =
        " 01 01000000 0B000000 'engine_info' 0100000000000000 ";

    static std::string Properties(const std::array<std::string, 5>& states) {
        return "01000000 01 05000000"
               "00000000 07000000 'version'" +
               states[0] + "00000000 0D000000 'feature_flags'" + states[1] +
               "00000000 0C000000 'version_info'" + states[2] + "00000000 06000000 'osinfo'" +
               states[3] + "00000000 0B000000 'endpoint_id'" + states[4];
    }

    static std::string Everything() {
        const std::string value = " 01000000 ";
        return Properties({
            value + kVersion,
            value + "01000000 19000000 'ms_diduv_plugin_detection' 00 00000000 00",
            value + "07000000" + kZero + kZero + kZero + kZero + kZero + kVersion + kZero,
            value + "07000000 'Windows' 03000000 '6.3' 06000000 'x86_64' 09000000 'Microsoft'"
                    "0E000000 'Windows 10 Pro'",
            value + "09000000 '440920331' 05000000 '12345'",
        });
    }

    pd::endpoint owner_{true, nullptr, nullptr, [] { return 0; }};
};

TEST_F(Snapshots, AreFullAtFirstAndThenTellWhatChanged) {
    const std::string new_version =
        Properties({"01000000" + kZero, kUnchanged, kUnchanged, kUnchanged, kUnchanged});
    // The second endpoint has the identifier of the first, and must not inherit what that one sent.
    for (int round = 0; round < 2; ++round) {
        Link link(owner_, 2);
        const auto engine = link.Construct<pd::engine_control>();
        EXPECT_EQ(ReplyTo(link, engine->get<"version">()), VersionReply("80", "00"));

        link.asks_for_snapshots = true;
        EXPECT_EQ(ReplyTo(link, engine->get<"version">()),
                  VersionReply("88", kOfEngine + Everything()));
        EXPECT_EQ(ReplyTo(link, engine->get<"version">()),
                  VersionReply("88", kOfEngine + kUnchanged));
        EXPECT_EQ(ReplyTo(link, engine->set<"version">(pd::no_version)),
                  VersionReply("C8", kOfEngine + new_version));
        EXPECT_EQ(ReplyTo(link, engine->set<"version">(pd::no_version)),
                  VersionReply("C8", kOfEngine + kUnchanged));
    }
}

TEST_F(Snapshots, OfAConstructReplyShowTheNewObjectAndOfAnInstallerAreEmpty) {
    Link link(owner_, 2);
    link.asks_for_snapshots = true;
    link.client->take_object_id();  // Sets the prototype's identifier apart from the object's.
    const auto installer = link.Construct<pd::rpc::installer>();
    const std::string of_installer = "01 01000000 0F000000 'PluginInstaller' 0100000000000000";
    EXPECT_EQ(link.from_server.back(),
              Message("0100 0088" + kSuccess + "00 0200000000000000" + of_installer +
                          "01000000 01 00000000" + kOneValue + "0100000000000000",
                      2));
    EXPECT_EQ(ReplyTo(link, installer->get<"OnStatus">()),
              Message("0100 0288" + kSuccess + "00 0100000000000000" + of_installer + kUnchanged +
                          kOneValue + "01 00000000",
                      2));
}

TEST_F(Snapshots, ThatAreCutShortSettleNothing) {
    Link link(owner_, 2);
    const auto engine = link.Construct<pd::engine_control>();
    link.holds_back = true;
    int settled = 0;
    engine->get<"version">().then([&](const auto&) { ++settled; }).execute();
    const Bytes whole = VersionReply("88", kOfEngine + Everything());
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        link.ToClient(std::span(whole).first(size));
        ASSERT_EQ(settled, size == whole.size()) << size;
    }
}

TEST_F(Snapshots, NeverTravelWithModeWord1) {
    Link link(owner_, 1);
    link.asks_for_snapshots = true;
    EXPECT_EQ(ReplyTo(link, link.Construct<pd::engine_control>()->get<"version">()),
              Message("0000 0188" + kEngine + kSuccess + kOneValue + kOwnVersion));
}

}  // namespace
