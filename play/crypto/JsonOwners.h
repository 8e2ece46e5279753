// Owners of cJSON trees and of the texts cJSON prints: freed when they leave scope.
#pragma once

#include <cjson/cJSON.h>

#include <memory>

namespace klplay {

struct JsonTreeDelete {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
struct JsonTextFree {
    void operator()(char* text) const { cJSON_free(text); }
};

using JsonTree = std::unique_ptr<cJSON, JsonTreeDelete>;
using JsonText = std::unique_ptr<char, JsonTextFree>;

} // namespace klplay
