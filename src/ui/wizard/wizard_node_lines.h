#pragma once

#include "workflow/wizard/wizard_model.h"

#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace orvane {

enum class LineMark { done, working, failed };

// The mark a line of the Deploy or Start step gets from its text.
LineMark lineMark(WizardStep step, const QString& line);

// The per-node lines of the Deploy and Start steps, one monospace row each with its mark.
class WizardNodeLines : public QWidget {
  Q_OBJECT

 public:
  WizardNodeLines(WizardStep step, QWidget* parent = nullptr);

  void setLines(const QStringList& lines);
  const QStringList& lines() const { return m_lines; }

 private:
  WizardStep m_step;
  QStringList m_lines;
  QVBoxLayout* m_layout;
};

}  // namespace orvane
