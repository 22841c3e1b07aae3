#include "ui/wizard/wizard_node_lines.h"

#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/labels.h"
#include "ui/kit/spinner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvane {

namespace {

constexpr int kMarkSize = 16;

bool containsAny(const QString& line, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (line.contains(QLatin1String(word))) return true;
  return false;
}

QWidget* markWidget(LineMark mark) {
  switch (mark) {
    case LineMark::done:
      return new IconView(Icon::check, kMarkSize, Qt::black);
    case LineMark::working:
      return new Spinner(kMarkSize - 2, 2.0, QColor::fromRgba(0xFF1A1A1A));
    case LineMark::failed:
      return new IconView(Icon::error, kMarkSize, QColor::fromRgba(0xFFFF5252));
  }
  return nullptr;
}

}  // namespace

LineMark lineMark(WizardStep step, const QString& line) {
  const bool done = step == WizardStep::start ? containsAny(line, {"verified", "running"}) : line.contains(u"verified");
  if (done) return LineMark::done;
  const bool working = step == WizardStep::start ? containsAny(line, {"Checking", "Discovering", "..."})
                                                 : containsAny(line, {"Checking", "..."});
  return working ? LineMark::working : LineMark::failed;
}

WizardNodeLines::WizardNodeLines(WizardStep step, QWidget* parent)
    : QWidget(parent), m_step(step), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(6);
}

void WizardNodeLines::setLines(const QStringList& lines) {
  if (lines == m_lines) return;
  m_lines = lines;
  while (QLayoutItem* item = m_layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const QString& line : lines) {
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    QWidget* mark = markWidget(lineMark(m_step, line));
    auto* markBox = new QWidget(row);
    markBox->setFixedSize(kMarkSize, kMarkSize);
    mark->setParent(markBox);
    mark->move((kMarkSize - mark->width()) / 2, (kMarkSize - mark->height()) / 2);
    rowLayout->addWidget(markBox, 0, Qt::AlignTop);
    auto* text = makeLabel(line, monoFont(12), QColor::fromRgba(0xFF1A1A1A), row);
    text->setWordWrap(true);
    rowLayout->addWidget(text, 1);
    m_layout->addWidget(row);
  }
  setVisible(!lines.isEmpty());
}

}  // namespace orvane
