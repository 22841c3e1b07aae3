// Metadata members of an image tar (manifest.json, index.json, a manifest blob): the same
// bytes go to every reader. None of them may throw, an id they give is canonical, and a
// member name that passes the escape check has no way out of the archive.
#include "fuzz_check.h"

#include "cluster/container_image_id.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

using namespace orvane;

namespace {

void checkId(const std::optional<QString>& id) {
  static const QRegularExpression canonical(QRegularExpression::anchoredPattern(QStringLiteral("sha256:[0-9a-f]{64}")));
  if (id) FUZZ_CHECK(canonical.match(*id).hasMatch());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  checkId(normalizeDockerImageId(text));
  checkId(dockerConfigDigestFromManifestJson(text));
  checkId(ociManifestDigestFromIndexJson(text));
  checkId(ociConfigDigestFromManifestBlob(text));
  for (const QString& member : dockerManifestMemberNames(text)) {
    if (escapingMemberNameReason(member)) continue;
    FUZZ_CHECK(!member.startsWith(u'/') && !member.startsWith(u'\\'));
    for (const QString& part : member.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
      FUZZ_CHECK(part != QStringLiteral(".."));
  }
  return 0;
}
