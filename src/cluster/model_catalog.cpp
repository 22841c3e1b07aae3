#include "cluster/model_catalog.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvane {

const QStringList& modelCatalog() {
  static const QStringList ids{QStringLiteral("bert_large"), QStringLiteral("llama31_8b"),
                               QStringLiteral("llama2_70b"), QStringLiteral("mixtral_8x7b")};
  return ids;
}

const std::vector<std::pair<QString, QString>>& modelDirectoryAliases() {
  static const std::vector<std::pair<QString, QString>> aliases{
      {QStringLiteral("llama31_8b"), QStringLiteral("llama-3.1-8b")},
      {QStringLiteral("llama2_70b"), QStringLiteral("llama2-70b")},
  };
  return aliases;
}

const QStringList& modelWeightExtensions() {
  static const QStringList endings{QStringLiteral(".safetensors"), QStringLiteral(".bin"), QStringLiteral(".pt"),
                                   QStringLiteral(".pth"),         QStringLiteral(".gguf"), QStringLiteral(".msgpack"),
                                   QStringLiteral(".ot"),          QStringLiteral(".h5")};
  return endings;
}

QStringList catalogModelsIn(const QStringList& requested) {
  QStringList models;
  for (const QString& id : modelCatalog())
    if (requested.contains(id)) models << id;
  return models;
}

QStringList modelDirectoryNames(const QString& modelId) {
  QStringList names{modelId};
  for (const auto& [id, alias] : modelDirectoryAliases())
    if (id == modelId) names << alias;
  return names;
}

bool isModelWeightFile(const QString& name) {
  const QString lower = name.toLower();
  return std::any_of(modelWeightExtensions().begin(), modelWeightExtensions().end(),
                     [&](const QString& ending) { return lower.endsWith(ending); });
}

bool isTransferableCloudFile(const QString& filename) {
  return !filename.contains(QStringLiteral("/.")) && !filename.startsWith(QLatin1Char('.')) &&
         !filename.endsWith(QStringLiteral(".metadata"));
}

std::optional<QString> safeModelRelativePath(const QString& filename) {
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  if (filename.isEmpty() || filename.contains(QChar(0)) || drive.match(filename).hasMatch()) return std::nullopt;
  // A backslash separates directories on a Windows workstation, so it counts as one here too.
  static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
  const QStringList components = filename.split(separator);
  for (const QString& component : components) {
    if (component.isEmpty() || component == QStringLiteral(".") || component == QStringLiteral(".."))
      return std::nullopt;
  }
  return filename;
}

std::optional<QString> nonEmptyString(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const QString text = (value.is_string() ? toQ(value.get_ref<const std::string&>()) : toQ(value.dump())).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace orvane
