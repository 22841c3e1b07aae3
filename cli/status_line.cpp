#include "status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace orvane::cli {

namespace {

constexpr int kBarCells = 20;
constexpr int kFallbackWidth = 80;

const QByteArray kBold = "\033[1m";
const QByteArray kGreen = "\033[32m";
const QByteArray kRed = "\033[31m";
const QByteArray kReset = "\033[0m";
// Back to the start of the line, then clear it: the cursor stays at column 0 while drawn.
const QByteArray kClear = "\r\033[K";

struct Piece {
  QString text;
  QByteArray colour;  // empty: plain
};

qsizetype visibleWidth(const QList<Piece>& pieces) {
  qsizetype width = 0;
  for (const Piece& p : pieces) width += p.text.size();
  return width;
}

QByteArray render(const QList<Piece>& pieces, bool colour) {
  QByteArray out;
  for (const Piece& p : pieces) {
    if (colour && !p.colour.isEmpty())
      out += p.colour + p.text.toUtf8() + kReset;
    else
      out += p.text.toUtf8();
  }
  return out;
}

int terminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  bool ok = false;
  const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
  return ok && columns > 0 ? columns : kFallbackWidth;
}

bool utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const QByteArray value = qgetenv(name).toLower();
    if (value.isEmpty()) continue;
    return value.contains("utf-8") || value.contains("utf8");
  }
  return false;
}

QString stepLabel(const ValidationEvent& event) {
  if (event.stepId == QLatin1String("preflight.nodes")) return QStringLiteral("Node set");
  // "R1 Cluster Health Check (12 checks)": the count is in the bar.
  QString label = event.message;
  const qsizetype open = label.lastIndexOf(QLatin1String(" ("));
  if (open > 0 && label.endsWith(QLatin1String(" checks)"))) label.truncate(open);
  return label;
}

}  // namespace

TerminalStyle terminalStyle() {
  TerminalStyle style;
  style.color = qgetenv("NO_COLOR").isEmpty() && qgetenv("TERM") != "dumb";
  style.unicode = utf8Locale();
  return style;
}

QString elapsedText(qint64 ms) {
  const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
  const QChar zero(u'0');
  if (seconds < 3600) return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, zero)
      .arg(seconds % 60, 2, 10, zero);
}

QByteArray statusText(const StatusState& state, int width, TerminalStyle style) {
  QList<Piece> bar;
  if (state.total > 0) {
    const int filled =
        std::clamp(int(std::lround(double(state.done) / double(state.total) * kBarCells)), 0, kBarCells);
    if (style.unicode) {
      bar << Piece{QString(filled, QChar(0x2588)), kGreen} << Piece{QString(kBarCells - filled, QChar(0x2591)), {}};
    } else {
      bar << Piece{QStringLiteral("["), {}} << Piece{QString(filled, u'#'), kGreen}
          << Piece{QString(kBarCells - filled, u'-'), {}} << Piece{QStringLiteral("]"), {}};
    }
    bar << Piece{QStringLiteral(" %1/%2 checks  ").arg(state.done).arg(state.total), {}};
  }
  QList<Piece> tail{{elapsedText(state.elapsedMs) + QStringLiteral("  "), {}},
                    {state.issues == 1 ? QStringLiteral("1 issue") : QStringLiteral("%1 issues").arg(state.issues),
                     state.issues > 0 ? kRed : QByteArray()}};
  const QString gap = QStringLiteral("  ");
  const qsizetype minStep = std::min<qsizetype>(state.step.size(), 8);
  if (visibleWidth(bar) + visibleWidth(tail) + gap.size() + minStep > width) bar.clear();
  const qsizetype room = width - visibleWidth(bar) - visibleWidth(tail) - gap.size();

  QString step = state.step;
  if (step.size() > room) {
    const QString ellipsis = style.unicode ? QStringLiteral("\u2026") : QStringLiteral("...");
    step = room > ellipsis.size() ? step.left(room - ellipsis.size()) + ellipsis : QString();
  }
  QList<Piece> pieces;
  if (!step.isEmpty()) pieces << Piece{step, kBold} << Piece{gap, {}};
  pieces << bar << tail;
  // A terminal narrower than the counts alone: cut the plain text rather than wrap.
  if (visibleWidth(pieces) > width) {
    QString plain;
    for (const Piece& p : pieces) plain += p.text;
    return plain.left(std::max(width, 0)).toUtf8();
  }
  return render(pieces, style.color);
}

StatusLine::StatusLine(TerminalStyle style, std::chrono::milliseconds interval) : m_style(style) {
  m_elapsed.start();
  m_timer.setInterval(interval);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
  m_timer.start();
  setLiveLine(this);
}

StatusLine::~StatusLine() {
  m_timer.stop();
  auto lock = lockConsole();
  erase();
  setLiveLine(nullptr);
}

void StatusLine::setStep(const QString& step) {
  auto lock = lockConsole();
  m_state.step = step;
}

void StatusLine::onEvent(const ValidationEvent& event) {
  auto lock = lockConsole();
  const Json& data = event.data;
  if (data.contains("completed_checks") && data["completed_checks"].is_number_integer() &&
      data.contains("total_checks") && data["total_checks"].is_number_integer()) {
    m_state.done = data["completed_checks"].get<int>();
    m_state.total = data["total_checks"].get<int>();
  }
  if (event.type == QLatin1String("step_start")) m_state.step = stepLabel(event);
  if (event.type == QLatin1String("bisection") && event.stepId)
    m_state.step = QStringLiteral("Bisecting %1").arg(*event.stepId);
  if (event.type == QLatin1String("test_result") && event.status == QLatin1String("fail")) {
    m_failing.insert(event.testId.value_or(QString()) + u'\n' +
                     toQ(data.value("node", std::string())));
    m_state.issues = int(m_failing.size());
  }
}

StatusState StatusLine::state() const {
  auto lock = lockConsole();
  StatusState state = m_state;
  state.elapsedMs = m_elapsed.elapsed();
  return state;
}

void StatusLine::erase() {
  if (!m_shown) return;
  std::fwrite(kClear.constData(), 1, size_t(kClear.size()), stdout);
  std::fflush(stdout);
  m_shown = false;
}

void StatusLine::afterLine() {
  // Drawn again at the next tick: a burst of lines costs no redraws.
  m_shown = false;
}

void StatusLine::tick() {
  auto lock = lockConsole();
  const QByteArray text = statusText(state(), terminalWidth() - 1, m_style);
  if (m_shown && text == m_drawn) return;
  const QByteArray line = kClear + text + '\r';
  std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
  std::fflush(stdout);
  m_drawn = text;
  m_shown = true;
}

}  // namespace orvane::cli
