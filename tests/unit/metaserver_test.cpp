// The metadata client against a loopback service: the probe, the identity
// it keeps, and the METASERVER record. timeScale 0 makes the probe's waits
// cost nothing while the agent clock still moves on by them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/http_server.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"
#include "utils/value_form.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

using testing::HttpAnswer;
using testing::HttpServer;

// Gives each case its own service and machine. The probe's outcome outlives the call that made it,
// so it is forgotten before the case, to start without another's answer, and after it, to leave
// none behind. server_ is declared before machine_, so it is built first and destroyed last.
class MetaserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.settings()["agentPath"] = testing::kAgentExe;
    machine_.settings()["timeScale"] = 0;
    machine_.settings()["metadataServer"] = server_.address() + ":" + std::to_string(server_.port());
    machine_.settings()["localIps"] = {"127.0.0.2"};
    machine_.WriteFile(testing::kAgentExe, "");
    machine_.Activate();
    SetInstanceIdentityProviderForTesting(nullptr);
    ForgetMetaserverProbeForTesting();
  }
  void TearDown() override { ForgetMetaserverProbeForTesting(); }

  void UseLocalIps(std::vector<std::string> ips) {
    machine_.settings()["localIps"] = ips;
    machine_.Activate();
  }
  // Sleeps skipped under timeScale 0 widen the gap between the agent's clock and the host's. A
  // case subtracts two readings, so a gap that was there at the start cancels out and the time the
  // agent believes it waited remains.
  std::chrono::milliseconds AgentAhead() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(platform::Now() -
                                                                  std::chrono::system_clock::now());
  }

  HttpServer server_;  // on 127.0.0.2
  testing::TestMachine machine_;
};

TEST_F(MetaserverTest, UrlsGoToThePlatformsAddress) {
  EXPECT_EQ(MetadataUrl(kPathHostname), server_.Url("/latest/meta-data/hostname"));
}

TEST_F(MetaserverTest, ProbeGivesUpAfterThirtyAttemptsAndIsNotRepeated) {
  // The service answers only 127.0.0.2; the guest's one address is another.
  UseLocalIps({"127.0.0.3"});
  server_.ServeOnly("127.0.0.2");
  server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-abc"));

  const auto before = AgentAhead();
  EXPECT_FALSE(IsMataServerAvailable());
  const auto waited = AgentAhead() - before;
  EXPECT_EQ(server_.RefusedPeers().size(), 30u);
  // Ten seconds after every failed attempt, the last one included.
  EXPECT_NEAR(static_cast<double>(waited.count()), 300000.0, 250.0);

  UseLocalIps({"127.0.0.2"});  // reachable now, but the outcome holds
  EXPECT_FALSE(IsMataServerAvailable());
  // A failed probe is no error here: the call succeeds with fixed texts in both fields, so ok()
  // alone does not tell that there is a real instance id.
  auto identity = GetInstanceAndLocalIp();
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity.value().instance_id, "metaservernotavailable");
  EXPECT_EQ(identity.value().local_ip, "unknow");
  EXPECT_EQ(server_.RefusedPeers().size(), 30u);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(MetaserverTest, IdentityComesFromTheFirstAddressTheServiceAnswers) {
  UseLocalIps({"127.0.0.3", "127.0.0.2"});
  server_.ServeOnly("127.0.0.2");

  // An empty id counts as no answer.
  server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok(""));
  // This direct lookup fails without settling the probe's outcome: IsMataServerAvailable below
  // still asks the service and succeeds once it has an id.
  auto none = findAvailableIpAndInstid();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "metaserver is not available");

  server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-abc"));
  ASSERT_TRUE(IsMataServerAvailable());
  auto identity = GetInstanceAndLocalIp();
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity.value().instance_id, "i-abc");
  EXPECT_EQ(identity.value().local_ip, "127.0.0.2");

  const size_t asked = server_.Requests().size();
  EXPECT_TRUE(IsMataServerAvailable());
  EXPECT_TRUE(GetInstanceAndLocalIp().ok());
  EXPECT_EQ(server_.Requests().size(), asked) << "the probe ran twice";
}

TEST_F(MetaserverTest, RecordRoundTripsThroughTheInstanceDirectory) {
  const MetaserverInfo info{"wsus.example", "web-1", "kms.example", "ntp1,ntp2,"};
  ASSERT_FALSE(writeMetaserverInfo("i-abc", info));
  // Comparing the exact text fixes the key order and the lack of blanks, and shows that the
  // trailing comma of ntpServer survives.
  EXPECT_EQ(machine_.ReadFile(kProg + "\\INSTANCE_i-abc\\METASERVER"),
            R"({"wsusServer":"wsus.example","hostname":"web-1","kmsServer":"kms.example","ntpServer":"ntp1,ntp2,"})");
  auto back = getLastMetaserverInfo("i-abc");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value(), info);

  // A second write replaces the first record whole, and empty fields are written as empty strings,
  // not left out.
  ASSERT_FALSE(writeMetaserverInfo("i-abc", MetaserverInfo{}));
  EXPECT_EQ(machine_.ReadFile(kProg + "\\INSTANCE_i-abc\\METASERVER"),
            R"({"wsusServer":"","hostname":"","kmsServer":"","ntpServer":""})");
}

