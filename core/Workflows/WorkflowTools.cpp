/*
 * Builds the list of workflow tools offered to agents, with descriptions and JSON Schemas for
 * their arguments. Small helpers make schema fragments, specSchema joins the trigger, condition
 * and action parts into one definition, and makeTools renders the schemas to text and pairs them
 * with the tools. The schemas tell the agent what to send but check nothing themselves;
 * WorkflowToolHandler decodes and validates the calls, so names and shapes here must fit what is
 * read there.
 */
#include "Workflows/WorkflowTools.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

namespace {

using J = json::Value;

// Objects built here refuse unknown keys; the trigger, condition and action schemas are built
// without this helper and leave that open. An empty required list is left out rather than written
// as [], as in the schema of the list tool.
J toolObject(J properties, std::vector<std::string> required) {
  J object{
      {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty())
    object["required"] = required;
  return object;
}

J stringSchema() {
  return J{{"type", "string"}};
}

J described(J schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

J constType(std::string_view name) {
  return J{{"const", name}};
}

J enumType(std::vector<std::string> names) {
  return J{{"enum", std::move(names)}};
}

// Each form requires type and fixes it to one name, so at most one branch of oneOf can match. A
// schedule needs only its hour; minute and weekdays may be left out.
J triggerSchemas() {
  J newMessage{{"type", "object"},
               {"properties", {{"type", constType("new_message")}}},
               {"required", {"type"}}};
  J schedule{
      {"type", "object"},
      {"properties",
       {{"type", constType("schedule")},
        {"hour", {{"type", "integer"}, {"minimum", 0}, {"maximum", 23}}},
        {"minute", {{"type", "integer"}, {"minimum", 0}, {"maximum", 59}}},
        {"weekdays", described(J{{"type", "array"},
                                 {"items", {{"type", "integer"}, {"minimum", 1}, {"maximum", 7}}}},
                               "1 = Sunday \u2026 7 = Saturday; empty = every day")}}},
      {"required", {"type", "hour"}}};
  J noReply{{"type", "object"},
            {"properties",
             {{"type", constType("no_reply")},
              {"after_hours", {{"type", "integer"}, {"minimum", 1}, {"maximum", 720}}}}},
            {"required", {"type", "after_hours"}}};
  return J{{"oneOf", {newMessage, schedule, noReply}}};
}

// Groups the condition types by shape: those with a values list, which needs at least one entry,
// those that take nothing but their type, and the AI-judged one, where category is required and
// description optional. No type name may appear in two groups, as oneOf accepts exactly one match.
J conditionSchemas() {
  J values{{"type", "object"},
           {"properties",
            {{"type", enumType({"from", "from_domain", "sender_outside", "to", "subject", "body",
                                "text", "attachment_kind", "in_thread"})},
             {"values", {{"type", "array"}, {"items", stringSchema()}, {"minItems", 1}}}}},
           {"required", {"type", "values"}}};
  J plain{{"type", "object"},
          {"properties", {{"type", enumType({"has_attachment", "unread"})}}},
          {"required", {"type"}}};
  J classified{{"type", "object"},
               {"properties",
                {{"type", constType("classified")},
                 {"category", {{"type", "string"}, {"maxLength", 60}}},
                 {"description", {{"type", "string"}, {"maxLength", 300}}}}},
               {"required", {"type", "category"}}};
  return J{{"oneOf", {values, plain, classified}}};
}

J actionSchemas() {
  const auto action = [](J type, J properties, std::vector<std::string> required) {
    // Adding type here lets callers list only the action's own fields, but each must still name
    // type in required.
    properties["type"] = std::move(type);
    return J{{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
  };
  J showNotice = action(constType("show_notice"),
                        {{"title", {{"type", "string"}, {"maxLength", 80}}},
                         {"body", {{"type", "string"}, {"maxLength", 300}}}},
                        {"type", "title"});
  showNotice["description"] =
      "A card above the message list. Title and body take the draft_reply placeholders.";
  // The types mark_read, star and remind share one entry because they have no further fields. For
  // draft_reply neither template nor instruction is required, since only one of them is to be set.
  // The extract field pattern allows one lower-case letter and up to 39 more characters, 40 in
  // all: order_id fits, while Total and 2nd do not.
  return J{
      {"oneOf",
       {action(constType("apply_label"), {{"label", stringSchema()}}, {"type", "label"}),
        action(enumType({"mark_read", "star", "remind"}), J::object(), {"type"}),
        action(constType("notify"), {{"message", stringSchema()}}, {"type"}), showNotice,
        action(constType("add_to_collection"), {{"collection", stringSchema()}},
               {"type", "collection"}),
        action(constType("draft_reply"),
               {{"template",
                 described(stringSchema(), "Placeholders: {{sender_name}} {{sender_first_name}} "
                                           "{{sender_email}} {{subject}} {{my_name}} "
                                           "{{my_first_name}}")},
                {"instruction",
                 described(stringSchema(), "Instruction for the user's AI provider. Set template "
                                           "or instruction, not both.")}},
               {"type"}),
        action(constType("digest"), {{"title", stringSchema()}}, {"type", "title"}),
        action(constType("extract"),
               {{"fields",
                 {{"type", "array"},
                  {"items", {{"type", "string"}, {"pattern", "^[a-z][a-z0-9_]{0,39}$"}}}}},
                {"file", described(stringSchema(),
                                   "Plain file name without extension or path (letters, digits, "
                                   "space, _ or -, max 60). The app appends .jsonl and writes it "
                                   "in its own folder.")}},
               {"type", "fields", "file"})}}};
}

J specSchema() {
  // The limits are literals, not read from the registry's limits, so a change there does not reach
  // the agent through this schema. The default for match agrees with the initial value in
  // WorkflowSpec.
  J properties{
      {"name", {{"type", "string"}, {"maxLength", 80}}},
      {"note", described(J{{"type", "string"}, {"maxLength", 500}},
                         "Why you are proposing this. Shown to the user as your note.")},
      {"trigger", triggerSchemas()},
      {"accounts", described(J{{"type", "array"}, {"items", stringSchema()}},
                             "Account keys from list_accounts; empty = all accounts")},
      {"match", {{"enum", {"all", "any"}}, {"default", "all"}}},
      {"conditions", {{"type", "array"}, {"maxItems", 12}, {"items", conditionSchemas()}}},
      {"actions",
       {{"type", "array"}, {"minItems", 1}, {"maxItems", 8}, {"items", actionSchemas()}}},
  };
  return toolObject(std::move(properties), {"name", "trigger", "actions"});
}

std::string schemaText(const J& schema) {
  json::WriteOptions options;
  options.escapeSlashes = false;
  return json::write(schema, options);
}

std::vector<WorkflowToolDescriptor> makeTools() {
  // The create and preview tools share this schema, so a previewed definition can be sent to
  // create unchanged.
  const std::string specOnly = schemaText(toolObject({{"spec", specSchema()}}, {"spec"}));
  const std::string idOnly = schemaText(toolObject({{"id", stringSchema()}}, {"id"}));
  const std::string idAndSpec =
      schemaText(toolObject({{"id", stringSchema()}, {"spec", specSchema()}}, {"id", "spec"}));
  const std::string none = schemaText(toolObject(J::object(), {}));
  // The last value is true for the four tools that can change the registry and false for list and
  // preview, which leave it as it is.
  return {
      {std::string(WorkflowTools::create),
       "Propose a mail workflow the app runs automatically: a trigger (new_message, schedule, or "
       "no_reply), optional conditions, and actions. It does not run until the user approves it "
       "in the app. Workflows can label, star, mark read, remind, notify, show a notice above the "
       "message list, collect, save reply drafts, save digest drafts, and extract fields to a "
       "local file. They can never send, forward, move or delete mail. Use preview_workflow "
       "first to check what it would match.",
       specOnly, true},
      {std::string(WorkflowTools::list),
       "List the workflows this app created, with status (pending_approval, active, paused) and "
       "the plain-language summary the user sees.",
       none, false},
      {std::string(WorkflowTools::update),
       "Replace the definition of a workflow this app created. Any change stops it and sends it "
       "back to the user for approval.",
       idAndSpec, true},
      {std::string(WorkflowTools::pause),
       "Pause a workflow this app created. Only the user can resume it.", idOnly, true},
      {std::string(WorkflowTools::delete_), "Delete a workflow this app created.", idOnly, true},
      {std::string(WorkflowTools::preview),
       "Check a workflow definition without saving it: validation problems, the messages it "
       "would match now, and when it would next run.",
       specOnly, false},
  };
}

} // namespace

const std::vector<WorkflowToolDescriptor>& WorkflowTools::all() {
  // Built on the first call and kept until the program ends, so callers may hold the reference;
  // concurrent first calls wait for the one initialisation.
  static const std::vector<WorkflowToolDescriptor> tools = makeTools();
  return tools;
}

} // namespace zarodido
