#pragma once

#include <QString>

#include <optional>

namespace orvane {

class ApiProvider;

// The SSH and model-directory inputs of the wizard, as typed.
struct SshInputs {
  QString user;
  QString password;
  QString port;
  QString identityFile;
  QString localModelsDir;
  QString fanout = {};  // empty: kDefaultSshFanout
};

// The port as a decimal number; 0 (not given) when the text is not a number.
int parseSshPort(const QString& text);

// The fan-out as a number; kDefaultSshFanout when empty or not a number from 1 to kMaxSshFanout.
int parseSshFanout(const QString& text);

// Copies the connection settings and the fan-out into the API: empty user means not given,
// empty password and identity file mean absent, a port that is not a number means 0.
void applySshConfig(const SshInputs& inputs, ApiProvider& provider);

// What is wrong with the typed settings before they are used: a port that is not a port
// number, a fan-out out of range, an identity file that does not exist. Nothing when they
// can be used.
std::optional<QString> sshInputsProblem(const SshInputs& inputs);

}  // namespace orvane
