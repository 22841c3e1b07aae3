#include "cluster/api_provider.h"
#include "support/fake_orvane_api.h"
#include "support/qt_printers.h"
#include "workflow/wizard/ssh_inputs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ApplySshConfig, CopiesTheSettingsAsTheApiExpectsThem) {
  const struct {
    SshInputs inputs;
    QString user;
    std::optional<QString> password;
    int port;
    std::optional<QString> key;
    int fanout;
  } table[] = {
      {{" ops ", " p a ss ", " 2222 ", " ~/.ssh/id_ed25519 ", "~/models", " 8 "}, "ops", " p a ss ", 2222,
       "~/.ssh/id_ed25519", 8},
      {{"", "", "", "  ", ""}, "", std::nullopt, 0, std::nullopt, 64},
      {{"root", "x", "ssh", "", "", "1024"}, "root", "x", 0, std::nullopt, 1024},
      {{"root", "", "22x", "", "", "1"}, "root", std::nullopt, 0, std::nullopt, 1},
  };
  VirtualClock clock;
  for (const auto& row : table) {
    auto fake = std::make_unique<test::FakeOrvaneApi>(clock);
    auto record = fake->record();
    ApiProvider provider(std::move(fake));
    applySshConfig(row.inputs, provider);
    EXPECT_EQ(record->sshUser, row.user);
    EXPECT_EQ(record->sshPassword, row.password);
    EXPECT_EQ(record->sshPort, row.port);
    EXPECT_EQ(record->sshKeyFilePath, row.key);
    EXPECT_EQ(record->sshFanout, row.fanout);
  }
}

TEST(SshInputsProblem, NamesAPortThatIsNotAPortNumber) {
  for (const char* port : {"abc", "0", "65536", "-1", "22 22"}) {
    SshInputs inputs;
    inputs.port = QString::fromUtf8(port);
    EXPECT_EQ(sshInputsProblem(inputs),
              QStringLiteral("SSH port must be a number from 1 to 65535, not \"%1\".").arg(QString::fromUtf8(port)))
        << port;
  }
  SshInputs fine;
  fine.port = QStringLiteral(" 2222 ");
  EXPECT_EQ(sshInputsProblem(fine), std::nullopt);
  EXPECT_EQ(sshInputsProblem(SshInputs{}), std::nullopt);
}

TEST(SshInputsProblem, NamesAFanoutOutsideOneTo1024) {
  for (const char* fanout : {"0", "1025", "-4", "many", "6 4", "1e2"}) {
    SshInputs inputs;
    inputs.fanout = QString::fromUtf8(fanout);
    EXPECT_EQ(sshInputsProblem(inputs),
              QStringLiteral("Fan-out must be a number from 1 to 1024 (nodes worked on at once), not \"%1\".")
                  .arg(QString::fromUtf8(fanout)))
        << fanout;
  }
  for (const char* fanout : {"1", " 64 ", "1024", ""}) {
    SshInputs inputs;
    inputs.fanout = QString::fromUtf8(fanout);
    EXPECT_EQ(sshInputsProblem(inputs), std::nullopt) << fanout;
  }
}

TEST(SshInputsProblem, NamesAnIdentityFileThatDoesNotExist) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral(".ssh")));
  QFile key(home.filePath(QStringLiteral(".ssh/id_test")));
  ASSERT_TRUE(key.open(QIODevice::WriteOnly));
  key.close();
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());

  SshInputs inputs;
  inputs.identityFile = QStringLiteral("~/.ssh/id_test");
  EXPECT_EQ(sshInputsProblem(inputs), std::nullopt);
  inputs.identityFile = key.fileName();
  EXPECT_EQ(sshInputsProblem(inputs), std::nullopt);
  inputs.identityFile = QStringLiteral(" ~/.ssh/id_missing ");
  EXPECT_EQ(sshInputsProblem(inputs), QStringLiteral("Identity file not found: ~/.ssh/id_missing"));
  inputs.identityFile = home.filePath(QStringLiteral(".ssh"));  // a directory is no key
  EXPECT_EQ(sshInputsProblem(inputs), QStringLiteral("Identity file not found: ") + home.filePath(QStringLiteral(".ssh")));

  qputenv("HOME", savedHome);
}

}  // namespace
}  // namespace orvane