// Keys match in any case, unknown keys are passed over and absent fields stay empty. Text cut
// short, a value of the wrong type and an empty file each give an error instead of a partly filled
// record.
TEST_F(MetaserverTest, OnlyAWholeRecordCountsAsTheLastOne) {
  struct Case {
    const char* text;  // nullptr: no file
    bool ok;
    MetaserverInfo info;
    const char* error;  // prefix of the error
  } cases[] = {
      {nullptr, false, {}, "No METASERVER info"},
      {R"({"hostname":"web-1"})", true, {"", "web-1", "", ""}, ""},
      {R"({"HOSTNAME":"web-1","other":1})", true, {"", "web-1", "", ""}, ""},
      {R"({"wsusServer":"w","hostname":)", false, {}, ""},
      {R"({"hostname":7})", false, {}, "json: cannot unmarshal number"},
      {"", false, {}, ""},
  };
  for (const auto& c : cases) {
    // The cases share one path, so each must overwrite or remove what the one before left. The
    // first finds nothing to remove, and the result of std::remove is not looked at.
    const std::string path = kProg + "\\INSTANCE_i-abc\\METASERVER";
    if (c.text) machine_.WriteFile(path, c.text);
    else std::remove(machine_.Host(path).c_str());
    auto last = getLastMetaserverInfo("i-abc");
    const std::string label = c.text ? c.text : "(none)";
    ASSERT_EQ(last.ok(), c.ok) << label;
    // rfind from position 0 can match only at the start, so this is a prefix test; an empty prefix
    // accepts whatever message comes back.
    if (c.ok) EXPECT_EQ(last.value(), c.info) << label;
    else EXPECT_EQ(last.error().message().rfind(c.error, 0), 0u) << label << ": " << last.error().message();
  }
}

TEST_F(MetaserverTest, AnInstanceIdThatCannotNameItsDirectoryIsRefused) {
  // Windows strips trailing dots and blanks: "i-1." and "i-1 " would be i-1.
  const std::string refused[] = {"..\\x", "a/b", "c:x", "..", ".", "i-1.", "i-1 ", " i-1", "i-1\r\n[pid=1]",
                                 "", std::string(129, 'a'), std::string(100000, 'a'), "i-\xC3\x84", "i 1"};
  for (const auto& id : refused) {
    const std::string label = utils::PrintableValue(id);
    EXPECT_FALSE(IsSafeInstanceId(id)) << label;
    Error err = writeMetaserverInfo(id, MetaserverInfo{"w", "h", "k", "n"});
    EXPECT_EQ(err.system_code(), 123u) << label;
    EXPECT_EQ(err.message(), "invalid instance id: " + label);
    EXPECT_FALSE(getLastMetaserverInfo(id).ok()) << label;
  }
  // The limits from the accepted side: 128 characters pass where 129 are refused, and a dot is
  // fine at the front though not at the end.
  for (const std::string& id : {std::string("i-abc123"), std::string("3f2a_b.c-9"), std::string(128, 'a'), std::string(".x")})
    EXPECT_TRUE(IsSafeInstanceId(id)) << id;
  EXPECT_FALSE(machine_.Exists(kProg + "\\x"));
  EXPECT_FALSE(machine_.Exists(kProg + "\\INSTANCE_..\\x"));
}

// An unusable id is the service's answer: the probe stops at once and the
// guest goes on as an instance without metadata.
TEST_F(MetaserverTest, AnUnusableIdEndsTheProbeAsUnavailable) {
  server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-1.."));
  auto found = findAvailableIpAndInstid();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "invalid instance id: i-1..");

  const auto before = AgentAhead();
  EXPECT_FALSE(IsMataServerAvailable());
  EXPECT_LT((AgentAhead() - before).count(), 1000);
  // One request came from the direct lookup above and one from the probe, so the probe did not
  // retry.
  EXPECT_EQ(server_.Requests().size(), 2u);
  auto identity = GetInstanceAndLocalIp();
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity.value().instance_id, "metaservernotavailable");
  EXPECT_EQ(identity.value().local_ip, "unknow");
}

}  // namespace
}  // namespace brivel::plugin
