// A scripted failed round through the page model, drawn by the dashboard's panels: the node
// bisection isolated in red, the nodes its fault aborted in amber, the timeline's finding, and
// where the PDF went.
#include "dash_fixture.h"
#include "report/pdf_download.h"
#include "support/qt_printers.h"
#include "ui/dashboard/issue_card.h"
#include "ui/kit/glass_button.h"
#include "ui/wizard/configuration_panel.h"
#include "ui/dashboard/issue_panel.h"
#include "ui/dashboard/run_validation_card.h"
#include "ui/kit/flip_button.h"
#include "ui/report/report_preview_dialog.h"
#include "ui/dashboard/topology_panel.h"
#include "ui/dashboard/waterfall_timeline.h"
#include "workflow/dashboard_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::near;
using test::pixel;

const QString kMulti = QStringLiteral("inference.llama2_70b.multi_node");

struct FailedRound : test::DashboardFixture {
  test::DashHost host{QSize(1200, 900)};
  NodeResolver resolve = [this](const QString& text) { return state->resolveNodeIp(text); };

  DashboardFrame frame() const { return DashboardFrame::of(*state, QDateTime::currentDateTime()); }
};

TEST_F(FailedRound, TheIsolatedNodeIsRedTheNodesItsFaultAbortedAmberWithTheirIssuesUnderIt) {
  const auto events = test::planRunEvents(test::PlanRun{.nodes = 4, .multiNodeFaults = {{kMulti, 2}}});
  const auto r3 = std::find_if(events.begin(), events.end(), [](const ValidationEvent& e) {
    return e.type == QLatin1String("step_start") && e.stepId == QLatin1String("R3");
  });
  // A suggestion for node 2 arrives once, while R3 runs; the finished round still shows it.
  api->suggestionsScript()
      .answer(Json::array())
      .answer(Json::parse(R"([{"test_id": "inference.llama2_70b.multi_node", "node_id": "gpu-node-02",
                               "suggestion": "Reset GPU 3"}])"))
      .answer(Json::array());
  api->validationStream().events({events.begin(), r3}).wait(Millis(5000)).events({r3, events.end()});
  runValidation();

  auto* topology = host.make<TopologyPanel>();
  topology->render(frame(), resolve);
  ASSERT_EQ(topology->rows().size(), 4);
  const QPoint stripe(2, TopologyRow::kHeight / 2);
  for (TopologyRow* row : topology->rows()) {
    SCOPED_TRACE(row->node().host.toStdString());
    const bool isolated = row->node().host == QStringLiteral("10.0.0.2");
    EXPECT_EQ(row->node().status, isolated ? NodeStatus::error : NodeStatus::affected);
    const QColor expected = QColor::fromRgba(isolated ? 0xFFFF5252 : 0xFFFFA000);
    EXPECT_TRUE(near(pixel(row, stripe), expected)) << pixel(row, stripe).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(row->toolTip(), isolated ? QStringLiteral("gpu-node-02 (10.0.0.2): isolated by bisection as failing")
                                       : QStringLiteral("Affected: its ranks were aborted by the failure of "
                                                        "gpu-node-02 (10.0.0.2), isolated by bisection"));
  }

  auto* issues = host.make<IssuePanel>();
  issues->render(frame(), resolve);
  QStringList order;
  for (IssueCard* card : issues->cards()) order << card->issueId().section(u'-', -2);  // "node-0N"
  EXPECT_EQ(order, QStringList({"node-02", "node-01", "node-03", "node-04"}));
  const QList<IssueCard*> cards = issues->cards();
  EXPECT_FALSE(cards[0]->affected());
  EXPECT_TRUE(cards[0]->affectedText().isEmpty());
  EXPECT_TRUE(cards[0]->showsTapHint());
  for (IssueCard* card : cards.mid(1)) {
    EXPECT_TRUE(card->affected());
    EXPECT_EQ(card->affectedText(), QStringLiteral("Affected by the failure of gpu-node-02 (10.0.0.2)"));
  }
  // Indented under it: the card's box starts further right.
  const auto boxLeft = [](IssueCard* card) { return card->layout()->itemAt(0)->widget()->x(); };
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxLeft(cards[1]) > boxLeft(cards[0]); }, 2000))
      << boxLeft(cards[1]) << " vs " << boxLeft(cards[0]);

  auto* timeline = host.make<WaterfallTimeline>();
  timeline->render(frame());
  TimelineEntry* step2 = timeline->entries()[1];
  EXPECT_EQ(step2->message()->text(), QStringLiteral("Full Cluster Inference FAILED"));  // R3 passed after it
  EXPECT_EQ(step2->title()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFFE53935));
  EXPECT_FALSE(step2->outcome()->isHidden());
  EXPECT_EQ(step2->outcome()->text(), QStringLiteral("Isolated gpu-node-02 (inference.llama2_70b.multi_node)"));
  EXPECT_TRUE(timeline->entries()[0]->outcome()->isHidden());
}

