#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace orvane {

// One round control of the window: minimise, maximise (restore while maximised) or close.
class WindowControlButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { minimise, maximise, close };
  static constexpr int kSize = 28;

  WindowControlButton(Kind kind, QWidget* parent);
  Kind kind() const { return m_kind; }
  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind m_kind;
};

// The window's own controls, drawn in the app's look, for the frameless window: minimise,
// maximise where the window may be resized, and close. They act on the window they are in.
class WindowControls : public QWidget {
  Q_OBJECT

 public:
  explicit WindowControls(bool maximisable, QWidget* parent = nullptr);

  WindowControlButton* minimiseButton() const { return m_minimise; }
  // Nothing when the window is not maximisable.
  WindowControlButton* maximiseButton() const { return m_maximise; }
  WindowControlButton* closeButton() const { return m_close; }

 private:
  void toggleMaximised();

  WindowControlButton* m_minimise;
  WindowControlButton* m_maximise = nullptr;
  WindowControlButton* m_close;
};

}  // namespace orvane
