#include "safety/programs/other_repositories.h"

namespace velta {

namespace {

// Mercurial: its settings (hooks, extensions, aliases, the pager and editor) and the pointer to
// the repository it shares.
constexpr std::string_view kMercurial[] = {"hgrc", "hgrc-not-shared", "sharedpath"};
constexpr std::string_view kMercurialIncluding[] = {"hgrc", "hgrc-not-shared"};
// Darcs: its default options (a hook before or after any command).
constexpr std::string_view kDarcs[] = {"prefs/defaults"};
// Bazaar (Breezy): the branch's options, whose post_commit is evaluated as Python at the next
// commit, and a checkout's pointer to the branch whose options it reads.
constexpr std::string_view kBazaar[] = {"branch/branch.conf", "branch/location"};

constexpr OtherRepositoryTool kTools[] = {
    {".hg", "Mercurial", "hg", kMercurial, kMercurialIncluding},
    {"_darcs", "Darcs", "darcs", kDarcs},
    {".bzr", "Bazaar", "brz", kBazaar},
};

}  // namespace

std::span<const OtherRepositoryTool> otherRepositoryTools() { return kTools; }

const OtherRepositoryTool* otherRepositoryToolFor(std::string_view name) {
  for (const OtherRepositoryTool& tool : kTools) {
    if (tool.folder == name) return &tool;
  }
  return nullptr;
}

}  // namespace velta
