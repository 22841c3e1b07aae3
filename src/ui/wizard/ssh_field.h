#pragma once

#include <QWidget>

class QLineEdit;

namespace orvane {

// A small grey label above a 34 px rounded, borderless text field.
class SshField : public QWidget {
  Q_OBJECT

 public:
  SshField(const QString& label, const QString& hint, bool obscure = false, QWidget* parent = nullptr);

  QLineEdit* input() const { return m_input; }
  // Shows `text` unless the field already holds it (typing is never disturbed).
  void setText(const QString& text);

 Q_SIGNALS:
  void edited(const QString& text);

 private:
  QLineEdit* m_input;
};

}  // namespace orvane
