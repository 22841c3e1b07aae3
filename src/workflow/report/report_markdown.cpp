#include "workflow/report/report_markdown.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orvane {

namespace {

const QString kAdvisoryHeading = QStringLiteral("## Advisory Findings (Auto)");

QString oneDecimal(double value) {
  return QString::number(value, 'f', 1);
}

QString isoDate(QDate date) {
  return date.toString(Qt::ISODate);
}

// Keys are kept in the order they were first added; a later value replaces an earlier one.
template <typename Value>
class OrderedMap {
 public:
  Value& operator[](const QString& key) {
    auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) return m_entries[*it].second;
    m_index.insert(key, m_entries.size());
    m_entries.emplace_back(key, Value{});
    return m_entries.back().second;
  }
  const std::vector<std::pair<QString, Value>>& entries() const { return m_entries; }

 private:
  std::vector<std::pair<QString, Value>> m_entries;
  QHash<QString, size_t> m_index;
};

QString textOf(const Json& result, const char* key) {
  return textMember(result, key).value_or(QString());
}

const Json& metricsOf(const Json& result) {
  static const Json empty = Json::object();
  if (result.is_object() && result.contains("metrics") && result["metrics"].is_object()) return result["metrics"];
  return empty;
}

std::optional<double> metric(const Json& metrics, const char* key) {
  return metrics.contains(key) ? asDouble(metrics[key]) : std::nullopt;
}

bool passed(const Json& result) {
  return textOf(result, "status") == QLatin1String("PASSED");
}