TEST_F(FailedRound, AfterTheReportANewListLeadsToRedeployAndBackToARun) {
  api->validationStream().events(test::planRunEvents(test::PlanRun{}));
  runValidation();
  tap(FlowAction::generateReport);
  auto* configuration = host.make<ConfigurationPanel>();
  std::optional<QCoro::Task<>> redeploy;
  QObject::connect(configuration, &ConfigurationPanel::redeployTapped,
                   [&] { redeploy.emplace(state->redeployAgents()); });
  configuration->render(frame());
  EXPECT_TRUE(configuration->redeployButton()->isHidden());

  platform.queueFile(test::chosenText(QStringLiteral("next.txt"), "10.0.0.5\n10.0.0.6\n"));
  platform.queueIpDialog({test::IpDialogTap::chooseFile, test::IpDialogTap::upload});
  tap(FlowAction::uploadIpList);
  configuration->render(frame());
  ASSERT_FALSE(configuration->redeployButton()->isHidden());
  QTest::mouseClick(configuration->redeployButton(), Qt::LeftButton);
  ASSERT_TRUE(redeploy);
  test::await(std::move(*redeploy));
  EXPECT_EQ(stateOf(FlowAction::startAgents), ActionState::completed);
  EXPECT_TRUE(state->isActionEnabled(FlowAction::runValidation));
  configuration->render(frame());
  EXPECT_TRUE(configuration->redeployButton()->isHidden());
}

TEST_F(FailedRound, ReRunFailedNodesSitsBesideRetryOnlyAfterAFailedRoundAndRunsTheSuspects) {
  auto* card = host.make<RunValidationCard>();
  std::optional<QCoro::Task<>> rerun;
  QObject::connect(card, &RunValidationCard::rerunFailedNodesTapped, [&] { rerun.emplace(state->rerunFailedNodes()); });
  api->validationStream().events(test::planRunEvents(test::PlanRun{}));
  runValidation();
  card->render(frame());
  EXPECT_TRUE(card->rerunButton()->isHidden());

  api->validationStream().clear();
  api->validationStream().events(test::planRunEvents(test::PlanRun{.nodes = 4, .multiNodeFaults = {{kMulti, 2}}}));
  runValidation();
  card->render(frame());
  ASSERT_FALSE(card->rerunButton()->isHidden());
  EXPECT_EQ(card->flipButton()->label(), QStringLiteral("Retry Validation"));
  EXPECT_EQ(card->rerunButton()->text(), QStringLiteral("Re-run failed nodes"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->rerunButton()->x() > card->flipButton()->x(); }, 2000));
  EXPECT_EQ(card->rerunButton()->geometry().center().y(), card->flipButton()->geometry().center().y());
  EXPECT_GT(card->rerunButton()->x(), card->flipButton()->geometry().right());

  // The isolated node 2 and node 1, which passed everything else, in a campaign of their own.
  api->validationStream().clear();
  api->validationStream().events(test::planRunEvents(test::PlanRun{.nodes = 2}));
  QTest::mouseClick(card->rerunButton(), Qt::LeftButton);
  ASSERT_TRUE(rerun);
  test::await(std::move(*rerun));
  EXPECT_EQ(record->submittedHosts, QStringList({"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::completed);
  card->render(frame());
  EXPECT_TRUE(card->rerunButton()->isHidden());
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)) { qputenv(name, value); }
  ~ScopedEnv() { m_old.isNull() ? void(qunsetenv(m_name)) : void(qputenv(m_name, m_old)); }

 private:
  const char* m_name;
  QByteArray m_old;
};

