#include "workflow/actions/result_maps.h"

namespace orvane {

bool isTrue(const Json& map, const char* key) {
  if (!map.is_object()) return false;
  const auto it = map.find(key);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

const Json& listOf(const Json& map, const char* key) {
  static const Json empty = Json::array();
  if (!map.is_object()) return empty;
  const auto it = map.find(key);
  return it != map.end() && it->is_array() ? *it : empty;
}

QString plainText(const Json& value) {
  return value.is_string() ? toQ(value.get<std::string>()) : toQ(value.dump());
}

QString valueText(const Json& map, const char* key) {
  if (!map.is_object()) return QStringLiteral("null");
  const auto it = map.find(key);
  return it != map.end() ? plainText(*it) : QStringLiteral("null");
}

}  // namespace orvane
