#pragma once

#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "common/clock.h"
#include "engine/validation_coordinator.h"
#include "support/await.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"

#include <memory>
#include <vector>

namespace orvane::test {

// N fake agents, a fake cloud that accepts everything, and virtual time.
struct RunFixture {
  explicit RunFixture(int nodes) {
    cloud.onAny([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    for (int i = 0; i < nodes; ++i) agents.push_back(std::make_unique<FakeAgent>("gpu-node-0" + std::to_string(i + 1)));
  }

  QStringList urls() const {
    QStringList out;
    for (const auto& agent : agents) out << agent->url();
    return out;
  }

  std::unique_ptr<ValidationCoordinator> coordinator(QStringList peerIps = {}) {
    return std::make_unique<ValidationCoordinator>(
        a2a, cloudClient, [] { return false; },
        [this](const ReverseStep& step) -> QCoro::Task<bool> {
          beforeSteps << step.id;
          co_return true;
        },
        1, QStringLiteral("s1"), QStringList(), std::move(peerIps), urls(), clock);
  }

  std::vector<ValidationEvent> run(QStringList peerIps = {}) {
    auto c = coordinator(std::move(peerIps));
    auto events = collect(c->execute());
    c->stop();
    return events;
  }

  VirtualClock clock;
  FakeHttpServer cloud;
  // Check deadlines on the real clock: virtual time would end them while the fakes answer.
  A2aClient a2a{systemClock()};
  CloudClient cloudClient{cloud.baseUrl(), clock};
  std::vector<std::unique_ptr<FakeAgent>> agents;
  QStringList beforeSteps;
};

// The events without the background GPU readings.
inline std::vector<ValidationEvent> withoutGpu(const std::vector<ValidationEvent>& events) {
  std::vector<ValidationEvent> out;
  for (const auto& e : events)
    if (e.type != QLatin1String("gpu_metrics")) out.push_back(e);
  return out;
}

inline std::vector<ValidationEvent> ofType(const std::vector<ValidationEvent>& events, const char* type) {
  std::vector<ValidationEvent> out;
  for (const auto& e : events)
    if (e.type == QLatin1String(type)) out.push_back(e);
  return out;
}

inline QStringList messages(const std::vector<ValidationEvent>& events) {
  QStringList out;
  for (const auto& e : events) out << e.message;
  return out;
}

}  // namespace orvane::test
