#include "safety/shell_written_paths.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "safety/command_tables.h"
#include "safety/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// Which operands a command writes.
enum class Written {
  none,        // only option values
  all,         // every operand
  afterFirst,  // every operand after the mode or owner (chmod, chown)
  last,        // the destination of two or more operands, or -t's value
  second,      // the output operand (uniq, xxd)
  afterScript, // with -i, the files after sed's script
};

struct WritingSpec {
  std::string_view name;
  Written operands;
  std::string_view lettersWithValue;  // short options whose value is attached or the next word
  std::string_view longWithValue;     // long options whose value may be the next word, " a b "
  std::string_view writtenLetters;    // options among those whose value is a written path
  std::string_view writtenLong;
};

// Commands that write paths among their arguments, with the options whose values they write.
constexpr std::array<WritingSpec, 29> kWritingCommands{{
    // Write every operand.
    {"tee", Written::all, "", "", "", ""},
    {"touch", Written::all, "dtr", " date reference ", "", ""},
    {"truncate", Written::all, "sr", " size reference ", "", ""},
    {"mkdir", Written::all, "m", " mode ", "", ""},
    {"rmdir", Written::all, "", "", "", ""},
    {"unlink", Written::all, "", "", "", ""},
    {"shred", Written::all, "ns", " iterations size ", "", ""},
    {"mkfifo", Written::all, "m", " mode ", "", ""},
    {"mknod", Written::all, "m", " mode ", "", ""},
    {"mv", Written::all, "St", " suffix target-directory ", "t", " target-directory "},
    // Write the files after the mode, owner or flags.
    {"chmod", Written::afterFirst, "", "", "", ""},
    {"chown", Written::afterFirst, "", "", "", ""},
    {"chgrp", Written::afterFirst, "", "", "", ""},
    {"chflags", Written::afterFirst, "", "", "", ""},
    // Write their destination.
    {"cp", Written::last, "St", " suffix target-directory ", "t", " target-directory "},
    {"ln", Written::last, "St", " suffix target-directory ", "t", " target-directory "},
    {"install", Written::last, "gmoSt", " group mode owner suffix target-directory ", "t", " target-directory "},
    {"rsync", Written::last, "efTBM", " rsh filter temp-dir block-size remote-option ", "", ""},
    {"scp", Written::last, "cFiJlmoPSDX", "", "", ""},
    // Write the output operand.
    {"uniq", Written::second, "fsw", " skip-fields skip-chars check-chars ", "", ""},
    {"xxd", Written::second, "cglson", "", "", ""},
    // Write in place with -i.
    {"sed", Written::afterScript, "efl", " expression file line-length ", "", ""},
    // Write only the values of some options.
    {"curl", Written::none, "dDeEFHKmorTuUwxXyYzAbcCPQt",
     " output dump-header cookie-jar output-dir trace trace-ascii stderr libcurl ", "oDc",
     " output dump-header cookie-jar output-dir trace trace-ascii stderr libcurl "},
    {"wget", Written::none, "OoaPeTtwQUiBlADRIX",
     " output-document output-file append-output directory-prefix ", "OoaP",
     " output-document output-file append-output directory-prefix "},
    {"sort", Written::none, "kotST", " key output field-separator buffer-size temporary-directory ", "o", " output "},
    {"tree", Written::none, "LPIo", "", "o", ""},
    {"unzip", Written::none, "dP", "", "d", ""},
    {"tar", Written::none, "fCbTXgKNVLFHI", " file directory ", "C", " directory "},
    {"dd", Written::none, "", "", "", ""},
}};

const WritingSpec* writingSpec(std::string_view name) {
  static const std::unordered_map<std::string_view, const WritingSpec*> byName = [] {
    std::unordered_map<std::string_view, const WritingSpec*> map;
    for (const auto& spec : kWritingCommands) map.emplace(spec.name, &spec);
    return map;
  }();
  auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

// The arguments split into operands and option values, as the table entry says which options take values.
struct Parsed {
  std::vector<std::string> operands;
  std::vector<std::string> writtenValues;  // values of the writing options
  std::string letters;                     // every short option letter met
  std::vector<std::string> longOptions;    // every long option name met
};

Parsed parse(const WritingSpec& spec, std::span<const std::string> args) {
  Parsed out;
  size_t i = 0;
  auto value = [&](bool written, std::string v) {
    if (written) out.writtenValues.push_back(std::move(v));
  };
  while (i < args.size()) {
    const std::string& word = args[i++];
    if (word == "--") {
      out.operands.insert(out.operands.end(), args.begin() + ptrdiff_t(i), args.end());
      break;
    }
    if (!word.starts_with('-') || word == "-") {
      out.operands.push_back(word);
      continue;
    }
    if (word.starts_with("--")) {
      size_t equals = word.find('=');
      std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      out.longOptions.push_back(name);
      bool written = listsWord(spec.writtenLong, name);
      if (equals != std::string::npos) {
        value(written, word.substr(equals + 1));
      } else if (listsWord(spec.longWithValue, name) && i < args.size()) {
        value(written, args[i++]);
      }
      continue;
    }
    for (size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      out.letters += letter;
      if (spec.lettersWithValue.find(letter) == std::string_view::npos) continue;
      bool written = spec.writtenLetters.find(letter) != std::string_view::npos;
      if (k + 1 < word.size()) {
        value(written, word.substr(k + 1));
      } else if (i < args.size()) {
        value(written, args[i++]);
      }
      break;
    }
  }
  return out;
}

bool hasLong(const Parsed& parsed, std::string_view name) {
  return std::find(parsed.longOptions.begin(), parsed.longOptions.end(), name) != parsed.longOptions.end();
}

// «host:path» and «rsync://…» name another machine.
bool isRemote(std::string_view word) {
  size_t colon = word.find(':');
  return colon != std::string_view::npos && word.substr(0, colon).find('/') == std::string_view::npos;
}

// tar writes its archive (-f) only when it creates, appends to or updates one.
bool tarCreates(std::span<const std::string> args, const Parsed& parsed) {
  std::string letters = parsed.letters;
  if (!args.empty() && !args[0].starts_with('-')) letters += args[0];  // «tar czf out.tgz …»
  return letters.find_first_of("cruA") != std::string::npos || hasLong(parsed, "create") ||
         hasLong(parsed, "append") || hasLong(parsed, "update") || hasLong(parsed, "concatenate");
}

void tarArchive(std::span<const std::string> args, std::vector<std::string>& out) {
  // The archive is -f's value; in the old style («tar cf out.tar src») the word after the letters.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.starts_with("--file=")) {
      out.push_back(word.substr(7));
    } else if (word == "--file" && i + 1 < args.size()) {
      out.push_back(args[i + 1]);
    } else if ((word.starts_with('-') && !word.starts_with("--")) || i == 0) {
      size_t f = word.find('f');
      if (f == std::string::npos) continue;
      if (f + 1 < word.size()) {
        out.push_back(word.substr(f + 1));
      } else if (i + 1 < args.size()) {
        out.push_back(args[i + 1]);
      }
    }
  }
}

