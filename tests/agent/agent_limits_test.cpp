// Hostile clients against the real agent: huge and deep bodies, and a thousand idle sockets.
#include "agent_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::AgentProcess;

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Writes `head`, then `total` bytes of '[' in chunks (chunked transfer coding when asked),
// until the agent stops taking them. Returns the body bytes written and the agent's answer.
std::pair<size_t, std::string> floodWithBrackets(int port, const std::string& head, size_t total, bool chunked) {
  const int fd = connectTo(port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {0, ""};
  size_t written = 0;
  bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
  const std::string chunk(64 * 1024, '[');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  const std::string framed = chunked ? size + chunk + "\r\n" : chunk;
  while (ok && written < total) {
    ok = ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size());
    if (ok) written += chunk.size();
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
  ::close(fd);
  return {written, answer};
}

class AgentLimits : public ::testing::TestWithParam<std::optional<rlim_t>> {};

TEST_P(AgentLimits, FloodsOfBracketsAndIdleSocketsNeitherExhaustMemoryNorLockOutCallers) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GE(own.rlim_cur, rlim_t(1100)) << "this test needs 1,000 sockets of its own";
  AgentProcess::Options options;
  options.openFilesLimit = GetParam();
  AgentProcess agent(options);
  ASSERT_TRUE(agent.running());
  const std::string auth = "Authorization: Bearer " + agent.token() + "\r\n";
  const size_t flood = size_t(32) << 20;

  // 32 MiB of '[', announced and chunked: refused after at most the 1 MiB limit.
  const auto [announcedBytes, announced] = floodWithBrackets(
      agent.port(),
      "POST / HTTP/1.1\r\nHost: agent\r\n" + auth + "Content-Length: " + std::to_string(flood) + "\r\n\r\n", flood,
      false);
  EXPECT_EQ(announced.substr(0, 12), "HTTP/1.1 413") << announced;
  const auto [chunkedBytes, chunkedAnswer] = floodWithBrackets(
      agent.port(), "POST / HTTP/1.1\r\nHost: agent\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n", flood, true);
  EXPECT_LT(chunkedBytes, flood) << "the agent took the whole 32 MiB body";
  EXPECT_LT(announcedBytes, flood) << "the agent took the whole 32 MiB body";

  // Deep but small: refused before a tree is built.
  auto c = agent.client();
  auto deep = c.Post("/", std::string(100000, '['), "application/json");
  ASSERT_TRUE(deep) << "no answer to a deeply nested body:\n" << agent.logText();
  EXPECT_EQ(deep->status, 200);
  const Json error = Json::parse(deep->body);
  EXPECT_EQ(error["error"]["code"], -32700) << deep->body;
  EXPECT_NE(error["error"]["message"].get<std::string>().find("nested deeper than 64"), std::string::npos);

  // A thousand connections that never send a byte do not lock out a new caller.
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int fd = connectTo(agent.port());
    ASSERT_GE(fd, 0) << "connection " << i << " failed";
    idle.push_back(fd);
  }
  httplib::Client fresh("127.0.0.1", agent.port());
  fresh.set_connection_timeout(1, 0);
  fresh.set_read_timeout(1, 0);
  fresh.set_bearer_token_auth(agent.token());
  const auto start = std::chrono::steady_clock::now();
  auto health = fresh.Get("/health");
  const auto healthTime = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  EXPECT_LT(healthTime, std::chrono::seconds(1));
  auto metrics = fresh.Post("/", R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":{"parts":[{"kind":"data","data":{"skill":"gpu-metrics"}}]}}})", "application/json");
  ASSERT_TRUE(metrics) << httplib::to_string(metrics.error());
  EXPECT_NE(metrics->body.find("\"result\""), std::string::npos) << metrics->body;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // A body held in memory, or a tree per bracket, would show in the peak.
  const long peak = test::peakRssKiB(agent.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 24 * 1024) << "peak RSS " << peak << " KiB";
  std::cerr << "agent peak RSS: " << peak << " KiB\n";
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(agent.client().Get("/health")->status, 200);
}

INSTANTIATE_TEST_SUITE_P(OpenFileLimits, AgentLimits, ::testing::Values(std::nullopt, rlim_t(256)),
                         [](const auto& info) {
                           return info.param ? "Nofile" + std::to_string(*info.param) : std::string("Inherited");
                         });

}  // namespace
}  // namespace orvane
