#include "state/app_ui_state.h"

namespace velta {

AppUIState::AppUIState(QObject* parent) : QObject(parent) {}

void AppUIState::setShowCommandPalette(bool show) {
  showCommandPalette_ = show;
  emit showCommandPaletteChanged();
}

void AppUIState::setShowTemplateBrowser(bool show) {
  showTemplateBrowser_ = show;
  emit showTemplateBrowserChanged();
}

void AppUIState::setAuditLogRequest(int64_t value) {
  auditLogRequest_ = value;
  emit auditLogRequestChanged();
}

void AppUIState::setDrawerToggleRequest(int64_t value) {
  drawerToggleRequest_ = value;
  emit drawerToggleRequestChanged();
}

void AppUIState::setPlanToggleRequest(int64_t value) {
  planToggleRequest_ = value;
  emit planToggleRequestChanged();
}

}  // namespace velta
