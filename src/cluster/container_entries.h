#pragma once

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Entries of the container distribution result maps:
// image entry {"name", "tar", "vendor", "nodes"}, node entry {"hostname", "vendor", "loaded", …}.

Json imageEntry(const QString& name, const QString& tar, const QString& vendor, Json nodes);

// A node that was never tried: {"hostname", "loaded": false, "error"}.
Json untriedNodeEntry(const QString& host, const QString& error);
// The same error for every host.
Json untriedNodeEntries(const QStringList& hosts, const QString& error);

// A load that failed: {"hostname", "vendor", "loaded": false, "error"}.
Json failedNodeEntry(const QString& host, const QString& vendor, const QString& error);
Json failedNodeEntries(const QStringList& hosts, const QString& vendor, const QString& error);

// The node already held the expected image: {"hostname", "vendor", "loaded": true, "skipped": true, "image_id"}.
Json skippedNodeEntry(const QString& host, const QString& vendor, const QString& imageId);

// {"hostname", "vendor", "loaded": true, "image_id" (when read), "output"}.
Json loadedNodeEntry(const QString& host, const QString& vendor, const std::optional<QString>& imageId,
                     const QString& output);

QString digestMismatchError(const QString& image, const QString& expected, const std::optional<QString>& found);

// True when every node entry of the list has "loaded" true.
bool allNodesLoaded(const Json& nodes);

}  // namespace orvane
