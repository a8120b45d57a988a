/*
 * Each operation builds a prompt, sends it and checks the reply in the same pattern. It gives run
 * a lambda; run prepares settings, provider and prompt builder, calls the lambda once, then
 * gathers the streamed answer into one string. The operation reads or cleans that string and
 * throws when it cannot be used. Message bodies reach a prompt through input, which sanitizes
 * them. classify and extract assemble their own user text around singleMessageBlocks, while
 * draftReply and summarize leave the layout to the prompt builder.
 */
#include "AI/AIWorkflowAssistant.h"

#include "AI/AIAnswerCollector.h"
#include "AI/AIContentSanitizer.h"
#include "AI/AIOutput.h"
#include "AI/AITextLines.h"
#include "AI/DefaultMailAIService.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zarodido {

namespace {

constexpr std::string_view olderMessagesLeftOut = "\n(Older messages were left out.)";

// Unusable answers share this one error kind, so only the detail text tells the operations apart.
MailError unusableAnswer(const char* detail) {
  return MailError::protocolViolation(ProtocolIssueKind::malformedResponse, detail);
}

/// The first word of a classification answer: trimmed, lower-cased, punctuation trimmed at both
/// ends, split at every character that is not a letter.
std::string firstAnswerWord(std::string_view answer) {
  const std::string lowered = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(answer));
  const std::string_view trimmed = ai_lines::trimmingPunctuation(lowered);
  std::string word;
  // The index moves by the length of the decoded character, so a multi-byte letter is kept whole.
  // Non-letters before the first letter are skipped and the first one after it ends the word:
  // "**Yes**, it does" gives "yes", while "Yesterday" gives "yesterday" and matches neither
  // answer.
  for (std::size_t i = 0; i < trimmed.size();) {
    const text::DecodedScalar decoded = text::decodeScalar(trimmed, i);
    if (text::isLetter(decoded.scalar))
      word.append(trimmed.substr(i, decoded.length));
    else if (!word.empty())
      break;
    i += decoded.length;
  }
  // Empty when the answer holds no letter at all, which classify then rejects.
  return word;
}

/// The one converted message's blocks for classification and extraction, with the note when it
/// did not fit.
std::string singleMessageBlocks(const AIPromptBuilder& builder, const WorkflowMessage& message,
                                const AISettings& settings) {
  // Two limits apply in turn: input cuts the body to the setting's maxContextCharacters, then the
  // builder fits the finished block into its own limit.
  const AIPromptBuilder::Blocks blocks =
      builder.blocksReporting({AIWorkflowAssistant::input(message, settings.maxContextCharacters)},
                              builder.maxContextCharacters());
  std::string text = blocks.text;
  if (blocks.omitted > 0)
    text += olderMessagesLeftOut;
  return text;
}

// A null pointer stands for a key the answer did not contain. JSON null, arrays and objects fall
// through to the last return, so they look the same to the caller as an absent key.
std::string extractedValue(const json::Value* value) {
  if (!value)
    return {};
  // Cleaning comes before the cut, so the 300 characters are counted on the text that is kept, not
  // on what clean removes.
  if (value->is_string())
    return std::string(text::prefixCharacters(AIOutput::clean(value->get<std::string>()), 300));
  if (value->is_boolean())
    return value->get<bool>() ? "1" : "0";
  if (value->is_number()) {
    json::WriteOptions options;
    return json::write(*value, options);
  }
  return {};
}

} // namespace

AIWorkflowAssistant::AIWorkflowAssistant(std::shared_ptr<AIProviderFactory> providerFactory,
                                         AISettingsSource settings, AITokenSource randomToken)
    : providerFactory_(std::move(providerFactory)), settingsProvider_(std::move(settings)),
      randomToken_(std::move(randomToken)) {}

std::shared_ptr<WorkflowAssistant>
AIWorkflowAssistant::standard(std::shared_ptr<AIProviderFactory> providerFactory,
                              AISettingsSource settings) {
  return std::make_shared<AIWorkflowAssistant>(std::move(providerFactory), std::move(settings),
                                               &DefaultMailAIService::secureRandomToken);
}

// The builder lambda runs before anything is sent, so an exception thrown in it means no request
// goes out. The lambdas capture their arguments by reference, which holds only because build is
// called here and never stored.
std::string AIWorkflowAssistant::run(AIPurpose purpose, const Build& build) const {
  const AIPreparedRequest prepared =
      AIPreparedRequest::prepare(*providerFactory_, settingsProvider_, randomToken_);
  const AIPromptBuilder::Prompt prompt = build(prepared.settings, prepared.builder);
  // The temperature is capped, not replaced: a setting of 0.7 is sent as 0.3, and a setting of 0.1
  // stays 0.1.
  const AIRequest request = AIPreparedRequest::request(
      prompt, purpose,
      AIPreparedRequest::outputTokensWithHeadroom(prepared.settings.maxOutputTokens),
      std::min(prepared.settings.temperature, maxTemperature));
  return AIAnswerCollector::collect(prepared.provider->stream(request));
}

AIMessageInput AIWorkflowAssistant::input(const WorkflowMessage& message, int64_t bodyLimit) {
  AIMessageInput input;
  // For the user's own messages the name and address are replaced by "me"; isFromUser below
  // carries the same fact as a flag.
  input.from = message.isFromMe ? "me" : message.fromName + " <" + message.fromEmail + ">";
  input.to = message.to;
  input.date = message.date;
  input.subject = message.subject;
  // The lower bound of 0 keeps a negative limit from reaching the sanitizer. Its truncation flag
  // is copied below, so the prompt builder can tell a shortened body from a complete one.
  const SanitizedText body = AIContentSanitizer().sanitize(
      message.body, AIContentSanitizerOptions::standard(std::max<int64_t>(bodyLimit, 0)));
  input.body = body.text;
  input.bodyWasTruncated = body.wasTruncated;
  input.attachmentNames = message.attachments;
  input.isFromUser = message.isFromMe;
  return input;
}