TEST_F(FailedRound, DownloadPdfNeverWritesThroughALinkAndThePageSaysWhereItWentOrWhy) {
  QTemporaryDir home;
  ScopedEnv homeEnv("HOME", QFile::encodeName(home.path()));
  ScopedEnv configEnv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Downloads")));
  const QString victim = home.filePath(QStringLiteral("victim.txt"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious");
  }
  const QString target = home.filePath(QStringLiteral("Downloads/Helvo_Validation_Report.pdf"));
  ASSERT_TRUE(QFile::link(victim, target));
  // The app's own writer without the layout, which is tested on its own.
  state->setReportPdfWriter([](const QString&, const QString&) {
    const SavedFile saved = downloadPdf("%PDF-1.4 report");
    return SavedReport{saved.path, saved.error};
  });
  auto* issues = host.make<IssuePanel>();

  test::await(state->exportPdf(QStringLiteral("# Report")));
  issues->render(frame(), resolve);
  QFile kept(victim);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("precious"));
  EXPECT_TRUE(QFileInfo(target).isSymLink());
  EXPECT_EQ(issues->toastText(), QStringLiteral("PDF not saved: cannot write %1: it is a symbolic link; nothing was "
                                                "written through it")
                                     .arg(target));
  EXPECT_TRUE(platform.openedFiles.isEmpty());

  ASSERT_TRUE(QFile::remove(target));
  test::await(state->exportPdf(QStringLiteral("# Report")));
  issues->render(frame(), resolve);
  EXPECT_EQ(issues->toastText(), QStringLiteral("Saved to ") + target);
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("%PDF-1.4 report"));
  EXPECT_EQ(platform.openedFiles, QStringList{target});
}

TEST_F(FailedRound, ThePreviewShowsTheRoundAgainstTheBaselineOfItsNodes) {
  QTemporaryDir data;
  ScopedEnv dataEnv("ORVANE_DATA_DIR", QFile::encodeName(data.path()));
  const QString faster = recordFasterBaseline(QStringLiteral("baseline-run"));
  ASSERT_FALSE(faster.isEmpty());
  api->validationStream().events(test::planRunEvents(test::PlanRun{}));
  runValidation();
  tap(FlowAction::generateReport);
  ASSERT_TRUE(page().reportMarkdown);

  ReportPreviewDialog dialog(*page().reportMarkdown, host.root());
  dialog.show();
  QTextDocument* document = dialog.document();
  QTextBlock heading;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    if (block.text() == QStringLiteral("Compared with the Baseline")) heading = block;
  ASSERT_TRUE(heading.isValid()) << document->toPlainText().toStdString();
  EXPECT_EQ(heading.blockFormat().headingLevel(), 2);
  EXPECT_TRUE(heading.next().text().startsWith(QStringLiteral("Baseline: run baseline-run of ")));

  // Its table is the document's last: node, check and the change, as text.
  QTextTable* table = nullptr;
  for (QTextFrame* frame : document->rootFrame()->childFrames())
    if (auto* candidate = qobject_cast<QTextTable*>(frame)) table = candidate;
  ASSERT_TRUE(table);
  ASSERT_GT(table->firstPosition(), heading.position());
  ASSERT_EQ(table->rows(), 2);
  const auto cellText = [&](int row, int column) {
    const QTextTableCell cell = table->cellAt(row, column);
    QTextCursor cursor(document);
    cursor.setPosition(cell.firstPosition());
    cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
    return cursor.selectedText();
  };
  EXPECT_EQ(cellText(0, 2), QStringLiteral("Change"));
  EXPECT_EQ(cellText(1, 0), QStringLiteral("10.0.0.2 (gpu-node-02)"));
  EXPECT_EQ(cellText(1, 1), faster);
  EXPECT_EQ(cellText(1, 2), QStringLiteral("tflops 204 → 102 (-50.0 %)"));
}

}  // namespace
}  // namespace orvane
