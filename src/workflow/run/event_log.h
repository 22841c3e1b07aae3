#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// The page's in-memory record of what happened: newest line first, bounded.
class EventLog {
 public:
  static constexpr int kMaxLines = 120;

  // Stores the text unchanged; the oldest line goes once the bound is passed.
  void append(QString line);
  const QStringList& lines() const { return m_lines; }
  // Lines appended since the start, the dropped ones included: tells what is new.
  quint64 total() const { return m_total; }

 private:
  QStringList m_lines;
  quint64 m_total = 0;
};

}  // namespace orvane
