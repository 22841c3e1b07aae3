#include "cluster/container_image_id.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/json_parse.h"

#include <QRegularExpression>

namespace orvane {

namespace {

// Null for anything that is not JSON, or is nested too deeply to walk safely.
Json parseQuietly(const QString& text) {
  try {
    return parseJson(text.toUtf8());
  } catch (const FormatError&) {
    return Json();
  }
}

// The first element of a non-empty list, when that element is an object.
const Json* firstObject(const Json& list) {
  if (!list.is_array() || list.empty() || !list.front().is_object()) return nullptr;
  return &list.front();
}

}  // namespace

std::optional<QString> normalizeDockerImageId(const QString& text) {
  static const QRegularExpression canonical(QRegularExpression::anchoredPattern(QStringLiteral("sha256:[0-9a-f]{64}")));
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
    const QString candidate = line.trimmed().toLower();
    if (canonical.match(candidate).hasMatch()) return candidate;
  }
  return std::nullopt;
}

QStringList dockerManifestMemberNames(const QString& manifestJson) {
  QStringList names;
  const Json manifests = parseQuietly(manifestJson);
  if (!manifests.is_array()) return names;
  for (const Json& image : manifests) {
    if (const std::optional<QString> config = textMember(image, "Config")) names << *config;
    if (!image.is_object() || !image.contains("Layers") || !image.at("Layers").is_array()) continue;
    for (const Json& layer : image.at("Layers")) {
      if (layer.is_string()) names << toQ(layer.get_ref<const std::string&>());
    }
  }
  return names;
}

std::optional<QString> dockerConfigDigestFromManifestJson(const QString& manifestJson) {
  const Json manifests = parseQuietly(manifestJson);
  const Json* first = firstObject(manifests);
  if (!first) return std::nullopt;
  const std::optional<QString> config = textMember(*first, "Config");
  if (!config || !config->endsWith(QStringLiteral(".json"))) return std::nullopt;
  QString digest = config->chopped(5);
  if (!digest.startsWith(QStringLiteral("sha256:"))) digest.prepend(QStringLiteral("sha256:"));
  return normalizeDockerImageId(digest);
}

std::optional<QString> ociManifestDigestFromIndexJson(const QString& indexJson) {
  const Json index = parseQuietly(indexJson);
  if (!index.is_object() || !index.contains("manifests")) return std::nullopt;
  const Json* first = firstObject(index.at("manifests"));
  if (!first) return std::nullopt;
  const std::optional<QString> digest = textMember(*first, "digest");
  return digest ? normalizeDockerImageId(*digest) : std::nullopt;
}

std::optional<QString> ociConfigDigestFromManifestBlob(const QString& manifestBlob) {
  const Json manifest = parseQuietly(manifestBlob);
  if (!manifest.is_object() || !manifest.contains("config")) return std::nullopt;
  const std::optional<QString> digest = textMember(manifest.at("config"), "digest");
  return digest ? normalizeDockerImageId(*digest) : std::nullopt;
}

std::optional<QString> escapingMemberNameReason(const QString& memberName) {
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  if (memberName.startsWith(QLatin1Char('/')) || memberName.startsWith(QLatin1Char('\\')) ||
      drive.match(memberName).hasMatch())
    return QStringLiteral("absolute path");
  // Archives made on Windows may use either separator.
  for (const QString& component : memberName.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
    if (component == QStringLiteral("..")) return QStringLiteral("\"..\" component");
  }
  return std::nullopt;
}

}  // namespace orvane
