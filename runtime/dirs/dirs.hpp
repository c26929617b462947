#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

// Where the user's standard directories are.
namespace dirs {

// The home directory: $HOME when it is set and non-empty, otherwise the
// password database entry of the current user.
std::optional<std::filesystem::path> home();

// The user's pictures directory from the XDG user-dirs configuration
// ($XDG_CONFIG_HOME/user-dirs.dirs, by default ~/.config/user-dirs.dirs).
// None when the file or the entry is missing, when the entry is not an
// absolute or $HOME-relative path, or when it names the home directory itself
// (xdg-user-dirs' way of saying the directory is disabled).
std::optional<std::filesystem::path> picture_dir();

// The user's data folder: $XDG_DATA_HOME when it is absolute (relative values are invalid
// by the XDG rules and ignored), else ~/.local/share; none without a home directory.
std::optional<std::filesystem::path> data_home();

// Looks up one entry ("XDG_PICTURES_DIR", ...) in the text of a user-dirs.dirs
// file, expanding $HOME with `home`. The last valid line for the key wins.
std::optional<std::filesystem::path> parse_user_dir(std::string_view config, std::string_view key,
                                                    const std::optional<std::filesystem::path>& home);

// An application's own folder under the data home. The name must be one plain folder name:
// anything else would put the application's files somewhere other than asked.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view folder);

// Creates a folder with its missing parents (0777 before the umask), as
// std::filesystem::create_directories does, and syncs the folder that received
// each new one: a file synced into a new folder then survives a power cut with
// the folders that lead to it. A folder that exists already is fine. The error
// is the system's reason.
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

}  // namespace dirs
