#include <thread>

#include <gmock/gmock.h>

#include "rpc/objects/minimal_classes.h"
#include "tests/rpc/connection.h"
#include "tests/rpc/log_capture.h"
#include "tests/rpc/wire.h"

namespace {

class Counter;

/// What the implementations share with the test.
struct World {
    std::vector<Counter*> counters;
    std::function<void()> on_run;
    std::chrono::milliseconds getter_delay{};
    std::optional<rpc::promise<std::int32_t>> postponed;
};

class Counter : public rpc::object {
public:
    template <class Endpoint>
    Counter(Endpoint& endpoint, std::int32_t start)
        : object(endpoint.take_object_id()), value(start), world_(endpoint.owner()) {
        world_.counters.push_back(this);
    }

    ~Counter() override {
        std::erase(world_.counters, this);
        if (on_change) on_change(-1);
    }

    std::int32_t Add(std::int32_t amount) {
        value += amount;
        if (on_change) on_change(value);
        return value;
    }

    void Run() { world_.on_run(); }

    rpc::promise<std::int32_t> Later() {
        return rpc::promise<std::int32_t>(
            [this](rpc::promise<std::int32_t>& self) { world_.postponed = std::move(self); });
    }

    void GetLabel(std::string& label) const {
        std::this_thread::sleep_for(world_.getter_delay);
        label = label_;
    }
    void SetLabel(const std::string& label) { label_ = "<" + label + ">"; }

    std::int32_t value;
    std::function<void(std::int32_t)> on_change;

private:
    World& world_;
    std::string label_;
};

}  // namespace

template <>
inline constexpr auto reflection::class_descriptor<Counter> = make_class<Counter>(
    "counter", make_constructor<std::int32_t>(), make_property("value", &Counter::value),
    make_property("label", &Counter::GetLabel, &Counter::SetLabel),
    make_property("on_change", &Counter::on_change), make_method("add", &Counter::Add),
    make_method("run", &Counter::Run), make_method("later", &Counter::Later));

namespace {

using rpc::minimal_classes::stub;
using test::Bytes;
using test::Message;
using testing::ElementsAre;
using testing::IsEmpty;

struct Configuration {
    static constexpr auto class_library = reflection::make_class_library<Counter, stub>("test");
    using proxy_types = std::tuple<rpc::proxy<Counter>, rpc::proxy<stub>>;
    using owner_type = World;
};

using Connection = test::Connection<Configuration>;

std::string Describe(const std::exception& error) {
    if (const auto* coded = dynamic_cast<const std::system_error*>(&error)) {
        return (dynamic_cast<const rpc::exception*>(coded) ? "rpc " : "system_error ") +
               (coded->code().category().name() + (":" + std::to_string(coded->code().value())));
    }
    return (typeid(error) == typeid(std::runtime_error) ? "runtime_error " : "other ") +
           std::string(error.what());
}

class RpcFixture : public testing::Test {
protected:
    explicit RpcFixture(std::uint32_t mode_word) : link_(world_, mode_word) {}

    /// Executes a call. Its outcome goes to `events_` when it comes.
    template <class T>
    void Start(rpc::promise<T>& call, const std::string& tag = "") {
        call.then([this, tag](const auto&... value) {
                events_.push_back(((tag + "ok") + ... + (" " + testing::PrintToString(value))));
            })
            .on_error(
                [this, tag](const std::exception& e) { events_.push_back(tag + Describe(e)); })
            .execute();
    }

    std::vector<std::string> TakeEvents() {
        link_.Flush();
        return std::exchange(events_, {});
    }

    void Listen(std::function<void(std::int32_t)> listener) {
        rpc::ignore_promise_result(counter_->set<"on_change">(std::move(listener)));
        link_.Flush();
    }

    auto Recorder(const std::string& tag) {
        return [this, tag](std::int32_t value) { events_.push_back(tag + std::to_string(value)); };
    }

    /// What one side sends for `message`. The other side does not get it.
    std::vector<Bytes> AnswersTo(rpc::role side, const Bytes& message) {
        auto& sent = side == rpc::role::proxy ? link_.from_client : link_.from_server;
        sent.clear();
        link_.holds_back = true;
        side == rpc::role::proxy ? link_.ToClient(message) : link_.ToServer(message);
        link_.Drop();
        return sent;
    }

