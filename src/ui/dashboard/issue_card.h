#pragma once

#include "ui/dashboard/dashboard_frame.h"

#include <QWidget>

class QLabel;

namespace orvane {

class DashIconView;
class FauxGlass;
class HeightReveal;

// One open issue: category and id, the error, the hosts concerned, and the AI suggestion:
// a diagnosing line while it is being fetched, a tap hint once it is there, and the
// suggestion itself while the card is expanded (the card grows over 250 ms). Cards
// without a suggestion take no taps.
class IssueCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kExpandMs = 250;

  explicit IssueCard(QWidget* parent = nullptr);

  // `animate` off opens or closes the suggestion at once (a card new on screen).
  void set(const ResolutionIssue& issue, bool expanded, bool suggestionsLoading, const NodeResolver& resolve,
           bool animate);
  // An affected node's issue: amber and indented, naming the node whose fault caused it
  // (`cause`, when known). Off gives the plain red card.
  void setAffected(bool affected, const std::optional<QString>& cause, const NodeResolver& resolve);
  bool affected() const { return m_affected; }
  QString affectedText() const;

  const QString& issueId() const { return m_id; }
  bool hasSuggestion() const { return m_hasSuggestion; }
  QString headerText() const;
  QString errorText() const;
  QString hostsText() const;
  bool diagnosing() const;
  bool showsTapHint() const;
  HeightReveal* suggestion() const { return m_suggestion; }
  QString suggestionText() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 Q_SIGNALS:
  void tapped(const QString& id);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString m_id;
  bool m_hasSuggestion = false;
  bool m_affected = false;
  FauxGlass* m_glass;
  DashIconView* m_warning;
  QLabel* m_cause;
  QWidget* m_lift;
  QLabel* m_header;
  QLabel* m_error;
  QLabel* m_hosts;
  QWidget* m_diagnosing;
  QWidget* m_hint;
  QLabel* m_suggestionText;
  HeightReveal* m_suggestion;
};

// "IPs: " and the issue's nodes as hosts.
QString issueHostsText(const ResolutionIssue& issue, const NodeResolver& resolve);

}  // namespace orvane
