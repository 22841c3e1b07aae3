// ~/.ssh/config as the loader reads it. The first line of the input is the host being
// resolved; the rest is the file.
#include "fuzz_check.h"

#include "remote/ssh_config.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const qsizetype lineEnd = bytes.indexOf('\n');
  const QString host = QString::fromUtf8(lineEnd < 0 ? bytes : bytes.left(lineEnd));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(lineEnd < 0 ? QByteArray() : bytes.mid(lineEnd + 1));
  // The loader refuses text that is not UTF-8 before parsing.
  if (utf8.hasError()) return 0;

  const std::vector<SshConfigEntry> entries = parseSshConfig(text);
  for (const SshConfigEntry& entry : entries) {
    FUZZ_CHECK(!entry.patterns.isEmpty());
    for (auto it = entry.options.begin(); it != entry.options.end(); ++it) FUZZ_CHECK(it.key() == it.key().toLower());
  }
  const SshConfig config = resolveConfigForHost(entries, normalizeHost(host));
  SshSettings settings;
  const ResolvedSshTarget target = resolveTarget(host, settings, config, QStringLiteral("/home/operator"));
  // Settings left at their defaults take what the file says.
  FUZZ_CHECK(target.host == normalizeHost(host));
  if (config.port) FUZZ_CHECK(target.port == *config.port);
  return 0;
}
