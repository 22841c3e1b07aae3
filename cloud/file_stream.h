#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>

namespace orvane::cloud {

// Answers with the file's bytes, read in small chunks as the client takes them: memory stays
// bounded whatever the file's size. False (response untouched) when the file cannot be opened.
bool streamFile(httplib::Response& response, const std::filesystem::path& path, const std::string& contentType);

}  // namespace orvane::cloud
