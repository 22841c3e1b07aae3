#include "ui/dashboard/issue_card.h"

#include "ui/dashboard/dashboard_icons.h"
#include "ui/dashboard/dashboard_labels.h"
#include "ui/kit/faux_glass.h"
#include "ui/kit/fonts.h"
#include "ui/kit/height_reveal.h"
#include "ui/kit/hover_lift.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"
#include "ui/kit/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane {

namespace {

constexpr QRgb kDanger = 0xFFFF5252;
constexpr QRgb kAmber = 0xFFFFA000;
constexpr int kAffectedIndent = 16;
constexpr QRgb kTeal = 0xFF009688;
constexpr QRgb kTeal300 = 0xFF4DB6AC;

QFont hintFont() {
  QFont font = sansFont(11);
  font.setItalic(true);
  return font;
}

QColor hintColor() {
  return withAlpha(QColor::fromRgba(kTeal), 0.6);
}

// A HoverLift that follows its card's height as the text wraps and the suggestion opens.
class CardLift : public HoverLift {
 public:
  CardLift(QWidget* child, QWidget* parent) : HoverLift(child, parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return child()->heightForWidth(width) + 1; }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return HoverLift::event(event);
  }
};

// The teal box with the suggestion text.
class SuggestionBox : public QWidget {
 public:
  explicit SuggestionBox(QLabel* text) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(4);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(6);
    heading->addWidget(new DashIconView(DashIcon::lightbulb, 15, QColor::fromRgba(kTeal300), this));
    heading->addWidget(
        makeLabel(QStringLiteral("AI Suggestion"), sansFont(12, QFont::Bold), QColor::fromRgba(kTeal300), this));
    heading->addStretch(1);
    layout->addLayout(heading);
    text->setParent(this);
    layout->addWidget(text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(QColor::fromRgba(kTeal), 0.3), 1.0));
    p.setBrush(withAlpha(QColor::fromRgba(kTeal), 0.08));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

QWidget* hintLine(QWidget* lead, const QString& text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 2, 0, 0);
  row->setSpacing(6);
  lead->setParent(line);
  row->addWidget(lead);
  row->addWidget(makeLabel(text, hintFont(), hintColor(), line));
  row->addStretch(1);
  return line;
}

}  // namespace

QString issueHostsText(const ResolutionIssue& issue, const NodeResolver& resolve) {
  QStringList hosts;
  hosts.reserve(issue.affectedNodes.size());
  for (const QString& node : issue.affectedNodes) hosts.append(resolve ? resolve(node) : node);
  return QStringLiteral("IPs: ") + hosts.join(QStringLiteral(", "));
}

