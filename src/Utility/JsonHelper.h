// Reading one member of a parsed JSON object with a fallback value, and the
// few json-glib objects that go with it held in RAII handles.
//
// The settings file stores every member as a JSON string, so the getters
// read all values through their string form: a boolean is the text "true",
// numbers are decimal texts. A missing member is logged as the warning
// "Member not found in JSON object: <member>" and answered with the default;
// a member that is present but holds no string reads as none, false, 0 or
// the default, without a warning. Without an object (null) each getter
// gives a critical warning and its neutral result: none, false, 0 or an
// empty list.
#pragma once

#include <json-glib/json-glib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::json_helper {

struct JsonObjectUnref {
  void operator()(JsonObject* object) const { json_object_unref(object); }
};
// Owns one reference to a JSON object.
using JsonObjectPtr = std::unique_ptr<JsonObject, JsonObjectUnref>;

// The root object of a JSON text; null when the text does not parse or its
// root is not an object (`error` then says why, when given).
JsonObjectPtr parse_object(const std::string& text, std::string* error = nullptr);

// The object as JSON text, indented by two blanks when `pretty`.
std::string object_to_text(JsonObject* jobj, bool pretty = true);

std::optional<std::string> json_get_string(JsonObject* jobj, const std::string& member,
                                           const std::string& def_value);
// True exactly for the string "true".
bool json_get_bool(JsonObject* jobj, const std::string& member, bool def_value);
// The leading decimal number, as atoi reads it.
int json_get_int(JsonObject* jobj, const std::string& member, int def_value);
// As strtoll with automatic base reads it ("0x10" is 16, "010" is 8).
int64_t json_get_int64(JsonObject* jobj, const std::string& member, int64_t def_value);
// The C-locale number when the whole string is one, else the default.
double json_get_double(JsonObject* jobj, const std::string& member, double def_value);
// The string of each element (none for other elements), in order.
std::vector<std::optional<std::string>>
json_get_array(JsonObject* jobj, const std::string& member,
               const std::vector<std::optional<std::string>>& def_value);

} // namespace ombrix::json_helper
