#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <ostream>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"' << (bytes.size() > 200 ? bytes.left(200).toStdString() + "..." : bytes.toStdString()) << '"';
}
