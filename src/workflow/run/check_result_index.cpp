#include "workflow/run/check_result_index.h"

namespace orvane {

CheckResultIndex::Key CheckResultIndex::keyOf(const Json& entry) {
  return {textMember(entry, "test_id").value_or(QString()), textMember(entry, "node").value_or(QString())};
}

void CheckResultIndex::put(QList<Json>& results, const QString& testId, const QString& node, Json entry) {
  const Key key{testId, node};
  const auto found = m_positions.constFind(key);
  if (found != m_positions.constEnd()) {
    const qsizetype at = *found;
    if (at == results.size() - 1) {
      results[at] = std::move(entry);
      return;
    }
    results.remove(at);
    for (qsizetype k = at; k < results.size(); ++k) m_positions[keyOf(results[k])] = k;
  }
  m_positions.insert(key, results.size());
  results.append(std::move(entry));
}

}  // namespace orvane
