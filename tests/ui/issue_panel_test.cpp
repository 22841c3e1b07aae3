// The issue panel: cards, their AI suggestions, the support prompt and the resolver seam.
#include "ui/dashboard/issue_panel.h"
#include "dash_fixture.h"
#include "support/qt_printers.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/height_reveal.h"
#include "ui/dashboard/issue_card.h"
#include "ui/kit/pill_button.h"
#include "ui/wizard/support_prompt.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::dashFrame;

struct Issues : ::testing::Test {
  test::DashHost host{QSize(320, 1000)};
  IssuePanel* panel = host.make<IssuePanel>();
  QStringList hosts{"10.0.0.11", "10.0.0.12", "10.0.0.13"};
  NodeResolver resolve = test::hostResolver(hosts);
  QStringList taps;
  int supportTaps = 0;
  int dismissals = 0;

  void SetUp() override {
    QObject::connect(panel, &IssuePanel::issueTapped, [this](const QString& id) { taps << id; });
    QObject::connect(panel, &IssuePanel::contactSupportTapped, [this] { ++supportTaps; });
    QObject::connect(panel, &IssuePanel::supportPromptDismissed, [this] { ++dismissals; });
  }

  // No suggestion, a suggestion, and an unresolvable node id.
  PageData threeIssues() const {
    PageData page;
    page.ipListHosts = hosts;
    page.issues = {
        test::issue("ISS-ecc-gpu-node-02", "Uncorrectable ECC errors on GPU 3", {"gpu-node-02", "10.0.0.99"}),
        test::issue("ISS-nccl-gpu-node-01", "NCCL all-reduce 112 GB/s, below 300 GB/s", {"gpu-node-01"},
                    QStringLiteral("Check the NVLink topology with nvidia-smi topo -m and reseat the bridge.")),
        test::issue("ISS-burn-gpu-node-07", "Burn-in aborted after 40 s", {"gpu-node-07", "gpu-node-00"},
                    QStringLiteral("Thermal throttling: verify the chassis fans.")),
    };
    return page;
  }
  void render(const PageData& page) { panel->render(dashFrame(page), resolve); }
  void tap(IssueCard* card) { QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(40, 20)); }
};

TEST_F(Issues, EmptyListSaysThePathIsCleanAndSupportIsAlwaysThere) {
  render(PageData{});
  EXPECT_TRUE(panel->cards().isEmpty());
  EXPECT_FALSE(panel->emptyBox()->isHidden());
  EXPECT_NE(panel->emptyBox()->findChild<QLabel*>()->text().indexOf(
                QStringLiteral("No open issues. Validation path is clean.")),
            -1);
  EXPECT_TRUE(panel->supportPrompt()->isHidden());
  EXPECT_EQ(panel->supportButton()->text(), QStringLiteral("Contact Helvo Tech Support"));
  EXPECT_EQ(panel->supportButton()->height(), PillButton::kHeight);
  EXPECT_EQ(panel->reportButtonSlot()->height(), IssuePanel::kReportButtonHeight);
  EXPECT_LT(panel->reportButtonSlot()->y(), panel->supportButton()->y());
  QTest::mouseClick(panel->supportButton(), Qt::LeftButton);
  EXPECT_EQ(supportTaps, 1);
}

