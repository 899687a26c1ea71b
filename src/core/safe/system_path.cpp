// The path rules and the textual guard of the system the seam speaks for.
#include <string>
#include <string_view>

#include "core/safe/safe.h"

namespace ww {

std::string SysCleanPath(std::string_view path) {
  return LinuxForm() ? CleanPosixPath(path) : CleanPath(path);
}

std::string SysDirPart(std::string_view path) {
  return LinuxForm() ? PosixDirPart(path) : DirPart(path);
}

std::string SysJoinPath(std::string_view dir, std::string_view name) {
  return LinuxForm() ? PosixJoinPath(dir, name) : JoinPath(dir, name);
}

Error GuardTarget(std::string_view path, bool allowSystem) {
  return LinuxForm() ? GuardLinuxPath(path, allowSystem) : GuardPath(path, allowSystem);
}

}  // namespace ww
