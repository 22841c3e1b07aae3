#pragma once

#include "ui/dashboard/dashboard_frame.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orvane {

class FauxGlass;
class IssueCard;
class PillButton;
class SupportPrompt;

// The right-hand column's content: the report button's place, the page's toast (where the
// PDF went), contact support, the open issues as cards (an affected node's issues under the
// node that caused them), and the support prompt after failed rounds.
class IssuePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kReportButtonHeight = 44;

  explicit IssuePanel(QWidget* parent = nullptr);
  void render(const DashboardFrame& frame, const NodeResolver& resolve);

  // Where the report button goes (44 high).
  QWidget* reportButtonSlot() const { return m_reportSlot; }
  PillButton* supportButton() const { return m_support; }
  QList<IssueCard*> cards() const;
  IssueCard* card(const QString& id) const { return m_cards.value(id); }
  FauxGlass* emptyBox() const { return m_empty; }
  // The toast as shown; empty when hidden.
  QString toastText() const;
  FauxGlass* toastBox() const { return m_toast; }
  SupportPrompt* supportPrompt() const { return m_prompt; }

 Q_SIGNALS:
  void contactSupportTapped();
  void issueTapped(const QString& id);
  void supportPromptDismissed();

 private:
  QWidget* m_reportSlot;
  FauxGlass* m_toast;
  QLabel* m_toastText;
  PillButton* m_support;
  QVBoxLayout* m_cardLayout;
  QHash<QString, IssueCard*> m_cards;
  FauxGlass* m_empty;
  SupportPrompt* m_prompt;
};

}  // namespace orvane
