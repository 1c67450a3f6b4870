// A folder of the caller's own under the system's temporary folder, removed with everything
// in it when the object goes; tests write only there.
#pragma once

#include <string>

namespace cns::test {

class TempFolder {
  public:
    TempFolder();  // throws std::runtime_error when no folder can be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, ending in a separator; and a name inside it.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

  private:
    std::string path_;
};

}  // namespace cns::test
