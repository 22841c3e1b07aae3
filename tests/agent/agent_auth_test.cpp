// Who may use the agent: the campaign's bearer token, the public /health and card, the
// loopback-only agent without a token file, and a token file rewritten while it runs.
#include "agent_process.h"
#include "clients/a2a_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <strings.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::AgentProcess;
using test::NamespacePeer;
using test::ScratchDir;

struct Reply {
  int status = 0;
  std::string wwwAuthenticate;
  std::string body;
};

// method, path, Authorization value ("" for none), body.
using Caller = std::function<Reply(const std::string&, const std::string&, const std::string&, const std::string&)>;

Caller loopbackCaller(int port) {
  return [port](const std::string& method, const std::string& path, const std::string& authorization,
                const std::string& body) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    auto res = method == "POST" ? c.Post(path, headers, body, "application/json") : c.Get(path, headers);
    Reply reply;
    if (!res) return reply;
    reply.status = res->status;
    reply.wwwAuthenticate = res->get_header_value("WWW-Authenticate");
    reply.body = res->body;
    return reply;
  };
}

Caller namespaceCaller(const NamespacePeer& peer, int port) {
  return [&peer, port](const std::string& method, const std::string& path, const std::string& authorization,
                       const std::string& body) {
    const NamespacePeer::Reply raw = peer.request(port, method, path, authorization, body);
    Reply reply{raw.status, "", raw.body};
    std::istringstream lines(raw.headers);
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 17 && strncasecmp(line.c_str(), "WWW-Authenticate:", 17) == 0) {
        std::string value = line.substr(17);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r ") + 1);
        reply.wwwAuthenticate = value;
      }
    return reply;
  };
}

std::string rpcBody(const std::string& skill, const Json& payload) {
  return toBytes(buildMessageSendBody(QString::fromStdString(skill), payload)).toStdString();
}

Json touchCommand(const std::string& path) {
  return Json{{"test_id", "probe"}, {"command", "touch"}, {"args", {path}}, {"timeout_seconds", 30}};
}

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

TEST(AgentAuth, OnlyTheCampaignTokenReachesSkillsAndCommandsFromAnyPeer) {
  AgentProcess::Options options;
  options.bindAddress = "0.0.0.0";
  AgentProcess agent(options);
  ASSERT_TRUE(agent.running());
  const std::string token = agent.token();

  std::vector<std::pair<std::string, Caller>> peers{{"loopback", loopbackCaller(agent.port())}};
  std::unique_ptr<NamespacePeer> remote;
  if (test::namespacesAvailable()) {
    remote = std::make_unique<NamespacePeer>();
    ASSERT_EQ(remote->problem(), "");
    peers.emplace_back("another network namespace", namespaceCaller(*remote, agent.port()));
  } else {
    std::cerr << "*** NOT TESTED: a peer in another network namespace (needs root, ip netns and curl); only loopback "
                 "callers were tried ***\n";
  }

  struct Row {
    std::string name;
    std::string authorization;
    bool accepted;
  };
  const std::vector<Row> rows{
      {"no token", "", false},
      {"wrong token", "Bearer " + std::string(token.size(), 'a'), false},
      {"the token cut short", "Bearer " + token.substr(0, token.size() - 1), false},
      {"the token with more after it", "Bearer " + token + "0", false},
      {"the token under another scheme", "Basic " + token, false},
      {"the right token", "Bearer " + token, true},
      {"the right token, scheme in capitals", "BEARER " + token, true},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto& [peerName, call] : peers) {
    for (const Row& row : rows) {
      SCOPED_TRACE(peerName + ", " + row.name);
      // Public to everyone, and saying nothing about the node.
      const Reply health = call("GET", "/health", row.authorization, "");
      EXPECT_EQ(health.status, 200);
      EXPECT_EQ(health.body, R"({"status":"ok"})");
      for (const char* path : {"/.well-known/agent-card.json", "/.well-known/agent.json"}) {
        const Reply card = call("GET", path, row.authorization, "");
        EXPECT_EQ(card.status, 200) << path;
        EXPECT_NE(card.body.find("\"securitySchemes\""), std::string::npos) << path;
      }

      const std::string marker = dir.path() + "/ran-" + std::to_string(++n);
      const Reply skill = call("POST", "/", row.authorization, rpcBody("gpu-metrics", Json::object()));
      const Reply command = call("POST", "/", row.authorization, rpcBody("host-check", touchCommand(marker)));
      const Reply unknownPath = call("GET", "/metrics", row.authorization, "");
      if (row.accepted) {
        EXPECT_EQ(skill.status, 200);
        EXPECT_TRUE(Json::parse(skill.body).contains("result")) << skill.body;
        EXPECT_EQ(command.status, 200);
        EXPECT_EQ(Json::parse(command.body)["result"]["parts"][1]["data"]["exit_code"], 0) << command.body;
        EXPECT_TRUE(exists(marker)) << "the command did not run";
        EXPECT_EQ(unknownPath.status, 404);
      } else {
        for (const Reply* refused : {&skill, &command, &unknownPath}) {
          EXPECT_EQ(refused->status, 401) << refused->body;
          EXPECT_EQ(refused->wwwAuthenticate.rfind("Bearer", 0), 0u) << refused->wwwAuthenticate;
          EXPECT_EQ(Json::parse(refused->body), (Json{{"error", "missing or invalid bearer token"}}));
        }
        EXPECT_FALSE(exists(marker)) << "a refused command ran";
      }
    }
  }
  EXPECT_EQ(agent.logText().find(token), std::string::npos) << "the token reached the log";
}

