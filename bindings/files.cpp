#include "files.hpp"

namespace velkin_bindings {

bool load_from_path(velkin::Json_descriptor& self, const std::string& path) { return self.load(path); }

bool save_to_path(const velkin::Json_descriptor& self, const std::string& path) {
    return self.save(path);
}

}  // namespace velkin_bindings
