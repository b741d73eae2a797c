// The credential places as a session that moves every folder and file it can would have them:
// each variable of the table set to a path of its own below `base`, and every place it moves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "safety/places/credential_places.h"

namespace velta::testing {

struct MovedPlaces {
  std::vector<std::pair<std::string, std::string>> variables;  // name, value
  std::vector<std::pair<std::filesystem::path, std::string>> places;  // where, and its group
};

inline MovedPlaces movedPlaces(const std::filesystem::path& base) {
  MovedPlaces out;
  for (const CredentialPlaces::MovedBy& moved : CredentialPlaces::movedBy()) {
    const std::filesystem::path at = base / moved.variable;
    std::vector<std::filesystem::path> values{at};
    if (moved.list) values = {at / "first", at / "second"};
    std::string value;
    for (const auto& one : values) value += (value.empty() ? "" : ":") + one.native();
    out.variables.emplace_back(moved.variable, value);
    for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
      if (entry.root != moved.root) continue;
      const bool below = (moved.prefix.empty() || moved.prefix.ends_with('/')) && entry.path.starts_with(moved.prefix);
      if (entry.path != moved.prefix && !below) continue;
      const std::string rest(entry.path.substr(std::min(entry.path.size(), moved.prefix.size())));
      for (std::filesystem::path place : values) {
        if (!moved.below.empty()) place /= moved.below;
        if (!rest.empty()) place /= rest;
        out.places.emplace_back(place, std::string(entry.group));
      }
    }
  }
  return out;
}

}  // namespace velta::testing