IssueCard::IssueCard(QWidget* parent)
    : QWidget(parent),
      m_header(makeLabel(QString(), monoFont(11, QFont::Medium), QColor::fromRgba(0xFF555555))),
      m_error(makeWrappingLabel(sansFont(13), QColor::fromRgba(0xFF1A1A1A))),
      m_hosts(makeWrappingLabel(sansFont(11), QColor::fromRgba(0xFF999999))),
      m_suggestionText(makeWrappingLabel(sansFont(12), QColor::fromRgba(0xFF1A1A1A))) {
  auto* glass = m_glass = new FauxGlass();
  glass->setTint(QColor::fromRgba(kDanger));
  glass->setOpacity(0.06);
  glass->setLeftBorder(withAlpha(QColor::fromRgba(kDanger), 0.6), 3);
  glass->setPadding(QMargins(15, 12, 12, 12));
  QVBoxLayout* content = glass->contentLayout();
  content->setSpacing(6);

  auto* headerRow = new QHBoxLayout();
  headerRow->setSpacing(6);
  m_header->setParent(glass);
  // Long ids break after their hyphens rather than widen the column.
  m_header->setWordWrap(true);
  headerRow->addWidget(m_header, 1);
  m_warning = new DashIconView(DashIcon::warning, 16, QColor::fromRgba(kDanger), glass);
  headerRow->addWidget(m_warning, 0, Qt::AlignTop);
  content->addLayout(headerRow);
  m_cause = makeWrappingLabel(sansFont(11, QFont::DemiBold), QColor::fromRgba(0xFFB26A00));
  m_cause->setParent(glass);
  m_cause->hide();
  content->addWidget(m_cause);
  m_error->setParent(glass);
  content->addWidget(m_error);
  m_hosts->setParent(glass);
  content->addWidget(m_hosts);
  m_diagnosing = hintLine(new Spinner(11, 1.5, hintColor()), QStringLiteral("AI is diagnosing..."), glass);
  content->addWidget(m_diagnosing);
  m_hint =
      hintLine(new DashIconView(DashIcon::lightbulb, 14, hintColor()), QStringLiteral("Tap for AI diagnosis"), glass);
  content->addWidget(m_hint);
  m_suggestion = new HeightReveal(new SuggestionBox(m_suggestionText), kExpandMs, glass);
  content->addWidget(m_suggestion);

  m_lift = new CardLift(glass, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_lift);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void IssueCard::set(const ResolutionIssue& issue, bool expanded, bool suggestionsLoading, const NodeResolver& resolve,
                    bool animate) {
  m_id = issue.id;
  m_hasSuggestion = issue.suggestion.has_value();
  m_header->setText(issue.category + QStringLiteral(" · ") + issue.id);
  m_error->setText(issue.error);
  m_hosts->setText(issueHostsText(issue, resolve));
  m_diagnosing->setVisible(!m_hasSuggestion && suggestionsLoading);
  m_hint->setVisible(m_hasSuggestion && !expanded);
  if (m_hasSuggestion) m_suggestionText->setText(*issue.suggestion);
  m_suggestion->setOpen(m_hasSuggestion && expanded, animate);
  setCursor(m_hasSuggestion ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void IssueCard::setAffected(bool affected, const std::optional<QString>& cause, const NodeResolver& resolve) {
  QString text;
  if (affected && cause) {
    const QString host = resolve ? resolve(*cause) : *cause;
    text = QStringLiteral("Affected by the failure of ") + *cause +
           (host == *cause ? QString() : QStringLiteral(" (") + host + u')');
  } else if (affected) {
    text = QStringLiteral("Affected by another node's failure");
  }
  m_cause->setText(text);
  m_cause->setVisible(affected);
  if (affected == m_affected) return;
  m_affected = affected;
  const QColor accent = QColor::fromRgba(affected ? kAmber : kDanger);
  m_glass->setTint(accent);
  m_glass->setLeftBorder(withAlpha(accent, 0.6), 3);
  m_warning->set(DashIcon::warning, accent);
  layout()->setContentsMargins(affected ? kAffectedIndent : 0, 0, 0, 0);
}

QString IssueCard::affectedText() const {
  return m_cause->text();
}

QString IssueCard::headerText() const {
  return m_header->text();
}
QString IssueCard::errorText() const {
  return m_error->text();
}
QString IssueCard::hostsText() const {
  return m_hosts->text();
}
bool IssueCard::diagnosing() const {
  return !m_diagnosing->isHidden();
}
bool IssueCard::showsTapHint() const {
  return !m_hint->isHidden();
}
QString IssueCard::suggestionText() const {
  return m_suggestionText->text();
}

int IssueCard::heightForWidth(int width) const {
  return m_lift->heightForWidth(width);
}

void IssueCard::mousePressEvent(QMouseEvent* event) {
  if (m_hasSuggestion && event->button() == Qt::LeftButton)
    event->accept();
  else
    event->ignore();
}

void IssueCard::mouseReleaseEvent(QMouseEvent* event) {
  if (m_hasSuggestion && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    Q_EMIT tapped(m_id);
}

}  // namespace orvane
