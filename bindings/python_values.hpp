// The Python values of descriptor trees (python_values.cpp), for the code
// that hands out a tree's value as to_python gives it.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "velkin/descriptor.hpp"
#include "velkin/detail/input/absent_members.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// Makes the values to_python gives, keeping the str made for each member
// name from one value to the next: the lines of a JSON Lines text repeat
// their names. The members in `absent` are left out of the value.
class Python_value_maker {
public:
    Python_value_maker();
    ~Python_value_maker();
    Python_value_maker(const Python_value_maker&) = delete;
    Python_value_maker& operator=(const Python_value_maker&) = delete;
    py::object operator()(const velkin::Json_descriptor& d,
                          velkin::detail::Absent_members& absent);

private:
    struct Builder;
    std::unique_ptr<Builder> builder_;
};

// JsonDescriptor.encode.
py::bytes encode(const velkin::Json_descriptor& self, const py::object& value);

}  // namespace velkin_bindings
