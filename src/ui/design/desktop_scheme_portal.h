// Follows the desktop's colour-scheme setting through the settings portal on the session bus:
// reads it once at start and again on every change, and hands each reading to the theme applier.
// Without a session bus or a portal it does nothing, and the applier keeps the palette's reading.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <optional>

class QDBusVariant;

namespace velta {

class ThemeApplier;

// The portal's colour-scheme value, unwrapped from however many variant layers carry it; nullopt
// when it holds no number.
std::optional<uint32_t> colorSchemeFromPortal(const QVariant& value);

class DesktopSchemePortal : public QObject {
  Q_OBJECT
 public:
  explicit DesktopSchemePortal(ThemeApplier& applier, QObject* parent = nullptr);

 private slots:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  QPointer<ThemeApplier> applier_;
};

}  // namespace velta
