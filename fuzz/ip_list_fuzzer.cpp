// The IP list file the operator picks: any bytes at all.
#include "fuzz_check.h"

#include "workflow/wizard/ip_list_parser.h"

#include <cstddef>
#include <cstdint>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const IpListParse parse = parseIpFile(bytes);
  // Every line ends up on exactly one side, and the sides agree with the validator.
  for (const QString& host : parse.validHosts) FUZZ_CHECK(!host.isEmpty() && isValidHost(host));
  for (const QString& token : parse.invalidTokens) FUZZ_CHECK(!token.isEmpty() && !isValidHost(token));
  return 0;
}
