#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

namespace orvane {

// The report as an A4 PDF: a cover page, then the Markdown's blocks on content pages with a
// running header and footer. Text stays text (selectable, searchable). Needs a
// QGuiApplication (fonts).
QByteArray renderReportPdf(const QString& markdown, const QString& sessionLabel, QDate date);

}  // namespace orvane
