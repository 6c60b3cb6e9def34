// The whole descriptor core.
#pragma once

#include "velkin/descriptor.hpp"
#include "velkin/errors.hpp"
#include "velkin/json_schema.hpp"
#include "velkin/learn.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"
