// The cloud-init run against a loopback metadata service. The plugins it
// starts are replaced by a journal (the framework's execute hook), so each
// case sees which plugin ran with which parameters and reboot request, and
// the log records are captured.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/cloud/cloudinit.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin_factory.h"
#include "plugin/framework/plugin_list.h"
#include "plugin/boot/plugin_main_cloudinit.h"
#include "plugin/boot/plugin_main_cloudinit_nodisk.h"
#include "tests/support/http_server.h"
#include "tests/support/iso_guest.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"

using brivel::testing::kProg;

namespace brivel::plugin {
namespace {

using testing::HttpAnswer;
using testing::HttpServer;
using Strings = std::vector<std::string>;

const std::string kRecord = kProg + "\\INSTANCE_i-abc\\METASERVER";

// One plugin start: "Name needReboot params..." joined by "|".
std::string Started(const IPlugin& p) {
  auto j = nlohmann::json::parse(p.GetPlugJson());
  std::string out = p.GetName() + "|" + std::to_string(j["needReboot"].get<int>());
  if (j["params"].is_array())
    for (const auto& param : j["params"]) out += "|" + param.get<std::string>();
  return out;
}

class CloudinitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.settings()["agentPath"] = testing::kAgentExe;
    machine_.settings()["timeScale"] = 0;
    machine_.settings()["metadataServer"] = server_.address() + ":" + std::to_string(server_.port());
    machine_.settings()["localIps"] = {"127.0.0.2"};
    machine_.WriteFile(testing::kAgentExe, "");
    machine_.Activate();
    Serve("web-1", "wsus.example", "kms.example", "ntp1\r\nntp2", "echo hi");
    server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-abc"));
    ForgetMetaserverProbeForTesting();
    SetExecuteHookForTesting([this](const IPlugin& p) {
      started_.push_back(Started(p));
      return Error();
    });
  }
  void TearDown() override { ForgetMetaserverProbeForTesting(); }

  void Serve(const std::string& hostname, const std::string& wsus, const std::string& kms, const std::string& ntp,
             const std::string& user_data) {
    server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok(hostname));
    server_.Answer("/latest/meta-data/wsus-server/wu-server", HttpAnswer::Ok(wsus));
    server_.Answer("/latest/meta-data/kms-server", HttpAnswer::Ok(kms));
    server_.Answer("/latest/meta-data/ntp-conf/ntp-servers", HttpAnswer::Ok(ntp));
    server_.Answer("/latest/user-data/", HttpAnswer::Ok(user_data));
  }
  // A later start in a new process: the probe runs again.
  Strings RunAgain(bool configDisk, bool networkClean) {
    started_.clear();
    ForgetMetaserverProbeForTesting();
    EXPECT_FALSE(RunCloudinit(configDisk, networkClean));
    return started_;
  }
  size_t RequestsFor(const std::string& target) const {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.target == target;
    return n;
  }

  HttpServer server_;  // on 127.0.0.2
  testing::TestMachine machine_;
  testing::LogCapture records_;
  Strings started_;
};

TEST_F(CloudinitTest, FirstRunAppliesEveryValueAndLaterRunsOnlyWhatChanged) {
  EXPECT_EQ(RunAgain(true, true), (Strings{
                                      "Plugin_Main_NetworkClean|0|network_clean",
                                      "Plugin_Main_ConfigDisk|0|disk",
                                      "Plugin_Main_ExtendVolume|0|disk",
                                      "Plugin_Main_ConfigHostname|1|hostname|web-1",
                                      "Plugin_Main_ConfigWsus|0|wsus|wsus.example",
                                      "Plugin_Main_ConfigKms|0|kms|kms.example",
                                      "Plugin_Main_ConfigNtp|0|ntp|ntp1,ntp2",
                                      "Plugin_Main_CloudinitUserData|0|userdata|echo hi",
                                  }));
  EXPECT_TRUE(NeedReoot);
  const std::string recorded =
      R"({"wsusServer":"wsus.example","hostname":"web-1","kmsServer":"kms.example","ntpServer":"ntp1,ntp2"})";
  EXPECT_EQ(machine_.ReadFile(kRecord), recorded);
  for (const auto& r : server_.Requests()) EXPECT_EQ(r.peer, "127.0.0.2") << r.target;

  // Unchanged metadata: nothing is applied, the user data is not even asked
  // for, and the record is written again with the same values.
  std::remove(machine_.Host(kRecord).c_str());
  machine_.WriteFile(kRecord, recorded);
  EXPECT_EQ(RunAgain(false, false), Strings{});
  EXPECT_EQ(machine_.ReadFile(kRecord), recorded);
  EXPECT_EQ(RequestsFor("/latest/user-data/"), 1u);
  const Strings infos = testing::LogMessages(records_.Text(), "info");
  EXPECT_NE(std::find(infos.begin(), infos.end(), "later start of the instance, user data not requested"),
            infos.end());

  // A new host name: only its plugin runs, with the reboot request.
  Serve("web-2", "wsus.example", "kms.example", "ntp1\r\nntp2", "echo hi");
  EXPECT_EQ(RunAgain(false, true), (Strings{
                                       "Plugin_Main_NetworkClean|0|network_clean",
                                       "Plugin_Main_ConfigHostname|1|hostname|web-2",
                                   }));
  EXPECT_EQ(getLastMetaserverInfo("i-abc").value().Hostname, "web-2");
}

