#include "skill.h"

namespace orvane::agent {

std::string requiredText(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw RpcError(rpc_code::invalidParams, std::string("Invalid params: \"") + key + "\" must be a non-empty text");
  return it->get<std::string>();
}

std::string optionalText(const Json& data, const char* key, const std::string& fallback) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return fallback;
  if (!it->is_string())
    throw RpcError(rpc_code::invalidParams, std::string("Invalid params: \"") + key + "\" must be a text");
  return it->get<std::string>();
}

}  // namespace orvane::agent
