#include "ui/design/desktop_scheme_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "ui/design/theme_applier.h"

namespace velta {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

}  // namespace

std::optional<uint32_t> colorSchemeFromPortal(const QVariant& value) {
  QVariant current = value;
  for (int depth = 0; depth < 4 && current.canConvert<QDBusVariant>() &&
                      current.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth)
    current = current.value<QDBusVariant>().variant();
  bool ok = false;
  const uint value32 = current.toUInt(&ok);
  if (!ok) return std::nullopt;
  return value32;
}

DesktopSchemePortal::DesktopSchemePortal(ThemeApplier& applier, QObject* parent)
    : QObject(parent), applier_(&applier) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
              SLOT(settingChanged(QString, QString, QDBusVariant)));
  // Read (not ReadOne) is what every portal version answers; it wraps the value once more.
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << kGroup << kKey;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<QVariant> reply = *call;
    if (reply.isError() || !applier_) return;
    if (auto scheme = colorSchemeFromPortal(reply.value())) applier_->setDesktopScheme(scheme);
  });
}

void DesktopSchemePortal::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != kGroup || key != kKey || !applier_) return;
  applier_->setDesktopScheme(colorSchemeFromPortal(value.variant()));
}

}  // namespace velta
