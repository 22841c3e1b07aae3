#include "workflow/event_log.h"

namespace orvane {

void EventLog::append(QString line) {
  m_lines.prepend(std::move(line));
  if (m_lines.size() > kMaxLines) m_lines.removeLast();
}

}  // namespace orvane
