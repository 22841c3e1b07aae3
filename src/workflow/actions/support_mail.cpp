#include "workflow/actions/support_mail.h"

namespace orvane {

QString supportEmailAddress() {
  const QString configured = qEnvironmentVariable("ORVANE_SUPPORT_EMAIL").trimmed();
  return configured.isEmpty() ? QStringLiteral("support@helvo.example") : configured;
}

QString encodeUriComponent(const QString& text) {
  // toPercentEncoding already keeps letters, digits and - . _ ~ unescaped.
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString supportMailLink(const QString& address, const SupportMailContext& context) {
  const QString subject = QStringLiteral("Support Request — Session ") + context.sessionLabel;
  const QString body = QStringLiteral("Session ID: ") + context.sessionLabel + QStringLiteral("\nStatus: ") +
                       context.sessionStatus + QStringLiteral("\nRound: ") + QString::number(context.round) +
                       QStringLiteral("\nIssues: ") + QString::number(context.issueCount) +
                       QStringLiteral("\n\nPlease describe your issue below:\n");
  return QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + encodeUriComponent(subject) +
         QStringLiteral("&body=") + encodeUriComponent(body);
}

QUrl supportMailUrl(const QString& address, const SupportMailContext& context) {
  return QUrl::fromEncoded(supportMailLink(address, context).toUtf8(), QUrl::StrictMode);
}

}  // namespace orvane
