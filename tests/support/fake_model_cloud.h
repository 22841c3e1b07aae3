#pragma once

#include "common/json.h"
#include "support/fake_http_server.h"

#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// The model endpoints of the cloud, scripted per model on a FakeHttpServer: status answers
// that depend on how often the status was read and a sync requested, file listings and
// file bodies (optionally cut off halfway). Counts every call.
class FakeModelCloud {
 public:
  struct Model {
    // The status answer, given the reads so far (this one included) and the syncs so far.
    std::function<Json(int statusReads, int syncs)> status = [](int, int) { return Json{{"downloaded", true}}; };
    Json syncReply = Json{{"downloaded", false}, {"downloading", true}};
    int syncStatusCode = 200;
    std::vector<std::pair<std::string, std::string>> files;  // listed name, body
    std::vector<std::string> listedOnly;                      // listed, but never served
    std::set<std::string> cutOff;                             // bodies that break off halfway
  };

  FakeModelCloud() {
    server.onAny([this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  }

  QString baseUrl() const { return server.baseUrl(); }

  void add(const std::string& id, Model model) {
    std::lock_guard lock(m_mutex);
    m_models[id] = std::move(model);
  }

  int statusReads(const std::string& id) const { return count("status", id); }
  int syncs(const std::string& id) const { return count("sync", id); }
  int downloads(const std::string& id, const std::string& file) const { return count("file", id + "/" + file); }
  // Paths of every request that asked for a file body.
  std::vector<std::string> filePaths() const {
    std::vector<std::string> paths;
    for (const auto& r : server.requests())
      if (r.path.find("/files/") != std::string::npos) paths.push_back(r.path);
    return paths;
  }

 private:
  int count(const std::string& kind, const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_counts.find({kind, key});
    return it == m_counts.end() ? 0 : it->second;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    static const std::regex route("^/api/v1/model/([^/]+)/(status|sync|files)(?:/(.+))?$");
    std::smatch m;
    std::unique_lock lock(m_mutex);
    auto model = std::regex_match(req.path, m, route) ? m_models.find(m[1].str()) : m_models.end();
    if (model == m_models.end()) {
      res.status = 404;
      res.set_content(R"({"detail":"no such model"})", "application/json");
      return;
    }
    const std::string id = m[1].str();
    const std::string what = m[2].str();
    Model& script = model->second;
    if (what == "status") {
      const int reads = ++m_counts[{"status", id}];
      const Json answer = script.status(reads, m_counts[{"sync", id}]);
      res.set_content(answer.dump(), "application/json");
    } else if (what == "sync") {
      ++m_counts[{"sync", id}];
      res.status = script.syncStatusCode;
      res.set_content(script.syncStatusCode == 200 ? script.syncReply.dump() : R"({"detail":"sync refused"})",
                      "application/json");
    } else if (!m[3].matched) {
      Json files = Json::array();
      for (const auto& [name, body] : script.files) files.push_back(Json{{"filename", name}, {"size", body.size()}});
      for (const auto& name : script.listedOnly) files.push_back(Json{{"filename", name}});
      res.set_content(Json{{"files", files}}.dump(), "application/json");
    } else {
      const std::string name = m[3].str();
      ++m_counts[{"file", id + "/" + name}];
      for (const auto& [listed, body] : script.files) {
        if (listed != name) continue;
        if (script.cutOff.count(name)) {
          const size_t sent = body.size() / 2;
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [body = body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= sent) return false;
                                     sink.write(body.data() + offset, sent - offset);
                                     return true;
                                   });
        } else {
          res.set_content(body, "application/octet-stream");
        }
        return;
      }
      res.status = 404;
      res.set_content(R"({"detail":"no such file"})", "application/json");
    }
  }

  mutable std::mutex m_mutex;
  std::map<std::string, Model> m_models;
  std::map<std::pair<std::string, std::string>, int> m_counts;

 public:
  // Last: it stops serving before the state its handlers use is destroyed.
  FakeHttpServer server;
};

}  // namespace orvane::test
