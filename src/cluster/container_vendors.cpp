#include "cluster/container_vendors.h"

#include <QDirIterator>
#include <QFileInfo>

namespace orvane {

QStringList supportedVendors() {
  QStringList vendors;
  for (const VendorImage& entry : kVendorImageTable) {
    const QString vendor = QString::fromLatin1(entry.vendor);
    if (!vendors.contains(vendor)) vendors << vendor;
  }
  return vendors;
}

bool isSupportedVendor(const QString& vendor) {
  for (const VendorImage& entry : kVendorImageTable) {
    if (vendor == QLatin1String(entry.vendor)) return true;
  }
  return false;
}

QList<VendorImage> vendorImages(const QString& vendor) {
  QList<VendorImage> images;
  for (const VendorImage& entry : kVendorImageTable) {
    if (vendor == QLatin1String(entry.vendor)) images << entry;
  }
  return images;
}

void NodeVendors::set(const QString& host, const QString& vendor) {
  if (!m_vendor.contains(host)) m_hosts << host;
  m_vendor.insert(host, vendor);
}

QString NodeVendors::of(const QString& host) const {
  return m_vendor.value(host, QString::fromLatin1(kUnknownVendor));
}

QString NodeVendors::describe() const {
  QStringList pairs;
  for (const QString& host : m_hosts) pairs << host + QStringLiteral(": ") + m_vendor.value(host);
  return describeSet(pairs);
}

QStringList detectedVendors(const NodeVendors& vendors) {
  QStringList detected;
  for (const QString& host : vendors.hosts()) {
    const QString vendor = vendors.of(host);
    if (isSupportedVendor(vendor) && !detected.contains(vendor)) detected << vendor;
  }
  return detected;
}

QString describeSet(const QStringList& items) {
  return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QList<VendorGroup> groupHostsByVendor(const QStringList& hosts, const NodeVendors& vendors) {
  QList<VendorGroup> groups;
  QHash<QString, qsizetype> groupOf;
  for (const QString& host : hosts) {
    const QString vendor = vendors.of(host);
    auto it = groupOf.constFind(vendor);
    if (it == groupOf.constEnd()) {
      it = groupOf.insert(vendor, groups.size());
      groups.append(VendorGroup{vendor, {}});
    }
    groups[*it].hosts << host;
  }
  return groups;
}

TarIndex indexTarFilesByName(const QString& directory) {
  TarIndex index;
  QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.endsWith(QStringLiteral(".tar")) || !it.fileInfo().isFile()) continue;
    const QString name = it.fileName();
    if (!index.contains(name)) index.insert(name, path);
  }
  return index;
}

std::optional<QString> inferSingleVendorFromTarIndex(const TarIndex& index) {
  QStringList complete;
  for (const QString& vendor : supportedVendors()) {
    bool all = true;
    for (const VendorImage& image : vendorImages(vendor))
      all = all && index.contains(QString::fromLatin1(image.tarName));
    if (all) complete << vendor;
  }
  if (complete.size() != 1) return std::nullopt;
  return complete.front();
}

QString unsupportedVendorError(const QString& vendor) {
  return QStringLiteral("Unsupported or undetected GPU vendor (%1). Expected one of: %2")
      .arg(vendor, supportedVendors().join(QStringLiteral(", ")));
}

}  // namespace orvane