    /// For each length to which `message` can be cut, the status of the answer, or '.' for none.
    std::string StatusOfEachCut(rpc::role side, const Bytes& message, std::size_t status_offset) {
        std::string statuses;
        for (auto end = message.begin(); end != message.end(); ++end) {
            const auto answers = AnswersTo(side, Bytes(message.begin(), end));
            statuses += answers.empty() ? "." : std::to_string(answers.at(0).at(status_offset));
        }
        return statuses;
    }

    std::vector<std::string> events_;
    World world_;
    Connection link_;
    std::shared_ptr<rpc::proxy<Counter>> counter_ = link_.Construct<Counter>(10);
};

/// With mode word 1 and 2, and with messages that arrive inside their send or after it.
class Conversation : public RpcFixture,
                     public testing::WithParamInterface<std::tuple<std::uint32_t, bool>> {
protected:
    Conversation() : RpcFixture(std::get<0>(GetParam())) {
        link_.holds_back = std::get<1>(GetParam());
        link_.asks_for_snapshots = true;
    }
};

INSTANTIATE_TEST_SUITE_P(, Conversation, testing::Combine(testing::Values(1, 2), testing::Bool()));

TEST_P(Conversation, ConstructsReadsWritesAndCalls) {
    const auto second = link_.Construct<Counter>(20);
    Start(counter_->get<"value">());
    Start(second->set<"value">(30));
    Start(second->call<"add">(1), "first ");
    Start(second->call<"add">(2), "second ");
    Start(counter_->set<"label">("x"));
    Start(counter_->get<"label">());
    EXPECT_THAT(TakeEvents(), ElementsAre("ok 10", "ok 0", "first ok 31", "second ok 33", "ok \"\"",
                                          "ok \"<x>\""));
}

TEST_P(Conversation, CallsBackTheFunctionThatWasSetLast) {
    Listen(Recorder("old "));
    Start(counter_->call<"add">(1));
    EXPECT_THAT(TakeEvents(), ElementsAre("old 11", "ok 11"));

    Listen(Recorder("new "));
    Start(counter_->call<"add">(1));
    EXPECT_THAT(TakeEvents(), ElementsAre("new 12", "ok 12"));

    Listen(nullptr);
    link_.from_server.clear();
    Start(counter_->call<"add">(1));
    EXPECT_THAT(TakeEvents(), ElementsAre("ok 13"));
    EXPECT_EQ(link_.from_server.size(), 1u);
}

TEST_P(Conversation, CallsBackWithoutArguments) {
    const auto remote = link_.Construct<stub>();
    rpc::ignore_promise_result(
        remote->set<"callback prop">([&] { events_.emplace_back("called"); }));
    link_.Flush();
    static_cast<stub&>(*rpc::resolve_objref<stub>(*link_.server, remote->get_id())).callback();
    EXPECT_THAT(TakeEvents(), ElementsAre("called"));
}

TEST_P(Conversation, CarriesAnExceptionByItsExactType) {
    const auto own = [](int code) { return rpc::exception(static_cast<rpc::errc>(code)); };
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] {}, "ok"},
        {[&] { throw own(5); }, "rpc mirpc:5"},
        {[&] { throw own(-9); }, "rpc mirpc:-9"},
        {[&] { throw own(0); }, "rpc mirpc:1"},
        {[&] { throw own(7); }, "rpc mirpc:1"},
        {[&] { throw own(8); }, "rpc mirpc:1"},
        {[] { throw std::system_error(5, std::system_category()); }, "system_error system:5"},
        {[] { throw std::system_error(rpc::errc::out_of_bounds); }, "system_error generic:129"},
        {[] { throw std::runtime_error("disk full"); }, "runtime_error disk full"},
        {[] { throw std::range_error("derived"); }, "rpc mirpc:1"},
        {[] { throw std::invalid_argument("logic"); }, "rpc mirpc:1"},
        {[] { throw 42; }, "rpc mirpc:1"},
    };
    for (const auto& [action, outcome] : cases) {
        world_.on_run = action;
        Start(counter_->call<"run">());
        EXPECT_THAT(TakeEvents(), ElementsAre(outcome));
    }
}

