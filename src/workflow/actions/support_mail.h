#pragma once

#include <QString>
#include <QUrl>

namespace orvane {

// The mailbox of the support mail: ORVANE_SUPPORT_EMAIL when set, else the default.
QString supportEmailAddress();

// Percent-encoding of a URI component: UTF-8, everything but letters, digits and
// - _ . ! ~ * ' ( ) escaped (what a mail client's link parser expects).
QString encodeUriComponent(const QString& text);

// What the support mail describes.
struct SupportMailContext {
  QString sessionLabel;
  QString sessionStatus;
  int round = 1;
  int issueCount = 0;
};

// "mailto:<address>?subject=…&body=…" with subject and body encoded.
QString supportMailLink(const QString& address, const SupportMailContext& context);
// The link as a URL whose encoded form is exactly the link text.
QUrl supportMailUrl(const QString& address, const SupportMailContext& context);

}  // namespace orvane
