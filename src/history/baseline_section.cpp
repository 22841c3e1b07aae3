#include "history/baseline_section.h"

#include "history/history_baselines.h"
#include "history/history_reader.h"

#include <QStringList>

#include <algorithm>

namespace orvane {

namespace {

QString number(double value) { return QString::number(value, 'g', 6); }

// Table cells hold no pipe or line break of their own.
QString cell(QString text) {
  text.replace(u'|', u'/');
  text.replace(u'\n', u' ');
  return text;
}

}  // namespace

QString baselineSectionMarkdown(const BaselineSection& section) {
  QStringList lines{QString::fromLatin1(kBaselineHeading), QString()};
  if (!section.baselineId) {
    lines << QStringLiteral("No baseline for these nodes yet: the first run of them that passes becomes it.");
    return lines.join(u'\n') + u'\n';
  }
  lines << QStringLiteral("Baseline: run %1 of %2 (%3). Advisory: these findings do not change the verdict.")
               .arg(*section.baselineId, section.baselineStartedAt,
                    section.setByHand ? QStringLiteral("set by hand")
                                      : QStringLiteral("the first passed run of these nodes"))
        << QString();
  QList<BaselineSection::Finding> findings = section.statusChanges + section.regressions;
  std::stable_sort(findings.begin(), findings.end(),
                   [](const auto& a, const auto& b) { return a.node < b.node; });
  const QString threshold = QString::number(section.thresholdPercent, 'g', 4);
  if (findings.isEmpty()) {
    lines << QStringLiteral("No status change and no regression beyond %1 % since the baseline.").arg(threshold);
    return lines.join(u'\n') + u'\n';
  }
  lines << QStringLiteral("%1 status change(s) and %2 metric regression(s) beyond %3 %:")
               .arg(section.statusChanges.size())
               .arg(section.regressions.size())
               .arg(threshold)
        << QString() << QStringLiteral("| Node | Check | Change |") << QStringLiteral("|------|-------|--------|");
  for (const auto& finding : findings)
    lines << QStringLiteral("| %1 | %2 | %3 |").arg(cell(finding.node), cell(finding.testId), cell(finding.change));
  return lines.join(u'\n') + u'\n';
}

QString appendBaselineSection(const QString& markdown, const BaselineSection& section) {
  if (markdown.contains(QString::fromLatin1(kBaselineHeading))) return markdown;
  QString out = markdown;
  if (!out.endsWith(u'\n')) out += u'\n';
  return out + u'\n' + baselineSectionMarkdown(section);
}

QString shortTime(const QString& iso) {
  QString out = iso.left(19);
  out.replace(u'T', u' ');
  return out;
}

QString metricChangeText(const MetricChange& change) {
  if (!change.before) return QStringLiteral("new: %1").arg(number(*change.after));
  if (!change.after) return QStringLiteral("gone (was %1)").arg(number(*change.before));
  QString text = QStringLiteral("%1 → %2").arg(number(*change.before), number(*change.after));
  if (change.percent) text += QStringLiteral(" (%1%2 %)").arg(*change.percent > 0 ? QStringLiteral("+") : QString(),
                                                            QString::number(*change.percent, 'f', 1));
  return text;
}

QString statusChangeText(const StatusChange& change) {
  const auto shown = [](const QString& status) { return status.isEmpty() ? QStringLiteral("not run") : status; };
  return shown(change.before) + QStringLiteral(" → ") + shown(change.after);
}

std::optional<BaselineSection> baselineSectionFor(const QSqlDatabase& db, const QString& campaignId,
                                                  double thresholdPercent) {
  const HistoryReader reader(db);
  const auto run = reader.campaign(campaignId);
  if (!run || run->nodes.isEmpty()) return std::nullopt;
  BaselineSection section;
  section.thresholdPercent = thresholdPercent;
  const auto baseline = HistoryBaselines(db).baselineOf(HistoryBaselines::nodeSetOf(run->nodes));
  if (!baseline) return section;
  const auto record = reader.campaign(baseline->campaignId);
  if (!record) return section;
  section.baselineId = baseline->campaignId;
  section.baselineStartedAt = shortTime(record->summary.startedAt) + QStringLiteral(" UTC");
  section.setByHand = baseline->setByHand;
  const RunComparison comparison = compareRuns(*record, *run, thresholdPercent);
  for (const StatusChange& change : comparison.statusChanges)
    section.statusChanges.append({change.node, change.testId, statusChangeText(change)});
  for (const MetricChange& change : comparison.metricChanges)
    if (change.judgement == MetricChange::Judgement::worse)
      section.regressions.append({change.node, change.testId, change.metric + u' ' + metricChangeText(change)});
  return section;
}

}  // namespace orvane
