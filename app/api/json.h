#pragma once

#include <nlohmann/json.hpp>

// The service's JSON keeps its member order: some rules look at "the first member" of an object.
using Json = nlohmann::ordered_json;
