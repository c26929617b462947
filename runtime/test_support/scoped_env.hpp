#pragma once

// Test helpers shared by the test binaries of every folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace test_support {

// Sets (or, with nullopt, unsets) an environment variable for the guard's life, then puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A fresh folder of the test's own, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::path(::testing::TempDir()) /
            (name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Folders a test made read-only must become writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A scratch folder that stands in for the user's home: HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME point into it, so nothing a test does reaches the real home.
class ScratchHome : public ScratchDir {
 public:
  explicit ScratchHome(const std::string& name)
      : ScratchDir(name),
        home_("HOME", (path() / "home").string()),
        data_("XDG_DATA_HOME", (path() / "data").string()),
        config_("XDG_CONFIG_HOME", (path() / "config").string()) {}

 private:
  ScopedEnv home_;
  ScopedEnv data_;
  ScopedEnv config_;
};

// Runs `step` until `done` holds, for at most `bound`: a bound meant to be reached only when
// something is broken, generous enough for sanitizers on a busy two-core machine.
template <class Done, class Step>
bool wait_until(Done done, Step step, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    step();
  }
  return true;
}

}  // namespace test_support
