#pragma once

#include "workflow/wizard/ip_upload_draft.h"
#include "workflow/actions/platform_services.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

enum class WizardStep { ips, deploy, start };

// How the desktop reaches the nodes: an uploaded IP list over SSH, or a Slurm allocation
// whose agents srun starts.
enum class ConnectionMode { ssh, slurm };

inline constexpr int kWizardStepCount = 3;
QString wizardStepLabel(WizardStep step);

// Everything the setup wizard shows.
struct WizardState {
  WizardStep step = WizardStep::ips;
  std::optional<QString> error;
  bool busy = false;
  std::optional<QString> progressText;
  std::optional<IpUploadDraft> draft;
  QStringList lines;  // per-node lines of the Deploy and Start steps
  bool sshSettingsExpanded = false;
  ConnectionMode connectionMode = ConnectionMode::ssh;
  double windowHeight = 0.0;  // last height given to the window
};

inline constexpr int kWizardWindowWidth = 480;
// Larger files are refused before they are read: a cluster list is a few kilobytes.
inline constexpr qint64 kMaxIpListFileBytes = 4 * 1024 * 1024;

// The window height for the current step when no error is shown.
int wizardPresetHeight(const WizardState& wizard);
// The window height that fits a wizard card of `cardHeight` showing an error.
int fittedWizardHeight(int cardHeight);
// `target` when it differs from the current height by 2 or more, else nothing.
std::optional<int> wizardHeightChange(const WizardState& wizard, int target);

// Moves to the next step with a clean slate (error, busy, lines and draft cleared).
void advanceWizard(WizardState& wizard);
// Goes back to an earlier step when no step is working; false when not allowed.
bool goBackInWizard(WizardState& wizard, WizardStep target);

// Takes a picked file into the wizard: a draft of its valid hosts and an error naming the
// invalid ones. A file without any valid host, or one that cannot be used at all, keeps
// the previous draft.
void applyChosenFile(WizardState& wizard, const ChosenFile& file);
// The same for any picker that keeps a draft and an error text.
void applyChosenFile(std::optional<IpUploadDraft>& draft, std::optional<QString>& error, const ChosenFile& file);

}  // namespace orvane
