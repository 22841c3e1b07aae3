#include "cluster/api_provider.h"

#include "cluster/cloud_orvane_api.h"

namespace orvane {

ApiProvider::ApiProvider(std::unique_ptr<OrvaneApi> api) : m_api(std::move(api)) {}

std::unique_ptr<ApiProvider> ApiProvider::createDefault() {
  return std::make_unique<ApiProvider>(std::make_unique<CloudOrvaneApi>());
}

}  // namespace orvane
