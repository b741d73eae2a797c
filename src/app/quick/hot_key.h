// The global Alt+Space behind one small interface, and the in-app key filter. On X11 the key is
// grabbed on the root window through a connection of our own, for Alt alone and with Shift,
// Control or Super, each with every Caps Lock / Num Lock combination; a grab another client
// holds, a Wayland session or no display is a refusal with its reason. Keys are never logged.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace velta {

class GlobalHotKey {
 public:
  virtual ~GlobalHotKey() = default;
  // Starts calling onPress for each press; nullopt when taken, else why not.
  virtual std::optional<std::string> grab(std::function<void()> onPress) = 0;
};

class XcbHotKey final : public GlobalHotKey {
 public:
  XcbHotKey();
  ~XcbHotKey() override;
  std::optional<std::string> grab(std::function<void()> onPress) override;

 private:
  struct Connection;
  void readEvents();
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onPress_;
};

// The grab this session allows: X11 when Qt runs on xcb, else one that refuses with the reason.
std::unique_ptr<GlobalHotKey> makeSystemHotKey();

// Whether a compositing manager runs on the X display, so a translucent window shows rounded
// corners; false without X.
bool x11CompositorRunning();

// Swallows Alt+Space (other modifiers allowed) anywhere in the app and calls onPress; every other
// key goes on unchanged.
class QuickKeyFilter final : public QObject {
  Q_OBJECT
 public:
  explicit QuickKeyFilter(std::function<void()> onPress, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onPress_;
};

}  // namespace velta
