#include "views/panels/file_preview_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/visible_text.h"
#include "state/background_work.h"
#include "state/qt_text.h"
#include "ui/design/velta_style.h"
#include "ui/services/ui_services.h"
#include "views/panels/panel_rules.h"
#include "views/panels/panel_widgets.h"
#include "views/task/run_cards.h"

namespace velta {


FilePreviewSheet::FilePreviewSheet(std::string path, std::optional<std::filesystem::path> workspaceRoot,
                                   UiServices& services, QWidget* parent)
    : QDialog(parent), path_(std::move(path)), workspaceRoot_(std::move(workspaceRoot)), services_(services) {
  setWindowModality(Qt::WindowModal);
  setFixedSize(760, 560);
  // Escaped as the drawer's row shows it: a bidi override must not disguise the name.
  setWindowTitle(qs(visibleText(path_)));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, themeColor(ColorToken::surface));
  setPalette(palette);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(symbolLabel("doc.text", ColorToken::accent, 13, this));
  name_ = textLabel(qs(visibleText(path_)), veltaFont(FontFamily::system, 13.5, QFont::Medium),
                    ColorToken::textPrimary, this);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  name_->setMinimumWidth(40);
  header->addWidget(name_, 1);
  reveal_ = new QPushButton(qs(DrawerTexts::reveal), this);
  reveal_->setAutoDefault(false);
  connect(reveal_, &QPushButton::clicked, this, [this] {
    if (workspaceRoot_) services_.reveal(workspaceEntryPath(*workspaceRoot_, path_));
  });
  header->addWidget(reveal_);
  done_ = new QPushButton(qs(PreviewTexts::done), this);
  done_->setDefault(true);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  header->addWidget(done_);
  column->addLayout(header);

  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setUndoRedoEnabled(false);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(veltaFont(FontFamily::fixedPitch, 12.5));
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFocusPolicy(Qt::ClickFocus);
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; border-radius: 10px; }")
                           .arg(themeColor(ColorToken::surfaceSecondary).name(), themeColor(ColorToken::textPrimary).name()));
  text_->document()->setDocumentMargin(12);
  column->addWidget(text_, 1);
  done_->setFocus();

  QPointer<FilePreviewSheet> self(this);
  BackgroundWork::instance().start([self, root = workspaceRoot_, path = path_](std::stop_token) {
    std::string contents = previewContents(root, path);
    BackgroundWork::post(self, [contents = std::move(contents)](FilePreviewSheet& sheet) {
      if (!sheet.isVisible()) return;  // closed meanwhile
      sheet.present(contents);
    });
  });
}

void FilePreviewSheet::present(const std::string& contents) {
  text_->setPlainText(qs(contents));
  loaded_ = true;
  emit contentsLoaded();
}

}  // namespace velta
