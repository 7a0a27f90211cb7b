#include "tests/system/session.h"
#include "tests/system/trace_session.h"

namespace {

using test::Words;

using Traced = Session;

// The session listens while an engine starts with the user's settings, talks, hears of the layout
// and attaches its audio ring, the client asks for its second secret, a recording is reported, an
// install context comes and goes, and the driver closes. Every line fits, and none tells a secret.
TEST_F(Traced, SessionHearsWhatTheDriverDoesAndNoSecret) {
    const std::vector<std::string> token = {"tokenpieceone", "tokenpiecetwo"};
    client_.settings = {
        {"QelClient/EventHubToken001", token[0]},
        {"QelClient/EventHubToken002", token[1]},
        {"QelClient/StoreUsername", "user"},
        {"QelClient/EventHubEndpoint", std::string(1100, 'e')},
    };
    client_.host_agent = std::wstring(512, L'a');
    const TraceSession session;
    Connect();
    const RemoteEngine engine = StartEngine();
    EXPECT_TRUE(Echoes(1));
    engine.AttachRing();
    client_.ChangeWindowLayout(0xe, {1, 2, 3, 4, 5, 6, 7, 8});
    client_.ChangeMonitors(2, {1});
    engine.HeardSoFar();

    struct {
        std::uint32_t process_id;
        char shown[128];
        char answer[128];
        std::uint32_t matched;
    } exchange{engine.process_id, {}, {}, 0};
    lstrcpynA(exchange.shown, engine.configuration[1].c_str(), sizeof exchange.shown);
    EXPECT_EQ(client_.Set(0x4a, &exchange, sizeof exchange), 0U);
    EXPECT_EQ(exchange.matched, 1U);

    engine.ReportScreenRecording();
    host_.WaitUntil([] { return standin::FindNotice(); }, "notice");
    EXPECT_EQ(host_.Create(2, Host::kPluginDeployment), 0U);
    EXPECT_EQ(host_.Destroy(2), 0U);
    EXPECT_EQ(host_.Destroy(1), 0U);
    EXPECT_EQ(client_.Close(), 0U);

    const std::vector<std::string> lines = session.Lines();
    EXPECT_GT(lines.size(), 20U);
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), 1024U) << line;
        for (const std::string& secret :
             {engine.configuration[1], engine.configuration[2], token[0], token[1]}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

}  // namespace
