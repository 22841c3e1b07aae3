#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// The uploaded host behind the first "gpu-node-<N>" in `text` (node N is hosts[N-1]);
// `text` unchanged when it names no node or a number outside the list.
QString resolveNodeIp(const QString& text, const QStringList& hosts);

}  // namespace orvane
