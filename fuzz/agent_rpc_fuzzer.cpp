// One HTTP request to the agent as the server hands it to the routes. Input: a first line
// "METHOD TARGET [AUTHORIZATION...]", then the body. Without a line break the whole input is
// the body of an authenticated POST /. Every answer must be well-formed JSON.
#include "fuzz_check.h"

#include "auth_token.h"
#include "json_rpc.h"
#include "routes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

using namespace orvane::agent;

namespace {

constexpr std::string_view kToken = "fuzz-token-0123456789";

// Reads its payload the way the real skills do, and refuses callers without the token.
Skill echoSkill() {
  Skill skill{"echo", "Echo", "Answers with its payload", {"fuzz"}, {}, nullptr};
  skill.handle = [](const SkillRequest& request) {
    if (!request.caller.authenticated) throw RpcError(rpc_code::forbidden, "needs the campaign's token");
    SkillReply reply;
    reply.text = requiredText(request.data, "name") + optionalText(request.data, "note", "-");
    reply.data = request.data;
    return reply;
  };
  return skill;
}

std::string g_tokenPath;

TokenFile& tokenFile() {
  static TokenFile* file = [] {
    char path[] = "/tmp/orvane-fuzz-token.XXXXXX";
    const int fd = mkstemp(path);
    FUZZ_CHECK(fd >= 0);
    const std::string line = std::string(kToken) + "\n";
    FUZZ_CHECK(write(fd, line.data(), line.size()) == ssize_t(line.size()));
    close(fd);
    g_tokenPath = path;
    std::atexit([] { unlink(g_tokenPath.c_str()); });
    auto* made = new TokenFile(path);
    FUZZ_CHECK(!made->load());
    return made;
  }();
  return *file;
}

void checkRpcReply(const std::string& body) {
  const Json reply = Json::parse(body, nullptr, false);
  FUZZ_CHECK(!reply.is_discarded() && reply.is_object());
  FUZZ_CHECK(reply.value("jsonrpc", Json()) == "2.0");
  FUZZ_CHECK(reply.contains("result") != reply.contains("error"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const JsonRpcDispatcher rpc({echoSkill()});
  static const Routes routes(Json{{"name", "helvo-agent"}}, rpc, &tokenFile());

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  HttpRequest request;
  request.peerAddress = "127.0.0.1";
  request.peerIsLoopback = true;
  const size_t lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos) {
    request.method = "POST";
    request.target = "/";
    request.authorization = "Bearer " + std::string(kToken);
    request.body = std::string(input);
  } else {
    const std::string_view head = input.substr(0, lineEnd);
    const size_t methodEnd = std::min(head.find(' '), head.size());
    const size_t targetEnd = std::min(head.find(' ', methodEnd + 1), head.size());
    request.method = std::string(head.substr(0, methodEnd));
    if (methodEnd < head.size()) request.target = std::string(head.substr(methodEnd + 1, targetEnd - methodEnd - 1));
    if (targetEnd < head.size()) request.authorization = std::string(head.substr(targetEnd + 1));
    request.body = std::string(input.substr(lineEnd + 1));
  }

  if (const std::optional<HttpReply> quick = routes.quick(request)) {
    FUZZ_CHECK(quick->status == 200 || quick->status == 401 || quick->status == 404 || quick->status == 405);
    FUZZ_CHECK(!Json::parse(quick->body, nullptr, false).is_discarded());
    return 0;
  }
  const HttpReply reply = routes(request);
  FUZZ_CHECK(reply.status == 200);
  checkRpcReply(reply.body);
  return 0;
}
