#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

// Where container tars are looked for and cached locally: below the working directory first,
// then below the executable's directory and its eleven nearest ancestors. Cleaned paths,
// without duplicates.
QStringList containerTarDirCandidates(const QString& workingDirectory, const QString& executableDirectory);

// The first candidate that is a directory, else the first candidate, else "containers/dist".
QString chooseContainerCacheDir(const QStringList& candidates, const std::function<bool(const QString&)>& isDirectory);

// Both of the above for this process.
QStringList containerTarDirCandidates();
QString defaultContainerCacheDir();

}  // namespace orvane
