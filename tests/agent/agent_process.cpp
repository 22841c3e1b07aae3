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

std::string randomToken() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[32] = {};
  random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  EXPECT_TRUE(random.good()) << "cannot read /dev/urandom";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

long peakRssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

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
  if (options.tokenFile) {
    char dirTemplate[] = "/tmp/helvo-agent-token-XXXXXX";  // mkdtemp makes it 0700
    m_tokenDir = ::mkdtemp(dirTemplate);
    m_tokenPath = m_tokenDir + "/token";
    rewriteToken(randomToken());
    env["HELVO_AGENT_TOKEN_FILE"] = m_tokenPath;
  }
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
  if (!options.expectHealthy) return;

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
  if (m_pid > 0 && !stop(5)) {
    ADD_FAILURE() << "helvo-agent ignored SIGTERM";
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  ::unlink(m_logPath.c_str());
  if (!m_tokenDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_tokenDir, ec);
  }
}

std::optional<int> AgentProcess::stop(int seconds) {
  if (m_pid <= 0) return std::nullopt;
  ::kill(m_pid, SIGTERM);
  return waitExit(seconds);
}

std::optional<int> AgentProcess::waitExit(int seconds) {
  if (m_pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void AgentProcess::rewriteToken(const std::string& token) {
  const int fd = ::open(m_tokenPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << m_tokenPath;
  const std::string line = token + "\n";
  EXPECT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
  ::close(fd);
  m_token = token;
}

std::string AgentProcess::logText() const {
  std::ifstream in(m_logPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

QString AgentProcess::url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

void AgentProcess::authorize(A2aClient& client) const { client.setBearerToken(QByteArray::fromStdString(m_token)); }

httplib::Client AgentProcess::client() const {
  httplib::Client c("127.0.0.1", m_port);
  c.set_read_timeout(120, 0);
  if (!m_token.empty()) c.set_bearer_token_auth(m_token);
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

bool namespacesAvailable() {
  return ::geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1 && command -v curl >/dev/null") == 0;
}

NamespacePeer::NamespacePeer() {
  const int block = int(::getpid() % 64);
  const std::string tag = std::to_string(::getpid() % 100000);
  m_ns = "orv-agent-" + tag;
  m_hostSide = "orvh" + tag;
  const std::string nsSide = "orvn" + tag;
  m_hostAddress = "10.213.250." + std::to_string(block * 4 + 1);
  const std::string peerAddress = "10.213.250." + std::to_string(block * 4 + 2);
  if (std::system(("ip -4 -o addr show | grep -q ' " + m_hostAddress + "/'").c_str()) == 0) {
    m_problem = m_hostAddress + " is already in use on this machine";
    m_hostSide.clear();
    m_ns.clear();
    return;
  }
  const std::string setup = "ip netns add " + m_ns + " && ip link add " + m_hostSide + " type veth peer name " +
                            nsSide + " && ip link set " + nsSide + " netns " + m_ns + " && ip addr add " +
                            m_hostAddress + "/30 dev " + m_hostSide + " && ip link set " + m_hostSide +
                            " up && ip -n " + m_ns + " addr add " + peerAddress + "/30 dev " + nsSide + " && ip -n " +
                            m_ns + " link set " + nsSide + " up && ip -n " + m_ns + " link set lo up";
  if (std::system((setup + " 2>/tmp/helvo-agent-netns-" + tag + ".err").c_str()) != 0)
    m_problem = "cannot set up the namespace: " + setup;
  ::unlink(("/tmp/helvo-agent-netns-" + tag + ".err").c_str());
  char dirTemplate[] = "/tmp/helvo-agent-peer-XXXXXX";
  m_dir = ::mkdtemp(dirTemplate);
}

NamespacePeer::~NamespacePeer() {
  if (!m_hostSide.empty())
    std::system(("ip link del " + m_hostSide + " 2>/dev/null; ip netns del " + m_ns + " 2>/dev/null").c_str());
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

NamespacePeer::Reply NamespacePeer::request(int port, const std::string& method, const std::string& path,
                                            const std::string& authorization, const std::string& body) const {
  std::ofstream(m_dir + "/request") << body;
  std::string cmd = "ip netns exec " + m_ns + " curl -s --max-time 20 -o " + m_dir + "/body -D " + m_dir +
                    "/headers -w '%{http_code}' -X " + method;
  if (!authorization.empty()) cmd += " -H 'Authorization: " + authorization + "'";
  if (method == "POST") cmd += " -H 'Content-Type: application/json' --data-binary @" + m_dir + "/request";
  cmd += " http://" + m_hostAddress + ":" + std::to_string(port) + path + " > " + m_dir + "/code";
  std::filesystem::remove(m_dir + "/body");
  std::filesystem::remove(m_dir + "/headers");
  Reply reply;
  if (std::system(cmd.c_str()) != 0) return reply;
  const auto read = [&](const std::string& name) {
    std::ifstream in(m_dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  reply.status = std::atoi(read("code").c_str());
  reply.headers = read("headers");
  reply.body = read("body");
  return reply;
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
