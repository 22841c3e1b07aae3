// What an agent answers: the body of a "message/send" reply and of the agent card. Only the
// client's documented errors may come out.
#include "fuzz_check.h"

#include "clients/a2a_models.h"
#include "common/errors.h"

#include <cstddef>
#include <cstdint>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const A2aMessage message = A2aMessage::fromReplyBody(body);
    if (const std::optional<Json> first = message.firstData()) FUZZ_CHECK(first->is_object());
    message.firstText();
  } catch (const A2aException&) {
  } catch (const FormatError&) {
  }
  try {
    const AgentCard card = AgentCard::fromJson(parseJsonObject(body));
    for (const AgentSkill& skill : card.skills) toBytes(Json{{"id", skill.id}, {"name", skill.name}});
  } catch (const FormatError&) {
  }
  return 0;
}