TEST_P(Conversation, AMethodMayAnswerLaterOrAfterTheCloseNever) {
    Start(counter_->call<"later">());
    EXPECT_THAT(TakeEvents(), IsEmpty());
    world_.postponed->run_value_handler(5);
    EXPECT_THAT(TakeEvents(), ElementsAre("ok 5"));

    Start(counter_->call<"later">());
    link_.Flush();
    world_.postponed->run_error_handler(rpc::exception(rpc::errc::invalid_parameter));
    EXPECT_THAT(TakeEvents(), ElementsAre("rpc mirpc:4"));

    Start(counter_->call<"later">());
    link_.Flush();
    link_.server.reset();
    world_.postponed->run_value_handler(6);
    EXPECT_THAT(TakeEvents(), IsEmpty());
}

// The calls of the counters made before and after it lie on either side of its own in the tables.
// They still settle from their replies, and the callbacks stay; its own late reply settles nothing.
TEST_P(Conversation, DestroyEndsTheObjectTheProxyAndItsCalls) {
    auto destroyed = link_.Construct<Counter>(20);
    const auto last = link_.Construct<Counter>(30);
    const auto token = std::make_shared<int>();
    Listen(Recorder("first "));
    rpc::ignore_promise_result(destroyed->set<"on_change">([token](std::int32_t) {}));
    std::vector<rpc::promise<std::int32_t>> answers;  // The implementation side's, in call order.
    const auto postpone = [&] {
        link_.Flush();
        answers.push_back(std::move(*world_.postponed));
    };
    destroyed->call<"later">().then([token](std::int32_t) { ADD_FAILURE(); }).execute();
    postpone();
    Start(counter_->call<"later">(), "first ");
    postpone();
    Start(last->call<"later">(), "last ");
    postpone();

    Start(destroyed->destroy());
    const std::weak_ptr<void> proxy = std::exchange(destroyed, nullptr);
    for (std::int32_t i = 0; i < 3; ++i) answers[i].run_value_handler(i);
    Start(counter_->call<"add">(1));
    Start(last->get<"value">());
    EXPECT_THAT(TakeEvents(), ElementsAre("first ok 1", "last ok 2", "first 11", "ok 11", "ok 30"));
    EXPECT_EQ(world_.counters.size(), 2u);
    EXPECT_TRUE(proxy.expired());
    EXPECT_EQ(token.use_count(), 1);
}

TEST_P(Conversation, AnObjectMayBeDestroyedFromItsOwnCallback) {
    Listen([&](std::int32_t value) {
        if (value > 0) rpc::ignore_promise_result(counter_->destroy());
    });
    Start(counter_->call<"add">(1));
    EXPECT_THAT(TakeEvents(), IsEmpty());
    EXPECT_THAT(world_.counters, IsEmpty());

    Start(counter_->get<"value">());
    EXPECT_THAT(TakeEvents(), ElementsAre("rpc mirpc:6"));
}

TEST_P(Conversation, CloseIsSilentAndLeavesOtherEndpointsAlone) {
    Connection neighbour(world_);
    const auto same_id = neighbour.Construct<Counter>(20);
    ASSERT_EQ(same_id->get_id(), counter_->get_id());
    const auto token = std::make_shared<int>();
    Listen([token](std::int32_t) { ADD_FAILURE(); });
    counter_->call<"later">().then([token](std::int32_t) { ADD_FAILURE(); }).execute();
    link_.Flush();
    link_.client->construct<Counter>(0).then([token](const auto&) { ADD_FAILURE(); });
    neighbour.holds_back = true;
    Start(same_id->get<"value">());

    const std::uint64_t server_id = link_.server->get_id();
    link_.from_server.clear();
    link_.server.reset();
    link_.client.reset();
    EXPECT_THAT(link_.from_server, IsEmpty());
    EXPECT_EQ(world_.counters.size(), 1u);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_THROW(counter_->get<"value">(), rpc::exception);

    neighbour.Flush();
    EXPECT_THAT(TakeEvents(), ElementsAre("ok 20"));
    EXPECT_EQ(Connection(world_).server->get_id(), server_id);
}

// In the bytes below the counter is object 1 of class 0, and its callback is function 0.
#define COUNTER " 00 0100000000000000 "
#define FUNCTION " 00 00000000 "
#define NO_OBJECT " 01 0000000000000000 "
#define NO_FUNCTION " 01 00000000 "

struct Exchange {
    rpc::role receiver;
    const char* message;
    const char* answer;  // Null for none.
};

constexpr auto kClient = rpc::role::proxy;
constexpr auto kServer = rpc::role::implementation;

