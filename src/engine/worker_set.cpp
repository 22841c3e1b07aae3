#include "engine/worker_set.h"

#include <QUrl>

#include <chrono>

namespace orvane {

namespace {

bool isUsable(const QString& candidate) {
  const QString c = candidate.trimmed().toLower();
  return !c.isEmpty() && c != QLatin1String("localhost") && c != QLatin1String("127.0.0.1") &&
         c != QLatin1String("::1");
}

}  // namespace

QString defaultNodeId(int index) { return QStringLiteral("gpu-node-%1").arg(index + 1, 2, 10, QLatin1Char('0')); }

QString extractHost(const QString& url) { return QUrl(url).host(); }

WorkerSet::WorkerSet(QStringList urls, QStringList peers, QStringList ids, int seed)
    : workerUrls(std::move(urls)), peerIps(std::move(peers)), nodeIds(std::move(ids)), portSeed(seed) {
  m_urlIndex.reserve(workerUrls.size());
  for (qsizetype i = workerUrls.size() - 1; i >= 0; --i) m_urlIndex.insert(workerUrls[i], i);
}

qsizetype WorkerSet::indexOfUrl(const QString& url) const { return m_urlIndex.value(url, -1); }

QString WorkerSet::nodeIdForUrl(const QString& url, int index) const {
  const qsizetype found = indexOfUrl(url);
  const qsizetype k = found >= 0 ? found : index;
  if (k >= 0 && k < nodeIds.size()) return nodeIds[k];
  return defaultNodeId(index);
}

QString WorkerSet::resolveMasterAddr(const QStringList& urls) const {
  for (const QString& url : urls) {
    const qsizetype k = indexOfUrl(url);
    if (k >= 0 && k < peerIps.size() && isUsable(peerIps[k])) return peerIps[k].trimmed();
  }
  for (const QString& peer : peerIps)
    if (isUsable(peer)) return peer.trimmed();
  for (const QString& url : urls) {
    const QString host = extractHost(url);
    if (isUsable(host)) return host;
  }
  if (peerIps.isEmpty()) return urls.isEmpty() ? QString() : extractHost(urls.first());
  return peerIps.first();
}

int WorkerSet::resolveMasterPort(const QString& checkId) const {
  quint32 h = 17;
  for (const QChar c : checkId) h = (h * 31u + c.unicode()) & 0x7FFFFFFFu;
  return 20000 + int((quint64(portSeed) + h) % 20000u);
}

int freshPortSeed() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return int(micros.count() & 0x3fff);
}

}  // namespace orvane
