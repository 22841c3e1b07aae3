#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// An IP list file that was chosen but not yet submitted.
struct IpUploadDraft {
  QString fileName;
  std::optional<int> count;  // absent when there are no valid hosts
  QStringList hosts;
};

}  // namespace orvane