class Mode1 : public RpcFixture {
protected:
    Mode1() : RpcFixture(1) {}
};

TEST_F(Mode1, EachSideRefusesOrDropsWhatIsNotForIt) {
    Listen([](std::int32_t value) {
        if (value == 13) throw std::runtime_error("no");
    });
    const Exchange cases[] = {
        // An unknown class or member, and a callback flag on a member without callback.
        {kServer, "0200 0000" COUNTER "00000000", nullptr},
        {kServer, "0000 0700" COUNTER "00000000", nullptr},
        {kServer, "0000 0120" COUNTER FUNCTION "00000000", nullptr},
        {kClient, "0000 01A0" COUNTER FUNCTION "00000000 00000000", nullptr},
        // A parameter list must have the count of its parameters, or more.
        {kServer, "0000 0100" COUNTER "00000000", "0000 0180" COUNTER "04000000 00000000"},
        {kServer, "0000 0100" COUNTER "02000000 05000000 FF",
         "0000 0180" COUNTER "00000000 01000000 0A000000"},
        {kServer, "0000 0400" COUNTER "00000000", "0000 0480" COUNTER "04000000 00000000"},
        {kServer, "0000 0500" COUNTER "01000000", "0000 0580" COUNTER "04000000 00000000"},
        {kServer, "0000 0000 00 0900000000000000 00000000",
         "0000 0080 00 0900000000000000 04000000 00000000"},
        // The destroy flag means nothing beyond member 0.
        {kServer, "0000 0110" COUNTER "01000000 00000000",
         "0000 0190" COUNTER "00000000 01000000 0A000000"},
        // A construct reply names the prototype, even one that came as null.
        {kServer, "0000 0000 01 0900000000000000 01000000 00000000",
         "0000 0080 00 0900000000000000 00000000 01000000 0200000000000000"},
        {kServer, "0000 0010 00 0900000000000000 00000000",
         "0000 0090 00 0900000000000000 06000000 00000000"},
        {kServer, "0000 0100 01 0100000000000000 01000000 00000000",
         "0000 0180 01 0100000000000000 06000000 00000000"},
        {kServer, "0000 0300" COUNTER "01000000" FUNCTION,
         "0000 0380" COUNTER "00000000 01000000" NO_FUNCTION},
        {kServer, "0000 0180" COUNTER "00000000 01000000 00000000", nullptr},
        {kServer, "0000 0360" COUNTER FUNCTION "01000000 00000000",
         "0000 03E0" COUNTER FUNCTION "02000000 00000000"},
        {kClient, "0000 0100" COUNTER "01000000 00000000", "0000 0180" COUNTER "02000000 00000000"},
        {kClient, "0000 0100" COUNTER "00000000", "0000 0180" COUNTER "04000000 00000000"},
        {kClient, "0000 0360" COUNTER FUNCTION "01000000 00000000",
         "0000 03E0" COUNTER FUNCTION "00000000 00000000"},
        {kClient, "0000 0360" COUNTER FUNCTION "01000000 0D000000",
         "0000 03E0" COUNTER FUNCTION "07000000 01000000 02000000 'no'"},
        {kClient, "0000 0360" COUNTER "00 05000000 01000000 00000000",
         "0000 03E0" COUNTER "00 05000000 04000000 00000000"},
        {kClient, "0000 0360" COUNTER "00 00000100 01000000 00000000", nullptr},
        {kServer, "0000 0360" COUNTER "00 00000100 01000000 00000000", nullptr},
        // A callback reply waits for no answer, and settles nothing that was not sent.
        {kServer, "0000 03E0" COUNTER FUNCTION "00000000 00000000", nullptr},
        {kServer, "0000 03E0" NO_OBJECT FUNCTION "06000000 00000000", nullptr},
        {kClient, "0000 03E0" COUNTER FUNCTION "00000000 00000000", nullptr},
        {kClient, "0000 0360" NO_OBJECT FUNCTION "01000000 00000000",
         "0000 03E0" NO_OBJECT NO_FUNCTION "06000000 00000000"},
    };
    for (const auto& [receiver, message, answer] : cases) {
        EXPECT_EQ(AnswersTo(receiver, Message(message)),
                  answer ? std::vector<Bytes>{Message(answer)} : std::vector<Bytes>{})
            << message;
    }
}

