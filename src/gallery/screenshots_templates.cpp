#include "gallery/screenshots_templates.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <string>

#include "model/persistence.h"
#include "state/template_store.h"
#include "views/panels/template_browser_view.h"
#include "views/panels/template_editor_sheet.h"
#include "views/panels/template_fill_sheet.h"

namespace velta {

namespace {

bool save(QWidget& widget, const std::filesystem::path& folder, const std::string& name, bool dark) {
  widget.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const auto file = folder / (name + (dark ? "-dark.png" : "-light.png"));
  return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

bool writeTemplateScreens(const std::filesystem::path& folder, bool dark) {
  QTemporaryDir root;
  TemplateStore store(PersistenceService(std::filesystem::path(root.path().toStdString()) / "VeltaAgent"));
  TaskTemplate own;
  own.title = "Weekly invoice roll-up";
  own.category = TemplateCategory::filesAndFolders;
  own.prompt = "Collect the PDF invoices in {{folder}} from {{month}} into one folder and list their totals.";
  own.suggestedSafetyMode = SafetyMode::manual;
  store.add(own);

  bool ok = true;
  TemplateBrowserView browser(store, {});
  ok &= save(browser, folder, "template-browser", dark);

  TaskTemplate fill;
  for (const TaskTemplate& item : store.templates(TemplateCategory::filesAndFolders)) {
    if (TaskTemplate::variables(item.prompt).size() == 2) {
      fill = item;
      break;
    }
  }
  {
    TemplateFillSheet sheet(fill, {});
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.fields().front()->setText("~/Pictures/Trip");
    ok &= save(sheet, folder, "template-fill", dark);
    sheet.hide();
  }
  {
    // Placeholders past what the screen holds: the fields scroll between the title and the buttons.
    TaskTemplate many = fill;
    many.title = "Release checklist";
    many.prompt.clear();
    for (int i = 1; i <= 60; ++i) many.prompt += "{{item " + std::to_string(i) + "}} ";
    TemplateFillSheet sheet(many, {});
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.fields().front()->setText("Tag the build");
    ok &= save(sheet, folder, "template-fill-many", dark);
    sheet.hide();
  }
  {
    TemplateEditorSheet sheet(store.userTemplates().front(), false, store);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    ok &= save(sheet, folder, "template-editor", dark);
    sheet.hide();
  }
  browser.hide();
  return ok;
}

}  // namespace velta
