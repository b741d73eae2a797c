// The drawer below a task's conversation: Live (the run controller's terminal lines as they
// stream), Audit Log (the workspace's audit entries) and Files (the files runs created or
// changed, each opening the preview or revealed in the file manager), with the workspace
// folder's name at the tab bar's end. The drawer loads nothing itself: selecting a tab asks the
// controller to reload, and the controller reads and rescans on its worker. A change of
// AppUIState's audit-log request selects Audit Log. Holds the controller by QPointer: without
// one every tab shows its empty text. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "safety/policy/audit_log.h"
#include "views/panels/file_preview_sheet.h"
#include "views/panels/panel_rules.h"
#include "workspace/workspace_state.h"

class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velta {

class AppUIState;
class RunController;
class UiServices;

// The audit entries as list rows. Texts are built when a row is drawn, so publishing a long log
// costs one model reset.
class AuditLogModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { timeRole = Qt::UserRole + 1, kindRole, rulingRole, exitCodeRole };
  explicit AuditLogModel(QObject* parent = nullptr);
  void setEntries(std::vector<AuditEntry> entries);
  int rowCount(const QModelIndex& parent = {}) const override;
  // Display: the payload with control and bidi characters escaped; tooltip: the same, escaped
  // for markup; time: the locale's time with seconds; exit code: absent when there is none.
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<AuditEntry> entries_;
  QString timeFormat_;
};

class AuditRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One file of the Files tab: a click anywhere but on the reveal button opens the preview.
class FileRowView : public QWidget {
  Q_OBJECT
 public:
  FileRowView(QWidget* parent = nullptr);
  void setEntry(const WorkspaceFileEntry& entry, Date now);
  const WorkspaceFileEntry& entry() const { return entry_; }
  QToolButton* revealButton() const { return reveal_; }

 signals:
  void clicked();
  void revealClicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WorkspaceFileEntry entry_;
  QLabel* path_;
  QWidget* badge_ = nullptr;
  QLabel* touched_;
  QToolButton* reveal_;
};

// The drawer's tab bar: behind the selected tab a rounded fill that slides to a newly selected
// tab with the picker motion (VELTA_ANIMATIONS=off: at once).
class DrawerTabBar : public QWidget {
  Q_OBJECT
 public:
  explicit DrawerTabBar(QWidget* parent = nullptr);
  // Moves the fill to `tab` (a button of this bar); the first call places it without motion.
  void select(QWidget* tab);
  // Where the fill is drawn now, in the bar's coordinates.
  QRectF fillRect() const;
  const QVariantAnimation& motion() const { return motion_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> selected_;
  QRectF from_;
  QVariantAnimation motion_;
};

class TerminalDrawerView : public QWidget {
  Q_OBJECT
 public:
  TerminalDrawerView(RunController* controller, AppUIState& uiState, UiServices& services, const Clock& clock,
                     QWidget* parent = nullptr);

  DrawerTab tab() const { return tab_; }
  void selectTab(DrawerTab tab);
  // The drawer's parts (tests and the screenshot program).
  QPushButton* tabButton(DrawerTab tab) const;
  DrawerTabBar* tabBar() const { return bar_; }
  QLabel* folderLabel() const { return folder_; }
  QPlainTextEdit* liveFeed() const { return live_; }
  QListView* auditList() const { return auditList_; }
  QWidget* auditEmpty() const { return auditEmpty_; }
  QWidget* filesEmpty() const { return filesEmpty_; }
  std::vector<FileRowView*> fileRows() const;
  FilePreviewSheet* preview() const { return preview_; }
  void openPreview(const WorkspaceFileEntry& entry);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void appendLines(int count);
  void trimLines(int count);
  void refreshAudit();
  void refreshFiles();
  void refreshFolder();
  void followFeed();
  void refreshLivePlaceholder();

  QPointer<RunController> controller_;
  UiServices& services_;
  const Clock& clock_;
  DrawerTab tab_ = DrawerTab::live;
  int heldLines_ = 0;
  std::vector<QPushButton*> tabButtons_;
  DrawerTabBar* bar_;
  QLabel* folder_;
  QStackedWidget* pages_;
  QPlainTextEdit* live_;
  QStackedWidget* auditPage_;
  QWidget* auditEmpty_;
  QListView* auditList_;
  AuditLogModel* auditModel_;
  QWidget* filesEmpty_;
  QVBoxLayout* fileColumn_;
  std::map<std::string, FileRowView*> fileRows_;
  QPointer<FilePreviewSheet> preview_;
};

}  // namespace velta
