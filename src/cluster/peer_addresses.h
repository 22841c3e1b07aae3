#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// Address rules for finding where the other nodes reach a node (the master address of
// multi-node checks).

bool isIpv4Literal(const QString& text);
// Every IPv4 literal in the text, in order, each once, loopback addresses left out.
QStringList extractIpv4Literals(const QString& text);
// Lower is preferred: private LANs before container bridges and link-local addresses.
int ipv4Priority(const QString& address);
// The literals sorted by priority (equal ones by text), at most four.
QStringList rankIpv4Candidates(QStringList literals);
// A shell command printing "OK" when `targetIp`:`port` accepts a TCP connection, else "FAIL".
QString peerReachabilityProbeCommand(const QString& targetIp, int port);

}  // namespace orvane
