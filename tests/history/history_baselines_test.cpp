#include "history/history_baselines.h"
#include "history/history_database.h"
#include "history/history_writes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

namespace w = history_writes;

class Baselines : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = HistoryDatabase::open(dir.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(opened)) << std::get<QString>(opened).toStdString();
    db = std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened));
  }
  // A finished campaign on `addresses`, started at minute `minute`.
  void campaign(const QString& id, const QString& verdict, const QStringList& addresses, int minute) {
    const QString at = QStringLiteral("2026-12-16T05:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0'));
    ASSERT_EQ(w::beginCampaign(*db, id, QStringLiteral("run"), at), std::nullopt);
    for (qsizetype i = 0; i < addresses.size(); ++i)
      ASSERT_EQ(w::putNode(*db, id, addresses[i], QStringLiteral("gpu-node-%1").arg(i + 1)), std::nullopt);
    ASSERT_EQ(w::endCampaign(*db, id, verdict, std::nullopt, at), std::nullopt);
  }
  QString baselineOf(const QStringList& addresses) {
    QList<NodeRecord> nodes;
    for (const QString& address : addresses) nodes.append({address, QString(), Json()});
    const auto found = HistoryBaselines(db->db()).baselineOf(HistoryBaselines::nodeSetOf(nodes));
    return found ? found->campaignId + (found->setByHand ? "*" : "") : QStringLiteral("none");
  }

  QTemporaryDir dir;
  std::unique_ptr<HistoryDatabase> db;
};

TEST_F(Baselines, FirstPassedRunOfANodeSetUntilOneIsSet) {
  const QStringList cluster{"10.0.0.2", "10.0.0.1"};
  campaign("failed-first", "fail", cluster, 1);
  EXPECT_EQ(baselineOf(cluster), QStringLiteral("none"));
  campaign("first-pass", "pass", {"10.0.0.1", "10.0.0.2"}, 2);  // the order of the hosts file does not matter
  campaign("second-pass", "pass", cluster, 3);
  campaign("other-cluster", "pass", {"10.0.0.1"}, 4);
  campaign("incomplete", "incomplete", cluster, 5);
  EXPECT_EQ(baselineOf(cluster), QStringLiteral("first-pass"));
  EXPECT_EQ(baselineOf({"10.0.0.1"}), QStringLiteral("other-cluster"));

  HistoryBaselines baselines(db->db());
  EXPECT_EQ(baselines.set(QStringLiteral("second-pass")), std::nullopt);
  EXPECT_EQ(baselineOf(cluster), QStringLiteral("second-pass*"));
  EXPECT_EQ(baselineOf({"10.0.0.1"}), QStringLiteral("other-cluster"));
  // Moved again, not added.
  EXPECT_EQ(baselines.set(QStringLiteral("first-pass")), std::nullopt);
  EXPECT_EQ(baselineOf(cluster), QStringLiteral("first-pass*"));

  for (const char* refused : {"failed-first", "incomplete", "nope"}) {
    const auto error = baselines.set(QString::fromLatin1(refused));
    ASSERT_TRUE(error) << refused;
    EXPECT_EQ(baselineOf(cluster), QStringLiteral("first-pass*")) << refused;
  }
  EXPECT_TRUE(baselines.set(QStringLiteral("failed-first"))->contains(QLatin1String("only a passed run")));
}

TEST(BaselineNodeSet, AddressesSortedOrWithNodeIdsWhenShared) {
  EXPECT_EQ(HistoryBaselines::nodeSetOf({{"10.0.0.2", "gpu-node-01", {}}, {"10.0.0.1", "gpu-node-02", {}}}),
            QStringLiteral("10.0.0.1,10.0.0.2"));
  EXPECT_EQ(HistoryBaselines::nodeSetOf({{"127.0.0.1", "gpu-node-02", {}}, {"127.0.0.1", "gpu-node-01", {}}}),
            QStringLiteral("127.0.0.1/gpu-node-01,127.0.0.1/gpu-node-02"));
  EXPECT_EQ(HistoryBaselines::nodeSetOf({}), QString());
}

}  // namespace
}  // namespace orvane
