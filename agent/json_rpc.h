#pragma once

#include "skill.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

// JSON-RPC 2.0 "message/send": picks the skill named by the first data part and wraps its
// reply, or answers an error object for anything it cannot serve.
class JsonRpcDispatcher {
 public:
  explicit JsonRpcDispatcher(std::vector<Skill> skills);

  std::string handle(const std::string& body, const CallerContext& caller) const;
  const std::vector<Skill>& skills() const { return m_skills; }

 private:
  Json dispatch(const Json& request, const CallerContext& caller) const;
  std::vector<Skill> m_skills;
};

std::string randomUuid();

}  // namespace orvane::agent