void sedInPlace(std::span<const std::string> args, const Parsed& parsed, std::vector<std::string>& out) {
  bool inPlace = hasLong(parsed, "in-place");
  for (const auto& word : args) {
    if (word.starts_with('-') && !word.starts_with("--") && word.find('i') != std::string::npos) {
      // In «-ni» the i is an option; in «-e…» or «-f…» an i belongs to the value.
      size_t i = word.find('i');
      size_t valued = word.find_first_of("efl");
      if (valued == std::string::npos || i < valued) inPlace = true;
    }
  }
  if (!inPlace) return;
  bool scriptGiven = parsed.letters.find_first_of("ef") != std::string::npos || hasLong(parsed, "expression") ||
                     hasLong(parsed, "file");
  for (size_t k = scriptGiven ? 0 : 1; k < parsed.operands.size(); ++k) out.push_back(parsed.operands[k]);
}

}  // namespace

Transfer transferOperands(std::string_view name, std::span<const std::string> args) {
  Transfer transfer;
  const WritingSpec* spec = writingSpec(name);
  if (spec == nullptr) return transfer;
  Parsed parsed = parse(*spec, args);
  if (!parsed.writtenValues.empty()) {
    transfer.destination = parsed.writtenValues.back();
    transfer.sources = std::move(parsed.operands);
  } else if (parsed.operands.size() >= 2) {
    transfer.destination = parsed.operands.back();
    parsed.operands.pop_back();
    transfer.sources = std::move(parsed.operands);
  } else {
    transfer.sources = std::move(parsed.operands);
  }
  return transfer;
}

std::vector<std::string> writtenPathWords(std::string_view name, std::span<const std::string> args) {
  std::vector<std::string> out;
  if (name == "dd") {
    for (const auto& word : args) {
      if (word.starts_with("of=")) out.push_back(word.substr(3));
    }
    return out;
  }
  if (name == "find" || name == "git") {
    // find's -fprint and friends write the file after them; git log, diff and show write --output.
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& word = args[i];
      bool writing = name == "find" ? tables::isFindWritingOption(word) : word == "--output";
      if (writing && i + 1 < args.size()) {
        out.push_back(args[++i]);
      } else if (name == "git" && word.starts_with("--output=")) {
        out.push_back(word.substr(9));
      }
    }
    return out;
  }
  const WritingSpec* spec = writingSpec(name);
  if (spec == nullptr) return out;
  Parsed parsed = parse(*spec, args);
  const bool byReference = std::any_of(parsed.longOptions.begin(), parsed.longOptions.end(),
                                       [](const std::string& o) { return o == "reference"; });
  switch (spec->operands) {
    case Written::none:
      break;
    case Written::all:
      out = parsed.operands;
      break;
    case Written::afterFirst: {
      // «chmod -w f»: a mode that looks like an option leaves every operand a file.
      bool modeAsOption = name == "chmod" && std::any_of(args.begin(), args.end(), [](const std::string& a) {
                            return a.size() > 1 && a[0] == '-' && a.find_first_not_of("rwxXst", 1) == std::string::npos;
                          });
      size_t skip = byReference || modeAsOption || parsed.operands.empty() ? 0 : 1;
      out.assign(parsed.operands.begin() + ptrdiff_t(skip), parsed.operands.end());
      break;
    }
    case Written::last:
      if (name == "install" && parsed.letters.find('d') != std::string::npos) {
        out = parsed.operands;  // «install -d dir…» creates every operand
      } else if (auto destination = transferOperands(name, args).destination) {
        out.push_back(*destination);
      }
      break;
    case Written::second:
      if (parsed.operands.size() >= 2) out.push_back(parsed.operands[1]);
      break;
    case Written::afterScript:
      sedInPlace(args, parsed, out);
      break;
  }
  if (name == "tar") {
    if (tarCreates(args, parsed)) tarArchive(args, out);
    out.insert(out.end(), parsed.writtenValues.begin(), parsed.writtenValues.end());
  } else if (!(spec->operands == Written::last && !parsed.writtenValues.empty())) {
    out.insert(out.end(), parsed.writtenValues.begin(), parsed.writtenValues.end());
  }
  std::erase_if(out, [&](const std::string& word) {
    return word.empty() || word == "-" || ((name == "rsync" || name == "scp") && isRemote(word));
  });
  return out;
}

}  // namespace velta::ShellCommandAnalyzer