TEST_F(Mode1, ACutRequestIsDroppedUntilItsHeadIsWhole) {
    for (const auto side : {rpc::role::proxy, rpc::role::implementation}) {
        EXPECT_EQ(StatusOfEachCut(side, Message("0000 0400" COUNTER "01000000 01000000"), 21),
                  std::string(21, '.') + std::string(8, '4'));
        EXPECT_EQ(
            StatusOfEachCut(side, Message("0000 0360" COUNTER FUNCTION "01000000 01000000"), 26),
            std::string(26, '.') + std::string(8, '4'));
    }
}

TEST_F(Mode1, OnlyTheNotLiveReplyEchoesTheSendersModeWord) {
    EXPECT_THAT(AnswersTo(kServer, Message("0000 0400" COUNTER "01000000 01000000", 7)),
                ElementsAre(Message("0000 0480" COUNTER "00000000 01000000 0B000000", 1)));
    EXPECT_THAT(AnswersTo(kServer, Message("0000 0400" NO_OBJECT, 7)),
                ElementsAre(Message("0000 0480" NO_OBJECT "06000000 00000000", 7)));
}

TEST_F(Mode1, ASystemErrorTravelsWithItsCategoryAndItsText) {
    world_.on_run = [] { throw std::system_error(rpc::errc::generic_error, "not sent"); };
    EXPECT_THAT(AnswersTo(kServer, Message("0000 0500" COUNTER "00000000")),
                ElementsAre(Message("0000 0580" COUNTER "08000000 01000000 03000000 01000000"
                                    "05000000 'mirpc' 0D000000 'generic error'")));
}

struct DerivedSystemError : std::system_error {
    DerivedSystemError() : std::system_error(5, std::system_category()) {}
};

TEST_F(Mode1, EachFailureHasItsStatusAndParams) {
    // The text of a system error is the platform's own.
    const std::string denied = std::system_category().message(5);
    ASSERT_EQ(denied.find('\''), std::string::npos);
    char length[9];
    std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(denied.size()) << 24);
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { throw std::system_error(5, std::system_category()); },
         "08000000 01000000 03000000 05000000 06000000 'system'" + std::string(length) + "'" +
             denied + "'"},
        {[] { throw std::runtime_error("disk full"); }, "07000000 01000000 09000000 'disk full'"},
        {[] { throw rpc::exception(rpc::errc::invalid_result); }, "05000000 00000000"},
        {[] { throw rpc::exception(rpc::errc::success); }, "01000000 00000000"},
        {[] { throw rpc::exception(rpc::errc::user_exception); }, "01000000 00000000"},
        {[] { throw std::invalid_argument("logic"); }, "01000000 00000000"},
        {[] { throw DerivedSystemError(); }, "01000000 00000000"},
    };
    for (const auto& [action, answer] : cases) {
        world_.on_run = action;
        EXPECT_THAT(AnswersTo(kServer, Message("0000 0500" COUNTER "00000000")),
                    ElementsAre(Message("0000 0580" COUNTER + answer)))
            << answer;
    }
}

TEST_F(Mode1, OnlyAWholeReplyForTheSameMemberAndObjectSettlesACall) {
    link_.holds_back = true;
    Start(counter_->get<"value">());
    const auto unfit = {
        "0000 0180" NO_OBJECT "00000000 01000000 07000000",
        "0000 0180 00 0200000000000000 00000000 01000000 07000000",
        "0000 0480" COUNTER "00000000 01000000 07000000",
        "0000 0180" COUNTER "00000000 00000000",
        "0000 0180" COUNTER "06000000 01000000",
    };
    for (const char* text : unfit) EXPECT_THAT(AnswersTo(kClient, Message(text)), IsEmpty());
    const auto whole = {
        "0000 0180" COUNTER "00000000 01000000 07000000",
        "0000 0180" COUNTER "07000000 01000000 02000000 'no'",
        "0000 0180" COUNTER "08000000 01000000 03000000 05000000 06000000 'system' 01000000 'x'",
    };
    for (const char* text : whole) {
        for (Bytes cut = Message(text); !cut.empty();) {
            cut.pop_back();
            EXPECT_THAT(AnswersTo(kClient, cut), IsEmpty());
        }
    }
    EXPECT_THAT(events_, IsEmpty());

    for (const char* text : whole) AnswersTo(kClient, Message(text));
    EXPECT_THAT(events_, ElementsAre("ok 7"));
}

