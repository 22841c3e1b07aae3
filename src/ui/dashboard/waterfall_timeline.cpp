#include "ui/dashboard/waterfall_timeline.h"

#include "ui/dashboard/dashboard_icons.h"
#include "ui/kit/elapsed_text.h"
#include "ui/kit/fonts.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"
#include "ui/kit/motion_curves.h"
#include "ui/kit/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace orvane {

namespace {

constexpr QRgb kFail = 0xFFE53935;
constexpr int kTextGap = 14;

bool isStatus(const TimelineStep& step, const char* status) {
  return step.status == QLatin1String(status);
}

}  // namespace

TimelineLook timelineLook(const TimelineStep& step) {
  const QColor black(Qt::black);
  const QColor body = QColor::fromRgba(0xFF555555);
  if (isStatus(step, "pass"))
    return {black, black, black, body, step.message.isEmpty() ? QStringLiteral("Passed") : step.message};
  if (isStatus(step, "fail"))
    return {QColor::fromRgba(kFail), QColor::fromRgba(kFail), QColor::fromRgba(kFail), QColor::fromRgba(kFail),
            step.message.isEmpty() ? QStringLiteral("Failed") : step.message};
  if (isStatus(step, "running"))
    return {black, black, black, body, step.message.isEmpty() ? QStringLiteral("Running...") : step.message};
  return {Qt::transparent, QColor::fromRgba(0xFFE0E0E0), QColor::fromRgba(0xFFB0B0B0), QColor::fromRgba(0xFFB0B0B0),
          QStringLiteral("Waiting...")};
}

qreal pulseScale(qreal t) {
  const qreal way = t <= 1.0 ? t : 2.0 - t;
  return 1.0 + 0.2 * easeInOut().valueForProgress(std::clamp(way, 0.0, 1.0));
}

TimelineDot::TimelineDot(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kWidth);
}

void TimelineDot::set(const QString& status, bool paused, bool last) {
  if (status == m_status && paused == m_paused && last == m_last) return;
  m_status = status;
  m_paused = paused;
  m_last = last;
  update();
}

void TimelineDot::setPulse(qreal scale, qreal spin) {
  m_scale = scale;
  m_spin = spin;
  update();
}

