#pragma once
// JSON values with insertion-ordered keys, and the project's dump/parse rules.
#include <nlohmann/json.hpp>

#include "json/fwd.hpp"
