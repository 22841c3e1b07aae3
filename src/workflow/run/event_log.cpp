#include "workflow/run/event_log.h"

namespace orvane {

void EventLog::append(QString line) {
  m_lines.prepend(std::move(line));
  ++m_total;
  if (m_lines.size() > kMaxLines) m_lines.removeLast();
}

}  // namespace orvane
