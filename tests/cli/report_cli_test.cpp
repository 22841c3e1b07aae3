// orvane-cli report: a PDF from a Markdown file, and nothing at all from bad input.
#include "support/qt_printers.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct CliResult {
  int exitCode = -1;
  QString out;
  QString err;
};

CliResult cli(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(ORVANE_CLI_PATH), args);
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QString write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  const QString path = dir.filePath(QString::fromUtf8(name));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

QString pdfText(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  EXPECT_TRUE(p.waitForFinished(60000));
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(ReportCli, WritesThePdfOfAMarkdownReport) {
  QTemporaryDir dir;
  const QString markdown = write(dir, "report.md",
                                 "# GPU Cluster Performance & Validation Report\n\n## Executive Summary\n\n"
                                 "| Metric | Value |\n|--|--|\n| FP16 Compute | 989.5 |\n\n- **TDP:** 700.0 W\n");
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  write(dir, "out.pdf", "an older report");
  const CliResult r = cli({"report", "--markdown", markdown, "--pdf", out, "--session", "sess-7"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, QStringLiteral("Report PDF written to %1\n").arg(out));
  const QString text = pdfText(out);
  EXPECT_TRUE(text.contains(QStringLiteral("Session: sess-7")));
  EXPECT_TRUE(text.contains(QStringLiteral("Report Generated: ") + QDate::currentDate().toString(Qt::ISODate)));
  EXPECT_TRUE(text.contains(QStringLiteral("Executive Summary")));
  EXPECT_TRUE(text.contains(QStringLiteral("TDP: 700.0 W")));
  EXPECT_TRUE(text.contains(QStringLiteral("Page 2")));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("out.pdf"), QStringLiteral("report.md")}));
}

TEST(ReportCli, BadInputIsAUsageErrorAndWritesNothing) {
  QTemporaryDir dir;
  const QString good = write(dir, "good.md", "# R\n");
  const QString binary = write(dir, "image.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const QString latin1 = write(dir, "latin1.md", "Caf\xe9 report\n");
  const QString existing = write(dir, "existing.pdf", "an older report");
  const QString fresh = dir.filePath(QStringLiteral("fresh.pdf"));
  const struct {
    QStringList args;
    const char* message;
    QString out;
  } cases[] = {
      {{"report", "--pdf", fresh}, "--markdown FILE is required", fresh},
      {{"report", "--markdown", good}, "--pdf OUT is required", fresh},
      {{"report", "--markdown", dir.filePath("missing.md"), "--pdf", fresh}, "no such file", fresh},
      {{"report", "--markdown", dir.path(), "--pdf", fresh}, "not a regular file", fresh},
      {{"report", "--markdown", binary, "--pdf", existing}, "is not a text file", existing},
      {{"report", "--markdown", latin1, "--pdf", existing}, "is not UTF-8 text", existing},
      {{"report", "--markdown", good, "--pdf", dir.path()}, "is a directory", fresh},
      {{"report", "--markdown", good, "--pdf", dir.filePath("no/such/dir/out.pdf")}, "does not exist", fresh},
      {{"report", "--markdown", good, "--pdf", fresh, "extra"}, "unexpected argument: extra", fresh},
      {{"report", "--bogus"}, "bogus", fresh},
  };
  for (const auto& c : cases) {
    const CliResult r = cli(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(fresh));
  QFile old(existing);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("an older report"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

TEST(ReportCli, RunChecksItsReportPathBeforeStarting) {
  QTemporaryDir dir;
  const QString hosts = write(dir, "hosts.txt", "127.0.0.9\n");
  const CliResult r =
      cli({"run", "--hosts", hosts, "--cloud", "http://127.0.0.1:1", "--report", dir.filePath("missing/report.pdf")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("--report: directory ") + dir.filePath("missing") +
                             QStringLiteral(" does not exist")))
      << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());
}

}  // namespace
}  // namespace orvane
