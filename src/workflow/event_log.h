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

 private:
  QStringList m_lines;
};

}  // namespace orvane
