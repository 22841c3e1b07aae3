#pragma once

#include "common/json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// SHA-256 of a local file as lowercase hex, read in chunks so memory stays flat whatever the
// file's size. Nothing when the file cannot be read.
std::optional<QString> sha256OfLocalFile(const QString& path);

// The same on the global thread pool, so a large file never stalls the event loop.
QCoro::Task<std::optional<QString>> sha256OfLocalFileAsync(QString path);

// The digest a cloud listing entry publishes: its "sha256" when that is 64 hex digits
// (returned in lowercase), else nothing (the cloud publishes none).
std::optional<QString> publishedSha256(const Json& entry);

// How a local artifact compares with its published digest.
enum class DigestCheck { verified, mismatch, unverified };
struct LocalDigest {
  DigestCheck check = DigestCheck::unverified;
  QString actual;  // the file's digest, "unreadable" when it could not be read; empty when not hashed
};

// Hashes `path` when a digest is expected; unverified when none is, mismatch when the file
// differs or cannot be read.
QCoro::Task<LocalDigest> checkLocalDigest(QString path, std::optional<QString> expected);

// "<what> failed its SHA-256 check (expected E, found A)".
QString digestMismatchText(const QString& what, const QString& expected, const QString& actual);

}  // namespace orvane
