#include "clients/cloud_replies.h"

#include "common/json.h"

namespace orvane {

QString cloudFailureMessage(int status, const QByteArray& body) {
  QString message = QStringLiteral("HTTP %1").arg(status);
  try {
    if (auto detail = textMember(parseJsonObject(body), "detail")) message = *detail;
  } catch (const std::exception&) {
  }
  return message;
}

}  // namespace orvane
