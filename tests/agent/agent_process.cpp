#include "agent_process.h"

#include "clients/a2a_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

AgentProcess::AgentProcess(Options options) {
  m_port = freeLoopbackPort();
  char logTemplate[] = "/tmp/helvo-agent-test-XXXXXX";
  const int logFd = ::mkstemp(logTemplate);
  m_logPath = logTemplate;

  std::map<std::string, std::string> env{{"NODE_ID", "gpu-node-07"},
                                         {"A2A_PORT", std::to_string(m_port)},
                                         {"A2A_HOST", options.bindAddress},
                                         {"PATH", options.path},
                                         {"HOME", "/tmp"}};
  for (const auto& [key, value] : options.env) env[key] = value;
  std::vector<std::string> envText;
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args;
  if (!options.launcher.empty()) args.push_back(options.launcher);
  args.push_back(options.program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  m_pid = ::fork();
  if (m_pid == 0) {
    if (options.openFilesLimit) {
      const rlimit limit{*options.openFilesLimit, *options.openFilesLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(logFd);

  httplib::Client probe("127.0.0.1", m_port);
  probe.set_connection_timeout(0, 200000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.startSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto res = probe.Get("/health"); res && res->status == 200) return;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "helvo-agent did not become healthy on port " << m_port << ":\n" << logText();
}

AgentProcess::~AgentProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "helvo-agent ignored SIGTERM";
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ::unlink(m_logPath.c_str());
}

std::string AgentProcess::logText() const {
  std::ifstream in(m_logPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

QString AgentProcess::url() const {
  return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

httplib::Client AgentProcess::client() const {
  httplib::Client c("127.0.0.1", m_port);
  c.set_read_timeout(120, 0);
  return c;
}

Json AgentProcess::rpc(const std::string& skill, const Json& payload) const {
  const QByteArray body = toBytes(buildMessageSendBody(QString::fromStdString(skill), payload));
  auto c = client();
  auto res = c.Post("/", body.toStdString(), "application/json");
  if (!res) {
    ADD_FAILURE() << "no reply from the agent: " << httplib::to_string(res.error());
    return Json();
  }
  EXPECT_EQ(res->status, 200) << res->body;
  return Json::parse(res->body);
}

Json AgentProcess::data(const std::string& skill, const Json& payload) const {
  const Json reply = rpc(skill, payload);
  if (!reply.contains("result")) {
    ADD_FAILURE() << "JSON-RPC error for " << skill << ": " << reply.dump();
    return Json::object();
  }
  const Json& parts = reply["result"]["parts"];
  EXPECT_EQ(parts.size(), 2u) << reply.dump();
  EXPECT_EQ(parts[0]["kind"], "text");
  EXPECT_EQ(parts[1]["kind"], "data");
  return parts[1]["data"];
}

ScratchDir::ScratchDir() {
  char templ[] = "/tmp/helvo-agent-scratch-XXXXXX";
  m_path = ::mkdtemp(templ);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

void ScratchDir::script(const std::string& name, const std::string& body) const {
  write(name, body);
  std::filesystem::permissions(m_path + "/" + name, std::filesystem::perms::owner_all);
}

void ScratchDir::write(const std::string& name, const std::string& text) const {
  std::ofstream(m_path + "/" + name) << text;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(m_path + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orvane::test
