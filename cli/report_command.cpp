#include "report_command.h"

#include "console.h"
#include "report_output.h"
#include "ssh_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <variant>

namespace orvane::cli {

namespace {

// Far above any real report (1,000 issue rows are about 100 KB).
constexpr qint64 kMaxMarkdownBytes = 16 * 1024 * 1024;

std::variant<QString, QString> readMarkdown(const QString& path) {
  using Result = std::variant<QString, QString>;
  const auto error = [](QString text) { return Result(std::in_place_index<1>, std::move(text)); };
  const QFileInfo info(path);
  if (!info.exists()) return error(QStringLiteral("cannot read %1: no such file").arg(path));
  if (!info.isFile()) return error(QStringLiteral("cannot read %1: not a regular file").arg(path));
  if (info.size() > kMaxMarkdownBytes)
    return error(QStringLiteral("%1 is too large for a report (over 16 MiB)").arg(path));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  const QByteArray bytes = file.read(kMaxMarkdownBytes + 1);
  if (bytes.size() > kMaxMarkdownBytes)
    return error(QStringLiteral("%1 is too large for a report (over 16 MiB)").arg(path));
  if (bytes.contains('\0')) return error(QStringLiteral("%1 is not a text file").arg(path));
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder(bytes);
  if (decoder.hasError()) return error(QStringLiteral("%1 is not UTF-8 text").arg(path));
  return Result(std::in_place_index<0>, std::move(text));
}

}  // namespace

int runReportCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("orvane-cli report: the PDF of a Markdown validation report."));
  parser.addOption({QStringLiteral("markdown"), QStringLiteral("The report's Markdown file."), QStringLiteral("FILE")});
  parser.addOption({QStringLiteral("pdf"), QStringLiteral("Where to write the PDF."), QStringLiteral("OUT")});
  parser.addOption({QStringLiteral("session"), QStringLiteral("Session label on the cover."), QStringLiteral("LABEL"),
                    QStringLiteral("N/A")});
  parser.addHelpOption();
  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  const auto usage = [](const QString& text) {
    writeErr(QStringLiteral("orvane-cli report: ") + text);
    return 2;
  };
  if (!parser.positionalArguments().isEmpty())
    return usage(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
  if (!parser.isSet(QStringLiteral("markdown"))) return usage(QStringLiteral("--markdown FILE is required"));
  if (!parser.isSet(QStringLiteral("pdf"))) return usage(QStringLiteral("--pdf OUT is required"));
  const QString out = parser.value(QStringLiteral("pdf"));
  if (const auto unusable = unusableOutputPath(out)) return usage(*unusable);
  auto markdown = readMarkdown(parser.value(QStringLiteral("markdown")));
  if (markdown.index() == 1) return usage(std::get<1>(markdown));

  if (const auto failed =
          writeReportPdf(std::get<0>(markdown), parser.value(QStringLiteral("session")), QDate::currentDate(), out)) {
    writeErr(QStringLiteral("orvane-cli report: ") + *failed);
    return 1;
  }
  writeOut(QStringLiteral("Report PDF written to %1\n").arg(QFileInfo(out).absoluteFilePath()).toUtf8());
  return 0;
}

}  // namespace orvane::cli
