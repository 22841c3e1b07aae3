#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace orvane {

// Runs a view's refresh at most once per display frame however often it is asked for.
// The page changes once per event: a run of a large cluster brings thousands of changes in a
// burst, and redrawing on each would cost far more than the events themselves. The first
// request after a quiet frame runs on the next turn of the event loop; requests within a
// frame of the last refresh wait for the frame to end. Requests while one is pending are free.
class FrameRefresh : public QObject {
  Q_OBJECT

 public:
  static constexpr int kFrameMs = 16;

  FrameRefresh(std::function<void()> refresh, QObject* parent);

  void request();
  bool pending() const { return m_timer.isActive(); }
  // How many times the refresh ran.
  int refreshes() const { return m_refreshes; }

 private:
  void run();
  int msToNextFrame() const;

  std::function<void()> m_refresh;
  QTimer m_timer;
  QElapsedTimer m_last;
  int m_refreshes = 0;
};

}  // namespace orvane
