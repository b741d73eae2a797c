// The "Shortcuts" tab: the app's shortcut table as read-only rows, keys in the platform's
// native text.
//
// Thread rule: main thread.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace velta {

// What the settings say where Alt+Space could not be taken for the desktop, and why.
QString quickKeyUnavailableNote(const std::string& refusal);

class ShortcutsSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  explicit ShortcutsSettingsTab(QWidget* parent = nullptr);
  void refresh();
  // Says under the table that Alt+Space does not reach the app, and why; none hides it.
  void setQuickKeyRefusal(const std::optional<std::string>& refusal);
  QLabel* quickKeyNote() const { return quickKeyNote_; }

  // For tests: each row's action and keys labels, in table order.
  const std::vector<std::pair<QLabel*, QLabel*>>& rows() const { return rows_; }

 private:
  std::vector<std::pair<QLabel*, QLabel*>> rows_;
  QLabel* quickKeyNote_ = nullptr;
};

}  // namespace velta
