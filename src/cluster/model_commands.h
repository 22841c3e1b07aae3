#pragma once

#include <QString>

namespace orvane {

// Where the workloads on the nodes load weights from: root + "/" + model id.
QString remoteModelRoot();
QString remoteModelDir(const QString& modelId);

// Shell test: the directory exists and holds a weight file at most two levels down.
QString modelWeightPresenceTest(const QString& directory);
// The test, answering "EXISTS" or "MISSING".
QString modelWeightPresenceCommand(const QString& directory);

// Points the canonical name at the alias directory, replacing an older link; a real
// directory at the canonical name is left alone.
QString linkCanonicalModelDirCommand(const QString& canonicalDir, const QString& aliasDir);

// Best effort before a cloud copy: the model directory exists and holds no ".cache".
QString prepareRemoteModelDirCommand(const QString& modelId);

}  // namespace orvane
