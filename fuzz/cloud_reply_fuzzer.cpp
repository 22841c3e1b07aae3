// Bodies the cloud service answers, read the way the cloud client and its callers read them.
// Only FormatError may come out; the failure text never throws.
#include "fuzz_check.h"

#include "clients/cloud_replies.h"
#include "common/errors.h"
#include "common/json.h"
#include "engine/step_config.h"

#include <cstddef>
#include <cstdint>

using namespace orvane;

namespace {

template <typename Read>
void readQuietly(Read read) {
  try {
    read();
  } catch (const FormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  FUZZ_CHECK(!cloudFailureMessage(500, body).isNull());

  Json reply;
  try {
    reply = parseJsonObject(body);
  } catch (const FormatError&) {
    return 0;
  }
  FUZZ_CHECK(reply.is_object());
  for (const char* key : {"suggestions", "requests"})
    readQuietly([&] { FUZZ_CHECK(listMember(reply, key).is_array()); });
  for (const char* key : {"inserted", "cleared"}) readQuietly([&] { intMember(reply, key, 0); });
  readQuietly([&] { StepConfigResponse::fromJson(reply); });
  toBytes(reply);
  return 0;
}
