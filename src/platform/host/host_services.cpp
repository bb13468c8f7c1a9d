// host_services.cpp - the table of host services the core calls (core/host_services.h).
#include "host_services.h"

#include "files.h"
#include "host_clock.h"

namespace pc {

namespace {

bool check_output_file(const std::string& path, const char* option, const std::string& made_dir,
                       std::string* error) {
  if (!output_parent_exists(path, option, error, made_dir)) return false;
  std::string why;
  if (!can_create_file(path, &why)) {
    *error = std::string(option) + ": cannot create \"" + path + "\": " + why;
    return false;
  }
  return true;
}

constexpr HostServices SERVICES = {host_ns, check_output_file};

}  // namespace

const HostServices& host_services() { return SERVICES; }

}  // namespace pc