bool AIWorkflowAssistant::classify(const WorkflowMessage& message, const std::string& category,
                                   const std::string& description) const {
  const std::string answer = run(
      AIPurpose::suggestReplies, [&](const AISettings& settings, const AIPromptBuilder& builder) {
        // Category and description pass through headerValue with a limit of 200 before they join
        // the prompt, so a long description cannot crowd out the message.
        std::string user = "Category: " + builder.headerValue(category, 200) +
                           "\nCategory description: " + builder.headerValue(description, 200) +
                           "\n\nMessages (oldest first):\n" +
                           singleMessageBlocks(builder, message, settings);
        return AIPromptBuilder::Prompt{
            builder.systemPrompt("Decide whether the email in the data block belongs to the "
                                 "category given in the user message. Answer with exactly one "
                                 "word: YES or NO.",
                                 ""),
            std::move(user)};
      });
  const std::string word = firstAnswerWord(answer);
  if (word == "yes")
    return true;
  if (word == "no")
    return false;
  // Any other first word is an error and not a NO, so a hedged answer such as "Maybe" never counts
  // as a decision.
  throw unusableAnswer("classification was not YES or NO");
}

std::string AIWorkflowAssistant::draftReply(const WorkflowMessage& message,
                                            const std::string& instruction,
                                            const std::string& myName) const {
  const std::string answer =
      run(AIPurpose::draft, [&](const AISettings& settings, const AIPromptBuilder& builder) {
        DraftContext context;
        // The quoted message may take half of the context, leaving the rest for the other parts of
        // the prompt: a setting of 12,000 allows 6,000 characters of body.
        context.replyingTo = input(message, settings.maxContextCharacters / 2);
        // An empty name leaves senderName as DraftContext sets it, instead of storing an empty
        // name.
        if (!myName.empty())
          context.senderName = myName;
        return builder.draft(instruction, context, settings.standingInstructions);
      });
  std::string cleaned = AIOutput::clean(answer);
  // The check looks at the cleaned text, since that is what the caller receives; an answer that
  // cleaning empties must not pass.
  if (!AIOutput::isUsable(cleaned))
    throw unusableAnswer("empty or unusable draft");
  return cleaned;
}

std::string AIWorkflowAssistant::summarize(const std::vector<WorkflowMessage>& messages,
                                           const std::string& title) const {
  const std::string answer =
      run(AIPurpose::summarize, [&](const AISettings& settings, const AIPromptBuilder& builder) {
        // The context is shared evenly, with a floor of 500 characters a message. With 12,000
        // characters, 4 messages get 3,000 each; 40 messages would get 300 and are raised to 500,
        // so the bodies together may exceed the setting. The inner maximum of 1 prevents a
        // division by zero for an empty list.
        const int64_t each =
            std::max<int64_t>(settings.maxContextCharacters /
                                  std::max<int64_t>(static_cast<int64_t>(messages.size()), 1),
                              500);
        AIThreadInput thread;
        thread.subject = title;
        // Messages are added in the order the caller passed them; nothing here sorts them.
        for (const WorkflowMessage& message : messages)
          thread.messages.push_back(input(message, each));
        return builder.summarize(thread, settings.standingInstructions);
      });
  std::string cleaned = AIOutput::clean(answer);
  if (!AIOutput::isUsable(cleaned))
    throw unusableAnswer("empty or unusable summary");
  return cleaned;
}

std::map<std::string, std::string>
AIWorkflowAssistant::extract(const std::vector<std::string>& fields,
                             const WorkflowMessage& message) const {
  // Leaving before run means no settings are read and no request is sent.
  if (fields.empty())
    return {};
  const std::string answer =
      run(AIPurpose::summarize, [&](const AISettings& settings, const AIPromptBuilder& builder) {
        std::string names;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          std::string name = builder.headerValue(fields[i], 200);
          name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
          // The names become one quoted, comma-separated list, used in both the system prompt and
          // the user text: Total and Due date give "Total", "Due date".
          names += (i > 0 ? ", \"" : "\"") + name + "\"";
        }
        const std::string task =
            "Extract these fields from the email in the data block: " + names +
            ". Reply with ONLY a JSON object whose keys are exactly those names and whose values "
            "are strings copied from the email. Use an empty string when the email does not "
            "state the value. Never guess or invent values.";
        std::string user = "Fields to extract: " + names + "\n\nMessages (oldest first):\n" +
                           singleMessageBlocks(builder, message, settings);
        return AIPromptBuilder::Prompt{builder.systemPrompt(task, ""), std::move(user)};
      });
  const std::optional<json::Value> object = AIOutput::jsonObject(answer);
  if (!object)
    throw unusableAnswer("extraction was not a JSON object");
  std::map<std::string, std::string> values;
  // The loop follows the requested names and not the answer's keys, so keys the model added are
  // ignored and each requested name gets an entry. A name listed twice ends up as one entry,
  // because the result is a map.
  for (const std::string& field : fields) {
    const auto found = object->find(field);
    values[field] = extractedValue(found == object->end() ? nullptr : &*found);
  }
  return values;
}

} // namespace zarodido
