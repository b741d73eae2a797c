// AppUIState: one-shot requests from the menus and the command palette to whichever view is on
// screen. A flag is a state (the palette or the template browser shows while it is true); a
// counter is an event (a raiser adds 1, a consumer acts on each change, never on the value, so a
// request raised while no task page shows is not queued). Keeps no file: every start is clear.
//
// Thread rule: a main-thread object. Every assignment emits its field's signal.
#pragma once

#include <QObject>

#include <cstdint>

namespace velta {

class AppUIState final : public QObject {
  Q_OBJECT

 public:
  explicit AppUIState(QObject* parent = nullptr);

  bool showCommandPalette() const { return showCommandPalette_; }
  void setShowCommandPalette(bool show);
  bool showTemplateBrowser() const { return showTemplateBrowser_; }
  void setShowTemplateBrowser(bool show);
  int64_t auditLogRequest() const { return auditLogRequest_; }
  void setAuditLogRequest(int64_t value);
  int64_t drawerToggleRequest() const { return drawerToggleRequest_; }
  void setDrawerToggleRequest(int64_t value);
  int64_t planToggleRequest() const { return planToggleRequest_; }
  void setPlanToggleRequest(int64_t value);

 signals:
  void showCommandPaletteChanged();
  void showTemplateBrowserChanged();
  void auditLogRequestChanged();
  void drawerToggleRequestChanged();
  void planToggleRequestChanged();

 private:
  bool showCommandPalette_ = false;
  bool showTemplateBrowser_ = false;
  int64_t auditLogRequest_ = 0;
  int64_t drawerToggleRequest_ = 0;
  int64_t planToggleRequest_ = 0;
};

}  // namespace velta
