// The options every gallery shell (and every shell the live-appearance tests open) is made with:
// no tray, and a hot key that takes the grab, so drawing a screen asks nothing of the desktop and
// prints nothing.
#pragma once

#include <memory>

#include "app/quick/hot_key.h"
#include "app/shell/app_shell.h"

namespace velta {

class GalleryHotKey final : public GlobalHotKey {
 public:
  std::optional<std::string> grab(std::function<void()>) override { return std::nullopt; }
};

inline AppShellOptions galleryShellOptions() {
  AppShellOptions options{.trayAvailable = false};
  options.quickTask.makeHotKey = [] { return std::make_unique<GalleryHotKey>(); };
  return options;
}

}  // namespace velta
