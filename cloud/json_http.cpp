#include "json_http.h"

namespace orvane::cloud {

namespace {

[[noreturn]] void wrongMember(std::string_view key, const char* expected) {
  throw HttpError(422, "\"" + std::string(key) + "\" must be " + expected);
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

Json bodyObject(const httplib::Request& request) {
  if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json body;
  try {
    body = Json::parse(request.body);
  } catch (const Json::parse_error& e) {
    throw HttpError(400, std::string("Request body is not valid JSON: ") + e.what());
  }
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object");
  return body;
}

std::string requiredText(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) wrongMember(key, "a text");
  return value->get<std::string>();
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongMember(key, "a text");
  return value->get<std::string>();
}

long long requiredInteger(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_number_integer()) wrongMember(key, "a whole number");
  return value->get<long long>();
}

const Json& requiredList(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_array()) wrongMember(key, "a list");
  return *value;
}

const Json& requiredObject(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_object()) wrongMember(key, "an object");
  return *value;
}

std::string textOr(const Json& object, std::string_view key, std::string fallback) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::optional<double> numberAt(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void sendJson(httplib::Response& response, const Json& body, int status) {
  response.status = status;
  response.set_content(dumpJson(body), "application/json");
}

void sendError(httplib::Response& response, int status, const std::string& detail) {
  sendJson(response, Json{{"detail", detail}}, status);
}

httplib::Server::Handler jsonRoute(JsonHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    try {
      sendJson(response, handler(request));
    } catch (const HttpError& e) {
      sendError(response, e.status(), e.what());
    }
  };
}

}  // namespace orvane::cloud
