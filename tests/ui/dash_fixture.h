#pragma once

#include "ui/dashboard/dashboard_frame.h"
#include "workflow/actions/workflow_actions.h"

#include <QImage>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <utility>

namespace orvane::test {

// A fixed local wall time, so that clock texts read the same on every machine.
QDateTime localAt(int hour, int minute, int second);

// A frame of `page` with the workflow after the wizard (upload, deploy and start done,
// validation available) changed by `states`.
DashboardFrame dashFrame(PageData page, std::initializer_list<std::pair<FlowAction, ActionState>> states = {},
                         QDateTime now = localAt(10, 0, 0));

// Node id → host the way the page resolves it: "gpu-node-<N>" anywhere in the text names
// host N of `hosts`; anything else, or a number out of range, passes unchanged.
NodeResolver hostResolver(QStringList hosts);

ResolutionIssue issue(QString id, QString error, QStringList nodes, std::optional<QString> suggestion = {});

// A themed, shown top-level window of `size` holding `widget`.
class DashHost {
 public:
  explicit DashHost(QSize size = QSize(1200, 900));
  ~DashHost();
  QWidget* root() const { return m_root.get(); }
  template <typename W, typename... Args>
  W* make(Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)...);
    place(widget);
    return widget;
  }
  void place(QWidget* widget);

 private:
  std::unique_ptr<QWidget> m_root;
};

// The colour a widget shows at `at`, as drawn on its own.
QColor pixel(QWidget* widget, QPoint at);
// Close enough to `expected` that antialiasing cannot explain the difference.
bool near(const QColor& actual, const QColor& expected, int tolerance = 6);

}  // namespace orvane::test
