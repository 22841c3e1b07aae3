// A stand-in agent for SSH tests: answers every HTTP request on 127.0.0.1:$A2A_PORT with 200;
// started with a token file, its answer declares the bearer scheme as the agent's card does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
  const char* port = std::getenv("A2A_PORT");
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port ? port : "9200")));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) return 1;
  static const char open[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  static const char secured[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 21\r\nConnection: close\r\n\r\n{\"securitySchemes\":1}";
  const bool token = std::getenv("HELVO_AGENT_TOKEN_FILE") != nullptr;
  const char* reply = token ? secured : open;
  const size_t length = token ? sizeof secured - 1 : sizeof open - 1;
  while (true) {
    const int client = accept(fd, nullptr, nullptr);
    if (client < 0) continue;
    char buffer[4096];
    [[maybe_unused]] ssize_t n = read(client, buffer, sizeof buffer);
    n = write(client, reply, length);
    close(client);
  }
}
