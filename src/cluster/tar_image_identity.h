#pragma once

#include "common/clock.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// Members bigger than this are not metadata; reading stops there.
inline constexpr qint64 kMaxTarMemberBytes = 4 * 1024 * 1024;
// The local tar program reads through the whole archive, which may be gigabytes.
inline constexpr Millis kTarMemberReadLimit{600000};

// The text of one member of a local tar, extracted with the local "tar" program. Nothing when
// tar cannot start, fails, runs too long, or the member is empty or larger than the bound.
QCoro::Task<std::optional<QString>> readTarEntryText(QString tarPath, QString entryName);

// What loading an image tar will produce.
struct TarImageIdentity {
  std::optional<QString> id;       // canonical image id, when the archive names one
  std::optional<QString> refusal;  // set when the archive must not be distributed at all
};

// Docker archive (manifest.json) first, then the OCI layout (index.json and the manifest blob).
// An archive whose manifest.json names a member outside the archive is refused.
QCoro::Task<TarImageIdentity> imageIdFromTar(QString tarPath);

}  // namespace orvane
