/*
 * Opens the plugin library and looks up its exports by name, filling a table of function pointers
 * that callers use in place of linking. Load must succeed before the table is used, and the
 * pointers are valid only while the Plugin object lives.
 */
#include "plugin_api.h"

#include <dlfcn.h>

#include <filesystem>

namespace playhost {

Plugin::~Plugin() {
  if (module_ != nullptr) {
    dlclose(module_);
  }
}

bool Plugin::Load(const std::string& path, std::string* error) {
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe): loaded once, at start
    *error = reason != nullptr ? reason : "cannot load " + path;
    return false;
  }
// Each name serves both as table field and as symbol text; the first missing export ends Load with
// false.
#define PLAYHOST_FIND(name)                                                 \
  api_.name = reinterpret_cast<decltype(api_.name)>(dlsym(module_, #name)); \
  if (api_.name == nullptr) {                                               \
    *error = path + " does not export " #name;                              \
    return false;                                                           \
  }
  PLAYHOST_EXPORTS(PLAYHOST_FIND)
#undef PLAYHOST_FIND
  return true;
}

std::string DefaultPluginPath() {
  std::error_code failed;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) {
    return "libplayplugin.so";
  }
  return (self.parent_path() / "libplayplugin.so").string();
}

}  // namespace playhost
