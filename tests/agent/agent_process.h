#pragma once

#include "common/json.h"

#include <httplib.h>

#include <QString>

#include <map>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/types.h>

namespace orvane::test {

// The real helvo-agent executable started on a free port, stopped with SIGTERM.
class AgentProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;              // added to NODE_ID, A2A_PORT, A2A_HOST and PATH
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
  int port() const { return m_port; }
  std::string logText() const;
  QString url() const;  // http://127.0.0.1:port/
  httplib::Client client() const;

  // POSTs a "message/send" for `skill` with `payload` and returns the whole JSON-RPC reply.
  Json rpc(const std::string& skill, const Json& payload = Json::object()) const;
  // The reply's data part; fails the test when the reply is an error.
  Json data(const std::string& skill, const Json& payload = Json::object()) const;

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_logPath;
};

int freeLoopbackPort();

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
