// What the page asks the cloud for after a run: suggestions for its issues and the
// summary gauges.
#include "cluster/orvane_api.h"
#include "common/errors.h"
#include "common/log.h"
#include "history/history_recorder.h"
#include "workflow/prototype_page_state.h"
#include "workflow/run/suggestion_matcher.h"

namespace orvane {

namespace {

constexpr int kSuggestionAttempts = 60;
constexpr Millis kSuggestionInterval{2000};

void logSuggestions(const QString& text) {
  logLine("suggestions", text);
}

}  // namespace

void PrototypePageState::startFetchSuggestions() {
  QCoro::connect(fetchSuggestions(), this, [] {});
}

QCoro::Task<> PrototypePageState::fetchSuggestions() {
  if (m_page.suggestionsLoading) co_return;
  QPointer<PrototypePageState> self(this);
  const quint64 round = m_suggestionRound;
  // A loop of an earlier round quietly gives way to the loop of the current one.
  const auto current = [&] { return self && m_suggestionRound == round; };
  logSuggestions(QStringLiteral("_fetchSuggestions called, session=%1, issues=%2")
                     .arg(m_page.sessionLabel)
                     .arg(m_page.issues.size()));
  update([&] { m_page.suggestionsLoading = true; });

  for (int attempt = 1; attempt <= kSuggestionAttempts; ++attempt) {
    if (attempt > 1) {
      co_await m_clock.sleep(kSuggestionInterval);
      if (!current()) co_return;
    }
    logSuggestions(QStringLiteral("attempt %1: fetching...").arg(attempt));
    Json suggestions;
    try {
      suggestions = co_await api().getSuggestions(m_page.sessionLabel);
    } catch (...) {
      const QString error = currentErrorText();
      if (!current()) co_return;
      logSuggestions(QStringLiteral("Failed to fetch (attempt %1): %2").arg(attempt).arg(error));
      continue;
    }
    if (!current()) co_return;
    const int count = suggestions.is_array() ? int(suggestions.size()) : 0;
    logSuggestions(QStringLiteral("attempt %1: got %2 suggestions").arg(attempt).arg(count));
    if (count == 0) continue;
    if (m_history) m_history->setSuggestions(suggestions);

    SuggestionPass pass = attachSuggestions(m_page.issues, suggestions);
    for (const auto& [id, matched] : std::as_const(pass.looked))
      logSuggestions((matched ? QStringLiteral("matched issue ") : QStringLiteral("no match for issue ")) + id);
    if (pass.matchedAny()) {
      update([&] { m_page.issues = std::move(pass.issues); });
      m_runEvents.issuesReplaced(m_page.issues);
    }
    logSuggestions(QStringLiteral("matchedAny=%1 unresolved=%2")
                       .arg(pass.matchedAny() ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(pass.unresolved));
    if (!m_page.issues.isEmpty() && pass.unresolved == 0) {
      update([&] { m_page.suggestionsLoading = false; });
      co_return;
    }
  }
  logSuggestions(QStringLiteral("exhausted all 60 attempts without match"));
  update([&] { m_page.suggestionsLoading = false; });
}

QCoro::Task<> PrototypePageState::updateGaugesFromCloud() {
  QPointer<PrototypePageState> self(this);
  Json summary;
  try {
    summary = co_await api().fetchSummaryMetrics(m_page.sessionLabel);
  } catch (...) {
    logLine("gauges", QStringLiteral("fetchSummaryMetrics failed: ") + currentErrorText());
    co_return;
  }
  if (!self) co_return;
  const auto positive = [&](const char* key, double& gauge) {
    const auto it = summary.find(key);
    if (it != summary.end() && it->is_number() && it->get<double>() > 0) gauge = it->get<double>();
  };
  update([&] {
    positive("fp16_tflops", m_page.fp16Tflops);
    positive("hbm_bw_gbps", m_page.hbmBandwidthGbps);
    positive("interconnect_bw_gbps", m_page.interconnectBwGbps);
    positive("nccl_bw_gbps", m_page.ncclBwGbps);
  });
}

}  // namespace orvane
