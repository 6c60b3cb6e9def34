// load and save: the path argument and the file I/O behind them.
#pragma once

#include <pybind11/pybind11.h>

#include "velkin/descriptor.hpp"

namespace velkin_bindings {

bool load_from_path(velkin::Json_descriptor& self, const std::string& path);
bool save_to_path(const velkin::Json_descriptor& self, const std::string& path);

}  // namespace velkin_bindings
