// x_display.h - a private X server for tests and benches that open a window, and environment
// variables set for a scope.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace tc {

// A private X server on a free display, for the test's lifetime. DISPLAY points at it (and
// SDL is told to use X11) while it lives; the previous environment comes back afterwards.
class Xvfb {
 public:
  explicit Xvfb(int width = 1600, int height = 1200);
  ~Xvfb();
  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets environment variables (nullopt: unset) for the object's lifetime.
class EnvOverride {
 public:
  explicit EnvOverride(const std::map<std::string, std::optional<std::string>>& vars);
  ~EnvOverride();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tc
