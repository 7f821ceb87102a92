#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bridge.h"
#include "app/roundtrip_probe.h"

namespace tamsel {
namespace {

// The recorder finds a reply's call by reading the id off the front of the
// reply text: it must read every id the bridge writes, and nothing else.
TEST(RoundTripProbe, ReadsTheIdOfEveryReplyTheBridgeWrites) {
    for (double id : {0.0, 1.0, 7.0, 123456.0, 9007199254740991.0, 0.5, -3.0}) {
        auto read = replyIdOf(bridgeReplyJson(id, R"({"a":1})"));
        ASSERT_TRUE(read.has_value()) << id;
        EXPECT_EQ(*read, id);
    }
    for (const char* other : {R"({"__tqev":"refresh"})", R"({"__tqhost":"close"})", R"({"__tq":)", R"({"__tq":x,)",
                              R"({"__tq":7})", "", R"({"__tqprobe":[]})"})
        EXPECT_FALSE(replyIdOf(other).has_value()) << other;
}

// One call's marks land in one record, in stage order, under its id; the
// take message is claimed, and taking empties the recorder.
TEST(RoundTripProbe, KeepsEachCallsStagesUnderItsId) {
    takeCallStageRecords();
    EXPECT_TRUE(recordCallStage(CallStage::HostRead, 0, kProbeTakeMessage, 1));
    EXPECT_FALSE(recordCallStage(CallStage::HostRead, 0, R"({"__tq":4,"name":"x","args":[]})", 100));
    EXPECT_FALSE(recordCallStage(CallStage::Queued, 4, {}, 110));
    EXPECT_FALSE(recordCallStage(CallStage::HostRead, 0, R"({"__tq":5,"name":"x","args":[]})", 200));
    EXPECT_FALSE(recordCallStage(CallStage::Queued, 5, {}, 210));
    EXPECT_FALSE(recordCallStage(CallStage::WorkerStart, 4, {}, 120));
    EXPECT_FALSE(recordCallStage(CallStage::ReplyPosted, 4, {}, 130));
    EXPECT_FALSE(recordCallStage(CallStage::HostWrite, 0, bridgeReplyJson(4, ""), 140));
    EXPECT_FALSE(recordCallStage(CallStage::Written, 0, bridgeReplyJson(4, ""), 150));
    // An event and a call never queued leave no trace.
    EXPECT_FALSE(recordCallStage(CallStage::HostWrite, 0, R"({"__tqev":"refresh"})", 160));
    EXPECT_FALSE(recordCallStage(CallStage::WorkerStart, 99, {}, 170));

    auto taken = nlohmann::json::parse(takeCallStageRecords());
    EXPECT_EQ(taken, nlohmann::json::parse(R"({"__tqprobe":[[4,100,110,120,130,140,150],[5,200,210,0,0,0,0]]})"));
    EXPECT_EQ(nlohmann::json::parse(takeCallStageRecords()), nlohmann::json::parse(R"({"__tqprobe":[]})"));
}

}  // namespace
}  // namespace tamsel
