#pragma once

#include "ui/kit/faux_glass.h"

namespace orvane {

class GlassButton;

// The amber box offered after failed rounds: contact support now, Yes or No.
class SupportPrompt : public FauxGlass {
  Q_OBJECT

 public:
  explicit SupportPrompt(QWidget* parent = nullptr);

  GlassButton* yesButton() const { return m_yes; }
  GlassButton* noButton() const { return m_no; }

 Q_SIGNALS:
  void yes();
  void no();

 private:
  GlassButton* m_yes;
  GlassButton* m_no;
};

}  // namespace orvane
