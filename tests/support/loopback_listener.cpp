#include "support/loopback_listener.h"

#include <chrono>
#include <stdexcept>

namespace orvane::test {

LoopbackListener::LoopbackListener(httplib::Server& server) : m_server(server) {
  m_port = m_server.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("could not bind a loopback port");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  // stop() before the accept loop runs would be lost, so wait for it to start.
  while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackListener::~LoopbackListener() {
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace orvane::test
