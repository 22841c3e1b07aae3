#include "workflow/wizard/ip_upload_dialog_model.h"

#include "support/await.h"
#include "support/qt_printers.h"
#include "support/scripted_platform.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::chosenText;

TEST(IpUploadDialogModelTest, UploadNeedsAFileAndInvalidTokensKeepTheValidHosts) {
  IpUploadDialogModel model;
  EXPECT_FALSE(model.upload());
  EXPECT_EQ(model.error(), QStringLiteral("Please choose a file first."));

  model.applyChosenFile(chosenText(QStringLiteral("hosts.csv"), "10.0.0.1\nbad host!\n10.0.0.2\n"));
  EXPECT_EQ(model.error(), QStringLiteral("Invalid host format: bad host!"));
  ASSERT_TRUE(model.draft());
  EXPECT_EQ(model.detectedText(), QStringLiteral("Detected IPs: 2"));

  // Only junk: the error changes, the draft stays.
  model.applyChosenFile(chosenText(QStringLiteral("junk.txt"), "???\n"));
  EXPECT_EQ(model.error(), QStringLiteral("Invalid host format: ???"));
  EXPECT_EQ(model.draft()->fileName, QStringLiteral("hosts.csv"));

  model.applyChosenFile(chosenText(QStringLiteral("empty.txt"), "# nothing\n"));
  EXPECT_FALSE(model.error());
  EXPECT_EQ(model.draft()->fileName, QStringLiteral("empty.txt"));
  EXPECT_FALSE(model.detectedText());  // no count without hosts
  const std::optional<IpUploadDraft> draft = model.upload();
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->hosts.isEmpty());
}

TEST(IpUploadDialogModelTest, ChoosingGoesThroughThePlatformsFileDialog) {
  test::ScriptedPlatform platform;
  auto model = std::make_shared<IpUploadDialogModel>();
  platform.queueFile(chosenText(QStringLiteral("a.txt"), "h1\nh2\nh3\n"));
  platform.queueCancel();
  test::await(IpUploadDialogModel::chooseFile(model, platform));
  EXPECT_EQ(platform.dialogExtensions, QStringList({"txt", "csv"}));
  test::await(IpUploadDialogModel::chooseFile(model, platform));  // cancelled: nothing changes
  ASSERT_TRUE(model->draft());
  EXPECT_EQ(model->draft()->hosts, QStringList({"h1", "h2", "h3"}));
  EXPECT_EQ(model->draft()->count, 3);
}

}  // namespace
}  // namespace orvane
