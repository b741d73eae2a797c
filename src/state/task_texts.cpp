/*
 * Keeps a task's long texts in files of its own folder, and removes the files that interrupted
 * saves leave there. Reading, writing and existence checks each walk from the data folder down by
 * descriptor and hold no folder open between calls. When a run is kept, a long text is written out
 * before it is cut, and the cut text carries a note with the file's path. Cleanup depends on those
 * notes: a file stays as long as its name can be found from the task's encoded record, directly or
 * through another kept file.
 */
#include "state/task_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "model/json_coding.h"
#include "platform/atomic_file.h"
#include "platform/file_error.h"
#include "platform/folder_removal.h"
#include "platform/unique_fd.h"

namespace velta {

namespace fs = std::filesystem;

namespace {

// The folder `name` of the open folder `parent`, through a link only when `followLink`; made 0700
// when asked.
UniqueFd subfolder(int parent, const std::string& name, const fs::path& path, bool create, bool followLink = false) {
  // EEXIST is accepted whatever holds the name, be it a folder, a file or a link; the open below
  // decides whether it can be used.
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    throwFileError("cannot create folder", path, errno);
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC));
  if (fd.valid()) return fd;
  // Saved first because fstatat may overwrite errno. The extra look is needed because opening a
  // link with O_DIRECTORY and O_NOFOLLOW may report ENOTDIR, which would not tell the user that a
  // link is in the way.
  const int error = errno;
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    throw FileError(path.string() + " is a symbolic link, not a folder", path, ELOOP);
  throwFileError("cannot open folder", path, error);
}

// The task's folder, reached from the data folder and its TaskTexts (links followed there: the
// user may keep either on another disk) without following any below them.
UniqueFd taskFolder(const fs::path& textsFolder, const fs::path& folder, bool create) {
  // `textsFolder` must not end in a slash: "/d/TaskTexts/" would give "/d/TaskTexts" as the parent
  // and an empty name to open.
  const fs::path root = textsFolder.parent_path();
  if (create) createDirectories(root, 0700);
  const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) throwFileError("cannot open folder", root, errno);
  // When TaskTexts is a link to an existing folder, mkdirat fails with EEXIST and the open then
  // follows the link. A dangling link fails in that open and is reported as a link.
  const UniqueFd texts = subfolder(rootFd.get(), textsFolder.filename().string(), textsFolder, create, true);
  return subfolder(texts.get(), folder.filename().string(), folder, create);
}


}  // namespace

// folder_ is built from the member, not from the parameter, which has been moved from by then.
// This relies on textsFolder_ being declared before folder_.
TaskTexts::TaskTexts(fs::path textsFolder, const Uuid& task)
    : textsFolder_(std::move(textsFolder)), folder_(textsFolder_ / task.toString()) {}

bool TaskTexts::has(std::string_view name) const {
  try {
    const UniqueFd folder = taskFolder(textsFolder_, folder_, false);
    struct stat info {};
    return ::fstatat(folder.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  } catch (const FileError&) {
    // A missing folder, a refused link and a folder that cannot be opened all end here, so false
    // does not prove that the disk holds no such file.
    return false;
  }
}

void TaskTexts::write(std::string_view name, std::string_view contents) const {
  const UniqueFd folder = taskFolder(textsFolder_, folder_, true);
  writeFileAtomicallyAt(folder.get(), name, contents, file(name), 0600);
}

std::string TaskTexts::read(std::string_view name, size_t maxBytes) const {
  const UniqueFd folder = taskFolder(textsFolder_, folder_, false);
  return readWholeFileAt(folder.get(), file(name), maxBytes);
}

UniqueFd openTextFileAt(int folderFd, const std::string& name, const fs::path& path) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the open.
  UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) throw FileError(path.string() + " is a symbolic link, not a file", path, ELOOP);
    throwFileError("cannot open", path, errno);
  }
  // Checked on the open descriptor, not on the path, so the file examined is the very one returned
  // even if the name is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwFileError("cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) throw FileError(path.string() + " is not a regular file", path, EINVAL);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

