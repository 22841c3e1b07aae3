#include "workflow/wizard/wizard_model.h"

#include "workflow/wizard/ip_list_parser.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// An error line stays readable even for a file full of junk.
constexpr int kShownInvalidTokens = 10;
constexpr int kShownTokenLength = 64;

QString shownToken(const QString& token) {
  return token.size() <= kShownTokenLength ? token : token.left(kShownTokenLength) + QStringLiteral("…");
}

QString invalidHostsError(const QStringList& tokens) {
  QStringList shown;
  for (qsizetype i = 0; i < tokens.size() && i < kShownInvalidTokens; ++i) shown.append(shownToken(tokens[i]));
  QString text = QStringLiteral("Invalid host format: ") + shown.join(QStringLiteral(", "));
  if (tokens.size() > kShownInvalidTokens)
    text += QStringLiteral(" (and %1 more)").arg(tokens.size() - kShownInvalidTokens);
  return text;
}

// Why the file cannot be used at all, if so.
std::optional<QString> unusableFileError(const ChosenFile& file) {
  if (file.readError) return QStringLiteral("Could not read %1: %2").arg(file.name, *file.readError);
  if (!file.bytes)
    return QStringLiteral("%1 is too large for an IP list (more than %2 MiB).")
        .arg(file.name)
        .arg(kMaxIpListFileBytes / (1024 * 1024));
  if (file.bytes->contains('\0')) return QStringLiteral("%1 is not a text file.").arg(file.name);
  return std::nullopt;
}

}  // namespace

QString wizardStepLabel(WizardStep step) {
  switch (step) {
    case WizardStep::ips:
      return QStringLiteral("IPs");
    case WizardStep::deploy:
      return QStringLiteral("Deploy");
    case WizardStep::start:
      return QStringLiteral("Start");
  }
  return {};
}

int wizardPresetHeight(const WizardState& wizard) {
  if (wizard.step != WizardStep::ips) return 345;
  // Slurm mode: no file, and the Slurm row above the SSH fields.
  if (wizard.connectionMode == ConnectionMode::slurm) return wizard.sshSettingsExpanded ? 642 : 390;
  if (wizard.draft) return wizard.sshSettingsExpanded ? 650 : 462;
  return wizard.sshSettingsExpanded ? 578 : 390;
}

int fittedWizardHeight(int cardHeight) { return std::clamp(cardHeight + 40, 200, 800); }

std::optional<int> wizardHeightChange(const WizardState& wizard, int target) {
  if (std::abs(target - wizard.windowHeight) < 2) return std::nullopt;
  return target;
}

void advanceWizard(WizardState& wizard) {
  if (wizard.step == WizardStep::start) return;
  wizard.step = WizardStep(int(wizard.step) + 1);
  wizard.error.reset();
  wizard.busy = false;
  wizard.lines.clear();
  wizard.draft.reset();
}

bool goBackInWizard(WizardState& wizard, WizardStep target) {
  if (wizard.busy || int(target) >= int(wizard.step)) return false;
  wizard.step = target;
  wizard.error.reset();
  // The lines belong to the step that made them; a step shown again starts clean.
  wizard.lines.clear();
  wizard.windowHeight = 0.0;
  return true;
}

void applyChosenFile(WizardState& wizard, const ChosenFile& file) {
  applyChosenFile(wizard.draft, wizard.error, file);
}

void applyChosenFile(std::optional<IpUploadDraft>& draft, std::optional<QString>& error, const ChosenFile& file) {
  if (const auto unusable = unusableFileError(file)) {
    error = unusable;
    return;
  }
  const IpListParse parse = parseIpFile(*file.bytes);
  if (!parse.invalidTokens.isEmpty()) {
    error = invalidHostsError(parse.invalidTokens);
    if (parse.validHosts.isEmpty()) return;
  } else {
    error.reset();
  }
  const int count = int(parse.validHosts.size());
  draft = IpUploadDraft{file.name, count > 0 ? std::optional<int>(count) : std::nullopt, parse.validHosts};
}

}  // namespace orvane
