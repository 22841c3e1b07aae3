#include "engine/check_execution.h"
#include "engine/worker_set.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(WorkerSet, NodeIdsKeepTheRoundsNumbering) {
  const WorkerSet workers{{"http://a/", "http://b/"}, {}, {"gpu-node-01", "gpu-node-03"}, 0};
  EXPECT_EQ(workers.nodeIdForUrl("http://b/", 0), QStringLiteral("gpu-node-03"));  // looked up, not positional
  EXPECT_EQ(workers.nodeIdForUrl("http://x/", 1), QStringLiteral("gpu-node-03"));  // unknown: its index
  EXPECT_EQ(workers.nodeIdForUrl("http://x/", 4), QStringLiteral("gpu-node-05"));  // beyond the ids
  EXPECT_EQ(defaultNodeId(0), QStringLiteral("gpu-node-01"));
  EXPECT_EQ(defaultNodeId(99), QStringLiteral("gpu-node-100"));
}

TEST(WorkerSet, MasterAddressIsNeverLoopbackWhenPeersAreKnown) {
  const QStringList tunnels{"http://localhost:41001/", "http://localhost:41002/", "http://localhost:41003/"};
  struct Case {
    QStringList peers;
    QStringList urls;
    const char* master;
  } cases[] = {
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3"}, tunnels, "10.0.0.1"},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3"}, tunnels.mid(1), "10.0.0.2"},  // a bisection half
      {{" 10.0.0.1 ", "", ""}, tunnels, "10.0.0.1"},
      {{"localhost", " ", "10.0.0.3"}, tunnels, "10.0.0.3"},  // first usable peer of the round
      {{"127.0.0.1", "::1"}, tunnels, "127.0.0.1"},         // nothing usable: first peer as is
      {{}, {"http://10.1.1.1:9200/", "http://10.1.1.2:9200/"}, "10.1.1.1"},
      {{}, tunnels, "localhost"},
  };
  for (const Case& c : cases) {
    const WorkerSet workers{tunnels + QStringList{"http://10.1.1.1:9200/", "http://10.1.1.2:9200/"}, c.peers, {}, 0};
    EXPECT_EQ(workers.resolveMasterAddr(c.urls), QLatin1String(c.master)) << c.peers.join(',').toStdString();
  }
}

TEST(WorkerSet, MasterPortFollowsTheCheckAndTheSeed) {
  // h = 17, then h = (h*31 + c) & 0x7fffffff for "ab": 17*31+97 = 624, 624*31+98 = 19442.
  EXPECT_EQ((WorkerSet{{}, {}, {}, 0}).resolveMasterPort("ab"), 20000 + 19442);
  EXPECT_EQ((WorkerSet{{}, {}, {}, 1000}).resolveMasterPort("ab"), 20000 + (1000 + 19442) % 20000);
  const WorkerSet seeded{{}, {}, {}, 16383};
  for (const char* id : {"inference.llama2_70b.multi_node", "training.llama31_8b.multi_node"}) {
    const int port = seeded.resolveMasterPort(id);
    EXPECT_GE(port, 20000);
    EXPECT_LT(port, 40000);
  }
  EXPECT_NE(seeded.resolveMasterPort("inference.llama2_70b.multi_node"),
            seeded.resolveMasterPort("inference.mixtral_8x7b.multi_node"));
  EXPECT_GE(freshPortSeed(), 0);
  EXPECT_LE(freshPortSeed(), 0x3fff);
}

TEST(CheckPayload, RendezvousOnlyForMultiNodeChecks) {
  const QStringList urls{"http://localhost:1/", "http://localhost:2/", "http://localhost:3/"};
  const WorkerSet workers{urls, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {"gpu-node-01", "gpu-node-02", "gpu-node-03"},
                          77};
  for (int rank = 0; rank < 3; ++rank) {
    const Json p = checkPayload(workers, "inference.llama2_70b.multi_node", urls, rank);
    EXPECT_EQ(toBytes(p), toBytes(Json{{"test_id", "inference.llama2_70b.multi_node"},
                                       {"node_id", toStd(workers.nodeIds[rank])},
                                       {"MASTER_ADDR", "10.0.0.1"},
                                       {"MASTER_PORT", workers.resolveMasterPort("inference.llama2_70b.multi_node")},
                                       {"WORLD_SIZE", 3},
                                       {"RANK", rank}}));
  }
  EXPECT_EQ(toBytes(checkPayload(workers, "stress.gemm", urls, 1)),
            QByteArray(R"({"test_id":"stress.gemm","node_id":"gpu-node-02"})"));
}

}  // namespace
}  // namespace orvane
