// Until the cluster layer is part of the build, tests construct the provider from here.
#include "cluster/api_provider.h"

namespace orvane {

ApiProvider::ApiProvider(std::unique_ptr<OrvaneApi> api) : m_api(std::move(api)) {}

}  // namespace orvane
