#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace orvane {

struct A2aText {
  QString text;
};

struct A2aData {
  Json data;
};

using A2aPart = std::variant<A2aText, A2aData>;

// An agent's reply to "message/send".
struct A2aMessage {
  std::vector<A2aPart> parts;

  // Reads the JSON-RPC "result" object; raises FormatError on a malformed one.
  static A2aMessage fromJsonRpcResult(const Json& result);
  // Reads a whole "message/send" reply body: raises A2aException for a JSON-RPC error and
  // FormatError for anything malformed.
  static A2aMessage fromReplyBody(const QByteArray& body);
  std::optional<Json> firstData() const;
  std::optional<QString> firstText() const;
};

struct AgentSkill {
  QString id;
  QString name;
  QString description;
  std::optional<QStringList> tags;
  std::optional<QStringList> examples;
};

struct AgentCard {
  QString name;
  QString description;
  QString url;
  QString version;
  std::optional<bool> streaming;
  std::vector<AgentSkill> skills;

  // Raises FormatError when a required member is missing or of the wrong type.
  static AgentCard fromJson(const Json& card);
};

}  // namespace orvane
