#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::cloud {

// Key order is part of every reply, so all JSON is ordered.
using Json = nlohmann::ordered_json;

// A request the service refuses; becomes {"detail": what()} with `status`.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& detail) : std::runtime_error(detail), m_status(status) {}
  int status() const { return m_status; }

 private:
  int m_status;
};

// The body as a JSON object; an empty body counts as {}. Raises HttpError 400 otherwise.
Json bodyObject(const httplib::Request& request);

// Readers of request members; a wrong type raises HttpError 422 naming the member.
std::string requiredText(const Json& object, std::string_view key);
std::optional<std::string> optionalText(const Json& object, std::string_view key);
long long requiredInteger(const Json& object, std::string_view key);
const Json& requiredList(const Json& object, std::string_view key);
const Json& requiredObject(const Json& object, std::string_view key);

// Readers that never raise, for stored data the service only inspects.
std::string textOr(const Json& object, std::string_view key, std::string fallback = {});
std::optional<double> numberAt(const Json& object, std::string_view key);

// Invalid UTF-8 is replaced rather than failing the reply.
std::string dumpJson(const Json& value);
void sendJson(httplib::Response& response, const Json& body, int status = 200);
void sendError(httplib::Response& response, int status, const std::string& detail);

// Wraps a handler that returns the reply body; HttpError becomes its JSON error reply.
using JsonHandler = std::function<Json(const httplib::Request&)>;
httplib::Server::Handler jsonRoute(JsonHandler handler);

// The n-th capture of the route pattern.
inline std::string pathArg(const httplib::Request& request, size_t n) {
  return request.matches[n].str();
}

}  // namespace orvane::cloud