TEST_F(Issues, CardsShowTheirHostsAndOnlyCardsWithASuggestionTakeTaps) {
  render(threeIssues());
  const QList<IssueCard*> cards = panel->cards();
  ASSERT_EQ(cards.size(), 3);
  EXPECT_TRUE(panel->emptyBox()->isHidden());
  EXPECT_EQ(cards[0]->headerText(), QStringLiteral("validation · ISS-ecc-gpu-node-02"));
  EXPECT_EQ(cards[0]->errorText(), QStringLiteral("Uncorrectable ECC errors on GPU 3"));
  EXPECT_EQ(cards[0]->hostsText(), QStringLiteral("IPs: 10.0.0.12, 10.0.0.99"));
  EXPECT_EQ(cards[2]->hostsText(), QStringLiteral("IPs: gpu-node-07, gpu-node-00"));  // out of range: as given

  // Without a suggestion and with none being fetched: no line at all, and taps do nothing.
  EXPECT_FALSE(cards[0]->diagnosing());
  EXPECT_FALSE(cards[0]->showsTapHint());
  tap(cards[0]);
  EXPECT_TRUE(taps.isEmpty());

  EXPECT_TRUE(cards[1]->showsTapHint());
  tap(cards[1]);
  EXPECT_EQ(taps, QStringList{"ISS-nccl-gpu-node-01"});
  // The tap only asks: the card opens when the page says so.
  EXPECT_FALSE(cards[1]->suggestion()->open());

  PageData loading = threeIssues();
  loading.suggestionsLoading = true;
  render(loading);
  EXPECT_TRUE(cards[0]->diagnosing());
  EXPECT_FALSE(cards[1]->diagnosing());
}

TEST_F(Issues, AnExpandedCardGrowsToShowTheSuggestionAndStaysOpenAcrossRedraws) {
  PageData page = threeIssues();
  render(page);
  IssueCard* nccl = panel->card(QStringLiteral("ISS-nccl-gpu-node-01"));
  IssueCard* burn = panel->card(QStringLiteral("ISS-burn-gpu-node-07"));
  const int collapsed = nccl->height();

  page.expandedIssueIds = {QStringLiteral("ISS-nccl-gpu-node-01")};
  render(page);
  EXPECT_TRUE(nccl->suggestion()->animating());
  EXPECT_FALSE(nccl->showsTapHint());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !nccl->suggestion()->animating(); }, 1000));
  QTest::qWait(20);
  EXPECT_TRUE(nccl->suggestion()->isVisible());
  EXPECT_EQ(nccl->suggestionText(), *page.issues[1].suggestion);
  const QList<QLabel*> labels = nccl->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                          [](QLabel* l) { return l->text() == QStringLiteral("AI Suggestion") && l->isVisible(); }));
  EXPECT_GT(nccl->height(), collapsed + 30);
  EXPECT_GE(nccl->suggestion()->height(), nccl->suggestion()->child()->height());
  EXPECT_FALSE(burn->suggestion()->open());

  // A suggestion arrives for the first issue: the open card stays open, without animating.
  page.issues[0].suggestion = QStringLiteral("Drain the node and run the vendor's field diagnostics.");
  render(page);
  EXPECT_EQ(panel->card(QStringLiteral("ISS-nccl-gpu-node-01")), nccl);
  EXPECT_TRUE(nccl->suggestion()->open());
  EXPECT_FALSE(nccl->suggestion()->animating());
  EXPECT_TRUE(panel->cards()[0]->showsTapHint());

  // An id that belongs to no issue changes nothing; closing animates back.
  page.expandedIssueIds = {QStringLiteral("ISS-gone")};
  render(page);
  EXPECT_TRUE(nccl->suggestion()->animating());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !nccl->suggestion()->animating(); }, 1000));
  QTest::qWait(20);
  EXPECT_FALSE(nccl->suggestion()->isVisible());
  EXPECT_EQ(nccl->height(), collapsed);
}

TEST_F(Issues, TheSupportPromptAsksYesOrNo) {
  PageData page = threeIssues();
  page.showSupportPrompt = true;
  render(page);
  SupportPrompt* prompt = panel->supportPrompt();
  ASSERT_TRUE(prompt->isVisible());
  const QList<QLabel*> labels = prompt->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("You have attempted 2+ failed rounds. Contact support now?"));
  EXPECT_GT(prompt->y(), panel->cards().last()->y());

  QTest::mouseClick(prompt->noButton(), Qt::LeftButton);
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(supportTaps, 0);
  QTest::mouseClick(prompt->yesButton(), Qt::LeftButton);
  EXPECT_EQ(supportTaps, 1);

  page.showSupportPrompt = false;
  render(page);
  EXPECT_TRUE(prompt->isHidden());
}

}  // namespace
}  // namespace orvane
