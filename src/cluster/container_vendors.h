#pragma once

#include "cluster/vendor_table.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

inline constexpr const char* kUnknownVendor = "unknown";

// The vendors of the vendor table, in table order.
QStringList supportedVendors();
bool isSupportedVendor(const QString& vendor);
// Every tar of a vendor with the image it holds, in table order.
QList<VendorImage> vendorImages(const QString& vendor);

// The GPU vendor of each node, in the order the nodes were recorded.
class NodeVendors {
 public:
  void set(const QString& host, const QString& vendor);
  // "unknown" for a host without an entry.
  QString of(const QString& host) const;
  const QStringList& hosts() const { return m_hosts; }
  // "{host: vendor, …}" for the console.
  QString describe() const;

 private:
  QStringList m_hosts;
  QHash<QString, QString> m_vendor;
};

// The supported vendors among the recorded ones, in order of first appearance.
QStringList detectedVendors(const NodeVendors& vendors);
// "{a, b}" for the console.
QString describeSet(const QStringList& items);

struct VendorGroup {
  QString vendor;
  QStringList hosts;  // upload order
};

// Hosts grouped by vendor; groups in order of first appearance.
QList<VendorGroup> groupHostsByVendor(const QStringList& hosts, const NodeVendors& vendors);

// Tar file base name -> full path of the first file of that name under a directory.
using TarIndex = QMap<QString, QString>;

// Recursive listing; a listing error ends it and keeps what was found.
TarIndex indexTarFilesByName(const QString& directory);

// The one vendor all of whose tars the index holds; nothing with none or several.
std::optional<QString> inferSingleVendorFromTarIndex(const TarIndex& index);

// "Unsupported or undetected GPU vendor (x). Expected one of: nvidia, amd"
QString unsupportedVendorError(const QString& vendor);

}  // namespace orvane
