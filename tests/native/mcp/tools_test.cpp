/*
 * Checks the tool list that tool_list() builds against fixed expectations: names and their order,
 * JSON shape, required arguments, limits, and the exact-match name lookup. Each list test builds
 * its own list and reads it directly or through two helpers, one gathering the keys at every depth
 * and one finding an argument's schema by tool and name. No state passes between the tests, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mcp/tools.h"

using nlohmann::json;
using namespace q::mcp;

namespace {

// Every schema keyword used anywhere below `v`.
void collect_keys(const json& v, std::set<std::string>& keys) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Keys under "properties" are argument names, and they land in the set beside the schema
      // keywords. An argument called "default" would therefore fail the check in
      // NamesOrderAndShape just as the keyword would.
      keys.insert(it.key());
      collect_keys(it.value(), keys);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) collect_keys(e, keys);
  }
}

// The result points into `list`, so the list must outlive it; a temporary would leave it dangling.
// The property must exist, because operator[] on a const json does not handle a missing key.
const json& prop(const json& list, const std::string& tool, const std::string& name) {
  for (const auto& t : list)
    if (t["name"] == tool) return t["inputSchema"]["properties"][name];
  throw std::runtime_error("no tool " + tool);
}

}  // namespace

TEST(ToolList, NamesOrderAndShape) {
  const json list = tool_list();
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> names;
  for (const auto& t : list) {
    names.push_back(t["name"]);
    // Written in key order, so every tool object reads description, inputSchema, name.
    EXPECT_EQ(t.dump().substr(0, 16), "{\"description\":\"") << t["name"];
    EXPECT_TRUE(t["description"].is_string());
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_TRUE(t["inputSchema"]["properties"].is_object());
    if (t["inputSchema"].contains("required")) {
      for (const auto& r : t["inputSchema"]["required"])
        EXPECT_TRUE(t["inputSchema"]["properties"].contains(r.get<std::string>())) << t["name"] << " " << r;
    }
  }
  // The first comparison ties the list to kToolNames and the second pins the order itself, so
  // changing both in step still fails here.
  EXPECT_EQ(names, std::vector<std::string>(kToolNames.begin(), kToolNames.end()));
  EXPECT_EQ(names, (std::vector<std::string>{"say", "ask", "act", "listen", "show", "toy", "status",
                                             "list_devices", "send_file", "send_picture", "voice_clip",
                                             "object_brief", "make_object"}));
  for (const auto& t : list) {
    const std::string n = t["name"];
    if (n == "status" || n == "list_devices" || n == "object_brief") {
      EXPECT_EQ(t["inputSchema"].dump(), R"({"properties":{},"type":"object"})") << n;
    }
  }
  std::set<std::string> keys;
  collect_keys(list, keys);
  EXPECT_FALSE(keys.count("default"));
  EXPECT_FALSE(keys.count("additionalProperties"));
}

TEST(ToolList, RequiredAndLimits) {
  const json list = tool_list();
  std::map<std::string, json> required;
  // A tool without "required" is stored as null, which is what the is_null checks below look for.
  for (const auto& t : list) required[t["name"]] = t["inputSchema"].value("required", json());
  EXPECT_EQ(required["voice_clip"], json({"bot", "text", "path"}));
  EXPECT_EQ(required["make_object"], json({"name", "place"}));
  EXPECT_EQ(required["say"], json({"text"}));
  EXPECT_TRUE(required["show"].is_null());
  EXPECT_TRUE(required["listen"].is_null());

  const json& moves = prop(list, "act", "actions");
  EXPECT_EQ(moves["items"]["enum"].size(), 35u);
  EXPECT_EQ(moves["items"]["enum"].front(), "wave");
  EXPECT_EQ(moves["items"]["enum"].back(), "huff");
  EXPECT_EQ(moves["minItems"], 1);
  EXPECT_EQ(moves["maxItems"], 4);

  EXPECT_EQ(prop(list, "ask", "choices").dump(),
            R"({"description":"Button labels. Default: Yes and No.","items":{"maxLength":30,"type":"string"},)"
            R"("maxItems":4,"minItems":1,"type":"array"})");
  EXPECT_FALSE(prop(list, "show", "choices").contains("minItems"));
  EXPECT_EQ(prop(list, "ask", "wait_seconds").dump(),
            R"({"description":"How long to wait for an answer. Default 120.","maximum":600,"minimum":10,"type":"integer"})");
  EXPECT_EQ(prop(list, "voice_clip", "voice")["enum"].size(), 14u);
  EXPECT_EQ(prop(list, "voice_clip", "bot")["enum"][2], "juno");
  EXPECT_FALSE(prop(list, "voice_clip", "bot").contains("description"));

  // "progress" is the one number; every other numeric property is an integer.
  int numbers = 0;
  for (const auto& t : list)
    for (const auto& [name, p] : t["inputSchema"]["properties"].items())
      if (p["type"] == "number") {
        ++numbers;
        EXPECT_EQ(name, "progress");
        EXPECT_TRUE(p["minimum"].is_number_integer());
      }
  // Without this count the loop would also pass if no property had the type number.
  EXPECT_EQ(numbers, 1);
}

TEST(ToolList, ToolWords) {
  EXPECT_TRUE(is_tool_name("say"));
  EXPECT_TRUE(is_tool_name("make_object"));
  EXPECT_FALSE(is_tool_name("tools"));
  // The match is by exact case.
  EXPECT_FALSE(is_tool_name("Say"));
  EXPECT_FALSE(is_tool_name("hello"));
}
