#include "engine/nfs_parsers.h"

#include "common/json.h"
#include "common/json_parse.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

namespace orvane {

namespace {

const QRegularExpression& whiteSpace() {
  static const QRegularExpression re(QStringLiteral("\\s+"));
  return re;
}

// lsblk writes values as texts, numbers or booleans depending on its version; null means unset.
QString textForm(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return toQ(it->get_ref<const std::string&>());
  return toQ(it->dump());
}

bool hasChildren(const Json& entry) {
  auto it = entry.find("children");
  return it != entry.end() && it->is_array() && !it->empty();
}

}  // namespace

int parseFreeSpaceGb(const QString& text) {
  static const QRegularExpression gigabytes(QStringLiteral("^(\\d+)G"));
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QStringLiteral("Avail"))) continue;
    const auto match = gigabytes.match(line);
    if (match.hasMatch()) return match.captured(1).toInt();
  }
  return 0;
}

std::optional<UnusedDevice> findUnusedDevice(const QString& text) {
  static const QRegularExpression object(QStringLiteral("\\{.*\\}"),
                                         QRegularExpression::DotMatchesEverythingOption);
  const auto match = object.match(text);
  if (!match.hasMatch()) return std::nullopt;
  try {
    const Json root = parseJson(match.captured(0).toUtf8());
    std::optional<UnusedDevice> best;
    for (const Json& entry : listMember(root, "blockdevices")) {
      if (!entry.is_object()) return std::nullopt;
      if (textForm(entry, "type") != QStringLiteral("disk") || hasChildren(entry) ||
          !textForm(entry, "mountpoint").isEmpty() || !textForm(entry, "fstype").isEmpty())
        continue;
      UnusedDevice device;
      device.name = textForm(entry, "name");
      const QString size = entry.contains("size") ? textForm(entry, "size") : QStringLiteral("0");
      device.sizeBytes = parseSizeBytes(size);
      const QString rota = textForm(entry, "rota").trimmed();
      const bool solidState = rota == QStringLiteral("0") || rota == QStringLiteral("false");
      device.isNvme = solidState && device.name.startsWith(QStringLiteral("nvme"));
      if (!best || device.sizeBytes > best->sizeBytes) best = device;
    }
    return best;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

qint64 parseSizeBytes(const QString& text) {
  static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
  struct Unit {
    QChar suffix;
    double multiplier;
  };
  static const std::array<Unit, 4> units{{{QLatin1Char('T'), 1099511627776.0},
                                          {QLatin1Char('G'), 1073741824.0},
                                          {QLatin1Char('M'), 1048576.0},
                                          {QLatin1Char('K'), 1024.0}}};
  const QString upper = text.trimmed().toUpper();
  for (const Unit& unit : units) {
    if (!upper.endsWith(unit.suffix)) continue;
    const QString number = upper.chopped(1);
    if (!decimal.match(number).hasMatch()) continue;
    const double bytes = std::trunc(number.toDouble() * unit.multiplier);
    // A size beyond 64 bits is no size a disk has.
    if (std::fabs(bytes) >= 9.2e18) return 0;
    return qint64(bytes);
  }
  bool ok = false;
  const qint64 whole = upper.toLongLong(&ok);
  return ok ? whole : 0;
}

std::vector<NfsMount> parseNfsMounts(const QString& text) {
  std::vector<NfsMount> mounts;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line == QStringLiteral("NONE")) continue;
    const QStringList fields = line.split(whiteSpace());
    mounts.emplace_back(fields.at(0), fields.value(1));
  }
  return mounts;
}

std::optional<QString> parseFirstIp(const QString& text) {
  static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
  for (const QString& field : text.trimmed().split(whiteSpace()))
    if (ipv4.match(field).hasMatch() && field != QStringLiteral("127.0.0.1")) return field;
  return std::nullopt;
}

}  // namespace orvane