UniqueFd TaskTexts::open(std::string_view name) const {
  const UniqueFd folder = taskFolder(textsFolder_, folder_, false);
  return openTextFileAt(folder.get(), std::string(name), file(name));
}

// Works on the path's text alone and never touches the disk. "/d/TaskTexts/<id>/a/../b.txt" is
// first normalized and gives "b.txt"; a path ending in a slash has an empty file name and gives
// none.
std::optional<std::string> taskTextName(const fs::path& file, const Uuid& task) {
  const fs::path normal = file.lexically_normal();
  const std::string name = normal.filename().string();
  if (name.empty() || name == "." || name == ".." || !normal.is_absolute()) return std::nullopt;
  const fs::path folder = normal.parent_path();
  if (folder.filename() != task.toString() || folder.parent_path().filename() != kTaskTextsFolder) return std::nullopt;
  return name;
}

KeptTexts keptTexts(const TaskTexts& texts, const Uuid& runID, const AgentRunOutcome& outcome,
                    std::vector<AgentStep> steps, size_t limit) {
  const std::string prefix = "run-" + runID.toString() + "-";
  auto keep = [&](const std::string& text, const std::string& what) {
    // A text of exactly `limit` bytes stays whole.
    if (text.size() <= limit) return text;
    // The name depends only on the run, the step's index and the field, so keeping the same run
    // again replaces its files. Indexes must differ within a run, or two long texts would share
    // one file.
    const std::string name = prefix + what + ".txt";
    try {
      texts.write(name, text);
    } catch (const std::exception&) {
      return text;
    }
    return cutLongText(text, "the full text is in " + texts.file(name).string(), limit);
  };
  // Filled field by field: starting from a copy of the answer would hold a long one once more.
  KeptTexts kept{{}, std::move(steps)};
  // The answer must come first in kCutFields: the stepText case copies kept.outcome, which is
  // still empty until the answer case has run.
  for (const CutField field : kCutFields) {
    switch (field) {
      case CutField::answer:
        kept.outcome = keep(outcome.text, "answer");
        break;
      // The comparison uses the uncut outcome.text, so the answer's step takes over the finished
      // cut and its note, and no second file is written.
      case CutField::stepText:
        for (AgentStep& step : kept.steps)
          step.text = step.text == outcome.text ? kept.outcome : keep(step.text, "step" + std::to_string(step.index) + "-text");
        break;
      case CutField::stepThinking:
        for (AgentStep& step : kept.steps)
          if (step.thinking) step.thinking = keep(*step.thinking, "step" + std::to_string(step.index) + "-thinking");
        break;
    }
  }
  return kept;
}

