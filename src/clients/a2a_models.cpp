#include "clients/a2a_models.h"

#include "common/errors.h"

namespace orvane {

namespace {

QString requiredText(const Json& object, std::string_view key, std::string_view owner) {
  if (auto text = textMember(object, key)) return *text;
  throw FormatError(QStringLiteral("%1 has no text \"%2\"").arg(toQ(owner), toQ(key)));
}

std::optional<QStringList> optionalTextList(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return toStringList(*it, key);
}

AgentSkill skillFromJson(const Json& skill) {
  if (!skill.is_object()) throw FormatError(QStringLiteral("Agent skill is not an object"));
  return AgentSkill{requiredText(skill, "id", "Agent skill"), requiredText(skill, "name", "Agent skill"),
                    textMember(skill, "description").value_or(QString()), optionalTextList(skill, "tags"),
                    optionalTextList(skill, "examples")};
}

}  // namespace

A2aMessage A2aMessage::fromJsonRpcResult(const Json& result) {
  if (!result.is_object()) throw FormatError(QStringLiteral("JSON-RPC reply has no result object"));
  A2aMessage message;
  for (const Json& part : listMember(result, "parts")) {
    if (!part.is_object()) throw FormatError(QStringLiteral("Message part is not an object"));
    const QString kind = textMember(part, "kind").value_or(textMember(part, "type").value_or(QString()));
    if (kind == QLatin1String("data")) {
      auto data = part.find("data");
      if (data == part.end() || !data->is_object())
        throw FormatError(QStringLiteral("Data part has no \"data\" object"));
      message.parts.emplace_back(A2aData{*data});
    } else {
      message.parts.emplace_back(A2aText{textMember(part, "text").value_or(QString())});
    }
  }
  return message;
}

A2aMessage A2aMessage::fromReplyBody(const QByteArray& body) {
  const Json reply = parseJsonObject(body);
  auto error = reply.find("error");
  if (error != reply.end() && !error->is_null())
    throw A2aException(textMember(*error, "message").value_or(QStringLiteral("Unknown A2A error")));
  auto result = reply.find("result");
  if (result == reply.end()) throw FormatError(QStringLiteral("JSON-RPC reply has no result"));
  return fromJsonRpcResult(*result);
}

std::optional<Json> A2aMessage::firstData() const {
  for (const A2aPart& part : parts)
    if (auto* data = std::get_if<A2aData>(&part)) return data->data;
  return std::nullopt;
}

std::optional<QString> A2aMessage::firstText() const {
  for (const A2aPart& part : parts)
    if (auto* text = std::get_if<A2aText>(&part)) return text->text;
  return std::nullopt;
}

AgentCard AgentCard::fromJson(const Json& card) {
  if (!card.is_object()) throw FormatError(QStringLiteral("Agent card is not an object"));
  AgentCard out{requiredText(card, "name", "Agent card"), textMember(card, "description").value_or(QString()),
                requiredText(card, "url", "Agent card"), requiredText(card, "version", "Agent card"),
                std::nullopt, {}};
  auto caps = card.find("capabilities");
  if (caps != card.end() && caps->is_object()) {
    auto streaming = caps->find("streaming");
    if (streaming != caps->end() && streaming->is_boolean()) out.streaming = streaming->get<bool>();
  }
  for (const Json& skill : listMember(card, "skills")) out.skills.push_back(skillFromJson(skill));
  return out;
}

}  // namespace orvane
