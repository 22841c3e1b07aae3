// Inventory, GPU metrics and the 26 host checks of the real agent: honest answers on this
// GPU-less machine, and the nvidia-smi forms the agent parses, served by a shim.
#include "agent_process.h"
#include "clients/a2a_client.h"
#include "engine/check_record.h"
#include "engine/run_metrics.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/utsname.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::AgentProcess;
using test::await;
using test::ScratchDir;

Json healthCheck(const AgentProcess& agent, int n) {
  return agent.data("host-check", Json{{"test_id", "health.1." + std::to_string(n)}, {"node_id", "gpu-node-07"}});
}

bool machineHasGpus() {
  for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
    std::ifstream vendor(entry.path() / "vendor");
    std::string id;
    vendor >> id;
    if (id == "0x10de" || id == "0x1002") return true;
  }
  return false;
}

TEST(AgentSkills, InventoryAndMetricsAreHonestWithoutGpus) {
  AgentProcess agent;
  A2aClient client;
  agent.authorize(client);
  const A2aMessage inventory =
      await(client.sendMessage(agent.url(), Json{{"node_id", "gpu-node-03"}}, QStringLiteral("inventory-collection")));
  ASSERT_TRUE(inventory.firstData() && inventory.firstText());
  const Json data = *inventory.firstData();
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  utsname u{};
  ::uname(&u);
  EXPECT_EQ(data["node_id"], "gpu-node-03");
  EXPECT_EQ(data["hostname"], host);
  EXPECT_EQ(data["kernel"], u.release);
  EXPECT_EQ(data["cpu"]["logical_cores"], ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GT(data["memory"]["total_mb"].get<long>(), 0);
  EXPECT_EQ(data["gpus"], Json::array()) << "no GPU tool on the agent's PATH, so no GPU may be reported";
  EXPECT_EQ(data["gpu_source"], "none");
  EXPECT_EQ(aggregateInventoryGpuMetrics(Json{{"gpu-node-03", data}})["gpu_count"], 0);

  const A2aMessage metrics = await(client.sendMessage(agent.url(), Json::object(), QStringLiteral("gpu-metrics")));
  EXPECT_EQ((*metrics.firstData())["gpus"], Json::array());
  EXPECT_EQ(summarizeGpuReadings({*metrics.firstData()}), Json::object());
}

TEST(AgentSkills, EveryHealthCheckAnswersAResultTheEngineCanRead) {
  // A low open-file limit gives health.1.20 a warning whatever the machine.
  AgentProcess::Options options;
  options.openFilesLimit = 4096;
  AgentProcess agent(options);
  const std::set<std::string> statuses{"PASSED", "FAILED", "SKIPPED"};
  std::vector<Json> records;
  for (int n = 1; n <= 26; ++n) {
    const std::string id = "health.1." + std::to_string(n);
    const Json reply = agent.rpc("host-check", Json{{"test_id", id}, {"node_id", "gpu-node-07"}});
    const Json& data = reply["result"]["parts"][1]["data"];
    SCOPED_TRACE(data.dump());
    EXPECT_EQ(data["test_id"], id);
    EXPECT_TRUE(statuses.count(data["status"].get<std::string>()));
    EXPECT_FALSE(data["name"].get<std::string>().empty());
    EXPECT_TRUE(data["duration_seconds"].is_number());
    // The text part is the check's output.
    EXPECT_EQ(reply["result"]["parts"][0]["text"], data["raw_output"]);
    EXPECT_NE(data["raw_output"].get<std::string>().find(id), std::string::npos);
    // Metrics are numbers, plus one "detail" text: anything else would end the app's run.
    for (const auto& [key, value] : data["metrics"].items())
      EXPECT_TRUE(key == "detail" ? value.is_string() : value.is_number()) << key;
    if (data["status"] == "FAILED") EXPECT_FALSE(data["error_message"].get<std::string>().empty());
    if (data["status"] == "SKIPPED") EXPECT_FALSE(data["skip_reason"].get<std::string>().empty());
    records.push_back(Json{{"test_id", id}, {"node", "gpu-node-07"}, {"data", data}});
  }
  EXPECT_NO_THROW(aggregateMetrics(records));
  const Json issues = extractIssues(records);
  for (const Json& issue : issues) EXPECT_FALSE(issue["error"].get<std::string>().empty()) << issue.dump();

  const auto status = [&](int n) { return records[size_t(n - 1)]["data"]["status"].get<std::string>(); };
  EXPECT_EQ(status(1), "PASSED");   // any kernel this machine runs is new enough
  EXPECT_EQ(status(16), "FAILED");  // docker is not on the agent's PATH here
  EXPECT_EQ(status(17), "SKIPPED");
  const Json& limits = records[19]["data"];
  EXPECT_EQ(limits["status"], "PASSED");
  EXPECT_EQ(limits["metrics"]["nofile_hard"], 4096.0);
  EXPECT_NE(limits["warnings"].dump().find("65536"), std::string::npos) << limits.dump();
  if (!machineHasGpus())
    for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 18, 25})
      EXPECT_EQ(status(n), "SKIPPED") << "health.1." << n << " without any GPU: " << records[size_t(n - 1)].dump();

  AgentProcess::Options strictOptions = options;
  strictOptions.env["HELVO_STRICT_HEALTH_CHECKS"] = "1";
  AgentProcess strict(strictOptions);
  const Json strictLimits = healthCheck(strict, 20);
  EXPECT_EQ(strictLimits["status"], "FAILED");
  EXPECT_NE(strictLimits["error_message"].get<std::string>().find("65536"), std::string::npos) << strictLimits.dump();
}