TEST_F(Mode1, AnExceptionFromTheSendBringsNoSecondReply) {
    link_.from_server.clear();
    auto& call = counter_->call<"add">(1).then([](std::int32_t) { throw std::range_error(""); });
    EXPECT_THROW(call.execute(), std::range_error);
    EXPECT_EQ(link_.from_server.size(), 1u);
}

TEST_F(Mode1, EachCallOfACallbackSendsItsOwnMessageInOrder) {
    Listen(Recorder(""));
    link_.from_server.clear();
    link_.from_client.clear();
    world_.counters.at(0)->on_change(5);
    world_.counters.at(0)->on_change(-6);
    EXPECT_THAT(link_.from_server,
                ElementsAre(Message("0000 0360" COUNTER FUNCTION "01000000 05000000"),
                            Message("0000 0360" COUNTER FUNCTION "01000000 FAFFFFFF")));
    EXPECT_THAT(link_.from_client,
                ElementsAre(Message("0000 03E0" COUNTER FUNCTION "00000000 00000000"),
                            Message("0000 03E0" COUNTER FUNCTION "00000000 00000000")));
    EXPECT_THAT(events_, ElementsAre("5", "-6"));
}

TEST_F(Mode1, ACallbackWithANullReferenceFailsAndTakesNoLaterReply) {
    Listen([](std::int32_t) {});
    const auto head = rpc::make_request_head({0, rpc::member_ids::from_pair(0, 3)},
                                             rpc::resolve_objref<Counter>(*link_.server, 1));
    const rpc::request<std::tuple<std::int32_t>> call{head, {5}};
    const rpc::remote_invoker invoker(*link_.server);
    const auto token = std::make_shared<int>();

    invoker.remote_invoke<Counter>({true, 0}, call).on_error([token](const auto&) {}).execute();
    EXPECT_EQ(token.use_count(), 1);
    Start(invoker.remote_invoke<Counter>({true, 0}, call), "null ");
    Start(invoker.remote_invoke<Counter>({false, 0}, call), "set ");
    EXPECT_THAT(TakeEvents(),
                ElementsAre("null other missing/invalid parameter or parameter list", "set ok"));
}

TEST_F(Mode1, CallbackIdentifiersAreReusedAndRunOutWithAnError) {
    auto& callbacks = link_.client->callbacks();
    const auto announce = [&](std::uint64_t object_id) {
        return rpc::callback_reference_of(callbacks.assign<>({1, object_id, 1}, {[] {}})).id;
    };
    for (std::uint32_t id = 0; id < 65534; ++id) ASSERT_EQ(announce(id), id);
    EXPECT_THROW(announce(70000), rpc::exception);
    callbacks.remove_object(1, 500);
    EXPECT_EQ(announce(70000), 500u);
}

class Mode2 : public RpcFixture {
protected:
    Mode2() : RpcFixture(2) {}
};

TEST_F(Mode2, TheReferenceComesAfterFuncAndStatus) {
    Listen([](std::int32_t) {});
    link_.from_client.clear();
    link_.from_server.clear();
    Start(counter_->call<"add">(1));
    EXPECT_THAT(link_.from_client,
                ElementsAre(Message("0000 0400" COUNTER "00 01000000 01000000", 2),
                            Message("0000 03E0" FUNCTION "00000000" COUNTER "00 00000000", 2)));
    EXPECT_THAT(link_.from_server,
                ElementsAre(Message("0000 0360" FUNCTION COUNTER "00 01000000 0B000000", 2),
                            Message("0000 0480 00000000" COUNTER "00 01000000 0B000000", 2)));
}

TEST_F(Mode2, TheNotLiveReplyNamesWhatTheMessageNamed) {
    EXPECT_THAT(AnswersTo(kServer, Message("0000 0100 00 0100", 2)),
                ElementsAre(Message("0000 0180 06000000" NO_OBJECT "00 00000000", 2)));
    EXPECT_THAT(
        AnswersTo(kServer, Message("0000 0360" FUNCTION "00 0900000000000000 00 00000000", 2)),
        ElementsAre(
            Message("0000 03E0" NO_FUNCTION "06000000 00 0900000000000000 00 00000000", 2)));
}

