#include "json_rpc.h"

#include "log.h"

#include "common/json_depth.h"

#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace orvane::agent {

namespace {

Json errorReply(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The first part of kind (or, in older clients, type) "data" that carries an object.
const Json* firstDataPart(const Json& message) {
  auto parts = message.find("parts");
  if (parts == message.end() || !parts->is_array()) return nullptr;
  for (const Json& part : *parts) {
    if (!part.is_object()) continue;
    const Json kind = part.contains("kind") ? part["kind"] : part.value("type", Json());
    if (kind != "data") continue;
    auto data = part.find("data");
    return data != part.end() && data->is_object() ? &*data : nullptr;
  }
  return nullptr;
}

constexpr size_t kMaxNesting = 64;

}  // namespace

std::string randomUuid() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  const uint64_t high = (engine() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  const uint64_t low = (engine() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32), unsigned((high >> 16) & 0xFFFF),
                unsigned(high & 0xFFFF), unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

JsonRpcDispatcher::JsonRpcDispatcher(std::vector<Skill> skills) : m_skills(std::move(skills)) {}

std::string JsonRpcDispatcher::handle(const std::string& body, const CallerContext& caller) const {
  if (jsonNestsDeeperThan(body, kMaxNesting))
    return errorReply(nullptr, rpc_code::parseError,
                      "Parse error: nested deeper than " + std::to_string(kMaxNesting) + " levels")
        .dump();
  const Json request = Json::parse(body, nullptr, false);
  if (request.is_discarded())
    return errorReply(nullptr, rpc_code::parseError, "Parse error: the request body is not JSON").dump();
  return dispatch(request, caller).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json JsonRpcDispatcher::dispatch(const Json& request, const CallerContext& caller) const {
  if (!request.is_object())
    return errorReply(nullptr, rpc_code::invalidRequest, "Invalid Request: expected a JSON-RPC 2.0 object");
  Json id = request.value("id", Json());
  if (!id.is_string() && !id.is_number() && !id.is_null()) id = nullptr;
  if (request.value("jsonrpc", Json()) != "2.0")
    return errorReply(id, rpc_code::invalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
  auto method = request.find("method");
  if (method == request.end() || !method->is_string())
    return errorReply(id, rpc_code::invalidRequest, "Invalid Request: \"method\" must be a text");
  if (*method != "message/send")
    return errorReply(id, rpc_code::methodNotFound, "Method not found: " + method->get<std::string>());

  const Json* data = nullptr;
  auto params = request.find("params");
  if (params != request.end() && params->is_object()) {
    auto message = params->find("message");
    if (message != params->end() && message->is_object()) data = firstDataPart(*message);
  }
  if (!data || !data->contains("skill") || !(*data)["skill"].is_string())
    return errorReply(id, rpc_code::invalidParams,
                      "Invalid params: params.message.parts needs a data part whose data names a \"skill\"");
  const std::string skillId = (*data)["skill"].get<std::string>();
  const Skill* skill = nullptr;
  for (const Skill& s : m_skills)
    if (s.id == skillId) skill = &s;
  if (!skill) return errorReply(id, rpc_code::invalidParams, "Unknown skill: " + skillId);

  SkillReply reply;
  try {
    reply = skill->handle(SkillRequest{*data, caller});
  } catch (const RpcError& e) {
    return errorReply(id, e.code(), e.what());
  } catch (const std::exception& e) {
    logLine("skill " + skillId + " failed: " + e.what());
    return errorReply(id, rpc_code::internalError, "Internal error in skill " + skillId + ": " + e.what());
  }
  Json parts = Json::array();
  parts.push_back(Json{{"kind", "text"}, {"text", std::move(reply.text)}});
  parts.push_back(Json{{"kind", "data"}, {"data", std::move(reply.data)}});
  return Json{
      {"jsonrpc", "2.0"},
      {"id", id},
      {"result", {{"kind", "message"}, {"messageId", randomUuid()}, {"role", "agent"}, {"parts", std::move(parts)}}}};
}

}  // namespace orvane::agent
