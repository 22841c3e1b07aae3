#include "support/qt_printers.h"
#include "workflow/wizard/wizard_reports.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ResultSucceeded, OnlyATrueSuccessCounts) {
  EXPECT_TRUE(resultSucceeded(Json{{"success", true}}));
  EXPECT_FALSE(resultSucceeded(Json{{"success", false}}));
  EXPECT_FALSE(resultSucceeded(Json::object()));
  EXPECT_FALSE(resultSucceeded(Json{{"success", "true"}}));
  EXPECT_FALSE(resultSucceeded(Json::array()));
}

TEST(ReportReachability, ListsEveryNodeAndNamesTheFirstFailure) {
  const Json result = Json::parse(R"({"success": false, "nodes": [
      {"hostname": "h1", "status": "reachable"},
      {"hostname": "h2", "status": "unreachable"},
      {"status": "unreachable", "error": "Connection refused"},
      {"hostname": "h4", "status": "auth_failed", "error": "Permission denied"}]})");
  const NodeReport report = reportReachability(result);
  EXPECT_EQ(report.events, QStringList({"  h1: reachable", "  h2: UNREACHABLE", "  ?: UNREACHABLE (Connection refused)",
                                        "  h4: UNREACHABLE (Permission denied)"}));
  EXPECT_EQ(report.firstFailure, QStringLiteral("h2: unreachable"));
  EXPECT_EQ(reportReachability(Json::parse(R"({"nodes": [{"hostname": "h9", "error": "timeout"}]})")).firstFailure,
            QStringLiteral("h9: timeout"));
  EXPECT_EQ(reportReachability(Json{{"success", false}}).firstFailure, std::nullopt);
  EXPECT_TRUE(reportReachability(Json{{"nodes", "not a list"}}).events.isEmpty());
}

TEST(ReportDeployment, VerifiedOrFailedPerNode) {
  const Json result = Json::parse(R"({"success": false, "nodes": [
      {"hostname": "h1", "deployed": true},
      {"hostname": "h2", "deployed": false, "error": ""},
      {"hostname": "h3", "deployed": false, "error": "scp: disk full"},
      {"deployed": false, "error": "second"}]})");
  const NodeReport report = reportDeployment(result);
  EXPECT_EQ(report.lines, QStringList({"h1: verified", "h2: FAILED", "h3: FAILED", "?: FAILED"}));
  EXPECT_EQ(report.events, QStringList({"  Deploy h1: verified", "  Deploy h2: FAILED",
                                        "  Deploy h3: FAILED (scp: disk full)", "  Deploy ?: FAILED (second)"}));
  EXPECT_EQ(report.firstFailure, QStringLiteral("h3: scp: disk full"));
}

TEST(ReportStart, RunningAlreadyRunningTunnelFallbackAndFailed) {
  const Json result = Json::parse(R"({"success": false, "nodes": [
      {"hostname": "h1", "started": true},
      {"hostname": "h2", "started": true, "already_running": true},
      {"hostname": "h3", "started": true, "tunnel_error": "bind: address in use"},
      {"hostname": "h4", "started": false, "error": "agent exited"},
      {"hostname": "h5"}]})");
  const NodeReport report = reportStart(result);
  EXPECT_EQ(report.lines, QStringList({"h1: running", "h2: running (already running)", "h3: running", "h4: FAILED",
                                       "h5: FAILED"}));
  EXPECT_EQ(report.events,
            QStringList({"  Start h1: running", "  Start h2: running (already running)",
                         "  Start h3: running (SSH tunnel fallback)", "    tunnel detail: bind: address in use",
                         "  Start h4: FAILED (agent exited)", "  Start h5: FAILED"}));
  EXPECT_EQ(report.firstFailure, QStringLiteral("h4: agent exited"));
}

}  // namespace
}  // namespace orvane
