#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace orvane {

// "gpu-node-" followed by the one-based position, at least two digits.
QString defaultNodeId(int index);

// The host component of a URL; empty when it has none.
QString extractHost(const QString& url);

// The workers of one round: agent URLs in node order, their node ids, and the addresses
// their peers reach them at (may be shorter than the URLs).
struct WorkerSet {
  WorkerSet() = default;
  WorkerSet(QStringList workerUrls, QStringList peerIps, QStringList nodeIds, int portSeed);

  QStringList workerUrls;
  QStringList peerIps;
  QStringList nodeIds;
  int portSeed = 0;  // spreads master ports between runs

  // Node id of a worker; bisection passes sub-lists, so the URL is looked up in the round.
  QString nodeIdForUrl(const QString& url, int index) const;
  // An address every worker in `urls` can reach for a distributed job's rendezvous.
  QString resolveMasterAddr(const QStringList& urls) const;
  // Same port for every worker of a check within a run, different between checks.
  int resolveMasterPort(const QString& checkId) const;
  // Position of a URL in the round (first match), or -1; constant time.
  qsizetype indexOfUrl(const QString& url) const;

 private:
  QHash<QString, qsizetype> m_urlIndex;
};

// Low 14 bits of the wall clock in microseconds, taken once per run.
int freshPortSeed();

}  // namespace orvane
