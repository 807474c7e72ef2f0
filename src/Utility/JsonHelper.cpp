/*
 * Converts between JSON text and objects, and reads single members with a fallback. Each getter
 * rejects a null object first, then reaches the node through find_member, directly or by way of
 * json_get_string, and string_of decides whether a node holds text. The getter then turns that
 * text into its own type. Nodes stay owned by the object while they are read, and results are
 * copies or counted references.
 */
#include "Utility/JsonHelper.h"

#include "Utility/GLibOwned.h"
#include "Utility/Logging.h"

#include <cstdlib>

namespace ombrix::json_helper {

namespace {

template <typename T> using GObjectPtr = glib::Object<T>;

// The member's node, or null after the missing-member warning. `jobj` is
// checked by each getter, which answers its own neutral result without it.
JsonNode* find_member(JsonObject* jobj, const std::string& member) {
  JsonNode* node = json_object_get_member(jobj, member.c_str());
  if (node == nullptr)
    logging::log_error("Member not found in JSON object: " + member, false, true);
  return node;
}

// Only a real JSON string passes: a bare 5 or true has another value type and null holds no value,
// so all three give none.
std::optional<std::string> string_of(JsonNode* node) {
  if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING)
    return std::nullopt;
  const char* text = json_node_get_string(node);
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

} // namespace

JsonObjectPtr parse_object(const std::string& text, std::string* error) {
  GObjectPtr<JsonParser> parser(json_parser_new());
  GError* parse_error = nullptr;
  if (!json_parser_load_from_data(parser.get(), text.data(), static_cast<gssize>(text.size()),
                                  &parse_error)) {
    // The message belongs to the GError, so it is copied before g_error_free.
    if (error != nullptr)
      *error = parse_error->message;
    g_error_free(parse_error);
    return nullptr;
  }
  JsonNode* root = json_parser_get_root(parser.get());
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root)) {
    if (error != nullptr)
      *error = "the root is not an object";
    return nullptr;
  }
  // The parser owns the tree and lets go of it when this function returns; the extra reference
  // keeps the object alive and is the one the returned handle gives back.
  return JsonObjectPtr(json_object_ref(json_node_get_object(root)));
}

std::string object_to_text(JsonObject* jobj, bool pretty) {
  g_return_val_if_fail(jobj != nullptr, "");
  JsonNode* root = json_node_new(JSON_NODE_OBJECT);
  // The node takes a reference of its own, which json_node_unref below releases, so the caller's
  // count is unchanged at the end.
  json_node_set_object(root, jobj);
  GObjectPtr<JsonGenerator> generator(json_generator_new());
  json_generator_set_pretty(generator.get(), pretty);
  json_generator_set_indent(generator.get(), 2);
  json_generator_set_root(generator.get(), root);
  std::string text = glib::take_string(json_generator_to_data(generator.get(), nullptr));
  json_node_unref(root);
  return text;
}

std::optional<std::string> json_get_string(JsonObject* jobj, const std::string& member,
                                           const std::string& def_value) {
  g_return_val_if_fail(jobj != NULL, std::nullopt);
  JsonNode* node = find_member(jobj, member);
  if (node == nullptr)
    return def_value;
  return string_of(node);
}

bool json_get_bool(JsonObject* jobj, const std::string& member, bool def_value) {
  g_return_val_if_fail(jobj != NULL, false);
  JsonNode* node = find_member(jobj, member);
  if (node == nullptr)
    return def_value;
  return string_of(node).value_or("") == "true";
}

int json_get_int(JsonObject* jobj, const std::string& member, int def_value) {
  g_return_val_if_fail(jobj != NULL, 0);
  JsonNode* node = find_member(jobj, member);
  if (node == nullptr)
    return def_value;
  return std::atoi(string_of(node).value_or("").c_str());
}

int64_t json_get_int64(JsonObject* jobj, const std::string& member, int64_t def_value) {
  g_return_val_if_fail(jobj != NULL, 0);
  JsonNode* node = find_member(jobj, member);
  if (node == nullptr)
    return def_value;
  return std::strtoll(string_of(node).value_or("").c_str(), nullptr, 0);
}

double json_get_double(JsonObject* jobj, const std::string& member, double def_value) {
  g_return_val_if_fail(jobj != NULL, 0);
  char def_text[G_ASCII_DTOSTR_BUF_SIZE];
  // A missing member sends the default through text and back; g_ascii_dtostr writes enough digits
  // for the same double to return, with a point whatever the locale.
  g_ascii_dtostr(def_text, sizeof def_text, def_value);
  const std::optional<std::string> text = json_get_string(jobj, member, def_text);
  // The empty text needs its own test: g_ascii_strtod would stop at once on the terminator and the
  // end check below would accept it as 0.
  if (!text || text->empty())
    return def_value;
  char* end = nullptr;
  const double value = g_ascii_strtod(text->c_str(), &end);
  return *end == '\0' ? value : def_value;
}

std::vector<std::optional<std::string>>
json_get_array(JsonObject* jobj, const std::string& member,
               const std::vector<std::optional<std::string>>& def_value) {
  g_return_val_if_fail(jobj != NULL, std::vector<std::optional<std::string>>());
  JsonNode* node = find_member(jobj, member);
  if (node == nullptr)
    return def_value;
  std::vector<std::optional<std::string>> list;
  if (!JSON_NODE_HOLDS_ARRAY(node))
    return list;
  JsonArray* array = json_node_get_array(node);
  const guint length = json_array_get_length(array);
  // Elements without text keep their place, so indexes match the JSON array: ["a", 5] gives "a"
  // and none.
  for (guint i = 0; i < length; ++i)
    list.push_back(string_of(json_array_get_element(array, i)));
  return list;
}

} // namespace ombrix::json_helper
