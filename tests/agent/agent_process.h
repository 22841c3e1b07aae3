#pragma once

#include "common/json.h"

#include <httplib.h>

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/types.h>

namespace orvane {
class A2aClient;
}

namespace orvane::test {

// The real helvo-agent executable started on a free port, stopped with SIGTERM. By default it
// gets a token file with a fresh token, and client(), rpc() and data() present the token.
class AgentProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;              // added to NODE_ID, A2A_PORT, A2A_HOST and PATH
    bool tokenFile = true;                               // HELVO_AGENT_TOKEN_FILE with a fresh token
    bool expectHealthy = true;                           // false: a start that is meant to fail
    std::string path = "/usr/sbin:/usr/bin:/sbin:/bin";  // no docker, no GPU tools unless a test adds shims
    std::string bindAddress = "127.0.0.1";
    std::optional<rlim_t> openFilesLimit;  // soft and hard RLIMIT_NOFILE of the agent
    std::string program = HELVO_AGENT_PATH;
    std::string launcher;  // e.g. an emulator that runs `program`
    int startSeconds = 10;
  };

  explicit AgentProcess(Options options);
  AgentProcess() : AgentProcess(Options{}) {}
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  bool running() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  int port() const { return m_port; }
  const std::string& token() const { return m_token; }  // "" without a token file
  const std::string& tokenPath() const { return m_tokenPath; }
  // Rewrites the token file in place (same inode), as a new campaign does.
  void rewriteToken(const std::string& token);
  std::string logText() const;
  QString url() const;  // http://127.0.0.1:port/
  // The app's client sends this agent's token from here on.
  void authorize(A2aClient& client) const;
  httplib::Client client() const;  // with the bearer token when there is one
  // SIGTERM, then the exit status once it ended within `seconds` (nothing if it did not).
  std::optional<int> stop(int seconds = 15);
  // The exit status once the process ended within `seconds`.
  std::optional<int> waitExit(int seconds);

  // POSTs a "message/send" for `skill` with `payload` and returns the whole JSON-RPC reply.
  Json rpc(const std::string& skill, const Json& payload = Json::object()) const;
  // The reply's data part; fails the test when the reply is an error.
  Json data(const std::string& skill, const Json& payload = Json::object()) const;

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_logPath;
  std::string m_tokenDir, m_tokenPath, m_token;
};

std::string randomToken();

// Peak resident memory (VmHWM) of a process in KiB; 0 when it cannot be read.
long peakRssKiB(pid_t pid);

int freeLoopbackPort();

// A caller in a network namespace of its own, joined to this one by a veth pair with private
// addresses in 10.213.250.0/24 (one /30 per test process); removed afterwards. Needs root.
class NamespacePeer {
 public:
  NamespacePeer();
  ~NamespacePeer();
  // "" when the namespace and link are up; else what failed.
  const std::string& problem() const { return m_problem; }
  const std::string& hostAddress() const { return m_hostAddress; }

  struct Reply {
    int status = 0;  // 0: no answer
    std::string headers;
    std::string body;
  };
  // One HTTP request from inside the namespace to this side's address (curl).
  Reply request(int port, const std::string& method, const std::string& path, const std::string& authorization,
                const std::string& body) const;

 private:
  std::string m_ns, m_hostSide, m_hostAddress, m_problem, m_dir;
};

// Whether this process may create namespaces: root and a working `ip netns`.
bool namespacesAvailable();

// A scratch directory removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return m_path; }
  // Writes an executable script.
  void script(const std::string& name, const std::string& body) const;
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;

 private:
  std::string m_path;
};

}  // namespace orvane::test
