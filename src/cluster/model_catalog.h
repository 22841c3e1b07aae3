#pragma once

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace orvane {

// The model ids the workloads load, in the order they are processed.
const QStringList& modelCatalog();

// Other directory names under which a model's weights may already sit, by model id.
const std::vector<std::pair<QString, QString>>& modelDirectoryAliases();

// File endings that mark model weights.
const QStringList& modelWeightExtensions();

// The requested ids that are in the catalog, in catalog order; others are ignored.
QStringList catalogModelsIn(const QStringList& requested);

// The model id first, then its aliases in order.
QStringList modelDirectoryNames(const QString& modelId);

// True when the lower-cased name ends with a weight ending.
bool isModelWeightFile(const QString& name);

// A file of the cloud's listing worth fetching: not hidden anywhere, not a ".metadata" file.
bool isTransferableCloudFile(const QString& filename);

// A listed file name as a path below the model's directory, or nothing when it would leave
// that directory (absolute, a drive, "." or ".." components, empty components, NUL).
std::optional<QString> safeModelRelativePath(const QString& filename);

// The value as trimmed text when present and not blank.
std::optional<QString> nonEmptyString(const Json& value);

}  // namespace orvane
