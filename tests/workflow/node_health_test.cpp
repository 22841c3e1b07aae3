#include "workflow/run/node_health.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

ResolutionIssue failure(const QString& check, const QString& node, const QString& error) {
  return {QStringLiteral("ISS-") + check + u'-' + node, QStringLiteral("validation"), error, {node}, std::nullopt};
}

const QString kMulti = QStringLiteral("inference.llama2_70b.multi_node");
const QString kAborted = QStringLiteral("rank 1 on simnode-2 failed, the job was aborted (CUDA error)");

// Four nodes; bisection of R2 isolated gpu-node-02 unless told otherwise.
PageData round(QList<ResolutionIssue> issues, QStringList isolated = {QStringLiteral("gpu-node-02")}) {
  PageData page;
  page.runNodeIds = {"gpu-node-01", "gpu-node-02", "gpu-node-03", "gpu-node-04"};
  page.runNodeHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
  page.issues = std::move(issues);
  if (!isolated.isEmpty()) page.bisections = {BisectionFinding{QStringLiteral("R2"), isolated, false}};
  return page;
}

TEST(NodeHealth, AbortedRanksAreAffectedByTheIsolatedNodeAndOwnFailuresStayFaulty) {
  const struct {
    const char* why;
    QString error;  // of gpu-node-01's only issue
    QStringList isolated;
    NodeVerdict verdict;
    QStringList causes;
  } table[] = {
      {"the cloud's peer-rank words", kAborted, {"gpu-node-02"}, NodeVerdict::affected, {"gpu-node-02"}},
      {"a torch elastic abort", "torch.distributed.elastic.multiprocessing.errors.ChildFailedError: rank 3",
       {"gpu-node-02"}, NodeVerdict::affected, {"gpu-node-02"}},
      {"quoting the isolated node by host", "NCCL rendezvous lost 10.0.0.2: peer crashed", {"gpu-node-02"},
       NodeVerdict::affected, {"gpu-node-02"}},
      {"not run for another node's silent agent", "not run: agent on gpu-node-03 did not answer", {},
       NodeVerdict::affected, {}},
      {"naming a node that is not isolated", "slow link towards gpu-node-03", {"gpu-node-02"}, NodeVerdict::faulty, {}},
      {"naming only itself", "gpu-node-01 ran out of memory", {"gpu-node-02"}, NodeVerdict::faulty, {}},
      {"a longer id is another node", "lost gpu-node-021", {"gpu-node-02"}, NodeVerdict::faulty, {}},
      {"its own fault", "CUDA error: an illegal memory access", {"gpu-node-02"}, NodeVerdict::faulty, {}},
      {"isolated itself despite the abort text", kAborted, {"gpu-node-01"}, NodeVerdict::faulty, {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.why);
    const PageData page = round({failure(kMulti, QStringLiteral("gpu-node-01"), row.error)}, row.isolated);
    const QHash<QString, NodeHealth> health = nodeHealth(page);
    EXPECT_EQ(health.value(QStringLiteral("gpu-node-01")).verdict, row.verdict);
    EXPECT_EQ(health.value(QStringLiteral("gpu-node-01")).causes, row.causes);
    for (const QString& node : row.isolated) EXPECT_EQ(health.value(node).verdict, NodeVerdict::faulty) << node.toStdString();
    EXPECT_FALSE(health.contains(QStringLiteral("gpu-node-04")));  // healthy
  }
}

TEST(NodeHealth, OneOwnFailureOutweighsAbortsAndTheCauseFollowsTheCheckStep) {
  PageData page = round({failure(kMulti, QStringLiteral("gpu-node-01"), kAborted),
                         failure(QStringLiteral("training.llama31_8b.multi_node"), QStringLiteral("gpu-node-03"),
                                 QStringLiteral("the job was aborted")),
                         failure(kMulti, QStringLiteral("gpu-node-04"), kAborted),
                         failure(QStringLiteral("health.1.3"), QStringLiteral("gpu-node-04"), QStringLiteral("ECC"))});
  page.bisections.append(BisectionFinding{QStringLiteral("R3"), {QStringLiteral("gpu-node-01")}, false});
  const QHash<QString, NodeHealth> health = nodeHealth(page);
  // Isolated in R3 even though its R2 failure was only an abort.
  EXPECT_EQ(health.value(QStringLiteral("gpu-node-01")).verdict, NodeVerdict::faulty);
  EXPECT_EQ(health.value(QStringLiteral("gpu-node-03")).verdict, NodeVerdict::affected);
  EXPECT_EQ(health.value(QStringLiteral("gpu-node-03")).causes, QStringList{"gpu-node-01"});  // R3's finding
  EXPECT_EQ(health.value(QStringLiteral("gpu-node-04")).verdict, NodeVerdict::faulty);        // the ECC is its own
}

TEST(NodeHealth, AffectedIssuesAreListedUnderTheLastIssueOfTheirCause) {
  const PageData page = round({failure(kMulti, QStringLiteral("gpu-node-01"), kAborted),
                               failure(QStringLiteral("health.1.3"), QStringLiteral("gpu-node-04"), QStringLiteral("ECC")),
                               failure(kMulti, QStringLiteral("gpu-node-02"), QStringLiteral("illegal memory access")),
                               failure(kMulti, QStringLiteral("gpu-node-03"), kAborted),
                               failure(QStringLiteral("stress.gemm"), QStringLiteral("gpu-node-02"), QStringLiteral("x"))});
  QList<std::tuple<qsizetype, std::optional<QString>, bool>> order;
  for (const IssueListing& entry : groupedIssues(page, nodeHealth(page)))
    order.append({entry.index, entry.under, entry.affected});
  const std::optional<QString> under = QStringLiteral("gpu-node-02");
  const QList<std::tuple<qsizetype, std::optional<QString>, bool>> expected = {
      {1, std::nullopt, false}, {2, std::nullopt, false}, {4, std::nullopt, false}, {0, under, true}, {3, under, true}};
  EXPECT_EQ(order, expected);

  // Without a finding they stay where they were, still marked affected.
  const PageData unbisected = round(page.issues, {});
  const QList<IssueListing> plain = groupedIssues(unbisected, nodeHealth(unbisected));
  ASSERT_EQ(plain.size(), 5);
  for (qsizetype i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].index, i);
    EXPECT_EQ(plain[i].affected, i == 0 || i == 3) << i;
  }
}