TEST(AgentAuth, WithoutATokenFileTheAgentServesLoopbackOnlyAndRunsNoCommands) {
  AgentProcess::Options options;
  options.tokenFile = false;
  options.bindAddress = "0.0.0.0";
  AgentProcess agent(options);
  ASSERT_TRUE(agent.running());

  // The listening socket, from the kernel's table: 127.0.0.1 (0100007F), whatever A2A_HOST said.
  std::ifstream tcp("/proc/net/tcp");
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, ":%04X", agent.port());
  std::vector<std::string> listeners;
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == portHex) listeners.push_back(local);
  }
  EXPECT_EQ(listeners, (std::vector<std::string>{std::string("0100007F") + portHex}));
  EXPECT_NE(agent.logText().find("listening on 127.0.0.1 only (A2A_HOST 0.0.0.0 ignored)"), std::string::npos)
      << agent.logText();

  // Skills answer loopback callers without a token; the command form is refused.
  const Caller call = loopbackCaller(agent.port());
  const Reply skill = call("POST", "/", "", rpcBody("gpu-metrics", Json::object()));
  EXPECT_EQ(skill.status, 200);
  EXPECT_TRUE(Json::parse(skill.body).contains("result")) << skill.body;
  ScratchDir dir;
  const Reply command = call("POST", "/", "", rpcBody("host-check", touchCommand(dir.path() + "/ran")));
  const Json refused = Json::parse(command.body);
  EXPECT_EQ(refused["error"]["code"], -32003) << command.body;
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("token"), std::string::npos);
  EXPECT_FALSE(exists(dir.path() + "/ran"));

  // The card claims no scheme it does not enforce.
  const Json card = Json::parse(call("GET", "/.well-known/agent-card.json", "", "").body);
  EXPECT_EQ(card["preferredTransport"], "JSONRPC");
  EXPECT_FALSE(card.contains("securitySchemes") || card.contains("security")) << card.dump();
}

TEST(AgentAuth, AnUnusableTokenFileStopsTheStart) {
  ScratchDir dir;
  dir.write("empty", "");
  dir.write("blank", "  \n\nsecond-line-is-ignored\n");
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases{{dir.path() + "/missing", "No such file"},
                                {dir.path() + "/empty", "holds no token"},
                                {dir.path() + "/blank", "holds no token"},
                                {dir.path(), "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AgentProcess::Options options;
    options.tokenFile = false;
    options.env["HELVO_AGENT_TOKEN_FILE"] = c.path;
    options.expectHealthy = false;
    AgentProcess agent(options);
    const std::optional<int> status = agent.waitExit(10);
    ASSERT_TRUE(status.has_value()) << "the agent kept running:\n" << agent.logText();
    EXPECT_NE(*status, 0);
    EXPECT_NE(agent.logText().find("refusing to start"), std::string::npos) << agent.logText();
    EXPECT_NE(agent.logText().find(c.reason), std::string::npos) << agent.logText();
  }
}

TEST(AgentAuth, ARewrittenTokenFileTakesEffectWithoutARestart) {
  AgentProcess agent;
  ASSERT_TRUE(agent.running());
  const Caller call = loopbackCaller(agent.port());
  const std::string body = rpcBody("gpu-metrics", Json::object());
  const std::string first = agent.token();
  ASSERT_EQ(call("POST", "/", "Bearer " + first, body).status, 200);

  // Same length and the same inode: only the content and times change.
  const std::string second = test::randomToken();
  agent.rewriteToken(second);
  EXPECT_EQ(call("POST", "/", "Bearer " + first, body).status, 401);
  EXPECT_EQ(call("POST", "/", "Bearer " + second, body).status, 200);

  // A token file that disappears denies everyone until it is back.
  std::filesystem::remove(agent.tokenPath());
  EXPECT_EQ(call("POST", "/", "Bearer " + second, body).status, 401);
  const std::string third = test::randomToken();
  agent.rewriteToken(third);
  EXPECT_EQ(call("POST", "/", "Bearer " + third, body).status, 200);
  EXPECT_EQ(call("GET", "/health", "", "").status, 200);
}

}  // namespace
}  // namespace orvane