std::optional<std::string> textsFolderProblem(const fs::path& textsFolder) {
  struct stat own {};
  if (::lstat(textsFolder.c_str(), &own) != 0) return std::nullopt;  // made when first needed
  struct stat target {};
  // stat follows a link where lstat did not, so a link to a folder passes. `own` still describes
  // the entry itself and picks the message below.
  if (::stat(textsFolder.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return std::nullopt;
  if (S_ISLNK(own.st_mode)) {
    std::error_code ec;
    const fs::path to = fs::read_symlink(textsFolder, ec);
    return textsFolder.string() + " is a symbolic link to " + (ec ? std::string("a place it cannot name") : to.string()) +
           ", which is no folder that can be opened (a drive not mounted?)";
  }
  return textsFolder.string() + " is not a folder";
}

void removeInterruptedTextWrites(const fs::path& textsFolder) {
  std::error_code ec;
  for (fs::directory_iterator task(textsFolder, ec), end; !ec && task != end; task.increment(ec)) {
    std::error_code inner;
    // is_directory follows links, so links are ruled out separately; otherwise the walk would
    // delete files outside TaskTexts.
    if (!task->is_directory(inner) || task->is_symlink(inner)) continue;
    for (fs::directory_iterator it(task->path(), inner); !inner && it != end; it.increment(inner)) {
      if (!isInterruptedWrite(it->path().filename().string())) continue;
      // Has its own error code because `inner` controls the loop: one file that cannot be removed
      // must not end the walk.
      std::error_code removeError;
      fs::remove(it->path(), removeError);
    }
  }
}

namespace {

// These characters cover the names keptTexts makes. A dot counts too, so a path in a note must be
// followed by some other character: "/a.txt." would yield "a.txt." and not protect "a.txt".
bool isNameCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

// Every run of name characters that follows a "/" in `text`: the file names its notes can give.
void addNamesIn(std::string_view text, std::unordered_set<std::string>& names) {
  // Every path component is collected, not just the last: "/d/TaskTexts/x.txt" adds "d",
  // "TaskTexts" and "x.txt". The surplus can only keep a file, never remove one.
  for (size_t at = text.find('/'); at != std::string_view::npos; at = text.find('/', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    if (end > at + 1) names.emplace(text.substr(at + 1, end - at - 1));
  }
}

// The regular files of one task's folder that no record of it names.
std::vector<std::string> unnamedFiles(const TaskTexts& texts, const AgentTask& task) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(texts.folder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    if (it->is_symlink(inner) || !it->is_regular_file(inner)) continue;
    files.push_back(it->path().filename().string());
  }
  if (files.empty()) return files;
  std::unordered_set<std::string> named;
  addNamesIn(encodeJSONCompact(task.toJSON()), named);
  // A moved text may hold a note of its own (a cut answer moved on): what the named files name
  // is named too, until nothing new is.
  std::unordered_set<std::string> read;
  // Repeats because a file may be named by one listed after it. With files b, a, where the record
  // names a and a names b, the first pass skips b and reads a; the second reads b. `read` lets
  // each file be read once, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const std::string& file : files) {
      if (!named.contains(file) || !read.insert(file).second) continue;
      try {
        const size_t before = named.size();
        addNamesIn(texts.read(file), named);
        grew = grew || named.size() != before;
      } catch (const std::exception&) {
        // Unreadable: it stays, and names nothing.
      }
    }
  }
  // Temporary files are left out here; removeInterruptedTextWrites deals with them.
  std::erase_if(files, [&](const std::string& file) { return named.contains(file) || isInterruptedWrite(file); });
  return files;
}

}  // namespace

std::vector<fs::path> removeUnnamedTexts(const fs::path& textsFolder, const std::vector<AgentTask>& tasks,
                                         bool keepUnknownIDs) {
  std::unordered_map<Uuid, const AgentTask*> byID;
  // Holds pointers into `tasks`, which must stay unchanged during the call. For a repeated id the
  // first task is used.
  for (const AgentTask& task : tasks) byID.emplace(task.id, &task);
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator entry(textsFolder, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code inner;
    if (entry->is_symlink(inner) || !entry->is_directory(inner)) continue;
    const std::string name = entry->path().filename().string();
    const std::optional<Uuid> id = Uuid::parse(name);
    // Only the exact spelling toString gives is accepted, since TaskTexts builds its path from
    // that and would otherwise look in a different folder.
    if (!id || id->toString() != name) continue;
    const auto owner = byID.find(*id);
    if (owner == byID.end()) {
      if (keepUnknownIDs) continue;
      // No task has it: an import or a deleted task's removal cut short.
      if (removeFolderTree(textsFolder, name).empty()) removed.push_back(entry->path());
      continue;
    }
    const TaskTexts texts(textsFolder, *id);
    // The list is complete before the first removal, so nothing is deleted while that folder is
    // still being walked or its notes read.
    for (const std::string& file : unnamedFiles(texts, *owner->second)) {
      std::error_code removeError;
      // fs::remove returns true only when it deleted something, so a failure or a file already
      // gone is not reported as removed.
      if (fs::remove(texts.file(file), removeError)) removed.push_back(texts.file(file));
    }
  }
  return removed;
}

}  // namespace velta