TEST(BisectionOutcome, NamesEachIsolatedNodeWithItsFailedChecksOrTheSplitBetweenGroups) {
  PageData page = round({failure(kMulti, QStringLiteral("gpu-node-02"), QStringLiteral("illegal memory access")),
                         failure(QStringLiteral("health.1.3"), QStringLiteral("gpu-node-02"), QStringLiteral("ECC")),
                         failure(kMulti, QStringLiteral("gpu-node-01"), kAborted)});
  EXPECT_EQ(bisectionOutcomeText(QStringLiteral("Step2"), page),
            QStringLiteral("Isolated gpu-node-02 (inference.llama2_70b.multi_node)"));  // health.1.3 is R1's
  EXPECT_EQ(bisectionOutcomeText(QStringLiteral("Step3"), page), QString());

  page.bisections.append(BisectionFinding{QStringLiteral("R3"), {QStringLiteral("gpu-node-04")}, true});
  EXPECT_EQ(bisectionOutcomeText(QStringLiteral("Step2"), page),
            QStringLiteral("Isolated gpu-node-02 (inference.llama2_70b.multi_node), gpu-node-04; needs both halves: "
                           "the fault lies between node groups"));
  page.bisections = {BisectionFinding{QStringLiteral("R2"), {}, true}};
  EXPECT_EQ(bisectionOutcomeText(QStringLiteral("Step2"), page),
            QStringLiteral("Needs both halves: the fault lies between node groups"));
}

}  // namespace
}  // namespace orvane
