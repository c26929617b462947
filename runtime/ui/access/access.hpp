#pragma once

// What assistive technology and automation see of the interface: a tree of accessible
// nodes, each with a role, a label, its place on screen and the semantic actions that can
// be performed on it by identifier.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ui/paint/geometry.hpp"

namespace ui {

enum class Role : std::uint8_t {
  Button,
  PopUp,        // a button that opens a choice list
  Application,  // the root of an application's tree
  List,         // a list of choices, such as an open popover
  ListItem,
  Editor,  // a region whose value is changed through its actions (the crop editor)
};

struct AccessNode {
  Role role = Role::Button;
  std::string label = {};
  std::string value = {};  // the current value in words, for editors; empty otherwise
  Rect bounds = {};
  // Performing this identifier activates the node; empty when it cannot be activated.
  std::string id = {};
  // Further identifiers the node answers, besides `id`.
  std::vector<std::string> actions = {};
  std::optional<bool> toggled = std::nullopt;
  std::optional<bool> expanded = std::nullopt;
  std::optional<bool> selected = std::nullopt;
  bool disabled = false;
  std::vector<AccessNode> children = {};

  AccessNode with_children(std::vector<AccessNode> nodes) && {
    children = std::move(nodes);
    return std::move(*this);
  }
};

}  // namespace ui
