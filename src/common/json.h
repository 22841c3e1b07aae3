#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace orvane {

// Key order matters on the wire and in result maps, so every JSON value is ordered.
using Json = nlohmann::ordered_json;

inline QString toQ(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString& s) { return s.toStdString(); }

Json toJson(const QStringList& list);

// A JSON array of texts as a QStringList; anything else raises FormatError.
QStringList toStringList(const Json& array, std::string_view what);

// The text at `key` of an object, or nothing when absent, null or not a text.
std::optional<QString> textMember(const Json& object, std::string_view key);

// Whole number at `key`, `fallback` when absent or null; another type raises FormatError.
qint64 intMember(const Json& object, std::string_view key, qint64 fallback);

// The list at `key`, an empty list when absent or null; another type raises FormatError.
Json listMember(const Json& object, std::string_view key);

// Decodes UTF-8 bytes that must hold a JSON object; raises FormatError otherwise.
Json parseJsonObject(const QByteArray& bytes);

// Compact UTF-8 encoding; never throws on odd text.
QByteArray toBytes(const Json& value);

}  // namespace orvane

// Lets QString appear directly inside Json values: Json{{"name", someQString}}.
inline void to_json(orvane::Json& j, const QString& s) { j = s.toStdString(); }
inline void from_json(const orvane::Json& j, QString& s) { s = QString::fromStdString(j.get<std::string>()); }
