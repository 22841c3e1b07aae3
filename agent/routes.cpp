#include "routes.h"

namespace orvane::agent {

namespace {

HttpReply status(unsigned code, const std::string& message) {
  return HttpReply{code, "application/json", Json{{"error", message}}.dump()};
}

}  // namespace

Routes::Routes(std::string nodeId, Json card, const JsonRpcDispatcher& rpc)
    : m_nodeId(std::move(nodeId)), m_card(card.dump()), m_rpc(rpc) {}

HttpReply Routes::operator()(const HttpRequest& request) const {
  const std::string path = request.target.substr(0, request.target.find('?'));
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (path == "/health") {
    if (!read) return status(405, "use GET");
    return HttpReply{200, "application/json", Json{{"status", "ok"}, {"node_id", m_nodeId}}.dump()};
  }
  if (path == "/.well-known/agent.json") {
    if (!read) return status(405, "use GET");
    return HttpReply{200, "application/json", m_card};
  }
  if (path == "/") {
    if (request.method != "POST") return status(405, "send JSON-RPC 2.0 requests with POST");
    return HttpReply{200, "application/json", m_rpc.handle(request.body, request.peerIsLoopback)};
  }
  return status(404, "no such path: " + path);
}

}  // namespace orvane::agent
