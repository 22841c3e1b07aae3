#include "support/qt_printers.h"
#include "support/scripted_platform.h"
#include "workflow/wizard/wizard_model.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::chosenText;

IpUploadDraft someDraft() { return {QStringLiteral("old.txt"), 1, {QStringLiteral("10.0.0.9")}}; }

TEST(WizardHeights, PresetPerStepDraftAndSshSection) {
  const struct {
    WizardStep step;
    bool draft;
    bool ssh;
    int height;
  } table[] = {{WizardStep::ips, true, true, 650},     {WizardStep::ips, true, false, 462},
               {WizardStep::ips, false, true, 578},    {WizardStep::ips, false, false, 390},
               {WizardStep::deploy, true, true, 345},  {WizardStep::start, false, false, 345}};
  for (const auto& row : table) {
    WizardState wizard;
    wizard.step = row.step;
    if (row.draft) wizard.draft = someDraft();
    wizard.sshSettingsExpanded = row.ssh;
    EXPECT_EQ(wizardPresetHeight(wizard), row.height) << int(row.step) << row.draft << row.ssh;
  }
}

TEST(WizardHeights, MeasuredCardPlus40ClampedAndSmallChangesIgnored) {
  EXPECT_EQ(fittedWizardHeight(300), 340);
  EXPECT_EQ(fittedWizardHeight(100), 200);
  EXPECT_EQ(fittedWizardHeight(760), 800);
  EXPECT_EQ(fittedWizardHeight(2000), 800);

  WizardState wizard;
  wizard.windowHeight = 390;
  EXPECT_EQ(wizardHeightChange(wizard, 391), std::nullopt);
  EXPECT_EQ(wizardHeightChange(wizard, 392), 392);
  EXPECT_EQ(wizardHeightChange(wizard, 388), 388);
}

TEST(WizardSteps, AdvanceStartsTheNextStepClean) {
  WizardState wizard;
  wizard.draft = someDraft();
  wizard.error = QStringLiteral("old");
  wizard.busy = true;
  wizard.lines = QStringList{QStringLiteral("x")};
  wizard.sshSettingsExpanded = true;
  advanceWizard(wizard);
  EXPECT_EQ(wizard.step, WizardStep::deploy);
  EXPECT_FALSE(wizard.draft || wizard.error || wizard.busy || !wizard.lines.isEmpty());
  EXPECT_TRUE(wizard.sshSettingsExpanded);
  advanceWizard(wizard);
  advanceWizard(wizard);
  EXPECT_EQ(wizard.step, WizardStep::start);
}

TEST(WizardSteps, GoingBackOnlyToEarlierStepsAndNotWhileWorking) {
  WizardState wizard;
  wizard.step = WizardStep::start;
  wizard.windowHeight = 345;
  wizard.error = QStringLiteral("Worker readiness check failed.");
  wizard.lines = QStringList{QStringLiteral("h1: FAILED")};

  EXPECT_FALSE(goBackInWizard(wizard, WizardStep::start));
  wizard.busy = true;
  EXPECT_FALSE(goBackInWizard(wizard, WizardStep::deploy));
  EXPECT_EQ(wizard.step, WizardStep::start);

  wizard.busy = false;
  EXPECT_TRUE(goBackInWizard(wizard, WizardStep::deploy));
  EXPECT_EQ(wizard.step, WizardStep::deploy);
  EXPECT_FALSE(wizard.error);
  EXPECT_TRUE(wizard.lines.isEmpty());  // else the Deploy step would show no Deploy button
  EXPECT_EQ(wizard.windowHeight, 0.0);
}

struct FileCase {
  const char* what;
  ChosenFile file;
  std::optional<QString> error;
  std::optional<IpUploadDraft> draft;  // what the wizard holds afterwards
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.what; }

ChosenFile unreadable(const char* name, const char* why) {
  ChosenFile file;
  file.name = QString::fromUtf8(name);
  file.readError = QString::fromUtf8(why);
  return file;
}

ChosenFile tooLarge(const char* name) {
  ChosenFile file;
  file.name = QString::fromUtf8(name);
  file.size = kMaxIpListFileBytes + 1;
  return file;
}

class ApplyChosenFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ApplyChosenFile, GivesADraftOrAClearErrorAndKeepsThePreviousDraftWhenUnusable) {
  const FileCase& c = GetParam();
  WizardState wizard;
  wizard.draft = someDraft();
  wizard.error = QStringLiteral("an earlier error");
  applyChosenFile(wizard, c.file);
  EXPECT_EQ(wizard.error, c.error);
  ASSERT_EQ(wizard.draft.has_value(), c.draft.has_value());
  if (c.draft) {
    EXPECT_EQ(wizard.draft->fileName, c.draft->fileName);
    EXPECT_EQ(wizard.draft->count, c.draft->count);
    EXPECT_EQ(wizard.draft->hosts, c.draft->hosts);
  }
}

QByteArray manyInvalid() {
  QByteArray bytes;
  for (int i = 1; i <= 12; ++i) bytes += "bad_" + QByteArray::number(i) + "\n";
  return bytes + QByteArray(100, 'x') + "_long\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, ApplyChosenFile,
    ::testing::Values(
        FileCase{"valid hosts clear the error", chosenText("a.txt", "10.0.0.1\nnode-2\n"), std::nullopt,
                 IpUploadDraft{"a.txt", 2, {"10.0.0.1", "node-2"}}},
        FileCase{"valid and invalid: draft and error", chosenText("b.csv", "10.0.0.1\n-x\nbad_host\n"),
                 QStringLiteral("Invalid host format: -x, bad_host"), IpUploadDraft{"b.csv", 1, {"10.0.0.1"}}},
        FileCase{"only invalid entries keep the previous draft", chosenText("c.txt", "-x\nnode_1\n"),
                 QStringLiteral("Invalid host format: -x, node_1"), someDraft()},
        FileCase{"an empty file is a draft without hosts", chosenText("empty.txt", ""), std::nullopt,
                 IpUploadDraft{"empty.txt", std::nullopt, {}}},
        FileCase{"a binary file", chosenText("image.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),
                 QStringLiteral("image.png is not a text file."), someDraft()},
        FileCase{"an enormous file is never read", tooLarge("huge.txt"),
                 QStringLiteral("huge.txt is too large for an IP list (more than 4 MiB)."), someDraft()},
        FileCase{"an unreadable file", unreadable("locked.txt", "Permission denied"),
                 QStringLiteral("Could not read locked.txt: Permission denied"), someDraft()},
        FileCase{"many invalid entries are cut short", chosenText("junk.txt", manyInvalid()),
                 QStringLiteral("Invalid host format: bad_1, bad_2, bad_3, bad_4, bad_5, bad_6, bad_7, bad_8, bad_9, "
                                "bad_10 (and 3 more)"),
                 someDraft()}));

TEST(ApplyChosenFile, LongInvalidTokensAreShortenedInTheMessage) {
  WizardState wizard;
  applyChosenFile(wizard, chosenText("one.txt", QByteArray(200, 'y') + "_z\n"));
  ASSERT_TRUE(wizard.error);
  EXPECT_EQ(*wizard.error, QStringLiteral("Invalid host format: ") + QString(64, u'y') + QStringLiteral("…"));
}

}  // namespace
}  // namespace orvane