std::optional<QStringList> kernelFinding(const QString& markdown, const QList<Json>& checkResults) {
  static const QRegularExpression kernel(QStringLiteral(R"(\b\d+\.\d+\.\d+-\d+-[A-Za-z0-9._-]+\b)"));
  QSet<QString> seen;
  auto collect = [&](const QString& text) {
    for (auto it = kernel.globalMatch(text); it.hasNext();) seen.insert(it.next().captured(0));
  };
  if (!markdown.isEmpty()) collect(markdown);
  for (const Json& result : checkResults) collect(textOf(result, "raw_output"));
  if (seen.size() < 2) return std::nullopt;
  QStringList sorted(seen.begin(), seen.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

std::optional<QString> vramFinding(const QList<Json>& checkResults) {
  OrderedMap<double> perNode;
  for (const Json& result : checkResults) {
    if (!passed(result) || textOf(result, "test_id") != QLatin1String("stress.memory")) continue;
    const QString node = textMember(result, "node").value_or(QStringLiteral("unknown"));
    const std::optional<double> used = extractVramUsedMb(metricsOf(result), textOf(result, "raw_output"));
    if (used && *used > 0) perNode[node] = *used;
  }
  if (perNode.entries().size() < 2) return std::nullopt;
  double low = perNode.entries().front().second, high = low;
  QStringList entries;
  for (const auto& [node, value] : perNode.entries()) {
    low = std::min(low, value);
    high = std::max(high, value);
    entries.append(node + QStringLiteral(": ") + QString::number(value, 'f', 0) + QStringLiteral(" MB"));
  }
  if (!(low > 0 && high / low >= 4.0 && high - low >= 2048)) return std::nullopt;
  return QStringLiteral("Large `stress.memory` VRAM usage asymmetry detected (") + entries.join(QStringLiteral(", ")) +
         QStringLiteral("). Verify identical workload path, allocator state, and background jobs.");
}

struct Scaling {
  std::optional<double> single;
  std::optional<double> multi;
};

// Weak multi-node scaling per model, then suspicious MFU values, from one pass over the
// training results.
QStringList trainingFindings(const QList<Json>& checkResults) {
  static const QRegularExpression shape(QStringLiteral(R"(^training\.([^.]+)\.(single_node|multi_node|2_node)$)"));
  OrderedMap<Scaling> models;
  QStringList nearOne;
  for (const Json& result : checkResults) {
    const QString id = textOf(result, "test_id");
    if (!passed(result) || !id.startsWith(QLatin1String("training."))) continue;
    const Json& metrics = metricsOf(result);
    const std::optional<double> tokens = metric(metrics, "tokens_per_second");
    const QRegularExpressionMatch m = shape.match(id);
    if (m.hasMatch() && tokens) {
      Scaling& scaling = models[m.captured(1)];
      (m.captured(2) == QLatin1String("single_node") ? scaling.single : scaling.multi) = *tokens;
    }
    const std::optional<double> mfu = metric(metrics, "mfu");
    if (mfu && *mfu >= 0.95) nearOne.append(id + QStringLiteral(" (") + QString::number(*mfu, 'f', 3) + u')');
  }
  QStringList findings;
  for (const auto& [model, scaling] : models.entries()) {
    if (!scaling.single || !scaling.multi) continue;
    const double single = *scaling.single, multi = *scaling.multi;
    if (single > 0 && multi <= single * 1.02) {
      findings.append(QStringLiteral("Training scaling for `") + model + QStringLiteral("` is weak (single=") +
                      QString::number(single, 'f', 0) + QStringLiteral(" tok/s, multi=") +
                      QString::number(multi, 'f', 0) +
                      QStringLiteral(" tok/s). Review inter-node communication overhead and gradient sync settings."));
    }
  }
  if (!nearOne.isEmpty()) {
    findings.append(QStringLiteral("MFU values near 1.0 detected (") + nearOne.join(QStringLiteral(", ")) +
                    QStringLiteral("). Treat as suspicious and verify MFU definition/calculation."));
  }
  return findings;
}

std::optional<QString> collectiveFinding(const QList<Json>& checkResults) {
  static const QStringList collectives = {QStringLiteral("stress.nccl_intra"), QStringLiteral("burn_in.allreduce"),
                                          QStringLiteral("burn_in.alltoall"), QStringLiteral("burn_in.gpudirect_rdma")};
  OrderedMap<double> bandwidths;
  for (const Json& result : checkResults) {
    const QString id = textOf(result, "test_id");
    if (!passed(result) || !collectives.contains(id)) continue;
    const Json& metrics = metricsOf(result);
    std::optional<double> value;
    for (const char* key : {"bus_bandwidth_gbps_avg", "bus_bandwidth_gbps", "bandwidth_gbps"}) {
      if ((value = metric(metrics, key))) break;
    }
    if (value && *value > 0) bandwidths[id] = *value;
  }
  const auto& entries = bandwidths.entries();
  if (entries.size() < 3) return std::nullopt;
  double sum = 0;
  for (const auto& entry : entries) sum += entry.second;
  const double mean = sum / double(entries.size());
  double squares = 0;
  for (const auto& entry : entries) squares += (entry.second - mean) * (entry.second - mean);
  const double cv = std::sqrt(squares / double(entries.size())) / mean;
  QStringList printed;
  QStringList texts;
  for (const auto& [id, value] : entries) {
    const QString text = QString::number(value, 'f', 2);
    texts.append(text);
    printed.append(id + u'=' + text);
  }
  const bool sameText = std::all_of(texts.begin(), texts.end(), [&](const QString& t) { return t == texts.front(); });
  if (!sameText && !(cv < 0.01)) return std::nullopt;
  return QStringLiteral("Bandwidth values are nearly identical across distinct collectives (") +
         printed.join(QStringLiteral(", ")) +
         QStringLiteral("). Check whether shared backend/proxy path is masking per-collective behavior.");
}

// The largest of every "number unit" match of `pattern`, in MB.
std::optional<double> largestMatch(const QRegularExpression& pattern, const QString& text,
                                   double (*toMb)(const QRegularExpressionMatch&)) {
  std::optional<double> largest;
  for (auto it = pattern.globalMatch(text); it.hasNext();) {
    const double value = toMb(it.next());
    if (!largest || value > *largest) largest = value;
  }
  return largest;
}

}  // namespace

ReportInputs reportInputsOf(const PageData& page) {
  ReportInputs inputs;
  inputs.sessionLabel = page.sessionLabel;
  inputs.issues = page.issues;
  inputs.fp16Tflops = page.fp16Tflops;
  inputs.hbmBandwidthGbps = page.hbmBandwidthGbps;
  inputs.memoryTotalGb = page.memoryTotalGb;
  inputs.interconnectBwGbps = page.interconnectBwGbps;
  inputs.ncclBwGbps = page.ncclBwGbps;
  inputs.tdpWatts = page.tdpWatts;
  inputs.checkResults = page.checkResults;
  inputs.incomplete = page.incompleteRun;
  return inputs;
}

QString buildLocalReportMarkdown(const ReportInputs& inputs, QDate today) {
  const bool failed = !inputs.issues.isEmpty();
  const bool incomplete = inputs.incomplete.has_value();
  const QString status = incomplete ? incompleteStatusText() : failed ? QStringLiteral("FAILED") : QStringLiteral("PASSED");
  const QString rowStatus = incomplete ? QStringLiteral("INCOMPLETE") : status;
  const QString date = isoDate(today);
  QStringList lines;
  lines << QStringLiteral("# GPU Cluster Performance & Validation Report") << QString();
  lines << QStringLiteral("**Session:** ") + inputs.sessionLabel << QStringLiteral("**Report Generated:** ") + date
        << QString() << QStringLiteral("---") << QString();
  lines << QStringLiteral("## Executive Summary") << QString()
        << QStringLiteral("Overall validation status: **") + status + QStringLiteral("**.") << QString();

  lines << QStringLiteral("| Metric | Value | Unit | Status |") << QStringLiteral("|--------|-------|------|--------|");
  const struct {
    const char* name;
    double value;
    const char* unit;
  } rows[] = {{"FP16 Compute", inputs.fp16Tflops, "TFLOPS"}, {"HBM Bandwidth", inputs.hbmBandwidthGbps, "GB/s"},
              {"GPU Memory", inputs.memoryTotalGb, "GB"},    {"Interconnect BW", inputs.interconnectBwGbps, "GB/s"},
              {"NCCL BW", inputs.ncclBwGbps, "GB/s"},        {"TDP", inputs.tdpWatts, "W"}};
  for (const auto& row : rows) {
    lines << QStringLiteral("| %1 | %2 | %3 | %4 |")
                 .arg(QString::fromLatin1(row.name), oneDecimal(row.value), QString::fromLatin1(row.unit), rowStatus);
  }
  lines << QString();
  if (incomplete) lines << buildIncompleteRunSection(*inputs.incomplete).chopped(1);

  lines << QStringLiteral("## 4. Performance Metrics") << QString() << QStringLiteral("### 4.1 Compute") << QString()
        << QStringLiteral("- **FP16 TFLOPS:** ") + oneDecimal(inputs.fp16Tflops) + QStringLiteral(" TFLOPS")
        << QStringLiteral("- **TDP:** ") + oneDecimal(inputs.tdpWatts) + QStringLiteral(" W") << QString();
  lines << QStringLiteral("### 4.2 Memory") << QString()
        << QStringLiteral("- **GPU Memory:** ") + oneDecimal(inputs.memoryTotalGb) + QStringLiteral(" GB")
        << QStringLiteral("- **HBM Bandwidth:** ") + oneDecimal(inputs.hbmBandwidthGbps) + QStringLiteral(" GB/s")
        << QString();
  lines << QStringLiteral("### 4.3 Network") << QString()
        << QStringLiteral("- **Interconnect BW:** ") + oneDecimal(inputs.interconnectBwGbps) + QStringLiteral(" GB/s")
        << QStringLiteral("- **NCCL BW:** ") + oneDecimal(inputs.ncclBwGbps) + QStringLiteral(" GB/s") << QString();

  if (failed) {
    lines << QStringLiteral("## 5. Issues & Recommendations") << QString() << QStringLiteral("### 5.1 Issues Found")
          << QString() << QStringLiteral("| Issue | Affected IPs | Severity |")
          << QStringLiteral("|-------|---------------|----------|");
    for (const ResolutionIssue& issue : inputs.issues) {
      lines << QStringLiteral("| ") + issue.error + QStringLiteral(" | ") +
                   issue.affectedNodes.join(QStringLiteral(", ")) + QStringLiteral(" | High |");
    }
    lines << QString();
  }

  lines << QStringLiteral("## 6. Summary & Certification") << QString()
        << QStringLiteral("### 6.2 Certification Statement") << QString();
  if (incomplete) {
    lines << QStringLiteral("This cluster is **NOT CERTIFIED**: the validation run did not complete (") +
                 runEndText(inputs.incomplete->end) + QStringLiteral("). Re-run validation to completion.");
  } else if (failed) {
    lines << QStringLiteral(
        "This cluster is **NOT CERTIFIED**. Please resolve the issues listed above and re-run validation.");
  } else {
    lines << QStringLiteral("This cluster is **CERTIFIED** for production GPU workloads as of ") + date + u'.';
  }
  lines << QString() << QStringLiteral("---") << QStringLiteral("*Report generated locally.*");

  QString text;
  for (const QString& line : std::as_const(lines)) text += line + u'\n';
  return text;
}

QString appendAdvisorySection(const QString& markdown, const QList<Json>& checkResults) {
  if (markdown.contains(kAdvisoryHeading)) return markdown;
  const QStringList findings = buildAdvisoryFindings(markdown, checkResults);
  if (findings.isEmpty()) return markdown;

  qsizetype end = markdown.size();
  while (end > 0 && markdown.at(end - 1).isSpace()) --end;
  QString text = markdown.left(end);
  text += QStringLiteral("\n\n") + kAdvisoryHeading + QStringLiteral("\n\n");
  text += QStringLiteral(
      "These are **non-blocking** findings detected from validation telemetry and report content. They should be "
      "reviewed before production rollout.\n\n");
  for (const QString& finding : findings) text += QStringLiteral("- ") + finding + u'\n';
  text += u'\n';
  return text;
}

QStringList buildAdvisoryFindings(const QString& markdown, const QList<Json>& checkResults) {
  QStringList findings;
  if (const auto kernels = kernelFinding(markdown, checkResults)) {
    findings.append(QStringLiteral("Kernel version mismatch detected across nodes (") +
                    kernels->join(QStringLiteral(", ")) +
                    QStringLiteral("). Standardize kernel versions for production consistency."));
  }
  if (const auto vram = vramFinding(checkResults)) findings.append(*vram);
  findings.append(trainingFindings(checkResults));
  if (const auto bandwidth = collectiveFinding(checkResults)) findings.append(*bandwidth);
  return findings;
}

std::optional<double> extractVramUsedMb(const Json& metrics, const QString& rawOutput) {
  std::optional<double> value = metrics.is_object() ? metric(metrics, "vram_used_mb_avg") : std::nullopt;
  if (!value && metrics.is_object()) value = metric(metrics, "vram_used_mb");
  if (value && *value > 0) return value;

  static const QRegularExpression withUnit(
      QStringLiteral(R"(vram[^\n]*used[^\n]*?([0-9]+(?:\.[0-9]+)?)\s*(gib|gb|mib|mb)\b)"),
      QRegularExpression::CaseInsensitiveOption);
  const auto unitToMb = [](const QRegularExpressionMatch& m) {
    const QString unit = m.captured(2).toLower();
    const double number = m.captured(1).toDouble();
    return unit == QLatin1String("gb") || unit == QLatin1String("gib") ? number * 1024 : number;
  };
  if (const auto mb = largestMatch(withUnit, rawOutput, unitToMb)) return mb;

  static const QRegularExpression bytes(QStringLiteral(R"(vram[^\n]*used[^\n]*?\(b\)\s*[:=]\s*([0-9]+))"),
                                        QRegularExpression::CaseInsensitiveOption);
  const auto bytesToMb = [](const QRegularExpressionMatch& m) { return m.captured(1).toDouble() / 1048576.0; };
  return largestMatch(bytes, rawOutput, bytesToMb);
}

std::optional<double> asDouble(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  bool ok = false;
  const double parsed = toQ(value.get_ref<const std::string&>()).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

}  // namespace orvane
