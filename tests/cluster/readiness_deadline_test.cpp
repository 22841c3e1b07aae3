// The cloud readiness waits end at their deadline even while a status request is pending.
#include "cluster/cloud_container_distribution.h"
#include "cluster/cluster_context.h"
#include "cluster/model_cloud_sync.h"
#include "support/await.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

namespace orvane {
namespace {

// The cloud answers the first status read with `first` and never answers a later one.
class StallingStatus {
 public:
  StallingStatus(test::FakeHttpServer& server, const std::string& path, Json first) {
    server.on("GET", path, [this, first, released = m_released](const httplib::Request&, httplib::Response& res) {
      if (++m_reads > 1) released.wait();
      res.set_content(first.dump(), "application/json");
    });
  }
  ~StallingStatus() { m_release.set_value(); }

 private:
  std::promise<void> m_release;
  std::shared_future<void> m_released = m_release.get_future().share();
  std::atomic<int> m_reads{0};
};

TEST(ReadinessDeadline, AStatusReadPendingAtTheDeadlineEndsTheWait) {
  const struct {
    const char* label;
    std::string statusPath;
    Json first;
    std::function<QCoro::Task<Json>(ClusterContext&)> wait;
    Millis deadline;
    const char* error;
  } cases[] = {
      {"container", "/api/v1/container/c/status", Json{{"available", false}, {"downloading", true}},
       [](ClusterContext& ctx) -> QCoro::Task<Json> {
         CloudContainerDistribution distribution(ctx);
         co_return co_await distribution.ensureCloudContainerReady("c");
       },
       CloudContainerDistribution::kReadinessDeadline,
       "Timed out waiting for container c to sync on helvo-cloud (the cloud did not answer before the 600 s "
       "deadline)"},
      {"model", "/api/v1/model/m/status", Json{{"downloaded", false}, {"downloading", true}, {"progress", 0.25}},
       [](ClusterContext& ctx) -> QCoro::Task<Json> {
         ModelCloudSync sync(ctx);
         co_return co_await sync.ensureCloudModelReady("m");
       },
       ModelCloudSync::kReadyDeadline,
       "Timed out waiting for m to finish syncing on helvo-cloud (25%) (the cloud did not answer before the 1200 s "
       "deadline)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::FakeHttpServer server;
    StallingStatus status(server, c.statusPath, c.first);
    // One virtual clock for the loop and its requests: the pending read's limit is the
    // only wake-up left, so the wait ends exactly at the deadline.
    VirtualClock clock;
    A2aClient a2a;
    CloudClient cloud(server.baseUrl(), clock);
    SshClient ssh;
    ClusterContext context(a2a, cloud, ssh, clock);
    const Json result = test::await(c.wait(context));
    EXPECT_EQ(result["error"], c.error);
    EXPECT_EQ(clock.now(), c.deadline);
  }
}

}  // namespace
}  // namespace orvane