// nvidia-smi as the agent runs it: one --query-gpu line per GPU, the remapped-rows query
// and `nvlink --status`.
const char* kNvidiaShim = R"SH(#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls"
mode=$(cat "$(dirname "$0")/mode")
if [ "$mode" = broken ]; then
  echo "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver." ; exit 9
fi
case "$1" in
  --query-gpu=*)
    echo "0, GPU-aaaa, NVIDIA H100 80GB HBM3, 550.54.15, 00000000:17:00.0, 81920, 1024, 301.5, 45, 12, Enabled, Enabled, 0, No"
    echo "1, GPU-bbbb, NVIDIA H100 80GB HBM3, 550.54.15, 00000000:2A:00.0, 81920, 40960, 650.0, 91, 97, Disabled, Enabled, 3, [N/A]" ;;
  --query-remapped-rows=*)
    echo "00000000:17:00.0, 0, 0"
    echo "00000000:2A:00.0, 1, 0" ;;
  nvlink)
    printf 'GPU 0: NVIDIA H100 80GB HBM3 (UUID: GPU-aaaa)\n\t Link 0: 26.562 GB/s\n\t Link 1: 26.562 GB/s\n'
    printf 'GPU 1: NVIDIA H100 80GB HBM3 (UUID: GPU-bbbb)\n\t Link 0: 26.562 GB/s\n\t Link 1: <inactive>\n' ;;
  *) echo "unexpected: $*" >&2; exit 2 ;;
esac
)SH";

TEST(AgentSkills, NvidiaSmiReadingsFlowIntoInventoryMetricsAndChecks) {
  ScratchDir shims;
  shims.script("nvidia-smi", kNvidiaShim);
  shims.write("mode", "healthy");
  AgentProcess::Options options;
  options.path = shims.path() + ":/usr/bin:/bin";
  AgentProcess agent(options);

  const Json inventory = agent.data("inventory-collection", Json{{"node_id", "gpu-node-07"}});
  ASSERT_EQ(inventory["gpus"].size(), 2u) << inventory.dump();
  EXPECT_EQ(inventory["gpus"][1], (Json{{"index", 1},
                                        {"name", "NVIDIA H100 80GB HBM3"},
                                        {"uuid", "GPU-bbbb"},
                                        {"driver", "550.54.15"},
                                        {"pci_bus_id", "00000000:2A:00.0"},
                                        {"memory_mb", 81920.0},
                                        {"power_w", 650.0},
                                        {"temperature_c", 91.0},
                                        {"utilization_pct", 97.0}}));
  const Json summary = aggregateInventoryGpuMetrics(Json{{"gpu-node-07", inventory}});
  EXPECT_EQ(summary["gpu_count"], 2);
  EXPECT_EQ(summary["memory_gb"], 160.0);
  EXPECT_EQ(summary["tdp_watts"], 951.5);

  const Json live = agent.data("gpu-metrics");
  EXPECT_EQ(summarizeGpuReadings({live}), (Json{{"tdp_watts", 951.5},
                                                {"temperature_c", 68.0},
                                                {"gpu_utilization_pct", 54.5},
                                                {"vram_used_mb", 41984.0},
                                                {"memory_gb", 41.0}}));
  EXPECT_EQ(shims.read("calls").find(std::string("--query-gpu=index,uuid,name,driver_version,pci.bus_id,memory.total,"
                                                 "memory.used,power.draw,temperature.gpu,utilization.gpu,"
                                                 "persistence_mode,ecc.mode.current,"
                                                 "ecc.errors.uncorrected.volatile.total,retired_pages.pending "
                                                 "--format=csv,noheader,nounits")),
            0u)
      << shims.read("calls");

  struct Expect {
    int check;
    std::string status;
    std::string text;  // in error_message, or in the warnings for a pass
  };
  for (const Expect& e : std::vector<Expect>{{2, "PASSED", ""},
                                             {3, "PASSED", ""},
                                             {4, "FAILED", "GPU 1 (00000000:2A:00.0) is at 91 C"},
                                             {5, "FAILED", "3 uncorrectable ECC"},
                                             {6, "FAILED", "row remapping pending"},
                                             {9, "PASSED", "GPU 1 (00000000:2A:00.0) has persistence mode off"},
                                             {10, "FAILED", "GPU 1 Link 1 is inactive"},
                                             {11, "FAILED", "GPU 1 (00000000:2A:00.0) is in use"}}) {
    const Json data = healthCheck(agent, e.check);
    SCOPED_TRACE(data.dump());
    EXPECT_EQ(data["status"], e.status);
    const std::string where = e.status == "FAILED" ? data["error_message"].get<std::string>() : data["warnings"].dump();
    EXPECT_NE(where.find(e.text), std::string::npos);
  }

  // A driver that does not answer: no invented GPUs, and the checks say why.
  shims.write("mode", "broken");
  const Json broken = agent.data("inventory-collection", Json{{"node_id", "gpu-node-07"}});
  EXPECT_EQ(broken["gpus"], Json::array());
  EXPECT_NE(broken["gpu_error"].get<std::string>().find("couldn't communicate"), std::string::npos) << broken.dump();
  const Json driver = healthCheck(agent, 2);
  EXPECT_EQ(driver["status"], "FAILED");
  EXPECT_NE(driver["error_message"].get<std::string>().find("exit 9"), std::string::npos) << driver.dump();
  EXPECT_EQ(healthCheck(agent, 4)["status"], "SKIPPED");
}

}  // namespace
}  // namespace orvane
