#pragma once

#include <QStringList>

namespace orvane::cli {

// orvane-cli report: the PDF of an existing Markdown report.
// Exit status: 0 when written, 1 when writing failed, 2 for a usage error or bad input (and
// then nothing is written).
int runReportCommand(const QStringList& arguments);

}  // namespace orvane::cli
