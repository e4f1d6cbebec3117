/*
 * Describes the tools an agent may call, each as a name, a text for the agent to read and a JSON
 * Schema of its arguments. Small helpers build the common property shapes, tool() wraps them into
 * an entry, and tool_list() gathers the entries that answer tools/list. The limits are told to the
 * agent here, not enforced. is_tool_name looks in kToolNames instead of this list, so a new tool
 * needs both: one that is only described here would be offered and then answered as unknown.
 */
#include "mcp/tools.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

namespace q::mcp {

using nlohmann::json;

// Matches the whole word, case included. The same test lets a word start command-line tool mode
// and lets an agent's call through to the app, so a change to the names affects both.
bool is_tool_name(std::string_view word) {
  return std::find(kToolNames.begin(), kToolNames.end(), word) != kToolNames.end();
}

namespace {

json with_description(json schema, const char* description) {
  // A null description leaves the key out, for properties such as kind and place whose values
  // explain themselves or are covered by the tool's own text.
  if (description) schema["description"] = description;
  return schema;
}

// Without max_length the schema states no limit, as for file paths; a limit that matters must then
// be told in the description.
json string_prop(const char* description, std::optional<int> max_length = std::nullopt) {
  json s = {{"type", "string"}};
  if (max_length) s["maxLength"] = *max_length;
  return with_description(std::move(s), description);
}

// The values go out in the order given and are the exact words the agent must send.
json enum_prop(const char* description, std::initializer_list<const char*> values) {
  json s = {{"type", "string"}, {"enum", json::array()}};
  for (const char* v : values) s["enum"].push_back(v);
  return with_description(std::move(s), description);
}

json bool_prop(const char* description) {
  // The double braces matter: a list of pairs that each start with a string becomes a JSON object,
  // here {"type": "boolean"}. The property tables below rely on the same rule, even those with a
  // single entry.
  return with_description(json{{"type", "boolean"}}, description);
}

// Shared by ask, listen and show, so a new range here changes all three. The default is told in
// each description and is not part of the schema.
json wait_prop(const char* description) {
  return with_description(json{{"type", "integer"}, {"minimum", 10}, {"maximum", 600}}, description);
}

// item_max limits the length of each string, while min_items and max_items limit how many there
// are. The choices of ask pass 30, 1 and 4: one to four labels of at most 30 characters. An empty
// optional leaves its limit out.
json string_array(const char* description, std::optional<int> item_max, std::optional<int> min_items,
                  std::optional<int> max_items) {
  json items = {{"type", "string"}};
  if (item_max) items["maxLength"] = *item_max;
  json s = {{"type", "array"}, {"items", items}};
  if (min_items) s["minItems"] = *min_items;
  if (max_items) s["maxItems"] = *max_items;
  return with_description(std::move(s), description);
}

// The names in required must match keys in properties exactly; nothing here compares them, so a
// renamed property has to be changed in both places.
json tool(const char* name, const char* description, json properties,
          std::initializer_list<const char*> required = {}) {
  // Null properties become an empty object, because a schema's properties must be an object even
  // when the tool takes no arguments.
  json schema = {{"type", "object"}, {"properties", properties.is_null() ? json::object() : properties}};
  // With no required names the key is left out, and every argument reads as optional.
  if (required.size()) {
    schema["required"] = json::array();
    for (const char* r : required) schema["required"].push_back(r);
  }
  return {{"name", name}, {"description", description}, {"inputSchema", schema}};
}

}  // namespace

// Builds a new list on each call, in the order the agent will see. Nothing is shared between
// calls, so the caller may change or move the result.
json tool_list() {
  json list = json::array();

  list.push_back(tool(
      "say",
      "Show a short message in the bot's speech bubble on the person's screen. For updates that need "
      "no reply, like \"Your build finished\". Spoken aloud too if they turned the bot's voice on.",
      {{"text", string_prop("What the bot says. One or two short sentences.", 200)},
       {"urgent", bool_prop("Only when they must see it now: the bot runs to the screen they're using "
                            "and waves.")}},
      {"text"}));

  // Only the question is required. The label count starts at 1, so an agent that wants the default
  // Yes and No must leave choices out instead of sending an empty list.
  list.push_back(tool(
      "ask",
      "Ask the person a question next to the bot, with buttons to answer. Waits for them and returns "
      "their answer, or says nobody answered in time.",
      {{"question", string_prop("The question, short and plain.", 200)},
       {"choices", string_array("Button labels. Default: Yes and No.", 30, 1, 4)},
       {"allow_text", bool_prop("Also give them a box to type their own answer.")},
       {"urgent", bool_prop("When you're blocked on the answer: the bot runs to the screen they're "
                            "using and stays on top until they answer.")},
       {"wait_seconds", wait_prop("How long to wait for an answer. Default 120.")}},
      {"question"}));

  // Collected first because the names belong to the items of an array, a shape that neither
  // enum_prop nor string_array makes.
  json moves = json::array();
  for (const char* m : {"wave",      "wink",     "jump",      "flip",       "frontflip", "cartwheel",
                        "handstand", "twist",    "doubleflip", "tricks",    "dance",     "spin",
                        "love",      "sleep",    "wake",      "lockin",     "come",      "happy",
                        "excited",   "proud",    "laugh",     "shy",        "blush",     "curious",
                        "determined", "surprised", "confused", "bored",     "oops",      "windup",
                        "doubletake", "bop",     "hide",      "strut",      "huff"})
    moves.push_back(m);
  // One to four moves fit the schema, and the same move may come twice: ["jump","jump"] is fine,
  // while an empty list or five moves is not. A listed move can still be one the bot hasn't
  // learned, which the answer reports.
  list.push_back(tool(
      "act",
      "Make the bot do something: wave, dance, show a feeling. Up to 4, played in order. A bot has to "
      "learn some moves first, and the answer says if it hasn't yet.",
      {{"actions", {{"type", "array"},
                    {"items", {{"type", "string"}, {"enum", moves}}},
                    {"minItems", 1},
                    {"maxItems", 4}}}},
      {"actions"}));

  // Nothing is required, so a call with empty arguments is valid. The description spells out the
  // loop of listen, say and listen again, since each call brings back one turn.
  list.push_back(tool(
      "listen",
      "Be the bot's brain: waits for what the person says or types to the bot and returns it. Answer "
      "with say (and act), then call listen again to keep the conversation going.",
      {{"wait_seconds", wait_prop("How long to wait for them to say something. Default 120.")}}));

  // No argument is required by the schema. Choices turn a call that returns at once into one that
  // waits, so wait_seconds matters only together with them. Unlike in ask, the lists here have no
  // lower limit and may be empty.
  list.push_back(tool(
      "show",
      "Show a card next to the bot: a title, a few lines of text, a short list, a progress bar and "
      "buttons. Use it for more than a line, like a summary of finished work or the progress of a "
      "long job. Without choices it returns right away and the card stays until they close it; with "
      "choices it waits and returns what they picked. Call it again with the same id to update the "
      "card in place.",
      {{"id", string_prop("Any name for this card. Show again with the same id to update it instead "
                          "of opening a new one.",
                          40)},
       {"title", string_prop("A short heading.", 60)},
       {"text", string_prop("A few plain lines. Line breaks are kept. No markdown.", 600)},
       {"items", string_array("A short list, one line each.", 100, std::nullopt, 8)},
       {"progress", {{"type", "number"},
                     {"minimum", 0},
                     {"maximum", 100},
                     {"description", "Shows a progress bar at this percent."}}},
       {"tone", enum_prop("The card's color and the bot's reaction. celebrate: confetti and a dance. "
                          "Default info.",
                          {"info", "done", "heads-up", "celebrate"})},
       {"choices", string_array("Buttons. With choices, it waits and returns which they picked.", 30,
                                std::nullopt, 4)},
       {"urgent", bool_prop("The bot runs to the screen they're using first.")},
       {"wait_seconds", wait_prop("With choices: how long to wait. Default 120.")}}));

  // Text can't be required because a ball needs none; the description is what tells the agent that
  // the other kinds use it.
  list.push_back(tool(
      "toy",
      "Give the person something to play with. ball: the bot starts a keep-it-up ball game with them. "
      "gift: a present lands next to the bot; when they click it, it opens and the bot says your "
      "text. balloon: the bot holds a balloon while saying your text, then lets it float away. note: "
      "a sticky note with your text stays on their screen until they close it.",
      {{"kind", enum_prop(nullptr, {"ball", "gift", "balloon", "note"})},
       {"text", string_prop("The message for a gift, balloon or note.", 200)}},
      {"kind"}));

  // Passes an empty object on purpose: the tool takes no arguments but still needs a schema.
  list.push_back(tool(
      "status",
      "What the bot knows right now: its name, how it's doing (in words), whether the person has used "
      "the mouse lately, how many screens they have, which brain it is using, whether friends are "
      "online, and what agents are allowed to do.",
      json::object()));

  // The names it returns are what send_file expects in device, so the two descriptions have to
  // agree.
  list.push_back(tool(
      "list_devices",
      "The person's other devices that are on right now (their phone, another computer), by name. Use "
      "before send_file when they have more than one.",
      json::object()));

  // Only the path is required; device is needed just to choose between several. The path has no
  // length limit in the schema.
  list.push_back(tool(
      "send_file",
      "Put a file from this computer on the person's other device, like \"put the report on my "
      "phone\". It goes locked end to end, straight to the device when it can. Waits until it's "
      "there. Only when the person asked for it.",
      {{"path", string_prop("The full path of the file on this computer.")},
       {"device", string_prop("Which device, by the name list_devices gives. Leave it out when "
                              "there's only one.")}},
      {"path"}));

  // The formats and the 25 MB limit stand in the text alone, since the schema sees a path and not
  // the file. where is a suggestion, and album counts only if the person picks an album.
  list.push_back(tool(
      "send_picture",
      "Offer the person a picture for the bot's room or album, from a file on this computer. A card "
      "shows them the picture and who sent it, and it's kept only if they say so. Waits for their "
      "answer, up to two minutes. JPEG, PNG, WebP or GIF, under 25 MB.",
      {{"path", string_prop("The full path of the picture on this computer.")},
       {"caption", string_prop("A few words to go with it.", 48)},
       {"where", enum_prop("Where you'd suggest it goes. The person picks. Leave it out for the room.",
                           {"room", "album"})},
       {"album", string_prop("Which of their albums, by name, if they pick an album. Leave it out for "
                             "the first one with room.",
                             40)}},
      {"path"}));

  // bot stays required even when voice replaces its sound. The two lists are separate, though
  // "juno" is in both: as bot it names one of the six bots, as voice one of the other voices.
  list.push_back(tool(
      "voice_clip",
      "Save one line spoken in a bot's own cloud voice as an MP3 file on this computer, for the "
      "person's own films and videos. The clip is made by Quorins Voice, the Quorins voice service, "
      "through the person's own sign-in. Only when the person asked for it. Don't start or end the "
      "text with an ellipsis: the voice can clip or drop the line.",
      {{"bot", enum_prop(nullptr, {"pip", "zap", "juno", "sprocket", "ziggy", "nori"})},
       {"text", string_prop("What the bot says.", 500)},
       {"voice", enum_prop("Another Aura-2 voice instead of the bot's own, for a line that isn't the "
                           "bot's (a person talking to it in a film). Off unless you say.",
                           {"thalia", "andromeda", "helena", "luna", "juno", "apollo", "arcas", "aries",
                            "hermes", "zeus", "minerva", "atlas", "hyperion", "theia"})},
       {"path", string_prop("The full path of the .mp3 file to save, in a folder that already "
                            "exists.")},
       {"overwrite", bool_prop("Replace the file if it's already there. Off unless you say.")}},
      {"bot", "text", "path"}));

  // Holds the details that make_object leaves open, such as the kinds for shows and the rules for
  // when, so an agent needs this answer before it can fill those in.
  list.push_back(tool(
      "object_brief",
      "How to design an object for the bot's room: the look, the colors, what a drawing may contain "
      "and every field make_object takes. Read this before make_object.",
      json::object()));

  // Only name and place are required. The choice between drawing and body is explained in their
  // descriptions, not in the schema. display, shows and the entries of when are declared as plain
  // objects without fields, so a schema check accepts any object there and the tool's error is
  // what tells the agent about a wrong one.
  list.push_back(tool(
      "make_object",
      "Offer the person a small object you designed for the bot's room. The bot carries it in and "
      "asks them, and it goes up only if they say yes. Returns right away. If it can't be used, the "
      "error says why, so fix it and call again. An object can't send, delete, buy or start anything. "
      "At most 3 offers a day, and one waiting at a time.",
      {{"name", string_prop("A short name.", 30)},
       {"place", enum_prop(nullptr, {"wall", "floor"})},
       {"size", enum_prop(nullptr, {"small", "medium", "large"})},
       {"drawing", string_prop("One SVG, viewBox 0 0 100 100, under 4000 characters. object_brief has "
                               "the rules. Leave it out to use a body.")},
       {"body", enum_prop("A ready-made body, used when there's no drawing.",
                          {"board", "lamp", "sign", "gauge", "jar", "clock", "newspaper", "screen"})},
       {"display", {{"type", "object"},
                    {"description", "Where the value goes on your drawing, out of 100: x, y, w, h. "
                                    "Needed when a drawing shows a value."}}},
       {"shows", {{"type", "object"},
                  {"description", "The one value it shows at a glance. object_brief lists the kinds."}}},
       {"say", string_prop("What the bot says when it's tapped.", 200)},
       {"more", string_array("Short lines for its card.", 80, std::nullopt, 8)},
       {"motion", enum_prop(nullptr, {"breathe", "bob", "sway", "wiggle", "fly", "flip", "turn"})},
       {"alt", string_prop("A second drawing, for a rule to switch to.")},
       {"when", {{"type", "array"},
                 {"items", {{"type", "object"}}},
                 {"maxItems", 4},
                 {"description", "Up to 4 rules. object_brief has them. They stay asleep until the "
                                 "person says yes."}}},
       {"widget", enum_prop("It can also be a widget on their phone's home screen and their "
                            "computer's screen: your drawing and its live value. For objects that "
                            "show a value. They choose whether to add it.",
                            {"small", "wide"})}},
      {"name", "place"}));

  return list;
}

}  // namespace q::mcp
