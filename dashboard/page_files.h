#pragma once

#include <string_view>
#include <vector>

namespace fwu::dashboard {

// The page's files (dashboard/page/), built into the program so that it needs nothing from any network.
struct PageFile {
  std::string_view path;  // "/index.html", "/app.js", "/style.css"
  std::string_view bytes;
};
const std::vector<PageFile>& PageFiles();

}  // namespace fwu::dashboard
