#include "common/json.h"

#include "common/errors.h"
#include "common/json_depth.h"
#include "common/json_parse.h"

namespace orvane {

namespace {
QString typeName(const Json& v) { return toQ(v.type_name()); }

void checkNesting(const QByteArray& bytes) {
  if (jsonNestsDeeperThan(std::string_view(bytes.constData(), size_t(bytes.size())), kMaxJsonDepth))
    throw FormatError(QStringLiteral("JSON is nested too deeply (more than %1 levels)").arg(kMaxJsonDepth));
}
}  // namespace

Json toJson(const QStringList& list) {
  Json array = Json::array();
  for (const QString& s : list) array.push_back(s.toStdString());
  return array;
}

QStringList toStringList(const Json& array, std::string_view what) {
  if (!array.is_array())
    throw FormatError(QStringLiteral("%1 must be a list, got %2").arg(toQ(what), typeName(array)));
  QStringList out;
  out.reserve(qsizetype(array.size()));
  for (const Json& item : array) {
    if (!item.is_string())
      throw FormatError(QStringLiteral("%1 must hold only texts, got %2").arg(toQ(what), typeName(item)));
    out << toQ(item.get_ref<const std::string&>());
  }
  return out;
}

std::optional<QString> textMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return toQ(it->get_ref<const std::string&>());
}

qint64 intMember(const Json& object, std::string_view key, qint64 fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_number_integer())
    throw FormatError(QStringLiteral("\"%1\" must be a whole number, got %2").arg(toQ(key), typeName(*it)));
  return it->get<qint64>();
}

Json listMember(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Json::array();
  if (!it->is_array())
    throw FormatError(QStringLiteral("\"%1\" must be a list, got %2").arg(toQ(key), typeName(*it)));
  return *it;
}

Json parseJson(const QByteArray& bytes) {
  checkNesting(bytes);
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw FormatError(QStringLiteral("Response body is not valid JSON"));
  return value;
}

Json parseJsonObject(const QByteArray& bytes) {
  Json value = parseJson(bytes);
  if (!value.is_object())
    throw FormatError(QStringLiteral("Expected a JSON object, got %1").arg(typeName(value)));
  return value;
}

QByteArray toBytes(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace orvane
