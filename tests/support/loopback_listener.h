#pragma once

#include <httplib.h>

#include <thread>

namespace orvane::test {

// Serves an httplib server on an ephemeral loopback port from its own thread until destroyed.
// Create it after the server's routes are in place.
class LoopbackListener {
 public:
  explicit LoopbackListener(httplib::Server& server);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return m_port; }

 private:
  httplib::Server& m_server;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace orvane::test