void TimelineDot::paintEvent(QPaintEvent*) {
  TimelineStep step;
  step.status = m_status;
  const TimelineLook look = timelineLook(step);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(width() / 2.0, kTop + kDot / 2.0);
  if (!m_last) p.fillRect(QRectF(centre.x() - 1, kTop + kDot, 2, kConnector), look.connector);

  if (m_status == QLatin1String("running")) {
    // The pulsing dot grows over the connector's top and into the margin above.
    const qreal r = std::min(kDot / 2.0 * m_scale, width() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(look.dot);
    p.drawEllipse(centre, r, r);
    const QRectF inner(centre.x() - 6, centre.y() - 6, 12, 12);
    if (m_paused)
      paintDashIcon(p, DashIcon::pause, inner, Qt::white);
    else
      paintSpinner(p, inner, Qt::white, 1.8, m_spin);
    return;
  }
  const QRectF box(centre.x() - kDot / 2.0, kTop, kDot, kDot);
  if (look.dot.alpha() == 0) {
    p.setPen(QPen(QColor::fromRgba(0xFFD0D0D0), 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(look.dot);
  p.drawEllipse(box);
  const QRectF inner = box.adjusted(5, 5, -5, -5);
  paintDashIcon(p, m_status == QLatin1String("pass") ? DashIcon::check : DashIcon::cross, inner, Qt::white);
}

TimelineEntry::TimelineEntry(QWidget* parent)
    : QWidget(parent),
      m_dot(new TimelineDot(this)),
      m_title(makeLabel(QString(), sansFont(14, QFont::DemiBold), Qt::black, this)),
      m_message(makeLabel(QString(), sansFont(12), QColor::fromRgba(0xFF555555), this)),
      m_outcome(makeLabel(QString(), sansFont(12, QFont::DemiBold), Qt::black, this)),
      m_time(makeLabel(QString(), sansFont(11), QColor::fromRgba(0xFFBBBBBB), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kTextGap);
  row->addWidget(m_dot, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout();
  text->setContentsMargins(0, TimelineDot::kTop + 1, 0, 0);
  text->setSpacing(3);
  text->addWidget(m_title);
  text->addWidget(m_message);
  m_outcome->hide();
  // A long finding is cut at the column's edge rather than widen it; the tooltip has it all.
  m_outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->addWidget(m_outcome);
  // A blank time line keeps its height.
  m_time->setFixedHeight(QFontMetrics(m_time->font()).height());
  text->addWidget(m_time);
  text->addStretch(1);
  row->addLayout(text, 1);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TimelineEntry::set(const TimelineStep& step, bool paused, bool last, const QDateTime& now) {
  const TimelineLook look = timelineLook(step);
  m_dot->set(step.status, paused, last);
  m_dot->setFixedHeight(last ? TimelineDot::kTop + TimelineDot::kDot : TimelineDot::kEntryHeight);
  if (last) {
    // No connector below the last dot: the entry is as tall as its text.
    setMinimumHeight(TimelineDot::kTop + TimelineDot::kDot);
    setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    setFixedHeight(TimelineDot::kEntryHeight);
  }
  m_title->setText(step.id + QStringLiteral("  ") + step.name);
  setLabelColor(m_title, look.title);
  m_message->setText(look.message);
  setLabelColor(m_message, look.messageColor);
  m_outcome->setText(step.outcome);
  m_outcome->setToolTip(step.outcome);
  setLabelColor(m_outcome, look.messageColor);
  m_outcome->setVisible(!step.outcome.isEmpty());
  m_time->setText(timelineTimeText(step, now));
}

WaterfallTimeline::WaterfallTimeline(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  m_pulse.setStartValue(0.0);
  m_pulse.setEndValue(2.0);
  m_pulse.setDuration(2 * kPulseMs);
  m_pulse.setLoopCount(-1);
  connect(&m_pulse, &QVariantAnimation::valueChanged, this, &WaterfallTimeline::onPulse);
}

void WaterfallTimeline::render(const DashboardFrame& frame) {
  const QList<TimelineStep>& steps = frame.page.timelineSteps;
  while (m_entries.size() > steps.size()) delete m_entries.takeLast();
  while (m_entries.size() < steps.size()) {
    m_entries.append(new TimelineEntry(this));
    m_layout->addWidget(m_entries.last());
  }
  bool anyRunning = false;
  for (qsizetype i = 0; i < steps.size(); ++i) {
    m_entries[i]->set(steps[i], frame.page.runPaused, i + 1 == steps.size(), frame.now);
    anyRunning = anyRunning || steps[i].status == QLatin1String("running");
  }
  // The pulse runs only while there is a running dot to move.
  if (anyRunning && !pulsing()) {
    m_spin.start();
    m_pulse.start();
  } else if (!anyRunning && pulsing()) {
    m_pulse.stop();
  }
}

void WaterfallTimeline::onPulse() {
  const qreal scale = pulseScale(m_pulse.currentValue().toReal());
  const qreal spin = (m_spin.elapsed() % 1000) / 1000.0;
  for (TimelineEntry* entry : m_entries) entry->dot()->setPulse(scale, spin);
}

TimelineSummary::TimelineSummary(QWidget* parent)
    : QWidget(parent),
      m_line(new QWidget(this)),
      m_started(makeLabel(QString(), sansFont(12), QColor::fromRgba(0xFF555555), m_line)),
      m_elapsed(makeLabel(QString(), sansFont(12), QColor::fromRgba(0xFF555555), m_line)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_line);
  auto* row = new QHBoxLayout(m_line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const QColor ink = QColor::fromRgba(0xFF555555);
  row->addWidget(new DashIconView(DashIcon::clock, 15, ink, m_line));
  row->addWidget(m_started);
  row->addSpacing(18);
  row->addWidget(new DashIconView(DashIcon::timer, 15, ink, m_line));
  row->addWidget(m_elapsed);
  row->addStretch(1);
  QSizePolicy keep = m_line->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  m_line->setSizePolicy(keep);
}

QString TimelineSummary::startedText() const {
  return m_started->text();
}
QString TimelineSummary::elapsedText() const {
  return m_elapsed->text();
}
bool TimelineSummary::shown() const {
  return !m_line->isHidden();
}

void TimelineSummary::render(const DashboardFrame& frame) {
  const std::optional<QDateTime>& started = frame.page.runStartedAt;
  m_started->setText(QStringLiteral("Started ") + (started ? clockText(*started) : QStringLiteral("--:--:--")));
  m_elapsed->setText(QStringLiteral("Elapsed ") + formatElapsed(frame.page.runElapsed));
  m_line->setVisible(started.has_value());
}

}  // namespace orvane
