#include "support/scripted_platform.h"

namespace orvane::test {

ChosenFile chosenText(const QString& name, const QByteArray& bytes) {
  ChosenFile file;
  file.name = name;
  file.size = bytes.size();
  file.bytes = bytes;
  return file;
}

void ScriptedPlatform::setWindowSize(QSize size) {
  windowSizes.append(size);
  if (onWindowSize) onWindowSize(size);
}

QCoro::Task<std::optional<ChosenFile>> ScriptedPlatform::chooseFile(QStringList extensions, qint64 maxBytes) {
  ++dialogs;
  dialogExtensions = extensions;
  if (m_files.empty()) co_return std::nullopt;
  auto next = std::move(m_files.front());
  m_files.pop_front();
  if (auto* file = std::get_if<ChosenFile>(&next)) co_return std::move(*file);
  if (auto* path = std::get_if<QString>(&next)) co_return readChosenFile(*path, maxBytes);
  co_return std::nullopt;
}

QCoro::Task<bool> ScriptedPlatform::openUrl(QUrl url) {
  openedUrls.append(url);
  co_return true;
}

QCoro::Task<bool> ScriptedPlatform::openLocalFile(QString path) {
  openedFiles.append(path);
  co_return true;
}

}  // namespace orvane::test