TEST_F(CloudinitTest, ComparisonIsByteForByteAndTimeServerPiecesAreKept) {
  ASSERT_FALSE(writeMetaserverInfo("i-abc", {"wsus.example", "Web-1", "kms.example ", "ntp1,ntp2,"}));
  Serve("web-1", "wsus.example", "kms.example", "ntp1\r\nntp2\r\n", "echo hi");
  EXPECT_EQ(RunAgain(false, false), (Strings{
                                        "Plugin_Main_ConfigHostname|1|hostname|web-1",
                                        "Plugin_Main_ConfigKms|0|kms|kms.example",
                                    }));
}

TEST_F(CloudinitTest, AFailedFetchKeepsTheLastValueAndTheNextRunAppliesIt) {
  server_.Answer("/latest/meta-data/wsus-server/wu-server", HttpAnswer::Status(500, "Internal Server Error", ""));
  Strings first = RunAgain(false, false);
  EXPECT_EQ(first.size(), 4u);
  for (const auto& s : first) EXPECT_EQ(s.find("Plugin_Main_ConfigWsus"), std::string::npos) << s;
  EXPECT_EQ(getLastMetaserverInfo("i-abc").value().WsusServer, "");
  EXPECT_EQ(machine_.ReadFile(kRecord).rfind(R"({"wsusServer":"",)", 0), 0u) << machine_.ReadFile(kRecord);

  server_.Answer("/latest/meta-data/wsus-server/wu-server", HttpAnswer::Ok("wsus.example"));
  EXPECT_EQ(RunAgain(false, false), Strings{"Plugin_Main_ConfigWsus|0|wsus|wsus.example"});
}

TEST_F(CloudinitTest, PluginsThatFailAreStillRecordedAsApplied) {
  SetExecuteHookForTesting([this](const IPlugin& p) {
    started_.push_back(Started(p));
    return Error::Text("failed on purpose");
  });
  EXPECT_EQ(RunAgain(false, false).size(), 5u);
  EXPECT_EQ(getLastMetaserverInfo("i-abc").value(), (MetaserverInfo{"wsus.example", "web-1", "kms.example", "ntp1,ntp2"}));
  EXPECT_EQ(RunAgain(false, false), Strings{});
}

TEST_F(CloudinitTest, UserDataThatFailsIsAskedTwiceAndTheRunGoesOn) {
  server_.Answer("/latest/user-data/", HttpAnswer::Status(404, "Not Found", "none"));
  Strings ran = RunAgain(false, false);
  EXPECT_EQ(ran.size(), 4u);
  for (const auto& s : ran) EXPECT_EQ(s.find("UserData"), std::string::npos) << s;
  EXPECT_EQ(RequestsFor("/latest/user-data/"), 2u);
  EXPECT_TRUE(machine_.Exists(kRecord));
  const Strings infos = testing::LogMessages(records_.Text(), "info");
  const Strings errors = testing::LogMessages(records_.Text(), "error");
  EXPECT_NE(std::find(infos.begin(), infos.end(), "HttpGet userData fail retry 404 Not Found none"), infos.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "HttpBlockGet userData error  404 Not Found none"), errors.end());
}

// A service that accepts the user-data request and never answers: both the
// request and its retry end at their limits (one real second each under
// the scaled clock), the data does not run, and the record is written. An
// unbounded retry would get the held answer once the server lets go, and
// then run it.
TEST_F(CloudinitTest, AStalledUserDataAnswerDoesNotHoldTheRun) {
  machine_.settings()["timeScale"] = 0.001;
  machine_.Activate();
  server_.Answer("/latest/user-data/", HttpAnswer::Ok("echo late").Held());
  Strings ran = RunAgain(false, false);
  EXPECT_EQ(ran.size(), 4u);
  for (const auto& s : ran) EXPECT_EQ(s.find("UserData"), std::string::npos) << s;
  EXPECT_EQ(RequestsFor("/latest/user-data/"), 2u);
  EXPECT_TRUE(machine_.Exists(kRecord));
  // A later start does not ask, so the stalled answer cannot hold it.
  EXPECT_EQ(RunAgain(false, false), Strings{});
  server_.Release();
  EXPECT_EQ(RequestsFor("/latest/user-data/"), 2u);
}

TEST_F(CloudinitTest, WithoutTheServiceOnlyTheFirstStepsRun) {
  // The service answers no address of the guest.
  server_.ServeOnly("127.0.0.9");
  EXPECT_EQ(RunCloudinit(false, false).message(), "metaserver is not available");
  EXPECT_EQ(started_, Strings{});

  // The plugins return the run's error, so the framework records them.
  Plugin record;
  record.Name = "Plugin_Main_CloudinitNodisk";
  record.Stage = "Main";
  record.Frequency = "Frequency_FirstStart";
  EXPECT_EQ(Plugin_Main_CloudinitNodisk(record).Execute().message(), "metaserver is not available");
  record.Name = "Plugin_Main_Cloudinit";
  EXPECT_EQ(Plugin_Main_Cloudinit(record).Execute().message(), "metaserver is not available");
  EXPECT_EQ(started_, (Strings{"Plugin_Main_NetworkClean|0|network_clean",
                               "Plugin_Main_NetworkClean|0|network_clean"}));
  EXPECT_EQ(server_.RefusedPeers().size(), 30u) << "the probe ran more than once";
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(machine_.Exists(kProg + "\\INSTANCE_i-abc"));
  EXPECT_FALSE(machine_.Exists(kProg + "\\INSTANCE_metaservernotavailable"));
}

}  // namespace
}  // namespace brivel::plugin
