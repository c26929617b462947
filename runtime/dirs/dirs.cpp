/*
 * Locates the user's home, pictures and application data folders by the XDG conventions, and
 * creates a folder path level by level. home prefers $HOME and falls back to the password
 * database. picture_dir reads user-dirs.dirs from the config home and passes its text to
 * parse_user_dir, which runs parse_line on each line. app_data_dir extends data_home by one folder
 * name. create_folders walks up to the first existing ancestor, then makes the missing folders
 * from the top down, syncing each parent.
 */
#include "runtime/dirs/dirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace dirs {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one are both treated as absent.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// "/a/b/" and "/a/./b" compare equal to "/a/b".
fs::path tidy(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // lexically_normal keeps a trailing slash as an empty filename, so "/a/b/" needs parent_path to
  // become "/a/b"; the root "/" has no relative path and stays as it is.
  if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
  return n;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line of user-dirs.dirs: KEY="$HOME/rel" or KEY="/abs". Returns the
// expanded path, or none when the line is not a valid entry for `key`.
std::optional<fs::path> parse_line(std::string_view line, std::string_view key, const std::optional<fs::path>& home) {
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < line.size() && is_blank(line[i])) ++i;
  };
  skip_blanks();
  // A longer key such as KEY_X still matches this prefix, but it fails the '=' check below, since
  // only blanks may follow the key.
  if (line.substr(i, key.size()) != key) return std::nullopt;
  i += key.size();
  skip_blanks();
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  ++i;
  skip_blanks();
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  ++i;

  bool relative = false;
  constexpr std::string_view home_var = "$HOME";
  if (line.substr(i, home_var.size()) == home_var) {
    i += home_var.size();
    // "$HOMEX" is some other variable, not $HOME.
    if (i >= line.size() || (line[i] != '/' && line[i] != '"')) return std::nullopt;
    relative = true;
  } else if (i >= line.size() || line[i] != '/') {
    return std::nullopt;  // neither absolute nor under $HOME
  }

  std::string value;
  bool closed = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    // A backslash takes the next character literally, so \" stays in the value instead of closing
    // it; a backslash that ends the line is kept as is.
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    value.push_back(c);
  }
  if (!closed) return std::nullopt;

  if (!relative) return tidy(value);
  if (!home) return std::nullopt;
  // Leading slashes are dropped so the value is joined under home rather than replacing it:
  // "$HOME/Pictures" gives value "/Pictures" and then home/Pictures, while "$HOME" or "$HOME/"
  // gives home itself.
  std::size_t rest = value.find_first_not_of('/');
  if (rest == std::string::npos) return tidy(*home);
  return tidy(*home / value.substr(rest));
}

}  // namespace

std::optional<fs::path> home() {
  if (auto h = env("HOME")) return fs::path(*h);

  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no hint, which leaves 16 KiB to start with.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    // The buffer doubles on each ERANGE while it is under 1 MiB; an ERANGE at 1 MiB or more falls
    // through to the failure below.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') {
      return std::nullopt;
    }
    return fs::path(result->pw_dir);
  }
}

std::optional<fs::path> parse_user_dir(std::string_view config, std::string_view key,
                                       const std::optional<fs::path>& home) {
  std::optional<fs::path> found;
  while (!config.empty()) {
    std::size_t end = config.find('\n');
    std::string_view line = config.substr(0, end);
    config = end == std::string_view::npos ? std::string_view{} : config.substr(end + 1);
    // When a key appears more than once, the last valid line wins; lines that do not parse leave
    // the earlier value in place.
    if (auto value = parse_line(line, key, home)) found = std::move(value);
  }
  // xdg-user-dirs sets an entry to the home directory to disable it.
  if (found && home && *found == tidy(*home)) return std::nullopt;
  return found;
}

std::optional<fs::path> picture_dir() {
  const std::optional<fs::path> home_dir = home();
  fs::path config_home;
  // The XDG base-directory rules ignore a relative XDG_CONFIG_HOME.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    config_home = *xdg;
  } else if (home_dir) {
    config_home = *home_dir / ".config";
  } else {
    return std::nullopt;
  }

  std::ifstream in(config_home / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  // The file is a handful of lines; cap what a stray huge file could cost.
  constexpr std::size_t limit = 1 << 20;
  std::string text;
  char chunk[4096];
  // The size is checked before each chunk, so the text can pass the limit by up to one 4 KiB
  // chunk.
  while (text.size() < limit && in.read(chunk, sizeof chunk).gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return parse_user_dir(text, "XDG_PICTURES_DIR", home_dir);
}

std::optional<std::filesystem::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg);
  }
  if (auto user_home = home()) return *user_home / ".local" / "share";
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view folder) {
  // Only one path component is accepted: an empty name, ".", ".." or any slash would name
  // something other than a child of the data home.
  if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string_view::npos) {
    std::string message = "\"";
    message += folder;
    message += "\" is not a folder name";
    return std::unexpected(std::move(message));
  }
  const auto data = data_home();
  if (!data) return std::unexpected("couldn't find the home directory");
  return *data / folder;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  // The missing folders, deepest first.
  std::vector<fs::path> missing;
  // The walk ends at the first path that exists, at the root, or when a relative path runs out of
  // parents.
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(std::strerror(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(std::strerror(errno));
    missing.push_back(at);
    // The root is its own parent, so without this check a missing root would repeat forever.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      // Another writer may have made it meanwhile; then it is theirs to sync.
      struct stat st {};
      if (errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(std::strerror(errno));
    }
    // A single relative component has no parent path, so the current directory is synced instead.
    const fs::path parent = it->has_parent_path() ? it->parent_path() : fs::path(".");
    // Best effort, as for files: the folder exists either way.
    if (const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      (void)::fsync(fd);
      ::close(fd);
    }
  }
  return {};
}

}  // namespace dirs
