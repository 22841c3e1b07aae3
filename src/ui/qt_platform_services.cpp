#include "ui/qt_platform_services.h"

#include "ui/kit/window_geometry.h"
#include "ui/wizard/ip_upload_dialog.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

#include <QCoro/QCoroSignal>

namespace orvane {

namespace {

// The smallest the dashboard window may be made by hand.
const QSize kMinimumResizableSize(480, 200);

// The free area of the window's screen; empty when there is no screen at all.
QRect availableFor(const QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void QtPlatformServices::setWindowSize(QSize size) {
  if (!m_window) return;
  // No size larger than the screen: a window taller than it hides its header, which is
  // the only handle the frameless window has.
  const QRect available = availableFor(*m_window);
  size = fitWindowSize(size, available);
  if (m_resizable)
    m_window->resize(size);
  else
    m_window->setFixedSize(size);
  // A window that grew past the screen's bottom or right edge moves back onto it.
  if (m_window->isVisible()) m_window->move(keepOnScreen(m_window->frameGeometry(), available).topLeft());
}

void QtPlatformServices::setWindowResizable(bool resizable) {
  m_resizable = resizable;
  if (!m_window) return;
  if (resizable) {
    m_window->setMinimumSize(fitWindowSize(kMinimumResizableSize, availableFor(*m_window)));
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    m_window->setFixedSize(m_window->size());
  }
}

void QtPlatformServices::centerWindow() {
  if (!m_window) return;
  const QRect available = availableFor(*m_window);
  if (available.isEmpty()) return;
  m_window->move(centreOnScreen(m_window->frameGeometry().size(), available).topLeft());
}

void QtPlatformServices::showAndFocusWindow() {
  if (!m_window) return;
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

QCoro::Task<std::optional<ChosenFile>> QtPlatformServices::chooseFile(QStringList extensions, qint64 maxBytes) {
  QStringList patterns;
  for (const QString& extension : extensions) patterns.append(QStringLiteral("*.") + extension);
  auto* dialog = new QFileDialog(m_window, QStringLiteral("Choose IP list file"), QString(),
                                 QStringLiteral("IP lists (%1)").arg(patterns.join(u' ')));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  QPointer<QFileDialog> guard(dialog);
  dialog->open();
  const int result = co_await qCoro(dialog, &QFileDialog::finished);
  if (!guard) co_return std::nullopt;
  const QStringList files = dialog->selectedFiles();
  dialog->deleteLater();
  if (result != QDialog::Accepted || files.isEmpty()) co_return std::nullopt;
  co_return readChosenFile(files.first(), maxBytes);
}

QCoro::Task<bool> QtPlatformServices::openUrl(QUrl url) { co_return QDesktopServices::openUrl(url); }

QCoro::Task<bool> QtPlatformServices::openLocalFile(QString path) {
  co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<std::optional<IpUploadDraft>> QtPlatformServices::runIpUploadDialog(
    std::shared_ptr<IpUploadDialogModel> model) {
  auto* dialog = new IpUploadDialog(std::move(model), *this, m_window);
  QPointer<IpUploadDialog> guard(dialog);
  dialog->open();
  co_await qCoro(dialog, &QDialog::finished);
  if (!guard) co_return std::nullopt;
  std::optional<IpUploadDraft> draft = dialog->confirmedDraft();
  dialog->deleteLater();
  co_return draft;
}

}  // namespace orvane
