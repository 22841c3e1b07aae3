#include "common/errors.h"
#include "engine/check_record.h"
#include "engine/run_metrics.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Json record(const char* testId, const char* data, const char* node = "gpu-node-01") {
  return makeCheckRecord(testId, node, Json::parse(data));
}

TEST(RunMetrics, MeansAndMaximaPerFamily) {
  struct Case {
    std::vector<Json> records;
    const char* expected;
  } cases[] = {
      {{}, R"({"throughput":0.0,"tflops":0.0,"networkBandwidth":0.0})"},
      {{record("stress.gemm", R"({"metrics":{"tflops_avg":0}})")},
       R"({"throughput":0.0,"tflops":0.0,"networkBandwidth":0.0})"},
      {{record("stress.gemm", R"({"metrics":{"tflops":312.5}})"),
        record("stress.gemm", R"({"metrics":{"tflops_avg":298.0}})")},
       R"({"throughput":0.0,"tflops":298.0,"networkBandwidth":0.0,"fp16_tflops":312.5})"},
      {{record("x", R"({"metrics":{"bus_bandwidth_gbps":100,"bus_bandwidth_gbps_avg":50}})")},
       R"({"throughput":0.0,"tflops":0.0,"networkBandwidth":75.0})"},
      {{record("inference.a", R"({"metrics":{"throughput_tokens_per_sec":100}})"),
        record("inference.b", R"({"metrics":{"tokens_per_second":200,"throughput_tokens_per_sec":300}})")},
       R"({"throughput":200.0,"tflops":0.0,"networkBandwidth":0.0})"},
      {{record("stress.hbm_bandwidth", R"({"metrics":{"bandwidth_gbps":2900}})"),
        record("stress.nvlink_p2p_soak", R"({"metrics":{"bus_bandwidth_gbps_avg":400}})"),
        record("stress.nccl_intra", R"({"metrics":{"bus_bandwidth_gbps":180,"bus_bw_avg_gbps":190}})")},
       R"({"throughput":0.0,"tflops":0.0,"networkBandwidth":290.0,"hbm_bw_gbps":2900.0,"interconnect_bw_gbps":400.0,"nccl_bw_gbps":190.0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(toBytes(aggregateMetrics(c.records)), QByteArray(c.expected)) << c.expected;
}

TEST(RunMetrics, AMetricThatIsNotANumberIsAnError) {
  for (const char* metrics : {R"({"tflops_avg":"fast"})", R"({"bus_bandwidth_gbps":true})"}) {
    const Json bad = makeCheckRecord("stress.gemm", "gpu-node-02", Json{{"metrics", Json::parse(metrics)}});
    try {
      aggregateMetrics({bad});
      ADD_FAILURE() << metrics;
    } catch (const FormatError& e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("stress.gemm on gpu-node-02"))) << e.message().toStdString();
    }
  }
  // Unread or null values do not matter.
  EXPECT_NO_THROW(aggregateMetrics({record("x", R"({"metrics":{"detail":"text","tflops_avg":null}})")}));
}

TEST(RunMetrics, InventorySummary) {
  Json node = Json::parse(R"({"gpus":[]})");
  for (int i = 0; i < 8; ++i)
    node["gpus"].push_back(Json{{"memory_mb", 81920}, {"power_w", 700}, {"temperature_c", 40 + i}});
  Json inventory{{"gpu-node-01", node}, {"gpu-node-02", node}, {"gpu-node-03", {{"error", "collection failed"}}}};
  inventory["gpu-node-02"]["gpus"].push_back("not a map");
  inventory["gpu-node-02"]["gpus"][0]["utilization_pct"] = 50;
  EXPECT_EQ(toBytes(aggregateInventoryGpuMetrics(inventory)),
            QByteArray(R"({"memory_gb":1280.0,"tdp_watts":11200.0,"temperature_c":43.5,"gpu_utilization_pct":50.0,"gpu_count":16})"));
}

TEST(RunMetrics, LiveReadingsDivideByEveryGpu) {
  const std::vector<Json> replies{
      Json::parse(R"({"gpus":[{"power_w":100,"temperature_c":60,"utilization_pct":50,"vram_used_mb":2048},
                              {"power_w":100,"temperature_c":60,"utilization_pct":50,"vram_used_mb":2048}]})"),
      Json::parse(R"({"gpus":[{"power_w":100,"temperature_c":60},{"power_w":"n/a"}]})"), Json::object()};
  EXPECT_EQ(toBytes(summarizeGpuReadings(replies)),
            QByteArray(R"({"tdp_watts":300.0,"temperature_c":45.0,"gpu_utilization_pct":25.0,"vram_used_mb":4096.0,"memory_gb":4.0})"));
  EXPECT_EQ(summarizeGpuReadings({Json::object(), Json::parse(R"({"gpus":[]})")}), Json::object());
}

TEST(RunMetrics, IssuesAndLogs) {
  const std::vector<Json> records{
      record("health.1.1", R"({"status":"PASSED"})"),
      record("health.1.2", R"({"status":"WARN","error":"ignored"})"),
      record("health.1.3", R"({"status":"ERROR","error_message":"","metrics":{"detail":"x"}})"),
      record("health.1.4", R"({"status":"ERROR","error_message":""})"),
      record("health.1.5", R"({"status":"FAILED","error":"disk full","stdout":"out","duration_seconds":1.5})"),
  };
  EXPECT_EQ(toBytes(extractIssues(records)),
            QByteArray(R"([{"node":"gpu-node-01","test_id":"health.1.3","error":"x"},)"
                       R"j({"node":"gpu-node-01","test_id":"health.1.4","error":"health.1.4 failed on gpu-node-01 (status: ERROR)"},)j"
                       R"({"node":"gpu-node-01","test_id":"health.1.5","error":"disk full"}])"));
  const Json logs = toLogs("R1", records);
  EXPECT_EQ(toBytes(logs[0]),
            QByteArray(R"({"step":"R1","node_id":"gpu-node-01","test_id":"health.1.1","status":"PASSED","raw_output":null,"metrics":{},"error_message":null,"duration_seconds":null})"));
  EXPECT_EQ(toBytes(logs[4]),
            QByteArray(R"({"step":"R1","node_id":"gpu-node-01","test_id":"health.1.5","status":"FAILED","raw_output":"out","metrics":{},"error_message":"disk full","duration_seconds":1.5})"));
}

}  // namespace
}  // namespace orvane
