#pragma once

#include "http_server.h"
#include "json_rpc.h"

namespace orvane::agent {

// The agent's three endpoints: GET /health, GET /.well-known/agent.json, POST / (JSON-RPC).
class Routes {
 public:
  Routes(std::string nodeId, Json card, const JsonRpcDispatcher& rpc);
  HttpReply operator()(const HttpRequest& request) const;

 private:
  std::string m_nodeId;
  std::string m_card;
  const JsonRpcDispatcher& m_rpc;
};

}  // namespace orvane::agent
