#include "dash_fixture.h"

#include "ui/kit/lg_theme.h"

#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvane::test {

QDateTime localAt(int hour, int minute, int second) {
  return QDateTime(QDate(2026, 3, 14), QTime(hour, minute, second), Qt::LocalTime);
}

DashboardFrame dashFrame(PageData page, std::initializer_list<std::pair<FlowAction, ActionState>> states,
                         QDateTime now) {
  WorkflowActions actions;
  for (FlowAction done : {FlowAction::uploadIpList, FlowAction::deployAgents, FlowAction::startAgents})
    actions.setState(done, ActionState::completed);
  actions.setState(FlowAction::runValidation, ActionState::available);
  for (const auto& [action, state] : states) actions.setState(action, state);
  page.wizardActive = false;
  page.dashTransitionStarted = true;
  return DashboardFrame::of(std::move(page), actions, std::move(now));
}

NodeResolver hostResolver(QStringList hosts) {
  return [hosts = std::move(hosts)](const QString& text) {
    static const QRegularExpression nodeId(QStringLiteral("gpu-node-(\\d+)"));
    const QRegularExpressionMatch match = nodeId.match(text);
    if (!match.hasMatch()) return text;
    bool ok = false;
    const int n = match.captured(1).toInt(&ok);
    return ok && n >= 1 && n <= hosts.size() ? hosts[n - 1] : text;
  };
}

ResolutionIssue issue(QString id, QString error, QStringList nodes, std::optional<QString> suggestion) {
  return {std::move(id), QStringLiteral("validation"), std::move(error), std::move(nodes), std::move(suggestion)};
}

DashHost::DashHost(QSize size) : m_root(std::make_unique<QWidget>()) {
  new LGThemeScope(m_root.get());
  auto* layout = new QVBoxLayout(m_root.get());
  layout->setContentsMargins(0, 0, 0, 0);
  m_root->resize(size);
  m_root->show();
  if (!QTest::qWaitForWindowExposed(m_root.get())) ADD_FAILURE() << "the test window was not exposed";
}

DashHost::~DashHost() = default;

void DashHost::place(QWidget* widget) {
  m_root->layout()->addWidget(widget);
  widget->show();
  QTest::qWait(1);  // let the layout settle
}

QColor pixel(QWidget* widget, QPoint at) {
  const QImage image = widget->grab().toImage();
  const qreal dpr = image.devicePixelRatio();
  return image.pixelColor(QPoint(int(at.x() * dpr), int(at.y() * dpr)));
}

bool near(const QColor& actual, const QColor& expected, int tolerance) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance &&
         std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

}  // namespace orvane::test
