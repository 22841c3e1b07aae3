#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

namespace orvane {

// The bearer secret a campaign's agents accept: 256 bits from the OS random source, as hex.
QByteArray newAgentToken();

// The first line of `path`, trimmed; an error text when the file is unreadable, empty or not
// a plausible token (the agent reads the same line).
std::variant<QByteArray, QString> readAgentTokenFile(const QString& path);

}  // namespace orvane
