#pragma once

#include <QByteArray>
#include <QString>

namespace orvane {

// Why a cloud request failed: the reply's "detail" when that is a text, else "HTTP <code>".
// Never throws, whatever the body holds.
QString cloudFailureMessage(int status, const QByteArray& body);

}  // namespace orvane
