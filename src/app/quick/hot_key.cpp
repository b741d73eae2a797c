#include "app/quick/hot_key.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "app/quick/quick_task_rules.h"

namespace velta {

namespace {

constexpr xcb_keysym_t spaceKeysym = 0x20;
constexpr xcb_keysym_t numLockKeysym = 0xff7f;

// The first keycode whose mapping holds `keysym`; 0 when none does.
xcb_keycode_t keycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int perCode = reply->keysyms_per_keycode;
  xcb_keycode_t found = 0;
  for (int code = 0; code < count && !found; ++code) {
    for (int i = 0; i < perCode; ++i) {
      if (syms[code * perCode + i] == keysym) {
        found = static_cast<xcb_keycode_t>(setup->min_keycode + code);
        break;
      }
    }
  }
  std::free(reply);
  return found;
}

// The modifier bit Num Lock is bound to; 0 when it is bound to none.
uint16_t numLockMask(xcb_connection_t* connection) {
  const xcb_keycode_t numLock = keycodeOf(connection, numLockKeysym);
  if (!numLock) return 0;
  auto* reply = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
  if (!reply) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
  uint16_t mask = 0;
  for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
    for (int i = 0; i < reply->keycodes_per_modifier; ++i) {
      if (codes[modifier * reply->keycodes_per_modifier + i] == numLock) {
        mask = static_cast<uint16_t>(1u << modifier);
        break;
      }
    }
  }
  std::free(reply);
  return mask;
}

class RefusedHotKey final : public GlobalHotKey {
 public:
  explicit RefusedHotKey(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> grab(std::function<void()>) override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

struct XcbHotKey::Connection {
  xcb_connection_t* handle = nullptr;
  xcb_window_t root = 0;
  xcb_keycode_t space = 0;
  ~Connection() {
    if (handle) xcb_disconnect(handle);
  }
};

XcbHotKey::XcbHotKey() = default;
XcbHotKey::~XcbHotKey() {
  notifier_.reset();
  connection_.reset();
}

std::optional<std::string> XcbHotKey::grab(std::function<void()> onPress) {
  auto connection = std::make_unique<Connection>();
  int screenNumber = 0;
  connection->handle = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection->handle)) return "no X display could be opened";
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->handle));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return "the X display has no such screen";
  connection->root = screens.data->root;
  connection->space = keycodeOf(connection->handle, spaceKeysym);
  if (!connection->space) return "the keyboard has no Space key";

  const auto masks = hotKeyGrabMasks({.alt = XCB_MOD_MASK_1,
                                      .shift = XCB_MOD_MASK_SHIFT,
                                      .control = XCB_MOD_MASK_CONTROL,
                                      .super = XCB_MOD_MASK_4,
                                      .capsLock = XCB_MOD_MASK_LOCK,
                                      .numLock = numLockMask(connection->handle)});
  std::vector<xcb_void_cookie_t> cookies;
  for (uint16_t mask : masks) {
    cookies.push_back(xcb_grab_key_checked(connection->handle, 1, connection->root, mask, connection->space,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  for (const auto& cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection->handle, cookie)) {
      refused = true;
      std::free(error);
    }
  }
  if (refused) {
    // Half a grab would toggle only with some lock states: release every part.
    for (uint16_t mask : masks) xcb_ungrab_key(connection->handle, connection->space, connection->root, mask);
    xcb_flush(connection->handle);
    return "another program already holds Alt+Space";
  }
  xcb_flush(connection->handle);
  onPress_ = std::move(onPress);
  connection_ = std::move(connection);
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_->handle), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
  return std::nullopt;
}

void XcbHotKey::readEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->handle)) {
    const bool press = (event->response_type & ~0x80) == XCB_KEY_PRESS &&
                       reinterpret_cast<xcb_key_press_event_t*>(event)->detail == connection_->space;
    std::free(event);
    if (press && onPress_) onPress_();
  }
  if (xcb_connection_has_error(connection_->handle)) notifier_->setEnabled(false);
}

std::unique_ptr<GlobalHotKey> makeSystemHotKey() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb") return std::make_unique<XcbHotKey>();
  if (platform.startsWith("wayland")) return std::make_unique<RefusedHotKey>("a Wayland session allows no global keys");
  return std::make_unique<RefusedHotKey>("the " + platform.toStdString() + " platform has no global keys");
}

bool x11CompositorRunning() {
  if (QGuiApplication::platformName() != "xcb") return false;
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  bool running = false;
  if (!xcb_connection_has_error(connection)) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      running = owner && owner->owner != XCB_WINDOW_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  xcb_disconnect(connection);
  return running;
}

QuickKeyFilter::QuickKeyFilter(std::function<void()> onPress, QObject* parent)
    : QObject(parent), onPress_(std::move(onPress)) {}

bool QuickKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (!isQuickTaskKey(key->key(), key->modifiers())) return false;
  // A held key repeats: one press, one toggle.
  if (!key->isAutoRepeat() && onPress_) onPress_();
  return true;
}

}  // namespace velta