TEST_F(Mode2, ARequestCutInsideItsReferenceNamesNoObject) {
    const std::string after_func = std::string(9, '6') + std::string(9, '4');
    for (const auto side : {rpc::role::proxy, rpc::role::implementation}) {
        EXPECT_EQ(StatusOfEachCut(side, Message("0000 0400" COUNTER "00 01000000 01000000", 2), 12),
                  std::string(12, '.') + after_func);
        EXPECT_EQ(StatusOfEachCut(
                      side, Message("0000 0360" FUNCTION COUNTER "00 01000000 01000000", 2), 17),
                  std::string(17, '.') + after_func);
    }
}

TEST_F(Mode2, ClosingAnEndpointLeavesTheSnapshotsOfAnotherAlone) {
    const auto full = [](const char* value) {
        return std::string(
                   "01 01000000 07000000 'counter' 0100000000000000 01000000 01 02000000"
                   "00000000 05000000 'value' 01000000") +
               value + "00000000 05000000 'label' 01000000 00000000";
    };
    link_.asks_for_snapshots = true;
    Start(counter_->get<"value">());
    Connection neighbour(world_, 2);
    neighbour.asks_for_snapshots = true;
    const auto same_id = neighbour.Construct<Counter>(20);
    EXPECT_EQ(
        neighbour.from_server.back(),
        Message("0000 0088 00000000" COUNTER + full("14000000") + "01000000 0100000000000000", 2));

    link_.server.reset();
    link_.client.reset();
    Start(same_id->get<"value">());
    EXPECT_EQ(neighbour.from_server.back(),
              Message("0000 0188 00000000" COUNTER
                      "01 01000000 07000000 'counter' 0100000000000000 00000000 09000000"
                      "'unchanged' 01000000 14000000",
                      2));

    // The next endpoint has the identifier of the closed one, and gets all anew.
    Connection next(world_, 2);
    next.asks_for_snapshots = true;
    next.Construct<Counter>(30);
    EXPECT_EQ(
        next.from_server.back(),
        Message("0000 0088 00000000" COUNTER + full("1E000000") + "01000000 0100000000000000", 2));
}

// The peer resolves "unchanged" against the last snapshot that reached it.
TEST_F(Mode2, AReplyThatWasNotSentLeavesNoSnapshotBehind) {
    const std::function<void(rpc::proxy<Counter>&)> lost_replies[] = {
        [](rpc::proxy<Counter>& counter) { rpc::ignore_promise_result(counter.set<"value">(11)); },
        [](rpc::proxy<Counter>& counter) { rpc::ignore_promise_result(counter.call<"add">(1)); },
    };
    for (const auto& lose_reply : lost_replies) {
        SCOPED_TRACE(&lose_reply - lost_replies);
        Connection link(world_, 2);
        link.asks_for_snapshots = true;
        auto counter = link.Construct<Counter>(10);
        link.fails_next_server_send = true;
        EXPECT_THROW(lose_reply(*counter), std::runtime_error);

        Start(counter->get<"value">());
        EXPECT_EQ(link.from_server.back(),
                  Message("0000 0188 00000000" COUNTER
                          "01 01000000 07000000 'counter' 0100000000000000 01000000 01 02000000"
                          "00000000 05000000 'value' 01000000 0B000000"
                          "00000000 05000000 'label' 01000000 00000000"
                          "01000000 0B000000",
                          2));
    }
}

TEST_F(Mode2, ASlowGetterIsLoggedAndSoIsTheSnapshotThatCallsIt) {
    test::LogCapture log;
    world_.getter_delay = std::chrono::milliseconds(1);
    link_.asks_for_snapshots = true;
    Start(counter_->get<"value">());
    EXPECT_THAT(
        log.lines,
        testing::IsSupersetOf(
            {testing::StartsWith("rpc: [PERF_V2]::class:counter, property:label, getter time: "),
             testing::StartsWith("rpc: [PERF_V2]::class:counter, snap generation time: ")}));
}

TEST(ConstructDescriptor, ItsMethodRefuses) {
    rpc::prototype prototype(1);
    std::tuple<> no_arguments;
    std::string text;
    std::get<1>(rpc::construct_descriptor<Counter>.members)
        .invoke(prototype, no_arguments)
        .on_error([&](const std::exception& error) { text = error.what(); })
        .execute();
    EXPECT_EQ(text, "an event, request, reply or callback was received which was not expected");
}

}  // namespace
