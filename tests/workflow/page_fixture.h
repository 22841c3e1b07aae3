#pragma once

#include "cluster/api_provider.h"
#include "support/await.h"
#include "support/fake_orvane_api.h"
#include "support/qt_printers.h"
#include "support/scripted_platform.h"
#include "workflow/prototype_page_state.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace orvane::test {

// A page state on virtual time with a fake API and scripted platform services, started
// as the app starts it.
struct PageFixture : ::testing::Test {
  VirtualClock clock;
  ScriptedPlatform platform;
  FakeOrvaneApi* api = nullptr;  // owned by the state
  std::shared_ptr<FakeApiRecord> record;
  std::unique_ptr<PrototypePageState> state;
  // Every distinct progress text shown, with the virtual second it appeared.
  QList<std::pair<qint64, QString>> progress;
  // Virtual milliseconds at which the wizard last changed step and last showed a new error.
  qint64 stepChangedAt = -1;
  qint64 errorShownAt = -1;

  PageFixture() {
    auto fake = std::make_unique<FakeOrvaneApi>(clock);
    api = fake.get();
    record = fake->record();
    state = std::make_unique<PrototypePageState>(std::make_unique<ApiProvider>(std::move(fake)), platform, clock);
    QObject::connect(state.get(), &PrototypePageState::changed, [this, step = WizardStep::ips,
                                                                 error = std::optional<QString>()]() mutable {
      if (state->wizard().step != step) stepChangedAt = clock.now().count();
      if (state->wizard().error && state->wizard().error != error) errorShownAt = clock.now().count();
      step = state->wizard().step;
      error = state->wizard().error;
      const QString text = state->wizard().progressText.value_or(QString());
      if (!text.isEmpty() && (progress.isEmpty() || progress.last().second != text))
        progress.append({clock.now().count() / 1000, text});
    });
    state->initialize();
  }

  const WizardState& wizard() const { return state->wizard(); }

  void choose(const QString& name, const QByteArray& bytes) {
    platform.queueFile(chosenText(name, bytes));
    await(state->wizardChooseFile());
  }

  // The event log in the order the lines were written.
  QStringList events() const {
    QStringList lines = state->eventLog();
    std::reverse(lines.begin(), lines.end());
    return lines;
  }
};

}  // namespace orvane::test
