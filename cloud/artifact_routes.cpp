#include "container_catalog.h"
#include "file_stream.h"
#include "json_http.h"
#include "model_store.h"
#include "routes.h"

namespace orvane::cloud {

void addArtifactRoutes(httplib::Server& server, ContainerCatalog& containers, ModelStore& models) {
  server.Get("/api/v1/container/status",
             jsonRoute([&containers](const httplib::Request&) { return containers.catalog(); }));

  server.Get("/api/v1/container/([^/]+)/status",
             jsonRoute([&containers](const httplib::Request& req) { return containers.status(pathArg(req, 1)); }));

  server.Post("/api/v1/container/([^/]+)/sync", jsonRoute([&containers](const httplib::Request& req) {
                bodyObject(req);
                return containers.sync(pathArg(req, 1));
              }));

  server.Get("/api/v1/container/([^/]+)/download", [&containers](const httplib::Request& req, httplib::Response& res) {
    const std::string id = pathArg(req, 1);
    auto tar = containers.downloadable(id);
    if (!tar || !streamFile(res, *tar, "application/x-tar"))
      sendError(res, 404, "Container tar for " + id + " is not available; sync it first");
  });

  server.Get("/api/v1/model/([^/]+)/status",
             jsonRoute([&models](const httplib::Request& req) { return models.status(pathArg(req, 1)); }));

  server.Post("/api/v1/model/([^/]+)/sync", jsonRoute([&models](const httplib::Request& req) {
                bodyObject(req);
                return models.sync(pathArg(req, 1));
              }));

  server.Get("/api/v1/model/([^/]+)/files",
             jsonRoute([&models](const httplib::Request& req) { return models.files(pathArg(req, 1)); }));

  server.Get("/api/v1/model/([^/]+)/files/(.+)", [&models](const httplib::Request& req, httplib::Response& res) {
    try {
      const auto path = models.file(pathArg(req, 1), pathArg(req, 2));
      if (!streamFile(res, path, "application/octet-stream")) sendError(res, 404, "Cannot read " + pathArg(req, 2));
    } catch (const HttpError& e) {
      sendError(res, e.status(), e.what());
    }
  });
}

void addServiceHandlers(httplib::Server& server) {
  server.Get("/api/v1/health", jsonRoute([](const httplib::Request&) {
               return Json{{"status", "ok"}, {"service", "helvo-cloud"}};
             }));

  // Only answers that have no body of their own: unknown paths, refused requests.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty() || res.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
        const std::string detail = res.status == 404   ? "Not found: " + req.method + " " + req.path
                                   : res.status == 413 ? std::string("Request body too large")
                                   : res.status == 400 ? std::string("Bad request")
                                                       : "HTTP " + std::to_string(res.status);
        sendError(res, res.status, detail);
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    sendError(res, 500, "Internal error: " + what);
  });
}

}  // namespace orvane::cloud
