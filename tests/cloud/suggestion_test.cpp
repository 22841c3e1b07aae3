#include "cloud_process.h"

#include "clients/cloud_client.h"
#include "engine/check_record.h"
#include "engine/run_metrics.h"
#include "support/await.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::await;
using test::CloudProcess;
using test::eventually;
using Clock = std::chrono::steady_clock;

constexpr double kDelaySeconds = 1.0;

class CloudSuggestionTest : public ::testing::Test {
 protected:
  // Waits for the first non-empty answer.
  Json awaitSuggestions(const QString& session) {
    Json found = Json::array();
    EXPECT_TRUE(eventually([&] { return !(found = await(client.getSuggestions(session))).empty(); }))
        << "no suggestions for " << session.toStdString();
    return found;
  }

  CloudProcess cloud{{"--suggestion-delay", QString::number(kDelaySeconds)}};
  CloudClient client{cloud.baseUrl()};
};

const Json* suggestionFor(const Json& list, const std::string& check, const std::string& node) {
  for (const Json& s : list)
    if (s["test_id"] == check && s["node_id"] == node) return &s;
  return nullptr;
}

TEST_F(CloudSuggestionTest, FailedLogEntriesGetTheirFamilysCauseAndFixAfterTheDelay) {
  struct Case {
    const char* check;
    const char* status;
    const char* error;
    const char* output;
    const char* family;  // nullptr: no suggestion
  } cases[] = {
      {"stress.ecc_delta", "FAILED", "", "", "gpu-memory-errors"},
      {"health.1.4", "ERROR", "Xid 48: double bit ECC error on GPU 2", "", "gpu-memory-errors"},
      {"health.1.2", "FAILED", "Failed to initialize NVML: Driver/library version mismatch", "", "driver-mismatch"},
      {"training.llama31_8b.multi_node", "FAILED", "CUDA out of memory. Tried to allocate 2.00 GiB", "",
       "out-of-memory"},
      {"stress.power", "FAILED", "GPU 3 thermal slowdown active at 92 C", "", "thermal"},
      {"health.1.9", "FAILED", "PCIe link width degraded to x8", "", "pcie-link"},
      {"inference.llama2_70b.single_node", "FAILED",
       "docker: Error response from daemon: No such image: helvo/orvane:nvidia", "", "container-image"},
      {"health.1.14", "FAILED", "write /mnt/shared/probe: No space left on device", "", "storage"},
      {"health.1.3", "FAILED", "A2aException: message/send failed: 500", "", "agent-unreachable"},
      {"burn_in.allreduce", "FAILED", "NCCL WARN Net : Connection timed out", "", "network"},
      {"inference.llama2_70b.single_node", "FAILED", "CUDA error: an illegal memory access was encountered", "",
       "gpu-fault"},
      // A rank aborted by its peer quotes the peer's error; the peer is not this node.
      {"inference.llama2_70b.multi_node", "FAILED",
       "rank 1 on simnode-2 failed, the job was aborted (CUDA error: an illegal memory access was encountered)", "",
       "peer-rank-failure"},
      // The raw output speaks when the error says nothing known; the error wins over it.
      {"health.1.7", "FAILED", "", "gpu scan\n[ERR] ECC uncorrectable count 4\ndone", "gpu-memory-errors"},
      {"health.1.8", "FAILED", "stale file handle on /mnt/shared", "ECC Mode: Enabled", "storage"},
      {"health.1.5", "FAILED", "exit status 3", "", "unclassified"},
      {"health.1.6", "PASSED", "", "", nullptr},
      {"health.1.10", "SKIPPED", "no GPU", "", nullptr},
  };
  // Records as the agents report them, turned into log entries by the app's own code.
  std::vector<Json> records;
  std::vector<std::string> nodes;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Json data{{"status", cases[i].status}, {"stdout", cases[i].output}};
    if (*cases[i].error) data["error_message"] = cases[i].error;
    nodes.push_back(QStringLiteral("gpu-node-%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString());
    records.push_back(makeCheckRecord(cases[i].check, QString::fromStdString(nodes[i]), data));
  }
  const auto pushed = Clock::now();
  EXPECT_EQ(await(client.pushLogs("sg", toLogs("R1", records))), int(std::size(cases)));
  EXPECT_EQ(await(client.getSuggestions("sg")), Json::array()) << "the analysis takes its time";

  const Json suggestions = awaitSuggestions("sg");
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - pushed).count(), kDelaySeconds);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string& node = nodes[i];
    const Json* s = suggestionFor(suggestions, c.check, node);
    if (!c.family) {
      EXPECT_EQ(s, nullptr) << c.check << " passed";
      continue;
    }
    ASSERT_NE(s, nullptr) << c.check;
    EXPECT_EQ((*s)["category"], c.family) << c.check << ": " << c.error;
    EXPECT_EQ((*s)["step"], "R1");
    const std::string text = (*s)["suggestion"];
    EXPECT_NE(text.find(node), std::string::npos) << text;
    EXPECT_NE(text.find(c.check), std::string::npos) << text;
    EXPECT_NE((*s)["fix"].get<std::string>().find(node), std::string::npos);
  }
  EXPECT_EQ(suggestions.size(), std::size(cases) - 2);
  // The evidence is the telling line of the output, not the whole output.
  EXPECT_EQ((*suggestionFor(suggestions, "health.1.7", "gpu-node-13"))["evidence"], "[ERR] ECC uncorrectable count 4");
}

TEST_F(CloudSuggestionTest, OneSuggestionPerCheckAndNodeUntilCleared) {
  const Json entry{{"step", "R4"},
                   {"node_id", "gpu-node-02"},
                   {"test_id", "stress.gemm"},
                   {"status", "FAILED"},
                   {"raw_output", nullptr},
                   {"metrics", Json::object()},
                   {"error_message", "GEMM below target: thermal throttling"},
                   {"duration_seconds", 12.5}};
  await(client.pushLogs("dup", Json::array({entry})));
  await(client.pushLogs("dup", Json::array({entry, entry})));
  EXPECT_EQ(awaitSuggestions("dup").size(), 1u);

  EXPECT_EQ(await(client.clearSuggestions("dup")), 1);
  EXPECT_EQ(await(client.getSuggestions("dup")), Json::array());
  EXPECT_EQ(await(client.clearSuggestions("dup")), 0);

  // After clearing, the next round's failure is analysed afresh.
  await(client.pushLogs("dup", Json::array({entry})));
  const Json again = awaitSuggestions("dup");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["category"], "thermal");
}

}  // namespace
}  // namespace orvane
