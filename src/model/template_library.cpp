#include "model/template_library.h"

#include "model/platform_wording.h"

namespace velta {

namespace {

struct Row {
  std::string title;
  TemplateCategory category;
  std::optional<std::string> symbolName;
  std::string prompt;
};

std::vector<TaskTemplate> buildLibrary() {
  // The prompts are sent to the model as they stand; keep them word for word.
  const Row rows[] = {
      // 1
      {"Organize my Downloads folder", TemplateCategory::filesAndFolders, "folder.badge.gearshape",
       "Look at my Downloads folder (~/Downloads), group the files by type into subfolders (Images, Documents, Archives, Installers, Audio, Video, Other), move them accordingly, and show me a summary table of what you moved. Do not delete anything."},
      // 2
      {"Batch-rename files by pattern", TemplateCategory::filesAndFolders, "textformat.abc.dottedunderline",
       "Rename all files in {{folder}} to a consistent kebab-case pattern with a zero-padded numeric suffix ({{prefix}}-01, {{prefix}}-02, …), keeping extensions, and list the before → after mapping."},
      // 3
      {"Find my largest files", TemplateCategory::filesAndFolders, std::nullopt,
       "Find the 20 largest files under {{folder}} (skip hidden files and app bundles), and present them as a table with size, path, and last-modified date. Do not modify anything."},
      // 4
      {"Deduplicate a folder", TemplateCategory::filesAndFolders, "doc.on.doc",
       "Scan {{folder}} for duplicate files (same content, compare by checksum). Report every duplicate group with paths and sizes, then move the redundant copies (keep the oldest of each group) into a 'Duplicates' subfolder — never delete outright."},
      // 5
      {"Archive old files", TemplateCategory::filesAndFolders, "archivebox",
       "In {{folder}}, find files not modified in the last {{months}} months, move them into an 'Archive-{{months}}mo' subfolder preserving their relative structure, then zip that subfolder and report the space it occupies."},
      // 6
      {"Build a folder structure from a spec", TemplateCategory::filesAndFolders, "folder.badge.plus",
       "Create this folder structure in the workspace and put a short README.md in each leaf folder describing its purpose:\n\n{{structure}}"},
      // 7
      {"Set up a Python project and run the tests", TemplateCategory::development, std::nullopt,
       "Create a small Python project in the workspace with a src/ layout, one example module with two functions, pytest tests for them, then run the tests and report the results."},
      // 8
      {"Scaffold a Node.js CLI tool", TemplateCategory::development, "terminal",
       "Scaffold a Node.js command-line tool named {{name}} in the workspace: package.json with a bin entry, a src/index.js implementing {{description}}, and a README. Run it once with --help to verify it works."},
      // 9
      {"Initialize a git repository with hygiene files", TemplateCategory::development, "arrow.triangle.branch",
       "Initialize a git repository in the workspace with a sensible .gitignore for {{language}}, a README.md skeleton, an MIT LICENSE with the current year, and make the initial commit. Show the resulting git log."},
      // 10
      {"Explain and fix a failing script", TemplateCategory::development, "ladybug",
       "Here is a script that fails. Save it in the workspace, run it, diagnose the failure from the actual output, fix it, re-run to verify, and explain the root cause:\n\n{{script}}"},
      // 11
      {"Write a script to automate a chore", TemplateCategory::development, "wand.and.stars",
       "Write a well-commented shell script in the workspace that {{chore}}. Test it against sample data you create in the workspace first, show the output, and explain how to use it."},
      // 12
      {"Profile a directory's code statistics", TemplateCategory::development, "chart.bar",
       "Analyze the source code under {{folder}}: count files and lines per language/extension, find the 10 longest files, and summarize the project layout in a short report saved as report.md in the workspace."},
      // 13
      {"Export my Notes to Markdown", TemplateCategory::automation, "note.text",
       "Use AppleScript to read my Apple Notes and export each note in the default folder as a Markdown file in the workspace, named after its title."},
      // 14
      {"Create a reminder", TemplateCategory::automation, "checklist",
       "Use AppleScript to create a reminder in the Reminders app titled \"{{title}}\" due {{due}}. Confirm it was created by reading it back."},
      // 15
      {"List today's calendar events", TemplateCategory::automation, "calendar",
       "Use AppleScript to read today's events from the Calendar app and present them as a Markdown agenda (time, title, calendar name). Save it as agenda.md in the workspace."},
      // 16
      {"Tidy my Desktop into a dated folder", TemplateCategory::automation, "menubar.dock.rectangle",
       "Use " + std::string(wording::fileManager) + " automation (AppleScript or shell) to move everything currently on my Desktop into a new folder named 'Desktop {{date}}' inside ~/Documents, then list what was moved."},
      // 17
      {"Draft an email in Mail", TemplateCategory::automation, "envelope",
       "Use AppleScript to create a DRAFT (do not send) in Apple Mail addressed to {{recipient}} with subject \"{{subject}}\". Write the body from these points: {{points}}. Leave it open for my review."},
      // 18
      {"Parse a CSV and summarize it", TemplateCategory::data, std::nullopt,
       "Read the CSV file at {{path}}, describe its columns and row count, compute basic statistics for the numeric columns (min/max/mean), surface anything anomalous, and save the summary as summary.md in the workspace."},
      // 19
      {"Convert JSON to CSV", TemplateCategory::data, "arrow.left.arrow.right",
       "Read the JSON file at {{path}}, flatten its records sensibly, write them as a CSV in the workspace, and show me the header plus the first 5 rows."},
      // 20
      {"Aggregate a log file", TemplateCategory::data, "doc.plaintext",
       "Analyze the log file at {{path}}: count entries per severity level, extract the 10 most frequent error messages with counts, note the time range covered, and write findings.md in the workspace."},
      // 21
      {"Diff two files and explain the changes", TemplateCategory::data, "plus.forwardslash.minus",
       "Compare {{fileA}} and {{fileB}} with diff, then explain the meaningful differences in plain language, grouped by theme, and save the annotated diff in the workspace."},
      // 22
      {"Storage health report", TemplateCategory::systemInfo, "internaldrive",
       "Produce a storage report for this " + std::string(wording::computer) + ": total/used/free disk space, the 10 largest folders in my home directory (one level deep), and cache folders that look safely cleanable. Report only — do not delete anything."},
      // 23
      {"Snapshot my " + std::string(wording::computer) + "'s configuration", TemplateCategory::systemInfo, std::nullopt,
       "Collect a configuration snapshot: " + wording::operatingSystem() + " version, hardware model, CPU/RAM, uptime, network interfaces with IPs, and installed developer toolchains (git, node, python3, swift — with versions). Save it as system-snapshot.md in the workspace."},
      // 24
      {"What is using my resources right now?", TemplateCategory::systemInfo, "gauge.with.needle",
       "Show the 10 processes using the most CPU and the 10 using the most memory right now, with a one-line interpretation of anything unusual. Read-only — do not kill anything."},
      // 25
      {"Audit my login items and launch agents", TemplateCategory::systemInfo, "power",
       "List my user LaunchAgents (~/Library/LaunchAgents) and the system ones, with each plist's program and schedule, and flag anything that looks like abandoned software. Read-only — change nothing."},
      // 26
      {"Summarize a document", TemplateCategory::writing, std::nullopt,
       "Read the document at {{path}} and write a structured summary (TL;DR, key points, open questions) as summary.md in the workspace, keeping it under 400 words."},
      // 27
      {"Draft a README for a project", TemplateCategory::writing, "book",
       "Inspect the project at {{folder}} (layout, manifest files, entry points) and draft a complete README.md in the workspace: what it is, how to install, how to run, and project structure."},
      // 28
      {"Turn rough notes into a document", TemplateCategory::writing, "square.and.pencil",
       "Turn these rough notes into a well-structured Markdown document with headings, saved as {{filename}}.md in the workspace:\n\n{{notes}}"},
      // 29
      {"Weekly review from my file activity", TemplateCategory::writing, "calendar.badge.clock",
       "Find files under {{folder}} modified in the last 7 days, group them by project/folder, and draft a short weekly review (what moved, what looks stalled) as weekly-review.md in the workspace."},
  };
  std::vector<TaskTemplate> templates;
  for (const Row& row : rows) {
    templates.push_back({Uuid::random(), row.title, row.category, row.symbolName, row.prompt,
                         SafetyMode::guarded, true});
  }
  return templates;
}

}  // namespace

const std::vector<TaskTemplate>& TaskTemplateLibrary::builtIn() {
  static const std::vector<TaskTemplate> library = buildLibrary();
  return library;
}

}  // namespace velta
